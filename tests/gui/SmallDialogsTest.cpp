/*
 * Tests the small windows: the licence dialog, quick start guide, about box, update and
 * check-result alerts, and newsletter form. Modal forms block inside their show call, so whenModal
 * queues the test's actions to run inside that modal loop, and the test then checks the value the
 * call returns. Non-modal forms return their window at once; asking again returns the same window,
 * and closing it clears the instance after one event-loop turn. The update tests replace the URL
 * opener with a recorder and keep a preferences file in a temporary folder, so downloads and
 * ignored versions can be checked without a browser.
 */
#include "gui/AboutDialog.h"
#include "gui/LicenseDialog.h"
#include "gui/NewsletterWindow.h"
#include "gui/QuickStartGuideWindow.h"
#include "gui/VersionCheckDialogs.h"

#include "portable/control/SonelloController.h"
#include "portable/model/SonelloPreferences.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

// Runs `step` once the event loop turns (inside a modal run that is about to start).
void whenModal(std::function<void()> step) { QTimer::singleShot(0, qApp, std::move(step)); }

// A null parent gives nullptr as well as a failure naming the child, so a missing window is
// reported instead of dereferenced.
template <typename T>
T* childOf(QWidget* parent, const char* name) {
    T* w = parent ? parent->findChild<T*>(name) : nullptr;
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Each case gives a gesture, the action that performs it on the open dialog, and the value
// showLicenseDialog(true) must return: 1 for accept, -1 for anything else.
TEST(LicenseDialog, ModalFormAnswersWithTheUsersChoice) {
    struct Case {
        const char* gesture;
        std::function<void(LicenseDialog*)> act;
        int expected;
    };
    const std::vector<Case> cases{
        {"accept", [](LicenseDialog* d) { QTest::mouseClick(childOf<QPushButton>(d, "accept"), Qt::LeftButton); }, 1},
        {"decline", [](LicenseDialog* d) { QTest::mouseClick(childOf<QPushButton>(d, "decline"), Qt::LeftButton); }, -1},
        {"window closed", [](LicenseDialog* d) { d->close(); }, -1},
        // Return must not accept an agreement nobody read.
        {"return, then decline",
         [](LicenseDialog* d) {
             QTest::keyClick(d, Qt::Key_Return);
             // Return may already have ended the dialog, in which case the result is checked
             // without clicking decline.
             if (LicenseDialog::instance())
                 QTest::mouseClick(childOf<QPushButton>(d, "decline"), Qt::LeftButton);
         },
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gesture);
        bool sawDialog = false;
        // Queued before the blocking call below, so it runs inside the dialog's modal loop;
        // sawDialog shows that it ran at all.
        whenModal([&] {
            LicenseDialog* d = LicenseDialog::instance();
            ASSERT_NE(d, nullptr);
            sawDialog = true;
            EXPECT_TRUE(d->isModal());
            EXPECT_TRUE(childOf<QPushButton>(d, "decline")->isVisible());
            // Accept is not the default button, which is why Return in the last case cannot
            // accept.
            EXPECT_FALSE(childOf<QPushButton>(d, "accept")->isDefault());
            EXPECT_TRUE(childOf<QTextBrowser>(d, "text")->toPlainText().contains("Sonello Licence Agreement"));
            c.act(d);
        });
        EXPECT_EQ(LicenseDialog::showLicenseDialog(true), c.expected);
        EXPECT_TRUE(sawDialog);
        // One event-loop turn deletes the dialog, so each case starts with no instance.
        QTest::qWait(0);
        EXPECT_EQ(LicenseDialog::instance(), nullptr);
    }
}

TEST(LicenseDialog, MenuFormOnlyShowsTheTextWithACloseButton) {
    // The menu form does not block and returns -2 at once, leaving the dialog open.
    EXPECT_EQ(LicenseDialog::showLicenseDialog(false), -2);
    LicenseDialog* d = LicenseDialog::instance();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    EXPECT_FALSE(d->isModal());
    EXPECT_FALSE(childOf<QPushButton>(d, "decline")->isVisible());
    QPushButton* close = childOf<QPushButton>(d, "accept");
    EXPECT_EQ(close->text(), "Close");
    // Asked again while visible: the same window, brought forward.
    EXPECT_EQ(LicenseDialog::showLicenseDialog(true), -2);
    EXPECT_EQ(LicenseDialog::instance(), d);
    QTest::mouseClick(close, Qt::LeftButton);
    QTest::qWait(0);
    EXPECT_EQ(LicenseDialog::instance(), nullptr);
}

TEST(QuickStartGuide, StartupFormAsksWhetherToShowItAgain) {
    // The callback passed to the modal form runs once if the box was ticked when the guide closed,
    // and never if it was left off.
    for (bool tick : {false, true}) {
        SCOPED_TRACE(tick ? "box ticked" : "box left off");
        int calls = 0;
        whenModal([&] {
            QuickStartGuideWindow* w = QuickStartGuideWindow::instance();
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(w->isModal());
            QCheckBox* box = childOf<QCheckBox>(w, "dontShowAgain");
            EXPECT_TRUE(box->isVisible());
            EXPECT_FALSE(box->isChecked());
            EXPECT_TRUE(childOf<QTextBrowser>(w, "text")->toPlainText().contains("Welcome to Sonello"));
            if (tick) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
            QTest::mouseClick(childOf<QPushButton>(w, "close"), Qt::LeftButton);
        });
        // The modal form returns nullptr once the user closes it.
        EXPECT_EQ(QuickStartGuideWindow::showQuickStartGuide(true, [&] { ++calls; }), nullptr);
        EXPECT_EQ(calls, tick ? 1 : 0);
        QTest::qWait(0);
    }
}

TEST(QuickStartGuide, MenuFormIsNotModalAndHasNoBox) {
    QuickStartGuideWindow* w = QuickStartGuideWindow::showQuickStartGuide(false);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_FALSE(w->isModal());
    EXPECT_FALSE(childOf<QCheckBox>(w, "dontShowAgain")->isVisible());
    EXPECT_EQ(QuickStartGuideWindow::showQuickStartGuide(false), w);
    // Closing the menu form emits closed once, with false as its argument.
    QSignalSpy closed(w, &QuickStartGuideWindow::closed);
    QTest::mouseClick(childOf<QPushButton>(w, "close"), Qt::LeftButton);
    ASSERT_EQ(closed.count(), 1);
    EXPECT_FALSE(closed.at(0).at(0).toBool());
    QTest::qWait(0);
}

TEST(AboutDialog, ShowsNameVersionAndBuildOnce) {
    AboutDialog* about = AboutDialog::showAboutDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    // The string must hold both build macros, and the version label shows it after "Version ".
    const QString versionAndBuild = QString::fromStdString(SonelloController::appVersionAndBuildNumber().stdString());
    EXPECT_TRUE(versionAndBuild.contains(SONELLO_VERSION)) << versionAndBuild.toStdString();
    EXPECT_TRUE(versionAndBuild.contains(SONELLO_BUILD_NUMBER)) << versionAndBuild.toStdString();
    EXPECT_EQ(childOf<QLabel>(about, "version")->text(), "Version " + versionAndBuild);
    EXPECT_EQ(childOf<QLabel>(about, "name")->text(), "Sonello");
    EXPECT_EQ(about->windowTitle(), "About Sonello");
    // A second request returns the open dialog.
    EXPECT_EQ(AboutDialog::showAboutDialog(), about);
    QTest::mouseClick(childOf<QPushButton>(about, "close"), Qt::LeftButton);
    QTest::qWait(0);
    EXPECT_EQ(AboutDialog::instance(), nullptr);
}

class VersionCheckDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the process id is in the folder name, so each test clears and recreates the same
        // folder.
        dir = fs::temp_directory_path() / ("sonello-update-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        preferences = SonelloPreferences::loadFromPath(dir / "prefs.plist", dir / "legacy.plist");
        // Captures requested URLs instead of opening them, so the tests can see what a Download
        // click would open.
        VersionCheckDialogs::setUrlOpener([this](const QUrl& url) { opened.push_back(url); });
    }
    void TearDown() override {
        // Closes any update window left open so the next test starts without one.
        if (QWidget* w = VersionCheckDialogs::updateWindow()) w->close();
        QTest::qWait(0);
        fs::remove_all(dir);
    }
    // The empty middle release note sits between the two real ones, so the order test also covers
    // a blank entry.
    UpdateOffer offer(bool userInitiated, const char* page = "https://sonello.example/download") {
        UpdateOffer o;
        o.runningVersion = "3.9.0";
        o.latestVersion = "4.1";
        o.downloadPage = QUrl(page);
        o.releaseNotes = {"<p><b>4.1</b>: faster analysis</p>", "", "<p><b>4.0</b>: a new window</p>"};
        o.userInitiated = userInitiated;
        return o;
    }
    fs::path dir;
    std::shared_ptr<SonelloPreferences> preferences;
    std::vector<QUrl> opened;
};

TEST_F(VersionCheckDialogsTest, UpdateWindowShowsVersionsAndNotesInOrder) {
    QWidget* w = VersionCheckDialogs::showUpdateAvailable(offer(false), preferences);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(childOf<QLabel>(w, "versionInfo")->text(), "You have version 3.9.0; version 4.1 is available for download.");
    const QString notes = childOf<QTextBrowser>(w, "releaseNotes")->toPlainText();
    EXPECT_TRUE(notes.indexOf("faster analysis") >= 0 && notes.indexOf("faster analysis") < notes.indexOf("a new window"))
        << notes.toStdString();
    EXPECT_TRUE(childOf<QPushButton>(w, "ignore")->isVisible());

    // Another result while it is open: the open window, old content.
    UpdateOffer newer = offer(true);
    newer.latestVersion = "4.2";
    // The open window is returned unchanged: it still shows 4.1, not the newer 4.2.
    EXPECT_EQ(VersionCheckDialogs::showUpdateAvailable(newer, preferences), w);
    EXPECT_TRUE(childOf<QLabel>(w, "versionInfo")->text().contains("4.1"));

    // Download opens the page once and closes the window; nothing is stored as ignored.
    QTest::mouseClick(childOf<QPushButton>(w, "download"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://sonello.example/download"));
    QTest::qWait(0);
    EXPECT_EQ(VersionCheckDialogs::updateWindow(), nullptr);
    EXPECT_TRUE(preferences->ignoredUpdateVersion().isNull());
}

TEST_F(VersionCheckDialogsTest, IgnoreStoresTheVersionAndIsHiddenWhenTheUserAsked) {
    // When the user asked for the check, no Ignore button is shown; Later closes without opening
    // anything.
    QWidget* asked = VersionCheckDialogs::showUpdateAvailable(offer(true), preferences);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(asked));
    EXPECT_FALSE(childOf<QPushButton>(asked, "ignore")->isVisible());
    QTest::mouseClick(childOf<QPushButton>(asked, "later"), Qt::LeftButton);
    QTest::qWait(0);
    EXPECT_TRUE(opened.empty());

    QWidget* automatic = VersionCheckDialogs::showUpdateAvailable(offer(false), preferences);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(automatic));
    // Ignore stores the offered version and writes it to the file at once, as the fresh load
    // shows.
    QTest::mouseClick(childOf<QPushButton>(automatic, "ignore"), Qt::LeftButton);
    EXPECT_EQ(preferences->ignoredUpdateVersion().stdString(), "4.1");
    auto saved = SonelloPreferences::loadFromPath(dir / "prefs.plist", dir / "none");
    EXPECT_EQ(saved->ignoredUpdateVersion().stdString(), "4.1");
    EXPECT_TRUE(opened.empty());
}

TEST_F(VersionCheckDialogsTest, DownloadOpensWebPagesOnly) {
    // For each non-web scheme and for an empty address, Download still closes the window but opens
    // nothing.
    for (const char* page : {"file:///etc/passwd", "javascript:alert(1)", ""}) {
        QWidget* w = VersionCheckDialogs::showUpdateAvailable(offer(false, page), preferences);
        QTest::mouseClick(childOf<QPushButton>(w, "download"), Qt::LeftButton);
        QTest::qWait(0);
        EXPECT_EQ(VersionCheckDialogs::updateWindow(), nullptr) << page;
    }
    EXPECT_TRUE(opened.empty());
}

TEST_F(VersionCheckDialogsTest, FailedAndUpToDateAlerts) {
    // The alerts are children of this stack window, so they are found with findChild and destroyed
    // with it.
    QWidget parent;
    parent.show();
    VersionCheckDialogs::showCheckFailed(&parent);
    auto* failed = parent.findChild<QMessageBox*>("updateCheckFailedAlert");
    ASSERT_NE(failed, nullptr);
    // rfind from position 0 is a starts-with test on the alert text.
    EXPECT_EQ(failed->text().toStdString().rfind("Sonello could not find out", 0), 0u);
    QTest::mouseClick(failed->buttons().at(0), Qt::LeftButton);
    QTest::qWait(0);
    VersionCheckDialogs::showUpToDate(&parent);
    auto* current = parent.findChild<QMessageBox*>("upToDateAlert");
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->windowTitle(), "Sonello is up to date");
    EXPECT_EQ(current->buttons().size(), 1);
}

TEST(NewsletterWindow, FormFlowAndClosing) {
    // The window starts on the progress page until a subscribe form is asked for.
    auto* w = new NewsletterWindow;
    QSignalSpy ended(w, &NewsletterWindow::ended);
    QSignalSpy subscribe(w, &NewsletterWindow::subscribeRequested);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->currentPage(), "progress");

    // An empty address leaves the field blank, so the button stays disabled until something is
    // typed.
    w->showSubscribe(QString());
    EXPECT_EQ(w->currentPage(), "subscribe");
    QLineEdit* email = childOf<QLineEdit>(w, "email");
    QPushButton* button = childOf<QPushButton>(w, "subscribeButton");
    EXPECT_FALSE(button->isEnabled());
    QTest::keyClicks(email, "someone@example.org");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(button->isDefault());
    // Return triggers the default button, which emits the typed address and disables the field
    // while the request runs.
    QTest::keyClick(email, Qt::Key_Return);
    ASSERT_EQ(subscribe.count(), 1);
    EXPECT_EQ(subscribe.at(0).at(0).toString(), "someone@example.org");
    EXPECT_FALSE(email->isEnabled());

    // While the request runs the window stays.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(ended.count(), 0);

    // A failed result switches to the error page; its close button ends the window and emits ended
    // once.
    w->showResult(false);
    EXPECT_EQ(w->currentPage(), "error");
    QTest::mouseClick(childOf<QPushButton>(w, "closeButton"), Qt::LeftButton);
    EXPECT_EQ(ended.count(), 1);
}

TEST(NewsletterWindow, ABlankAddressIsNotSubscribed) {
    auto* w = new NewsletterWindow;
    QSignalSpy ended(w, &NewsletterWindow::ended);
    QSignalSpy subscribe(w, &NewsletterWindow::subscribeRequested);
    w->show();
    w->showSubscribe("a@b.c");
    QLineEdit* email = childOf<QLineEdit>(w, "email");
    // The prefilled address is cleared and replaced by spaces alone, which do not enable the
    // button, and Return emits nothing.
    email->selectAll();
    QTest::keyClick(email, Qt::Key_Backspace);
    QTest::keyClicks(email, "   ");
    EXPECT_FALSE(childOf<QPushButton>(w, "subscribeButton")->isEnabled());
    QTest::keyClick(email, Qt::Key_Return);
    EXPECT_EQ(subscribe.count(), 0);
    QTest::mouseClick(childOf<QPushButton>(w, "closeButton"), Qt::LeftButton);
    EXPECT_EQ(ended.count(), 1);
}

}  // namespace

#include "GuiTestMain.h"
