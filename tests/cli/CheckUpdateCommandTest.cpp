// sonello-cli check-update against loopback HTTPS servers with a test CA.
#include "CliTestSupport.h"
#include "../support/LoopbackServer.h"

namespace {

using loopback::Server;

// The loopback server's document maps one path to a content type and a body. The body is a plist
// naming 4.2 as the latest version with an English download page, which the expected outputs below
// repeat.
const char* kDocument =
    R"({"/sonello/versioncheckMac.plist": {"type": "application/xml", "body": "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>LatestVersion</key><string>4.2</string><key>LatestDownloadPageURL</key><dict><key>en</key><string>https://example.invalid/download</string></dict><key>ReleaseNotes</key><array/></dict></plist>"}})";

class CheckUpdateTest : public ::testing::Test {
protected:
    // Each run gets the fixture's fresh home folder. Standard error is thrown away, so `output`
    // holds standard output only.
    clitest::RunResult checkUpdate(const std::string& arguments) {
        return clitest::run(clitest::cliCommand(home.path()) + "check-update " + arguments + " 2>/dev/null");
    }
    // The test CA's certificate path, quoted for the shell.
    std::string caFile() const { return clitest::quote(loopback::Certificates::shared().caCert.string()); }
    clitest::TempDir home;
};

TEST_F(CheckUpdateTest, PrintsTheOutcome) {
    Server server(Server::https, kDocument);
    struct Case {
        std::string arguments;
        int status;
        std::string output;
    } cases[] = {
        {"--version 4.1", 0,
         "update available: running 4.1, latest version 4.2\ndownload page: https://example.invalid/download\n"},
        {"--version 4.2", 0, "up to date: running 4.2, latest version 4.2\n"},
        {"--version 4.1 --ignored 4.2", 0, "up to date: running 4.1, latest version 4.2\n"},
        // The global options every command takes are taken here too.
        {"--version 4.2 --quiet --library /nonexistent.xml --state-dir /nonexistent", 0,
         "up to date: running 4.2, latest version 4.2\n"},
    };
    // All four cases go to the same server. With `--ignored 4.2`, a 4.1 run reports up to date
    // even though 4.2 is newer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto result = checkUpdate("--host " + server.host() + " --ca-file " + caFile() + " " + c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, c.output);
    }
    // Four cases gave four requests in total, so the server saw one request per case.
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(CheckUpdateTest, FailuresExitWithOne) {
    Server server(Server::https, kDocument);
    // This server's certificate is not signed by the test CA, so passing `--ca-file` does not make
    // it accepted.
    Server selfSigned(Server::httpsSelfSigned, kDocument);
    // A server whose document has no paths: the version-check path gets no plist, and the run must
    // still fail with exit status 1.
    Server errorPage(Server::https, "{}");
    for (const std::string& arguments :
         {"--host " + server.host(),  // the test CA is not in the system's store
          "--host " + selfSigned.host() + " --ca-file " + caFile(),
          "--host " + errorPage.host() + " --ca-file " + caFile()}) {
        SCOPED_TRACE(arguments);
        const auto result = checkUpdate(arguments);
        EXPECT_EQ(result.status, 1);
        // `rfind` from position 0 checks that the output starts with "failed: ".
        EXPECT_EQ(result.output.rfind("failed: ", 0), 0u) << result.output;
    }
}

TEST_F(CheckUpdateTest, UsageErrorsSendNothing) {
    // No server is started here: each of these argument lists must be rejected as a usage error
    // with exit status 2. The cases are no host, a host with a slash and a query mark, a missing
    // CA file, a zero timeout, an unknown option, and `--library` without a value.
    for (const std::string& arguments : {std::string(""), std::string("--host 'evil/path?'"), std::string("--host h --ca-file /nonexistent.pem"),
                                         std::string("--host h --timeout 0"), std::string("--bogus"),
                                         std::string("--host h --library")}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(checkUpdate(arguments).status, 2);
    }
}

}  // namespace
