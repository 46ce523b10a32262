/*
 * Checks VersionCheck in two parts: first compareVersionNumbers against a table, then the whole
 * check against loopback HTTPS servers. Each server test serves a property-list document at
 * VersionCheck::documentPath, built by Python's plistlib in XML or binary form, along with
 * release-note routes whose addresses withBase fills in. startVersionCheck reports through the
 * delegate on the main loop. The check helper pumps that loop and insists on exactly one report.
 * The tests cover which newer release notes are fetched and kept, ignored versions, what makes a
 * fetch fail, and the rule for the download page.
 */
#include "portable/online/VersionCheck.h"

#include <gtest/gtest.h>

TEST(VersionCheck, ComparesDottedNumbersFromTheLeftWithMissingPartsAsZero) {
    struct Case {
        const char* a;  // null: a null text
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1.2", "1.2.0", 0},    {"1.10", "1.9", 1},  {"1.9", "1.10", -1}, {"3.9.0", "3.9.0", 0},
        {"2.0", "1.9.9", 1},    {"1.4", "1.1", 3},   {"3.9.0", "3.8", 1}, {nullptr, "3.9.0", -3},
        {nullptr, nullptr, 0},  {"", "0", 0},        {"4", nullptr, 4},   {"1.2.3.4", "1.2.3", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "null") + " vs " + (c.b ? c.b : "null"));
        const kelo::String a = c.a ? kelo::String(c.a) : kelo::String();
        const kelo::String b = c.b ? kelo::String(c.b) : kelo::String();
        EXPECT_EQ(VersionCheck::compareVersionNumbers(a, b), c.expected);
    }
}

// The whole check against a real HTTPS server on 127.0.0.1 (SONELLO_THREADED_TEST:
// the transfers run on the "Vers" thread and report on the main loop).

#include "keloCore/CoreMainLoop.h"
#include "keloCore/Net/HTTPTransfer.h"
#include "../../support/LoopbackServer.h"

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using loopback::Server;

struct CountingDelegate : VersionCheckDelegate {
    // Counts the reports and keeps the last check, so a test can read the result and also see that
    // only one report arrived.
    int calls = 0;
    std::shared_ptr<VersionCheck> check;
    void versionCheckFinished(std::shared_ptr<VersionCheck> c) override {
        ++calls;
        check = std::move(c);
    }
};

class VersionCheckServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        kelo::NetworkSettings::setTrustedCAFile(loopback::Certificates::shared().caCert.string());
        // The lowered stall timeout lets the stalled-route case end well before the default of 60
        // that TearDown restores.
        kelo::NetworkSettings::setStallTimeout(3);
    }
    void TearDown() override {
        kelo::NetworkSettings::setTrustedCAFile(std::string());
        kelo::NetworkSettings::setStallTimeout(60);
    }

    std::shared_ptr<VersionCheck> check(const Server& server, const char* running, const char* ignored = "",
                                        bool userInitiated = false, const char* language = "de") {
        auto delegate = std::make_shared<CountingDelegate>();
        VersionCheck::startVersionCheck(kelo::String(running), kelo::String(language), kelo::String(ignored),
                                        userInitiated, kelo::String(server.url(VersionCheck::documentPath)), delegate);
        kelo::CoreMainLoop::instance().runUntil([&] { return delegate->calls > 0; }, std::chrono::seconds(60));
        // Called once: nothing more arrives afterwards.
        kelo::CoreMainLoop::instance().runUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(delegate->calls, 1);
        // This is null if no report came, which is why the tests assert it before use.
        return delegate->check;
    }
};

// A property-list document made by Python's plistlib, as hexadecimal.
std::string plistHex(const std::string& pythonValue, bool binary) {
    // Runs python3 with plistlib and collects its hex output; a failed command leaves the string
    // empty.
    const std::string command = "python3 -c 'import plistlib,sys; sys.stdout.write(plistlib.dumps(" + pythonValue +
                                (binary ? ", fmt=plistlib.FMT_BINARY" : "") + ").hex())'";
    std::string hex;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) hex.append(buffer, n);
    if (pipe) pclose(pipe);
    return hex;
}

std::string documentRoute(const std::string& pythonDocument, bool binary, const std::string& more = "") {
    // Builds the server's route table: the document path answers with the hex-encoded property
    // list as application/xml, and more, which must begin with a comma, adds further routes.
    return std::string("{\"") + VersionCheck::documentPath + "\": {\"type\": \"application/xml\", \"body_hex\": \"" +
           plistHex(pythonDocument, binary) + "\"}" + more + "}";
}

// Release notes are named by full addresses: BASE stands for the server's.
std::string withBase(std::string routes, const Server& server) {
    const std::string base = server.url("");
    // Every BASE is replaced by the server's own address, so the note addresses lead back to the
    // loopback server.
    for (size_t at; (at = routes.find("BASE")) != std::string::npos;) routes.replace(at, 4, base);
    return routes;
}

const char* kDocument =
    "{\"LatestVersion\": \"3.3\", \"LatestDownloadPageURL\": {\"en\": \"https://example.invalid/en\", "
    "\"de\": \"https://example.invalid/de\"}, \"ReleaseNotes\": ["
    "{\"Version\": \"3.3\", \"en\": \"BASE/notes/33en.rtf\", \"de\": \"BASE/notes/33de.rtf\"},"
    "{\"Version\": \"3.2\", \"en\": \"BASE/notes/32en.rtf\", \"de\": \"\"},"
    "{\"Version\": \"3.1\", \"en\": \"BASE/notes/31en.rtf\"}]}";

// The 3.1 note is served, yet the walk stops at the running version and never requests it.
std::string notesRoutes() {
    return R"(, "/notes/33de.rtf": {"body": "{\\rtf1 {\\b Neu} in 3.3\\par}"},
              "/notes/32en.rtf": {"body": "{\\rtf1 New in \\i 3.2\\i0\\par}"},
              "/notes/31en.rtf": {"body": "{\\rtf1 never fetched}"})";
}

TEST_F(VersionCheckServerTest, ReadsTheDocumentInBothFormatsAndWalksTheNewerNotes) {
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "XML");
        Server server(Server::https, "{}");
        // The routes are set after construction because withBase needs the running server's
        // address.
        server.setRoutes(documentRoute(withBase(kDocument, server), binary, notesRoutes()));
        auto result = check(server, "3.1");
        ASSERT_TRUE(result);
        ASSERT_TRUE(result->succeeded());
        EXPECT_EQ(result->latestVersion().stdString(), "3.3");
        EXPECT_TRUE(result->updateAvailable());
        // With the language de, the German download page is chosen.
        EXPECT_EQ(result->downloadPage().stdString(), "https://example.invalid/de");
        // 3.3 in the user's language, 3.2 in English (its German address is
        // empty), and the walk stops at the running version.
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[1], "GET /notes/33de.rtf");
        EXPECT_EQ(requests[2], "GET /notes/32en.rtf");
        const auto notes = result->readableReleaseNotes();
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(notes[0].plainText(), "Neu in 3.3\n");
        EXPECT_TRUE(notes[0].paragraphs[0].runs[0].bold);
        EXPECT_EQ(notes[1].plainText(), "New in 3.2\n");
        EXPECT_TRUE(notes[1].paragraphs[0].runs[1].italic);
    }
}

TEST_F(VersionCheckServerTest, NotesOutOfOrderOrUnreadableAreNotKept) {
    // With 3.1 running, the walk from the top fetches 3.4, 3.3, 3.2 and 3.15 (fifteen, newer than
    // 3.1); 3.1 stops it, so 3.5 after it is never reached.
    const char* document =
        "{\"LatestVersion\": \"3.4\", \"ReleaseNotes\": ["
        "{\"Version\": \"3.4\", \"en\": \"BASE/notes/html\"}, {\"Version\": \"3.3\", \"en\": \"BASE/notes/short\"},"
        "{\"Version\": \"3.2\", \"en\": \"BASE/notes/huge\"}, {\"Version\": \"3.15\", \"en\": \"BASE/notes/ok\"},"
        "{\"Version\": \"3.1\", \"en\": \"BASE/notes/after\"}, {\"Version\": \"3.5\", \"en\": \"BASE/notes/never\"}]}";
    // The huge body is 17 bytes repeated 110000 times, about 1.87 MB; the html body is not RTF.
    const std::string more = R"(, "/notes/html": {"body": "<html>no notes</html>"},
        "/notes/short": {"body": "{\\rtf1 x}"},
        "/notes/huge": {"body": "{\\rtf1 0123456789", "repeat": 110000},
        "/notes/ok": {"body": "{\\rtf1 fine}"},
        "/notes/after": {"body": "{\\rtf1 fine}"})";
    Server server(Server::https, "{}");
    server.setRoutes(documentRoute(withBase(document, server), false, more));
    auto result = check(server, "3.1", "", false, "en");
    ASSERT_TRUE(result && result->succeeded());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);  // the document, then four notes up to 3.15; 3.1 ends the walk
    EXPECT_EQ(requests.back(), "GET /notes/ok");
    // The HTML page, the 10-byte document and the one over 1 MB are left out.
    ASSERT_EQ(result->releaseNotes().count(), 1);
    EXPECT_EQ(result->readableReleaseNotes().at(0).plainText(), "fine\n");
}

TEST_F(VersionCheckServerTest, OnlyHTTPSNotesAreFetchedAndAtMostTwenty) {
    Server server(Server::https, "{}");
    Server plain(Server::http, R"({"/notes/plain": {"body": "{\\rtf1 insecure}"}})");
    std::string document = "{\"LatestVersion\": \"4.25\", \"ReleaseNotes\": [";
    // The versions run from 4.25 down to 4.1, all newer than 3.1, so only the cap ends the walk;
    // entry 4.24 points at the plain HTTP server.
    for (int i = 0; i < 25; ++i) {
        const std::string address = i == 1 ? plain.url("/notes/plain") : "BASE/notes/ok";
        document += (i ? "," : "") + std::string("{\"Version\": \"4.") + std::to_string(25 - i) + "\", \"en\": \"" +
                    address + "\"}";
    }
    document += "]}";
    server.setRoutes(documentRoute(withBase(document, server), false, R"(, "/notes/ok": {"body": "{\\rtf1 fine}"})"));
    auto result = check(server, "3.1", "", false, "en");
    ASSERT_TRUE(result && result->succeeded());
    const auto requests = server.requests();
    // maximumReleaseNotes entries are walked, but the HTTP entry is skipped without a request,
    // leaving one document request plus maximumReleaseNotes - 1 note requests.
    EXPECT_EQ(requests.size(), 1u + VersionCheck::maximumReleaseNotes - 1);
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_EQ(result->releaseNotes().count(), VersionCheck::maximumReleaseNotes - 1);
}

TEST_F(VersionCheckServerTest, IgnoredVersionIsReportedOnlyWhenAskedFor) {
    Server server(Server::https, documentRoute("{\"LatestVersion\": \"3.2\"}", false));
    // An ignored version equal to the latest hides the update unless the user asked; a different
    // ignored version hides nothing; a running version equal to or newer than the latest never
    // gets an update.
    struct Case {
        const char* running;
        const char* ignored;
        bool userInitiated;
        bool expected;
    } cases[] = {
        {"3.1", "3.2", false, false}, {"3.1", "3.2", true, true}, {"3.1", "3.1.9", false, true},
        {"3.1", "", false, true},     {"3.2", "", true, false},   {"3.3", "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.running) + " ignoring '" + c.ignored + "'" + (c.userInitiated ? " by the user" : ""));
        auto result = check(server, c.running, c.ignored, c.userInitiated);
        ASSERT_TRUE(result && result->succeeded());
        EXPECT_EQ(result->updateAvailable(), c.expected);
    }
}

TEST_F(VersionCheckServerTest, WhatIsNoDocumentFails) {
    // The last route sends "<plist>" 600000 times, 4.2 million bytes; in every case only the
    // document is requested and every reported value stays empty.
    struct Case {
        const char* name;
        std::string routes;
    } cases[] = {
        {"404 page", "{}"},
        {"empty body", std::string("{\"") + VersionCheck::documentPath + "\": {\"body\": \"\"}}"},
        {"not a property list", std::string("{\"") + VersionCheck::documentPath + "\": {\"body\": \"LatestVersion=9\"}}"},
        {"stalled", std::string("{\"") + VersionCheck::documentPath + "\": {\"stall\": 8}}"},
        {"over 4 MB", std::string("{\"") + VersionCheck::documentPath + "\": {\"body\": \"<plist>\", \"repeat\": 600000}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server(Server::https, c.routes);
        auto result = check(server, "3.1", "", true);
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->succeeded());
        EXPECT_FALSE(result->updateAvailable());
        EXPECT_EQ(result->latestVersion().stdString(), "");
        EXPECT_EQ(result->downloadPage().stdString(), "");
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST_F(VersionCheckServerTest, DownloadPageMustBeAWebAddress) {
    Server server(Server::https,
                  documentRoute("{\"LatestVersion\": \"9\", \"LatestDownloadPageURL\": {\"en\": \"file:///etc/passwd\"}}", false));
    auto result = check(server, "3.1", "", true, "en");
    ASSERT_TRUE(result && result->succeeded());
    EXPECT_TRUE(result->updateAvailable());
    EXPECT_EQ(result->downloadPage().stdString(), "");
}

TEST(VersionCheckWithoutAddress, FailsWithoutAConnection) {
    auto delegate = std::make_shared<CountingDelegate>();
    // A null document address still produces exactly one report, and it is marked as failed.
    VersionCheck::startVersionCheck(kelo::String("3.1"), kelo::String("en"), kelo::String(""), true, kelo::String(),
                                    delegate);
    kelo::CoreMainLoop::instance().runUntil([&] { return delegate->calls > 0; }, std::chrono::seconds(30));
    ASSERT_EQ(delegate->calls, 1);
    EXPECT_FALSE(delegate->check->succeeded());
}

}  // namespace
