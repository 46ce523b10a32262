// SONELLO_THREADED_TEST: the update check and the newsletter end to end, from
// a loopback HTTPS server to the windows, used with real mouse and key events.
#include "GuiTestMain.h"
#include "gui/NewsletterQt.h"
#include "gui/NewsletterWindow.h"
#include "gui/VersionCheckPresenter.h"
#include "keloCore/CoreMainLoop.h"
#include "keloCore/Net/HTTPTransfer.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/online/VersionCheck.h"
#include "../support/LoopbackServer.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace {

using loopback::Server;

// Points the shared preferences at a new folder made by mkdtemp before the instance is first
// taken. The static initializer runs once per process, so every test here shares that folder and
// the values the earlier tests leave in it.
std::shared_ptr<SonelloPreferences> preferences() {
    static bool once = [] {
        char pattern[] = "/tmp/sonello-gui-online-XXXXXX";
        SonelloPreferences::setFolderOverride(mkdtemp(pattern));
        return true;
    }();
    (void)once;
    return SonelloPreferences::sharedInstance();
}

// Serves both loops (the window's and the core's) until `condition` holds.
bool serveUntil(const std::function<bool()>& condition) {
    // Each turn gives Qt events up to 5 ms and then the core loop 5 ms, so both the windows and
    // the network transfers move on. The core loop's stop condition never holds, so only its time
    // limit ends each turn. Returns false once 60 seconds pass without the condition holding.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        kelo::CoreMainLoop::instance().runUntil([] { return false; }, std::chrono::milliseconds(5));
    }
    return true;
}

template <class T>
T* childOf(QWidget* parent, const char* name) {
    // A null parent gives null instead of a lookup.
    return parent ? parent->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// Only a visible window counts, so a closed but not yet deleted newsletter window reads as gone.
NewsletterWindow* newsletterWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* n = qobject_cast<NewsletterWindow*>(w); n && n->isVisible()) return n;
    return nullptr;
}

// Keeps the finished check; runCheck polls until `check` becomes non-null.
struct Delegate : VersionCheckDelegate {
    std::shared_ptr<VersionCheck> check;
    void versionCheckFinished(std::shared_ptr<VersionCheck> c) override { check = std::move(c); }
};

class OnlineWindowTest : public ::testing::Test {
protected:
    // Trusts the loopback server's CA so the HTTPS requests to it verify; TearDown sets it back to
    // none.
    void SetUp() override { kelo::NetworkSettings::setTrustedCAFile(loopback::Certificates::shared().caCert.string()); }
    // Empties the newsletter host and secret, drops the installed factory and closes every
    // top-level window, so the next test starts from its own setup.
    void TearDown() override {
        kelo::NetworkSettings::setTrustedCAFile(std::string());
        auto p = preferences();
        p->add(kelo::String("NewsletterHost"), kelo::String());
        p->add(kelo::String("NewsletterSecret"), kelo::String());
        Newsletter::setFactory({});
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        serveUntil([] { return true; });
    }
    // The check asks for VersionCheck::documentPath on the given server. EXPECT rather than ASSERT
    // lets a timeout return a null check, which the caller then tests.
    std::shared_ptr<VersionCheck> runCheck(const Server& server, const char* running, bool userInitiated) {
        auto delegate = std::make_shared<Delegate>();
        VersionCheck::startVersionCheck(kelo::String(running), kelo::String("en"), kelo::String(""), userInitiated,
                                        kelo::String(server.url(VersionCheck::documentPath)), delegate);
        EXPECT_TRUE(serveUntil([&] { return delegate->check != nullptr; }));
        return delegate->check;
    }
};

// The newsletter preferences point at the loopback server, and the EMAIL variable supplies the
// address the subscribe page shows first.
TEST_F(OnlineWindowTest, NewsletterSubscribesWhatTheUserTyped) {
    Server server(Server::https, R"({"/php/news_Sonello.php": {"body": "OK"}})");
    auto p = preferences();
    p->add(kelo::String("NewsletterHost"), kelo::String(server.host()));
    p->add(kelo::String("NewsletterSecret"), kelo::String("frperg"));
    p->setNewsletterAsked(false);
    setenv("EMAIL", "me@example.org", 1);
    NewsletterQt::install();

    ASSERT_EQ(Newsletter::beginNewsletterHandling(false, {}), Newsletter::Start::started);
    NewsletterWindow* window = newsletterWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(serveUntil([&] { return window->currentPage() == "subscribe"; }));
    auto* email = childOf<QLineEdit>(window, "email");
    ASSERT_TRUE(email);
    EXPECT_EQ(email->text(), "me@example.org");
    // The user types another address and subscribes it.
    email->selectAll();
    // Clears the prefilled address the way a user would, so only the typed text remains.
    QTest::keyClick(email, Qt::Key_Backspace);
    QTest::keyClicks(email, "you@example.org");
    QTest::mouseClick(childOf<QPushButton>(window, "subscribeButton"), Qt::LeftButton);
    // The window can't be closed while the subscription request is pending.
    EXPECT_FALSE(window->isClosable());
    ASSERT_TRUE(serveUntil([&] { return window->currentPage() == "thanx"; }));
    ASSERT_EQ(server.requests().size(), 1u);
    // rfind starting at 0 matches only at the start, so this checks a prefix. What follows
    // `magic=` is not compared.
    EXPECT_EQ(server.requests()[0].rfind("GET /php/news_Sonello.php?email=lbh%2Crknzcyr.bet&magic=", 0), 0u)
        << server.requests()[0];

    QTest::mouseClick(childOf<QPushButton>(window, "closeButton"), Qt::LeftButton);
    ASSERT_TRUE(serveUntil([] { return !Newsletter::isCurrentlyVisible() && !newsletterWindow(); }));
    // Closing after the thanks page records that the user was asked.
    EXPECT_TRUE(p->newsletterAsked());
    unsetenv("EMAIL");
}

TEST_F(OnlineWindowTest, UpdateWindowShowsTheNotesAndAlertsTheOtherOutcomes) {
    Server server(Server::https, "{}");
    const std::string notes = server.url("/notes/42.rtf");
    // The plist names 4.2 as latest, and its release notes URL points back at this same server.
    // That is why the server starts with no routes and gets them only once its URL is known.
    server.setRoutes(std::string(R"({"/sonello/versioncheckMac.plist": {"type": "application/xml", "body": "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>LatestVersion</key><string>4.2</string><key>LatestDownloadPageURL</key><dict><key>en</key><string>https://example.invalid/get</string></dict><key>ReleaseNotes</key><array><dict><key>Version</key><string>4.2</string><key>en</key><string>)") +
                     notes + R"(</string></dict></array></dict></plist>"},
        "/notes/42.rtf": {"body": "{\\rtf1 {\\b Faster} <b>not markup</b>\\par second\\par}"}})");
    QWidget parent;
    auto check = runCheck(server, "4.1", true);
    ASSERT_TRUE(check && check->updateAvailable());
    VersionCheckPresenter::present(check, &parent, preferences());
    QWidget* window = VersionCheckDialogs::updateWindow();
    ASSERT_TRUE(window);
    auto* view = childOf<QTextBrowser>(window, "releaseNotes");
    ASSERT_TRUE(view);
    // RTF control words are applied and `\par` becomes a line break, while the literal `<b>` stays
    // plain text. The bold run still shows up as a font weight in the HTML.
    EXPECT_EQ(view->toPlainText().toStdString(), "Faster <b>not markup</b>\nsecond");
    EXPECT_NE(view->toHtml().indexOf("font-weight"), -1);  // the bold run
    EXPECT_FALSE(childOf<QPushButton>(window, "ignore")->isVisible());
    QTest::mouseClick(childOf<QPushButton>(window, "later"), Qt::LeftButton);
    ASSERT_TRUE(serveUntil([] { return VersionCheckDialogs::updateWindow() == nullptr; }));

    // Running the latest version, 4.2, gives the up-to-date alert instead of the update window.
    auto current = runCheck(server, "4.2", true);
    VersionCheckPresenter::present(current, &parent, preferences());
    EXPECT_TRUE(parent.findChild<QMessageBox*>("upToDateAlert"));

    // A server with no routes makes the plist fetch fail, which leads to the failure alert.
    Server broken(Server::https, "{}");
    auto failed = runCheck(broken, "4.1", true);
    VersionCheckPresenter::present(failed, &parent, preferences());
    EXPECT_TRUE(parent.findChild<QMessageBox*>("updateCheckFailedAlert"));

    // This alert needs no check, only a parent widget.
    VersionCheckPresenter::showNotConfigured(&parent);
    auto* alert = parent.findChild<QMessageBox*>("serviceNotConfiguredAlert");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowTitle().toStdString(), "Service not configured");
}

}  // namespace
