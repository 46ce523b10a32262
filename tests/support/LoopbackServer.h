/*
 * Runs a Python HTTP or HTTPS server for one test as a child process and learns its port from the
 * first line the child prints. Routes reach the server through a routes.json file in the server's
 * own temporary folder, and requests come back through requests.log in the same folder. For the
 * HTTPS kinds, the constructor first asks Certificates::shared(), which creates every certificate
 * with openssl on first use and deletes them when the program exits.
 */
#pragma once

// A test's own HTTP or HTTPS server on 127.0.0.1 (tests/support/loopback_server.py)
// and the certificates it needs: a certificate authority made for the test
// run, a server certificate for 127.0.0.1 signed by it, a self-signed one and
// one signed by the authority for another name.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace loopback {

namespace fs = std::filesystem;

// SONELLO_SOURCE_DIR wins when set; otherwise the parent of the build-time SONELLO_TEST_BINARY_DIR
// is used.
inline fs::path sourceDir() {
    const char* dir = std::getenv("SONELLO_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::path(SONELLO_TEST_BINARY_DIR) / "..";
}

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
inline std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Output is discarded, and any nonzero status throws, so one failed openssl step stops the rest of
// make().
inline void run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    if (status != 0) throw std::runtime_error("command failed: " + command);
}

// Made once per test program with the openssl tool.
struct Certificates {
    fs::path folder;
    fs::path caCert, serverCert, serverKey, selfSignedCert, selfSignedKey, otherNameCert, otherNameKey;

    // The static is built by the lambda on the first call, and every later call returns that same
    // object; if make() throws, the language retries the initialisation on the next call.
    static const Certificates& shared() {
        static Certificates made = [] {
            Certificates c;
            c.make();
            return c;
        }();
        return made;
    }
    ~Certificates() {
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }
    Certificates() = default;
    // Moving takes the folder and leaves the source's folder empty, so the source's destructor
    // deletes nothing; the other paths are plain copies.
    Certificates(Certificates&& other) noexcept { *this = std::move(other); }
    Certificates& operator=(Certificates&& other) noexcept {
        folder = std::exchange(other.folder, fs::path());
        caCert = other.caCert;
        serverCert = other.serverCert;
        serverKey = other.serverKey;
        selfSignedCert = other.selfSignedCert;
        selfSignedKey = other.selfSignedKey;
        otherNameCert = other.otherNameCert;
        otherNameKey = other.otherNameKey;
        return *this;
    }

private:
    // Every key is unencrypted (-nodes) and every certificate is valid for two days; the authority
    // gets CA:TRUE and keyCertSign so it can sign the others.
    void make() {
        char pattern[] = "/tmp/sonello-certs-XXXXXX";
        folder = mkdtemp(pattern);
        const std::string d = shellQuote(folder.string());
        caCert = folder / "ca.pem";
        serverCert = folder / "server.pem";
        serverKey = folder / "server.key";
        selfSignedCert = folder / "self.pem";
        selfSignedKey = folder / "self.key";
        otherNameCert = folder / "other.pem";
        otherNameKey = folder / "other.key";
        run("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
            "-subj '/CN=Sonello Test CA' -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign");
        // Makes a key and a request, writes the SAN and serverAuth extensions to name.ext, and has
        // ca.pem sign it; -CAcreateserial writes the serial file on the first signing.
        auto signedCert = [&](const std::string& name, const std::string& cn, const std::string& san) {
            run("cd " + d + " && openssl req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
                ".csr -subj '/CN=" + cn + "'");
            std::ofstream(folder / (name + ".ext")) << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n"
                                                    << "extendedKeyUsage=serverAuth\n";
            run("cd " + d + " && openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " +
                name + ".pem -days 2 -extfile " + name + ".ext");
        };
        signedCert("server", "127.0.0.1", "IP:127.0.0.1,DNS:localhost");
        signedCert("other", "other.invalid", "DNS:other.invalid");
        run("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 "
            "-subj '/CN=127.0.0.1' -addext subjectAltName=IP:127.0.0.1,DNS:localhost");
    }
};

class Server {
public:
    enum Kind { http, https, httpsSelfSigned, httpsOtherName };

    // `routesJSON` as loopback_server.py describes it.
    Server(Kind kind, const std::string& routesJSON) : _kind(kind) {
        // mkdtemp fills in the XXXXXX of the pattern in place.
        char pattern[] = "/tmp/sonello-server-XXXXXX";
        _folder = mkdtemp(pattern);
        // The routes file exists before the child starts, so the server can read it at launch.
        setRoutes(routesJSON);
        std::vector<std::string> args = {"python3", (sourceDir() / "tests/support/loopback_server.py").string(),
                                         (_folder / "routes.json").string(), (_folder / "requests.log").string()};
        if (kind != http) {
            const auto& c = Certificates::shared();
            const fs::path cert = kind == https ? c.serverCert : kind == httpsSelfSigned ? c.selfSignedCert : c.otherNameCert;
            const fs::path key = kind == https ? c.serverKey : kind == httpsSelfSigned ? c.selfSignedKey : c.otherNameKey;
            args.insert(args.end(), {"--cert", cert.string(), "--key", key.string()});
        }
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        _pid = fork();
        // The child sends its stdout into the pipe, resolves python3 through PATH, and exits with
        // 127 if exec fails.
        if (_pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        // Closing the parent's write end lets read() see end-of-file if the child dies silently. A
        // first line of "41235" gives port 41235, while an empty line gives 0 and throws.
        close(fds[1]);
        std::string line;
        char ch;
        while (read(fds[0], &ch, 1) == 1 && ch != '\n') line += ch;
        close(fds[0]);
        _port = std::atoi(line.c_str());
        if (_port <= 0) throw std::runtime_error("the loopback server did not start");
    }
    // SIGTERM first, then waitpid reaps the child before its folder is removed.
    ~Server() {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(_folder, ignored);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Writing to a temporary name and then renaming means the server only ever opens a complete
    // routes.json.
    void setRoutes(const std::string& routesJSON) {
        std::ofstream(_folder / "routes.json.tmp") << routesJSON;
        fs::rename(_folder / "routes.json.tmp", _folder / "routes.json");
    }
    int port() const { return _port; }
    // "127.0.0.1:PORT"
    std::string host() const { return "127.0.0.1:" + std::to_string(_port); }
    std::string url(const std::string& path) const {
        return std::string(_kind == http ? "http://" : "https://") + host() + path;
    }
    // Every request line so far ("GET /path?query", "CONNECT host:port").
    std::vector<std::string> requests() const {
        // Rereads the whole log on each call; a missing log yields an empty list.
        std::vector<std::string> lines;
        std::ifstream in(_folder / "requests.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    Kind _kind;
    fs::path _folder;
    pid_t _pid = -1;
    int _port = 0;
};

}  // namespace loopback
