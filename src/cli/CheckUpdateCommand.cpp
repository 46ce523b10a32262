// sonello-cli check-update: fetches the update document from the update host
// the way the application does and tells whether a newer version exists.
#include "cli/CliCommand.h"
#include "cli/ConsoleCommand.h"

#include "keloCore/CoreMainLoop.h"
#include "keloCore/DebugLog.h"
#include "keloCore/Net/HTTPTransfer.h"
#include "keloCore/String.h"
#include "portable/library/PlatformServices.h"
#include "portable/online/OnlineServiceAddress.h"
#include "portable/online/VersionCheck.h"
#include "portable/platformwrapper/URLConnectionBase.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: sonello-cli check-update --host HOST[:PORT] [--ca-file PEM] [--version VERSION]\n"
                 "                                [--ignored VERSION] [--language CODE] [--timeout SECONDS] [--verbose]\n"
                 "\n"
                 "Fetches the update document over HTTPS from HOST and prints the outcome:\n"
                 "\"failed\", \"up to date\" or \"update available\" with the latest version and\n"
                 "the download page.\n"
                 "\n"
                 "  --host HOST[:PORT]  the update host (a name or an address, no path)\n"
                 "  --ca-file PEM       trust the certificate authorities in PEM instead of the\n"
                 "                      system's store\n"
                 "  --version VERSION   the running version to compare with (default: this build's)\n"
                 "  --ignored VERSION   a version to leave unreported, as the application's\n"
                 "                      automatic check does (default: every newer version counts)\n"
                 "  --language CODE     the language of the download page (default: the user's)\n"
                 "  --timeout SECONDS   give up after SECONDS without data (default 60)\n"
                 "  --verbose           show the log lines on standard error\n"
                 "  --help              show this text\n"
                 "\n"
                 "Exit status: 0 when the check worked (whatever it found), 1 when it failed,\n"
                 "2 for a usage error.\n");
}

// The delegate the version check reports to. A non-null finished tells the main loop that the
// check is over.
struct Waiter : VersionCheckDelegate {
    std::shared_ptr<VersionCheck> finished;
    void versionCheckFinished(std::shared_ptr<VersionCheck> check) override { finished = std::move(check); }
};

int run(const std::vector<std::string>& allArgs) {
    // The global options are taken as every command takes them; only
    // --verbose means anything here.
    SonelloControllerConsole::Settings settings;
    std::vector<std::string> args;
    if (!consolecommand::parseOptions("sonello-cli check-update", allArgs, settings, args)) return 2;
    // Of the shared settings, only verbose is used.
    const bool verbose = settings.verbose;
    std::string host, caFile, version, ignored, language;
    // The stall time-out in seconds, handed to the network settings further down.
    double timeout = 60.0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        } else if (a == "--host" && hasValue) {
            host = args[++i];
        } else if (a == "--ca-file" && hasValue) {
            caFile = args[++i];
        } else if (a == "--version" && hasValue) {
            version = args[++i];
        } else if (a == "--ignored" && hasValue) {
            ignored = args[++i];
        } else if (a == "--language" && hasValue) {
            language = args[++i];
        } else if (a == "--timeout" && hasValue) {
            char* end = nullptr;
            timeout = std::strtod(args[++i].c_str(), &end);
            // Rejects trailing text, an empty value (strtod gives 0) and anything not above 0, NaN
            // included, because !(timeout > 0) is true for NaN.
            if (!end || *end || !(timeout > 0)) {
                std::fprintf(stderr, "sonello-cli check-update: --timeout needs a number of seconds above 0\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "sonello-cli check-update: unexpected argument '%s'\n\n", a.c_str());
            printUsage(stderr);
            return 2;
        }
    }
    // Logging stays off unless --verbose is given, and then it goes to standard error, so standard
    // output carries only the outcome.
    kelo::_loggingTurnedOff = !verbose;
    if (verbose) kelo::Logger::setOutput(stderr, nullptr);
    if (host.empty()) {
        std::fprintf(stderr, "sonello-cli check-update: the update service is not configured (give --host)\n");
        return 2;
    }
    // Joins the host with the update document's path; a null result means the host text was not
    // accepted.
    const kelo::String address = OnlineServiceAddress::address(kelo::String(host), VersionCheck::documentPath);
    if (address.isNull()) {
        std::fprintf(stderr, "sonello-cli check-update: '%s' is not a host name or address with an optional port\n",
                     host.c_str());
        return 2;
    }
    // Checked only when --ca-file is given. The error_code overload makes a missing or unreadable
    // path a usage error instead of an exception.
    if (!caFile.empty()) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(caFile, error)) {
            std::fprintf(stderr, "sonello-cli check-update: no CA file at '%s'\n", caFile.c_str());
            return 2;
        }
    }
    // Both settings are set before the check starts its transfers; without --ca-file an empty path
    // is set.
    kelo::NetworkSettings::setTrustedCAFile(caFile);
    kelo::NetworkSettings::setStallTimeout(timeout);

    // Kept in a shared_ptr because the check is handed the waiter as its delegate.
    auto waiter = std::make_shared<Waiter>();
    const kelo::String running = version.empty() ? PlatformSpecific::appVersion() : kelo::String(version);
    // Asked for on the command line, so an ignored version is only left out
    // when one is named.
    auto check = VersionCheck::startVersionCheck(running,
                                                 language.empty() ? PlatformSpecific::appLanguage() : kelo::String(language),
                                                 kelo::String(ignored), ignored.empty(), address, waiter);
    // The transfers end by themselves (each fails after the time-out without
    // data); the wait only guards against a loop that never ends.
    kelo::CoreMainLoop::instance().runUntil([&] { return waiter->finished != nullptr; }, std::chrono::hours(24));
    // The transfers' threads end right after their last report.
    kelo::CoreMainLoop::instance().runUntil([] { return URLConnection::runningTransferThreads() == 0; },
                                            std::chrono::seconds(5));
    // Covers both a check that never reported back within the limit and one that reported a
    // failure.
    if (!waiter->finished || !waiter->finished->succeeded()) {
        std::printf("failed: the update document could not be loaded from %s\n", host.c_str());
        return 1;
    }
    const auto& result = waiter->finished;
    // Finding no newer version still counts as a check that worked, so the exit status is 0.
    if (!result->updateAvailable()) {
        std::printf("up to date: running %s, latest version %s\n", running.stdString().c_str(),
                    result->latestVersion().stdString().c_str());
        return 0;
    }
    std::printf("update available: running %s, latest version %s\n", running.stdString().c_str(),
                result->latestVersion().stdString().c_str());
    std::printf("download page: %s\n", result->downloadPage().stdString().c_str());
    // Each set of release notes is printed as plain text after a blank line.
    for (const auto& notes : result->readableReleaseNotes()) {
        std::printf("\n%s", notes.plainText().c_str());
    }
    return 0;
}

// Registers the command's name, summary line and entry point under "check-update".
const CliCommandRegistration registration(
    {"check-update", "check the update host for a newer version", &run});

}  // namespace
