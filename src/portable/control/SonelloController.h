#pragma once

#include "keloCore/String.h"
#include "portable/platformwrapper/ThreadCallable.h"

#include <memory>
#include <vector>

class DisplayMessage;
class DisplayProgress;
class SonelloGroup;
class SonelloListItem;
class VersionCheck;

// The application controller. It owns the model and the presentation
// controllers, drives the start-up and the processing commands, and reaches
// the user interface only through the abstract operations below, which a
// platform adapter (the window's, or the console's) implements. Every
// abstract operation is called on the main thread.
//
// So far the class carries what status messages and progress need: the
// abstract user-interface operations. The members, the start-up sequence
// (init, loadModel, the "Load" thread, loadModelDidFinish), the update-check
// hand-off, selection, sorting, searching and autoscroll arrive together with
// the model; they go in the places marked below.
class SonelloController : public ThreadCallable<SonelloController> {
public:
    // The result of loading the library.
    enum iTunesInitializationResult : int {
        iTunesInitializationOK = 0,  // loaded, with at least one track
        iTunesNotInstalled = 1,      // the library cannot be loaded at all
        iTunesTooOld = 2,            // the player is too old
        iTunesXMLError = 3,          // the library file is missing or not a valid property list
        iTunesLibraryEmpty = 4,      // loaded, but without tracks
    };

    SonelloController();
    SonelloController(const SonelloController&) = delete;
    SonelloController& operator=(const SonelloController&) = delete;
    ~SonelloController() override;

    // -- start-up and update check: init(), loadModelDidFinish(),
    //    versionCheckFinished() come here, before the abstract operations.

    // -- abstract user-interface operations

    // Shows the result of an update check (failed, no update, or the offer).
    virtual void displayVersionCheckResults(std::shared_ptr<VersionCheck> check) = 0;
    // Shows the main window; first the licence agreement if asked (the
    // application ends if it is declined); adds the debug menu if asked.
    virtual void openMainWindow(bool showLicenseAgreement, bool installDebugMenu) = 0;
    virtual void openQuickStartGuide() = 0;
    // Tells the user in a modal alert why the library cannot be used, then
    // ends the application.
    virtual void showiTunesInitializationFailed(iTunesInitializationResult result) = 0;

    // Redisplays one item, or the whole table for an empty item, keeping the selection.
    virtual void tracksTable_reload(std::shared_ptr<SonelloListItem> item) = 0;
    // Scrolls so that the item's row is visible; nothing if it has no row.
    virtual void tracksTable_scrollToVisible(std::shared_ptr<SonelloListItem> item) = 0;
    // Selects exactly these rows (none: deselects all).
    virtual void tracksTable_select(const std::vector<std::shared_ptr<SonelloListItem>>& items) = 0;
    // Reads the table's selection into the tracks table controller; a change
    // made by the user counts as user interaction.
    virtual void tracksTable_selectionChanged() = 0;
    // The item's row, negative if it has none.
    virtual int tracksTable_rowForItem(std::shared_ptr<SonelloListItem> item) = 0;
    virtual std::shared_ptr<SonelloListItem> tracksTable_itemAtRow(int row) = 0;
    // Shows selectedPrimarySortCriterium() and sortingDescending() in the header.
    virtual void tracksTable_updateSortIndicator() = 0;

    virtual void welcomeview_show(bool show) = 0;
    // The status line under the tables.
    virtual void statusText_set(kelo::String text) = 0;
    virtual void groupButtons_setEnabled(bool addEnabled, bool deleteEnabled) = 0;
    // Redisplays the options of the selected group.
    virtual void groupOptions_update() = 0;
    // Redisplays the groups table and reselects the selected group.
    virtual void groupsTable_reload() = 0;
    // Selects that group's row (empty: none).
    virtual void groupsTable_select(std::shared_ptr<SonelloGroup> group) = 0;
    // Reads the groups table's selection into the groups table controller; a
    // change made by the user counts as user interaction.
    virtual void groupsTable_selectionChanged() = 0;
    virtual void groupsTable_startEditingGroupName() = 0;
    virtual void preferences_close() = 0;

    virtual void startStopButton_setEnabled(bool enabled) = 0;
    virtual void startStopButton_animate(bool animate) = 0;
    virtual void searchString_set(kelo::String text, bool enabled) = 0;
    // Redraws the speedometer.
    virtual void tachoView_update() = 0;
    virtual void tachoView_updateLabel(kelo::String label, bool enabled) = 0;
    // Keeps the computer from idle sleep while work runs.
    virtual void startPreventSleep() = 0;
    virtual void stopPreventSleep() = 0;

    // Shows the message's two lines with a progress display; an empty
    // message hides the display.
    virtual void displayMessage(std::shared_ptr<DisplayMessage> message) = 0;
    // Updates the progress value (empty: hides the display); with `restart`,
    // restarts the display with its current two lines. Animates the
    // application icon while the progress belongs to a foreground process.
    virtual void displayProgress(std::shared_ptr<DisplayProgress> progress, bool restart) = 0;
    // A non-blocking alert attached to the main window.
    virtual void displayAlert(kelo::String title, kelo::String message, kelo::String button, bool flag) = 0;

    // -- autoscrollAllowed() comes here (implemented by this class; the
    //    adapter may refuse further).

    // Signals the end of processing by sound and by asking for attention.
    virtual void playFinishedSound() = 0;
    // The desktop notification "Finished Processing Titles".
    virtual void sendProcessingTracksFinishedNotification() = 0;
    // The desktop notification "Finished Removing Comments".
    virtual void sendRemoveCommentsFinishedNotification() = 0;

    // -- startManualAdjustment(), stopManualAdjustment() come here
    //    (implemented by this class).
};
