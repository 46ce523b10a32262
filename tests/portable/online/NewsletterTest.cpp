// The newsletter flow against a loopback HTTPS server (SONELLO_THREADED_TEST:
// the address lookup and the request run on worker threads).
#include "portable/online/Newsletter.h"

#include "keloCore/CoreMainLoop.h"
#include "keloCore/Net/HTTPTransfer.h"
#include "portable/model/SonelloPreferences.h"
#include "../../support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using loopback::Server;
namespace fs = std::filesystem;

// ROT13 of the 40-character secret the test server and the test agree on.
const char* kSecret = "0123456789abcdefghijABCDEFGHIJ0123456789";
// Rotates letters by 13 within their own case and leaves digits and other bytes alone, so applying
// it twice restores the text; the preferences get rot13(kSecret) while the digests are taken over
// kSecret itself.
std::string rot13(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + 13) % 26);
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>('A' + (c - 'A' + 13) % 26);
    }
    return text;
}

// MD5 by the coreutils tool, independent of the program's own digest code.
std::string md5sum(const std::string& text) {
    // Writes the text to a fresh temporary file and runs md5sum on it; the first 32 characters of
    // its output are the hex digest, and a failed popen or short read yields an empty string.
    char pattern[] = "/tmp/sonello-md5-XXXXXX";
    const int fd = mkstemp(pattern);
    FILE* file = fdopen(fd, "w");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    FILE* pipe = popen((std::string("md5sum ") + pattern).c_str(), "r");
    char digest[33] = {};
    if (pipe) {
        if (std::fread(digest, 1, 32, pipe) != 32) digest[0] = 0;
        pclose(pipe);
    }
    // The temporary file is removed after the pipe closes, whatever the outcome.
    std::remove(pattern);
    return digest;
}

// Sets the preferences folder override to a new temporary directory once per process, before the
// shared instance is first fetched, so every test in the process uses that one store.
std::shared_ptr<SonelloPreferences> preferences() {
    static bool configured = [] {
        char pattern[] = "/tmp/sonello-newsletter-XXXXXX";
        SonelloPreferences::setFolderOverride(mkdtemp(pattern));
        return true;
    }();
    (void)configured;
    return SonelloPreferences::sharedInstance();
}

// A null secret is stored as a null string, which NotConfiguredOffersNothing relies on; TearDown
// calls this with an empty host and null to undo a test's settings.
void configure(const std::string& host, const char* rot13Secret) {
    auto p = preferences();
    p->add(kelo::String("NewsletterHost"), kelo::String(host));
    p->add(kelo::String("NewsletterSecret"), rot13Secret ? kelo::String(rot13Secret) : kelo::String());
}

TEST(NewsletterRequest, EncodesTheAddressAndSignsIt) {
    // The table shows the encoding: the part before the first @ and the rest are each rotated and
    // joined by a comma, later @ signs stay as they are, and text without @ lands after the comma,
    // so "abc" gives ",nop" and "" gives ",".
    struct Case {
        const char* address;
        const char* encoded;
    } cases[] = {
        {"abc@xyz", "nop,klm"},
        {"abc", ",nop"},
        {"Jo.Doe+news@Example.org", "Wb.Qbr+arjf,Rknzcyr.bet"},
        {"a@b@c", "n,o@p"},
        {"", ","},
    };
    const std::string secret = rot13(kSecret);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const kelo::String encoded = Newsletter::encodedAddress(kelo::String(c.address));
        EXPECT_EQ(encoded.stdString(), c.encoded);
        // checkValue is handed the rotated secret yet must equal the MD5 of the encoded address
        // followed by kSecret, as computed independently by md5sum.
        EXPECT_EQ(Newsletter::checkValue(encoded, kelo::String(secret)).stdString(), md5sum(std::string(c.encoded) + kSecret));
    }
}

TEST(NewsletterRequest, AddressCanNotAddFieldsOrChangeThePath) {
    const std::string secret = rot13(kSecret);
    const std::string address =
        Newsletter::subscriptionAddress(kelo::String("news.example:8443"), kelo::String("a&magic=0/../x?y#z é@b"),
                                        kelo::String(secret))
            .stdString();
    const std::string encoded = Newsletter::encodedAddress(kelo::String("a&magic=0/../x?y#z é@b")).stdString();
    // The digest covers the encoded address before escaping, while the query escapes &, =, /, ?,
    // #, the space, the comma (%2C) and é as its UTF-8 bytes %C3%A9, so the address cannot start a
    // new field or change the path.
    EXPECT_EQ(address, "https://news.example:8443/php/news_Sonello.php?email=n%26zntvp%3D0%2F..%2Fk%3Fl%23m%20%C3%A9%2Co"
                       "&magic=" + md5sum(encoded + kSecret));
    // No host, a host with a path or a user, no secret: nothing to send.
    EXPECT_TRUE(Newsletter::subscriptionAddress(kelo::String(""), kelo::String("a@b"), kelo::String(secret)).isNull());
    // Each of these gives a null address: a host with a path, one with a user part, port 99999
    // above 65535, and an empty secret.
    EXPECT_TRUE(Newsletter::subscriptionAddress(kelo::String("evil/x?"), kelo::String("a@b"), kelo::String(secret)).isNull());
    EXPECT_TRUE(Newsletter::subscriptionAddress(kelo::String("u@host"), kelo::String("a@b"), kelo::String(secret)).isNull());
    EXPECT_TRUE(Newsletter::subscriptionAddress(kelo::String("host:99999"), kelo::String("a@b"), kelo::String(secret)).isNull());
    EXPECT_TRUE(Newsletter::subscriptionAddress(kelo::String("host"), kelo::String("a@b"), kelo::String("")).isNull());
}

// The window's side, recorded.
class RecordingNewsletter : public Newsletter {
public:
    explicit RecordingNewsletter(EndCallback callback) : Newsletter(std::move(callback)) {}
    // Each GUI hook appends one word, so the tests can compare the exact order of open, subscribe,
    // result page and close.
    std::vector<std::string> calls;
    kelo::String shownAddress;
    void openGUI() override { calls.push_back("open"); }
    void showSubscribe(const kelo::String& address) override {
        calls.push_back("subscribe");
        shownAddress = address;
    }
    void showResult(bool success) override { calls.push_back(success ? "thanx" : "error"); }
    void closeGUI() override { calls.push_back("close"); }
};

class NewsletterFlowTest : public ::testing::Test {
protected:
    // Trusts the loopback server's certificate authority and installs a factory that keeps each
    // window it makes in made, so the tests can drive and inspect it; newsletterAsked is reset so
    // each test starts unasked.
    void SetUp() override {
        kelo::NetworkSettings::setTrustedCAFile(loopback::Certificates::shared().caCert.string());
        Newsletter::setFactory([this](Newsletter::EndCallback callback) {
            made = std::make_shared<RecordingNewsletter>(std::move(callback));
            return made;
        });
        preferences()->setNewsletterAsked(false);
    }
    void TearDown() override {
        // Undoes every global setting that SetUp and the tests change, since the preferences and
        // network settings outlive each test.
        Newsletter::setFactory({});
        configure("", nullptr);
        kelo::NetworkSettings::setTrustedCAFile(std::string());
        unsetenv("EMAIL");
    }
    // The callers assert the result, so a 30-second timeout fails the test instead of hanging it.
    static bool runUntil(const std::function<bool()>& condition) {
        return kelo::CoreMainLoop::instance().runUntil(condition, std::chrono::seconds(30));
    }

    std::shared_ptr<RecordingNewsletter> made;
};

TEST_F(NewsletterFlowTest, SubscribesTheAddressAndEndsOnce) {
    // Only a body of exactly OK counts as success: a trailing line feed, or having no route at
    // all, shows the error page.
    struct Case {
        const char* name;
        const char* reply;  // the server's routes
        const char* page;
    } cases[] = {
        {"accepted", R"({"/php/news_Sonello.php": {"body": "OK"}})", "thanx"},
        {"OK with a line feed", R"({"/php/news_Sonello.php": {"body": "OK\n"}})", "error"},
        {"error page", "{}", "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server(Server::https, c.reply);
        configure(server.host(), rot13(kSecret).c_str());
        setenv("EMAIL", "me@example.org", 1);
        preferences()->setNewsletterAsked(false);
        int callbacks = 0;
        ASSERT_EQ(Newsletter::beginNewsletterHandling(false, [&] { ++callbacks; }), Newsletter::Start::started);
        ASSERT_TRUE(made);
        EXPECT_TRUE(Newsletter::isCurrentlyVisible());
        // Starting again while the window is visible makes no new window.
        EXPECT_EQ(Newsletter::beginNewsletterHandling(false, {}), Newsletter::Start::alreadyVisible);
        // open and subscribe arrive later on the main loop, after the address lookup finishes.
        ASSERT_TRUE(runUntil([&] { return made->calls.size() == 2; }));
        // The offered address comes from the EMAIL variable set above.
        EXPECT_EQ(made->shownAddress.stdString(), "me@example.org");

        made->startSubscribe(kelo::String("me@example.org"));
        // The window cannot be closed while the request runs; it becomes closable once the result
        // page is shown.
        EXPECT_FALSE(made->isClosable());
        ASSERT_TRUE(runUntil([&] { return made->calls.size() == 3; }));
        EXPECT_EQ(made->calls.back(), c.page);
        EXPECT_TRUE(made->isClosable());
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0], "GET /php/news_Sonello.php?email=zr%2Crknzcyr.bet&magic=" +
                                   md5sum(std::string("zr,rknzcyr.bet") + kSecret));

        made->endSubscribe();
        made->endSubscribe();  // a second close does nothing
        // The repeated endSubscribe added no second close.
        EXPECT_EQ(made->calls, (std::vector<std::string>{"open", "subscribe", c.page, "close"}));
        EXPECT_FALSE(Newsletter::isCurrentlyVisible());
        // Closing marks the newsletter as asked.
        EXPECT_TRUE(preferences()->newsletterAsked());
        EXPECT_EQ(callbacks, 0);  // 0.2 s after closing
        // The end callback runs later on the main loop; the extra 300 ms then confirm it is not
        // called a second time.
        ASSERT_TRUE(runUntil([&] { return callbacks > 0; }));
        kelo::CoreMainLoop::instance().runUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(callbacks, 1);
    }
}

TEST_F(NewsletterFlowTest, ShortAddressLeavesTheFieldEmpty) {
    // Port 9 is never contacted, because no subscription is started here.
    configure("127.0.0.1:9", rot13(kSecret).c_str());  // nothing is sent here
    for (const char* email : std::initializer_list<const char*>{"abcd", "a@b.c", nullptr}) {
        SCOPED_TRACE(email ? email : "none");
        if (email) setenv("EMAIL", email, 1); else unsetenv("EMAIL");
        ASSERT_EQ(Newsletter::beginNewsletterHandling(false, {}), Newsletter::Start::started);
        ASSERT_TRUE(runUntil([&] { return made->calls.size() == 2; }));
        EXPECT_EQ(made->shownAddress.isNull() ? std::string("(none)") : made->shownAddress.stdString(),
                  std::string(email && std::string(email).size() > 4 ? email : "(none)"));
        // Ending the window lets the next iteration's start return started instead of
        // alreadyVisible.
        made->end();
    }
}

TEST_F(NewsletterFlowTest, NotConfiguredOffersNothing) {
    // An empty host, a null secret and a host containing a space each count as not configured, and
    // no window is made.
    for (auto setting : {std::pair<const char*, const char*>{"", "secret"}, {"127.0.0.1:9", nullptr}, {"bad host", "s"}}) {
        configure(setting.first, setting.second);
        EXPECT_EQ(Newsletter::beginNewsletterHandling(true, {}), Newsletter::Start::notConfigured);
        EXPECT_FALSE(made);
        EXPECT_FALSE(Newsletter::isCurrentlyVisible());
    }
}

}  // namespace
