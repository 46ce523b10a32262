#pragma once

#include "portable/control/DisplayMessage.h"
#include "portable/control/DisplayProgress.h"
#include "portable/control/SonelloController.h"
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

    std::vector<std::string> calls;  // every operation by name, in order
    std::vector<MessageShown> messages;
    std::vector<ProgressShown> progresses;
    bool calledOffTheMainThread = false;
    // Runs inside displayMessage, for tests that call back into the caller.
    std::function<void()> onDisplayMessage;

    void displayVersionCheckResults(std::shared_ptr<VersionCheck>) override { record("displayVersionCheckResults"); }
    void openMainWindow(bool showLicense, bool debugMenu) override {
        record("openMainWindow " + flag(showLicense) + " " + flag(debugMenu));
    }
    void openQuickStartGuide() override { record("openQuickStartGuide"); }
    void showiTunesInitializationFailed(iTunesInitializationResult result) override {
        record("showiTunesInitializationFailed " + std::to_string(static_cast<int>(result)));
    }
    void tracksTable_reload(std::shared_ptr<SonelloListItem> item) override {
        record("tracksTable_reload");
        reloaded.push_back(item);
    }
    void tracksTable_scrollToVisible(std::shared_ptr<SonelloListItem> item) override {
        record("tracksTable_scrollToVisible");
        scrolledTo.push_back(item);
    }
    void tracksTable_select(const std::vector<std::shared_ptr<SonelloListItem>>& items) override {
        record("tracksTable_select " + std::to_string(items.size()));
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
    void tracksTable_updateSortIndicator() override { record("tracksTable_updateSortIndicator"); }
    void welcomeview_show(bool show) override { record("welcomeview_show " + flag(show)); }
    void statusText_set(kelo::String text) override { record("statusText_set " + text.stdString()); }
    void groupButtons_setEnabled(bool add, bool remove) override {
        record("groupButtons_setEnabled " + flag(add) + " " + flag(remove));
    }
    void groupOptions_update() override { record("groupOptions_update"); }
    void groupsTable_reload() override { record("groupsTable_reload"); }
    void groupsTable_select(std::shared_ptr<SonelloGroup> group) override {
        record(std::string("groupsTable_select ") + (group ? "group" : "none"));
    }
    void groupsTable_selectionChanged() override { record("groupsTable_selectionChanged"); }
    void groupsTable_startEditingGroupName() override { record("groupsTable_startEditingGroupName"); }
    void preferences_close() override { record("preferences_close"); }
    void startStopButton_setEnabled(bool enabled) override { record("startStopButton_setEnabled " + flag(enabled)); }
    void startStopButton_animate(bool animate) override { record("startStopButton_animate " + flag(animate)); }
    void searchString_set(kelo::String text, bool enabled) override {
        record("searchString_set " + text.stdString() + " " + flag(enabled));
    }
    void tachoView_update() override { record("tachoView_update"); }
    void tachoView_updateLabel(kelo::String label, bool enabled) override {
        record("tachoView_updateLabel " + label.stdString() + " " + flag(enabled));
    }
    void startPreventSleep() override { record("startPreventSleep"); }
    void stopPreventSleep() override { record("stopPreventSleep"); }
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
        record("displayAlert " + title.stdString() + " | " + message.stdString() + " | " + button.stdString());
    }
    void playFinishedSound() override { record("playFinishedSound"); }
    void sendProcessingTracksFinishedNotification() override { record("sendProcessingTracksFinishedNotification"); }
    void sendRemoveCommentsFinishedNotification() override { record("sendRemoveCommentsFinishedNotification"); }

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
        if (!holdNewsletter)
            finishNewsletter();
    }
    void _privateCollectStatistics() override { record("statistics"); }

private:
    static std::string flag(bool value) { return value ? "true" : "false"; }
    void record(std::string call) {
        if (!currentThreadIsMainThread())
            calledOffTheMainThread = true;
        calls.push_back(std::move(call));
    }
};
