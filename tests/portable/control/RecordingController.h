#pragma once

#include "portable/control/DisplayMessage.h"
#include "portable/control/DisplayProgress.h"
#include "portable/control/SonelloController.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/presentation/SonelloListItem.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A controller whose user interface is a record of every call, for tests on
// the core main loop. Everything happens on the main thread.
//
// Beside the calls it keeps `screen`, what a user of the window would see
// after them (the last state each call left), and `popups`, the windows and
// alerts in the order they came up. Tests check those where the order of the
// calls is no concern of the user's, so that the window's tests can state
// the same expectations.
//
// Its tracks table shows the selected group as the window does: one row per
// displayed album, followed by the rows of its displayed tracks when the
// album row is expanded. The newsletter question is answered at once, or,
// with holdNewsletter, when the test calls finishNewsletter().
class RecordingController : public SonelloController {
public:
    struct MessageShown {
        std::shared_ptr<DisplayMessage> message;  // empty: display hidden
        std::string line1, line2;                 // as they were at the call
    };
    struct ProgressShown {
        std::shared_ptr<DisplayProgress> progress;
        bool restart;
    };

    // What the window shows after the calls so far.
    struct Screen {
        bool mainWindowOpen = false;
        bool licenceShown = false;
        bool debugMenu = false;
        int preferencesClosed = 0;  // times the preferences window was told to close
        bool startEnabled = false;
        bool startAnimating = false;
        std::string groupsTableSelection = "-";  // the selected group's title; "-" for none
        bool addGroupEnabled = false;
        bool removeGroupEnabled = false;
        bool welcomeShown = false;
        std::string searchText;
        bool searchEnabled = false;
        std::string optionsGroup = "-";  // the group the options panel shows; "-" for none
        // The tracks table's rows at its last whole reload: an album row by its
        // album, a track row under an expanded album by its name, indented.
        std::vector<std::string> tableRows;
        size_t tableSelection = 0;  // rows selected by the controller
        std::string statusText;
        int sortColumn = -1;  // the sort indicator's criterion; -1 for none
        bool sortDescending = false;
        int needleRedraws = 0;
        std::string tachoLabel;
        bool tachoLabelEnabled = false;
        bool sleepPrevented = false;
        int finishedSounds = 0;
        int processingFinishedNotifications = 0;
        int removeCommentsFinishedNotifications = 0;

        bool operator==(const Screen&) const = default;
    };
    Screen screen;
    // Windows and alerts in the order they came up: "main window",
    // "newsletter", "quick start guide", "version check", "load failure N",
    // and "alert TITLE | MESSAGE | BUTTON".
    std::vector<std::string> popups;
    int statisticsSent = 0;

    std::vector<std::string> calls;  // every operation by name, in order
    std::vector<MessageShown> messages;
    std::vector<ProgressShown> progresses;
    bool calledOffTheMainThread = false;
    // Runs inside displayMessage, for tests that call back into the caller.
    std::function<void()> onDisplayMessage;

    void displayVersionCheckResults(std::shared_ptr<VersionCheck>) override {
        record("displayVersionCheckResults");
        popups.push_back("version check");
    }
    void openMainWindow(bool showLicense, bool debugMenu) override {
        record("openMainWindow " + flag(showLicense) + " " + flag(debugMenu));
        screen.mainWindowOpen = true;
        screen.licenceShown = showLicense;
        screen.debugMenu = debugMenu;
        popups.push_back("main window");
    }
    void openQuickStartGuide() override {
        record("openQuickStartGuide");
        popups.push_back("quick start guide");
    }
    void showiTunesInitializationFailed(iTunesInitializationResult result) override {
        record("showiTunesInitializationFailed " + std::to_string(static_cast<int>(result)));
        popups.push_back("load failure " + std::to_string(static_cast<int>(result)));
    }
    void tracksTable_reload(std::shared_ptr<SonelloListItem> item) override {
        record("tracksTable_reload");
        reloaded.push_back(item);
        if (!item)
            screen.tableRows = rowTexts();
    }
    void tracksTable_scrollToVisible(std::shared_ptr<SonelloListItem> item) override {
        record("tracksTable_scrollToVisible");
        scrolledTo.push_back(item);
    }
    void tracksTable_select(const std::vector<std::shared_ptr<SonelloListItem>>& items) override {
        record("tracksTable_select " + std::to_string(items.size()));
        screen.tableSelection = items.size();
    }
    void tracksTable_selectionChanged() override { record("tracksTable_selectionChanged"); }
    int tracksTable_rowForItem(std::shared_ptr<SonelloListItem> item) override {
        const auto shown = rows();
        for (size_t row = 0; row < shown.size(); ++row)
            if (shown[row] == item)
                return static_cast<int>(row);
        return -1;
    }
    std::shared_ptr<SonelloListItem> tracksTable_itemAtRow(int row) override {
        const auto shown = rows();
        return row >= 0 && static_cast<size_t>(row) < shown.size() ? shown[row] : nullptr;
    }
    void tracksTable_updateSortIndicator() override {
        record("tracksTable_updateSortIndicator");
        const bool group = isGroupSelected();
        screen.sortColumn = group ? selectedPrimarySortCriterium() : -1;
        screen.sortDescending = group && sortingDescending();
    }
    void welcomeview_show(bool show) override {
        record("welcomeview_show " + flag(show));
        screen.welcomeShown = show;
    }
    void statusText_set(kelo::String text) override {
        record("statusText_set " + text.stdString());
        screen.statusText = text.stdString();
    }
    void groupButtons_setEnabled(bool add, bool remove) override {
        record("groupButtons_setEnabled " + flag(add) + " " + flag(remove));
        screen.addGroupEnabled = add;
        screen.removeGroupEnabled = remove;
    }
    void groupOptions_update() override {
        record("groupOptions_update");
        screen.optionsGroup = titleOf(selectedGroup());
    }
    void groupsTable_reload() override { record("groupsTable_reload"); }
    void groupsTable_select(std::shared_ptr<SonelloGroup> group) override {
        record(std::string("groupsTable_select ") + (group ? "group" : "none"));
        screen.groupsTableSelection = titleOf(group);
    }
    void groupsTable_selectionChanged() override { record("groupsTable_selectionChanged"); }
    void groupsTable_startEditingGroupName() override { record("groupsTable_startEditingGroupName"); }
    void preferences_close() override {
        record("preferences_close");
        ++screen.preferencesClosed;
    }
    void startStopButton_setEnabled(bool enabled) override {
        record("startStopButton_setEnabled " + flag(enabled));
        screen.startEnabled = enabled;
    }
    void startStopButton_animate(bool animate) override {
        record("startStopButton_animate " + flag(animate));
        screen.startAnimating = animate;
    }
    void searchString_set(kelo::String text, bool enabled) override {
        record("searchString_set " + text.stdString() + " " + flag(enabled));
        screen.searchText = text.stdString();
        screen.searchEnabled = enabled;
    }
    void tachoView_update() override {
        record("tachoView_update");
        ++screen.needleRedraws;
    }
    void tachoView_updateLabel(kelo::String label, bool enabled) override {
        record("tachoView_updateLabel " + label.stdString() + " " + flag(enabled));
        screen.tachoLabel = label.stdString();
        screen.tachoLabelEnabled = enabled;
    }
    void startPreventSleep() override {
        record("startPreventSleep");
        screen.sleepPrevented = true;
    }
    void stopPreventSleep() override {
        record("stopPreventSleep");
        screen.sleepPrevented = false;
    }
    void displayMessage(std::shared_ptr<DisplayMessage> message) override {
        record("displayMessage");
        messages.push_back({message, message ? message->message1().stdString() : std::string(),
                            message ? message->message2().stdString() : std::string()});
        if (onDisplayMessage)
            onDisplayMessage();
    }
    void displayProgress(std::shared_ptr<DisplayProgress> progress, bool restart) override {
        record("displayProgress");
        progresses.push_back({progress, restart});
    }
    void displayAlert(kelo::String title, kelo::String message, kelo::String button, bool) override {
        const std::string text = title.stdString() + " | " + message.stdString() + " | " + button.stdString();
        record("displayAlert " + text);
        popups.push_back("alert " + text);
    }
    void playFinishedSound() override {
        record("playFinishedSound");
        ++screen.finishedSounds;
    }
    void sendProcessingTracksFinishedNotification() override {
        record("sendProcessingTracksFinishedNotification");
        ++screen.processingFinishedNotifications;
    }
    void sendRemoveCommentsFinishedNotification() override {
        record("sendRemoveCommentsFinishedNotification");
        ++screen.removeCommentsFinishedNotifications;
    }

    // -- start-up hand-offs (recorded as "newsletter" and "statistics")
    bool holdNewsletter = false;
    void finishNewsletter() { _privateNewsletterFinished(nullptr); }

    // The rows of the tracks table, top to bottom.
    std::vector<std::shared_ptr<SonelloListItem>> rows() const {
        std::vector<std::shared_ptr<SonelloListItem>> shown;
        auto group = selectedGroup();
        if (!group)
            return shown;
        group->_privateUpdateAlbums();
        for (const auto& album : group->displayedAlbums()) {
            auto item = SonelloListItem::itemForAlbum(album);
            shown.push_back(item);
            if (item->isMultipleTrackAlbum() && item->expanded())
                for (const auto& track : album->displayedTracks())
                    shown.push_back(SonelloListItem::itemForTrack(track));
        }
        return shown;
    }
    // The rows as Screen::tableRows describes them. Unlike rows(), it makes
    // no list items: a row never shown keeps none.
    std::vector<std::string> rowTexts() const {
        std::vector<std::string> texts;
        auto group = selectedGroup();
        if (!group)
            return texts;
        for (const auto& album : group->displayedAlbums()) {
            texts.push_back(album->album().stdString());
            const auto& item = album->listItem();
            if (item && item->isMultipleTrackAlbum() && item->expanded())
                for (const auto& track : album->displayedTracks())
                    texts.push_back("  " + track->name().stdString());
        }
        return texts;
    }
    std::vector<std::shared_ptr<SonelloListItem>> scrolledTo;
    std::vector<std::shared_ptr<SonelloListItem>> reloaded;  // empty: the whole table

    // The calls recorded since `mark` (an index into calls), without the
    // status display's.
    std::vector<std::string> callsSince(size_t mark) const {
        std::vector<std::string> result;
        for (size_t i = mark; i < calls.size(); ++i)
            if (calls[i] != "displayMessage" && calls[i] != "displayProgress")
                result.push_back(calls[i]);
        return result;
    }

    // The messages shown, by their first line ("-" for a hidden display).
    std::vector<std::string> shownLines() const {
        std::vector<std::string> lines;
        for (const auto& m : messages)
            lines.push_back(m.message ? m.line1 : "-");
        return lines;
    }

protected:
    void _privateBeginNewsletterHandling() override {
        record("newsletter");
        popups.push_back("newsletter");
        if (!holdNewsletter)
            finishNewsletter();
    }
    void _privateCollectStatistics() override {
        record("statistics");
        ++statisticsSent;
    }

private:
    static std::string flag(bool value) { return value ? "true" : "false"; }
    static std::string titleOf(const std::shared_ptr<SonelloGroup>& group) {
        return group ? group->title().stdString() : "-";
    }
    void record(std::string call) {
        if (!currentThreadIsMainThread())
            calledOffTheMainThread = true;
        calls.push_back(std::move(call));
    }
};
