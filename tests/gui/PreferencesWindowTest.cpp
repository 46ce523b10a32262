/*
 * Tests the preferences window against a real preferences file in a fresh temporary folder for
 * each test. Each test opens the single window through showPreferences, works its widgets by
 * object name, and reads the settings back both from the shared preferences object and from a
 * fresh load of the file. Edits are saved after a delay, so tests wait for saveIsPending to clear,
 * close the window, or call firePendingTimers before they read the disk. TearDown closes the
 * window and lets the event loop delete it, so the next test starts with no instance.
 */
#include "gui/PreferencesWindow.h"

#include "keloCore/Dictionary.h"
#include "portable/model/SonelloPreferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class PreferencesWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name go into the folder name, so concurrent runs and
        // successive tests never share a file, and any folder left by an earlier crash is removed
        // first.
        dir = fs::temp_directory_path() / ("sonello-prefs-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = dir / "org.sonello.plist";
        // The legacy path is never created, so loading starts from defaults; every test sees the
        // default loudness of 90 unless it sets one.
        preferences = SonelloPreferences::loadFromPath(path, dir / "legacy.plist");
    }
    void TearDown() override {
        PreferencesWindow::closePreferences();
        QTest::qWait(0);  // let the closed window be deleted
        fs::remove_all(dir);
    }

    // The preferences as the file on disk holds them now.
    std::shared_ptr<SonelloPreferences> onDisk() const { return SonelloPreferences::loadFromPath(path, dir / "none"); }

    // Looks a widget up by object name in the open window; a missing one is a non-fatal failure
    // naming the widget, and nullptr comes back.
    template <typename T>
    T* child(const char* name) {
        T* w = PreferencesWindow::instance()->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    fs::path dir, path;
    std::shared_ptr<SonelloPreferences> preferences;
};

TEST_F(PreferencesWindowTest, ShowsTheStoredSettingsAndIsASingleWindow) {
    // These are set before the window opens, so the checks below show the window reading the
    // stored values when it builds its widgets.
    preferences->setPerceivedLoudness(93.0);
    preferences->setModifyComments(false);
    preferences->setShowHeadphones(false);
    PreferencesWindow* window = PreferencesWindow::showPreferences(preferences);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The slider works in tenths of a decibel: 93.0 dB shows as position 930.
    EXPECT_EQ(child<QSlider>("loudnessSlider")->value(), 930);
    EXPECT_EQ(child<QLabel>("loudnessLabel")->text(), "93 dB");
    EXPECT_TRUE(child<QCheckBox>("resetManualAdjustments")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("modifyComments")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("preventSleep")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("showHeadphones")->isChecked());
    // Not chosen yet, and no folder library loaded: off, as for a player's library.
    EXPECT_FALSE(child<QCheckBox>("writeReplayGain")->isChecked());
    // No mode chosen yet (-1) shows the first item, "all automatic groups".
    EXPECT_EQ(child<QComboBox>("startMode")->currentData().toInt(), 0);
    // Localised texts, no keys left on screen.
    EXPECT_EQ(window->windowTitle(), "Sonello Preferences");
    // A text starting with '|' would be a dictionary key shown instead of its translation; every
    // check box and label is scanned, plus one pop-up item.
    for (auto* w : window->findChildren<QCheckBox*>()) EXPECT_FALSE(w->text().startsWith('|')) << w->text().toStdString();
    for (auto* w : window->findChildren<QLabel*>()) EXPECT_FALSE(w->text().startsWith('|')) << w->text().toStdString();
    EXPECT_FALSE(child<QComboBox>("startMode")->itemText(3).startsWith('|'));

    // A second request returns the same window, and exactly one top-level widget is that window.
    EXPECT_EQ(PreferencesWindow::showPreferences(preferences), window);
    EXPECT_EQ(QApplication::topLevelWidgets().count(window), 1);
    EXPECT_FALSE(window->saveIsPending());  // showing changes nothing
}

TEST_F(PreferencesWindowTest, SliderStoresWholeDecibelsAndSavesOneSecondAfterTheLastChange) {
    PreferencesWindow* window = PreferencesWindow::showPreferences(preferences);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Counts processingOptionsChanged signals; only the loudness edits below should add to it.
    QSignalSpy optionsChanged(window, &PreferencesWindow::processingOptionsChanged);
    QSlider* slider = child<QSlider>("loudnessSlider");

    // Within the same whole number (a drag of a few pixels): nothing stored.
    slider->setValue(904);
    // 904 is 90.4 dB, which rounds to the stored 90, so nothing changes, nothing is scheduled and
    // no signal fires.
    EXPECT_EQ(preferences->perceivedLoudness(), 90.0);
    EXPECT_FALSE(window->saveIsPending());
    EXPECT_EQ(optionsChanged.count(), 0);
    // 90.5 rounds away from zero to 91.
    slider->setValue(905);
    EXPECT_EQ(preferences->perceivedLoudness(), 91.0);
    EXPECT_EQ(child<QLabel>("loudnessLabel")->text(), "91 dB");
    EXPECT_EQ(optionsChanged.count(), 1);

    // The slider needs focus for the key press; one arrow step moves the stored value from 91 to
    // 92.
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(preferences->perceivedLoudness(), 92.0);
    // Space on the focused-by-event check box turns preventSleep off (it starts ticked, as the
    // first test shows).
    QTest::keyClick(child<QCheckBox>("preventSleep"), Qt::Key_Space);
    EXPECT_FALSE(preferences->preventSleep());
    // Nothing written yet: the event loop has not run since the changes.
    EXPECT_TRUE(window->saveIsPending());
    EXPECT_EQ(onDisk()->perceivedLoudness(), 90.0);

    // The save fires one second after the last change, so polling for up to five seconds covers
    // it; after that the file holds both edits.
    QTRY_VERIFY_WITH_TIMEOUT(!window->saveIsPending(), 5000);
    EXPECT_EQ(onDisk()->perceivedLoudness(), 92.0);
    EXPECT_FALSE(onDisk()->preventSleep());
    EXPECT_EQ(optionsChanged.count(), 2);  // the box for sleep is no processing option
}

TEST_F(PreferencesWindowTest, ChecksAndPopUpStoreTheirSettings) {
    PreferencesWindow* window = PreferencesWindow::showPreferences(preferences);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QSignalSpy headphones(window, &PreferencesWindow::showHeadphonesChanged);
    QSignalSpy optionsChanged(window, &PreferencesWindow::processingOptionsChanged);

    // Clicks land 8 pixels from the left edge, on the box itself, not at the centre of a possibly
    // wide label.
    QCheckBox* reset = child<QCheckBox>("resetManualAdjustments");
    QTest::mouseClick(reset, Qt::LeftButton, {}, QPoint(8, reset->height() / 2));
    EXPECT_FALSE(preferences->resetManualAdjustments());
    // Resetting manual adjustments counts as a processing option, so this click alone brings the
    // count to 1.
    EXPECT_EQ(optionsChanged.count(), 1);
    QCheckBox* phones = child<QCheckBox>("showHeadphones");
    QTest::mouseClick(phones, Qt::LeftButton, {}, QPoint(8, phones->height() / 2));
    EXPECT_FALSE(preferences->showHeadphones());
    // The headphones box reports through its own signal, with the new state as its first argument.
    ASSERT_EQ(headphones.count(), 1);
    EXPECT_FALSE(headphones.at(0).at(0).toBool());

    QCheckBox* replayGain = child<QCheckBox>("writeReplayGain");
    QTest::mouseClick(replayGain, Qt::LeftButton, {}, QPoint(8, replayGain->height() / 2));
    // The first click stores 1 as the replay-gain setting; the count stays at 1 because this
    // option changes nothing the tracks table shows.
    EXPECT_EQ(preferences->replayGainSetting(), 1);
    EXPECT_EQ(optionsChanged.count(), 1);  // nothing the tracks table shows

    // Off by default; ticked, the files' times are kept from the next write on.
    QCheckBox* keepTimes = child<QCheckBox>("keepFileTimes");
    EXPECT_FALSE(keepTimes->isChecked());
    QTest::mouseClick(keepTimes, Qt::LeftButton, {}, QPoint(8, keepTimes->height() / 2));
    EXPECT_TRUE(preferences->keepFileTimes());
    EXPECT_EQ(optionsChanged.count(), 1);

    QComboBox* mode = child<QComboBox>("startMode");
    mode->setFocus();
    // From the first item (data 0), two Down presses select the item whose data is 2.
    QTest::keyClick(mode, Qt::Key_Down);
    QTest::keyClick(mode, Qt::Key_Down);
    EXPECT_EQ(preferences->startButtonMode(), 2);

    // Closing the window saves at once.
    EXPECT_TRUE(window->saveIsPending());
    // close() writes the file at once, so onDisk can be read with no wait; the instance is deleted
    // only after the event loop turns.
    window->close();
    auto saved = onDisk();
    EXPECT_FALSE(saved->resetManualAdjustments());
    EXPECT_FALSE(saved->showHeadphones());
    EXPECT_EQ(saved->startButtonMode(), 2);
    EXPECT_EQ(saved->replayGainSetting(), 1);
    EXPECT_TRUE(saved->keepFileTimes());
    QTest::qWait(0);
    EXPECT_EQ(PreferencesWindow::instance(), nullptr);
}

TEST_F(PreferencesWindowTest, SwitchingCommentsOffIsAskedFirst) {
    PreferencesWindow* window = PreferencesWindow::showPreferences(preferences);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QCheckBox* box = child<QCheckBox>("modifyComments");
    // Returns the named button of the confirmation sheet only while the sheet is visible, checking
    // its text each time it is found.
    auto sheetButton = [&](const char* name) -> QPushButton* {
        auto* sheet = window->findChild<QMessageBox*>("notModifyCommentsSheet");
        if (!sheet || !sheet->isVisible()) return nullptr;
        EXPECT_EQ(sheet->text().toStdString(), "Without the mark in their comments, tracks adjusted from now on can't be told "
                                                "apart from tracks that were never adjusted, and removing the marks later "
                                                "won't find them.");
        return sheet->findChild<QPushButton*>(name);
    };

    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QPushButton* cancel = nullptr;
    // The sheet opens asynchronously, so the button is polled for; until the user answers, the
    // setting keeps its old value.
    QTRY_VERIFY((cancel = sheetButton("cancel")) != nullptr);
    EXPECT_TRUE(preferences->modifyComments());  // not yet
    // Cancel re-ticks the box and leaves the setting and the save schedule untouched.
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(preferences->modifyComments());
    EXPECT_FALSE(window->saveIsPending());

    // The cancelled sheet must be deleted first; otherwise findChild could return that hidden
    // sheet and sheetButton would keep returning nullptr.
    QTest::qWait(0);  // the first sheet goes
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QPushButton* ok = nullptr;
    QTRY_VERIFY((ok = sheetButton("ok")) != nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(preferences->modifyComments());
    // OK commits the change and schedules a save like any other edit.
    EXPECT_TRUE(window->saveIsPending());

    // Back on needs no question.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_TRUE(preferences->modifyComments());
}

TEST_F(PreferencesWindowTest, AnUnwritableFileIsReportedOnceAndTheSettingsStay) {
    // The file's folder is a regular file, so no save can succeed (even as root).
    fs::path blocker = dir / "blocker";
    std::ofstream(blocker) << "x";
    // Built directly, not loaded, so the object starts with defaults; its loudness starts at 90,
    // as the values below show.
    auto unwritable = std::make_shared<SonelloPreferences>(blocker / "org.sonello.plist");
    PreferencesWindow* window = PreferencesWindow::showPreferences(unwritable);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Counts visible save-failure alerts among top-level widgets, because the alert is not a child
    // of the preferences window.
    auto alerts = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "preferencesSaveFailedAlert" && w->isVisible()) ++n;
        return n;
    };
    QSlider* slider = child<QSlider>("loudnessSlider");
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Left);
    // Runs the delayed save now instead of waiting the second; the save fails and the alert
    // appears.
    PreferencesWindow::firePendingTimers();
    EXPECT_EQ(alerts(), 1);
    // The failed save leaves the in-memory value where the edit put it: one Left press lowers 90
    // to 89.
    EXPECT_EQ(unwritable->perceivedLoudness(), 89.0);
    QTest::keyClick(slider, Qt::Key_Left);
    PreferencesWindow::firePendingTimers();
    // The second failed save adds no alert, and the blocking file is still a regular file
    // afterwards.
    EXPECT_EQ(alerts(), 1);  // told once only
    EXPECT_EQ(unwritable->perceivedLoudness(), 88.0);
    EXPECT_TRUE(fs::is_regular_file(blocker));
    // The alerts are top-level windows, so they are closed here; otherwise they would outlive this
    // test.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "preferencesSaveFailedAlert") w->close();
}

TEST_F(PreferencesWindowTest, GermanDesktopGetsGermanTexts) {
    // The language is read from the environment when the window is built, so English is restored
    // straight after showPreferences and later tests keep English texts.
    qputenv("LANGUAGE", "de");
    qputenv("LC_ALL", "de_DE.UTF-8");
    PreferencesWindow* window = PreferencesWindow::showPreferences(preferences);
    qputenv("LANGUAGE", "en");
    qputenv("LC_ALL", "en_US.UTF-8");
    EXPECT_EQ(window->windowTitle(), "Sonello-Einstellungen");
    EXPECT_EQ(child<QComboBox>("startMode")->itemText(0), "Alle automatischen Gruppen");
}

}  // namespace

#include "GuiTestMain.h"
