// SONELLO_THREADED_TEST: the controller's online services against a loopback
// server: nothing is sent with the default settings or before the licence is
// accepted; the statistics and the update check reach the configured host.
#include "portable/control/SonelloController.h"

#include "keloCore/Net/HTTPTransfer.h"
#include "portable/online/Newsletter.h"
#include "portable/online/StatisticsSender.h"
#include "portable/online/VersionCheck.h"
#include "ControllerTestSupport.h"
#include "../../support/LoopbackServer.h"

#include <cstdlib>
#include <string>

using namespace controllertest;
using loopback::Server;

namespace {

void setSetting(const char* key, const std::string& value) {
    auto preferences = SonelloPreferences::sharedInstance();
    preferences->add(kelo::String(key), value.empty() ? kelo::String() : kelo::String(value));
}

// Every transfer of the program goes through this proxy while it is set, so
// the proxy's log shows any connection, whatever host it was for.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const Server& proxy) {
        const std::string address = "http://" + proxy.host();
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            setenv(name, address.c_str(), 1);
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
    }
    ~ProxyEnvironment() {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    }
};

class OnlineTest : public ControllerTest {
protected:
    void TearDown() override {
        for (const char* key : {"UpdateCheckHost", "StatisticsHost", "NewsletterHost", "NewsletterSecret", "TrustedCAFile"})
            setSetting(key, "");
        ControllerTest::TearDown();
    }
    // Serves the main loop for a while, so that anything started can arrive.
    void settle(double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        serveUntil([&] { return std::chrono::steady_clock::now() >= until; });
    }
};

TEST_F(OnlineTest, DefaultSettingsOpenNoConnection) {
    Server proxy(Server::http, "{}");
    ProxyEnvironment environment(proxy);
    startWithLibrary(5, 5);

    // With a host set, a check does go out, through the proxy.
    setSetting("UpdateCheckHost", "updates.invalid");
    ASSERT_TRUE(controller->checkForUpdates(true));
    ASSERT_TRUE(serveUntil([&] { return !controller->runningVersionCheck(); }));
    ASSERT_EQ(proxy.requests(), (std::vector<std::string>{"CONNECT updates.invalid:443"}));

    // The defaults: no hosts. Nothing the user or the start-up can do sends anything.
    setSetting("UpdateCheckHost", "");
    auto preferences = SonelloPreferences::sharedInstance();
    preferences->setSessionAnalyzedCount(7);
    EXPECT_FALSE(controller->checkForUpdates(true));
    EXPECT_FALSE(controller->checkForUpdates(false));
    controller->collectStatistics();
    EXPECT_EQ(controller->showNewsletter(), static_cast<int>(Newsletter::Start::notConfigured));
    EXPECT_EQ(Newsletter::beginNewsletterHandling(true, {}), Newsletter::Start::notConfigured);
    settle(1.5);
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(preferences->sessionAnalyzedCount(), 7);  // no report, so nothing recorded
}

TEST_F(OnlineTest, NothingIsSentBeforeTheLicenceIsAccepted) {
    Server proxy(Server::http, "{}");
    ProxyEnvironment environment(proxy);
    startWithLibrary(5, 5);
    setSetting("UpdateCheckHost", "updates.invalid");
    setSetting("StatisticsHost", "stats.invalid");
    setSetting("NewsletterHost", "news.invalid");
    setSetting("NewsletterSecret", "secret");
    SonelloPreferences::sharedInstance()->setAcceptedLicenseVersion(kelo::String("0.1"));
    EXPECT_FALSE(controller->onlineServicesAllowed());
    EXPECT_FALSE(controller->checkForUpdates(true));
    controller->collectStatistics();
    EXPECT_EQ(controller->showNewsletter(), static_cast<int>(Newsletter::Start::notConfigured));
    settle(1.5);
    EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(OnlineTest, StatisticsReachTheHostOnceWithTheirFields) {
    Server server(Server::https, R"({"/appstats.php": {"body": "thanks"}})");
    setSetting("StatisticsHost", server.host());
    setSetting("TrustedCAFile", loopback::Certificates::shared().caCert.string());
    startWithLibrary(25, 5);
    auto preferences = SonelloPreferences::sharedInstance();
    preferences->setAnalyzedCount(40);
    preferences->setSessionAnalyzedCount(12);
    controller->collectStatistics();
    // Recorded at once, before the answer.
    EXPECT_EQ(preferences->sessionAnalyzedCount(), 0);
    EXPECT_FALSE(preferences->shouldTrack());
    ASSERT_TRUE(serveUntil([] { return StatisticsSender::runningSenders() == 0; }));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& request = requests[0];
    EXPECT_EQ(request.rfind("GET /appstats.php?a=Sonello&v=", 0), 0u) << request;
    const size_t figures = request.find("&it=");
    ASSERT_NE(figures, std::string::npos) << request;
    EXPECT_NE(request.find("&cores="), std::string::npos) << request;
    const std::string launches = std::to_string(preferences->launchedCount());
    const std::string tail = request.substr(figures);
    const std::string ld = tail.substr(tail.find("&ld="), tail.find("&tc=") - tail.find("&ld="));
    EXPECT_EQ(tail, "&it=12.9.5&lc=" + launches + ld + "&tc=25&ac=25&aly=40&saly=12") << request;
    EXPECT_EQ(ld.size(), std::string("&ld=0.00").size()) << ld;  // two decimals
}

TEST_F(OnlineTest, UpdateCheckByTheUserShowsTheResultAndForgetsTheIgnoredVersion) {
    Server server(Server::https, std::string("{\"") + VersionCheck::documentPath +
                                     "\": {\"type\": \"application/xml\", \"body\": \"<?xml version=\\\"1.0\\\"?><plist "
                                     "version=\\\"1.0\\\"><dict><key>LatestVersion</key><string>99.0</string></dict></plist>\"}}");
    setSetting("UpdateCheckHost", server.host());
    setSetting("TrustedCAFile", loopback::Certificates::shared().caCert.string());
    auto preferences = SonelloPreferences::sharedInstance();
    preferences->setIgnoredUpdateVersion(kelo::String("99.0"));
    // The start-up's automatic check finds only the ignored version: nothing shown.
    const size_t before = 0;
    startWithLibrary(5, 5);
    ASSERT_TRUE(controller->runningVersionCheck());
    ASSERT_TRUE(serveUntil([&] { return !controller->runningVersionCheck(); }));
    for (size_t i = before; i < controller->calls.size(); ++i) EXPECT_NE(controller->calls[i], "displayVersionCheckResults");
    EXPECT_EQ(preferences->ignoredUpdateVersion().stdString(), "99.0");

    // Asked for by the user, it is offered and the ignored version forgotten.
    ASSERT_TRUE(controller->checkForUpdates(true));
    ASSERT_TRUE(serveUntil([&] { return !controller->runningVersionCheck(); }));
    EXPECT_EQ(controller->calls.back(), "displayVersionCheckResults");
    EXPECT_TRUE(preferences->ignoredUpdateVersion().isNull());
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
