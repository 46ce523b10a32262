#pragma once

#include <QMainWindow>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>

class GroupOptionsPanel;
class GroupsModel;
class ProgressDisplay;
class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QMessageBox;
class QPlainTextEdit;
class QSettings;
class QSplitter;
class QStackedWidget;
class QToolButton;
class SonelloController;
class StartStopButton;
class TachoView;
class TracksItemDelegate;
class TracksModel;
class TracksView;

// The main window and its commands: the groups table with its buttons, the
// options panel, the search field, the tracks outline, the status line, the
// start/stop button, the progress display and the speedometer, and the menus.
// Every command is checked by the controller's own rules before it runs.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void setController(const std::shared_ptr<SonelloController>& controller);

    // -- what the adapter drives
    void reloadTracks();
    void redrawTrackItem(const std::shared_ptr<class SonelloListItem>& item);
    void selectTrackItems(const std::vector<std::shared_ptr<SonelloListItem>>& items);
    void readTrackSelection();
    void scrollToTrackItem(const std::shared_ptr<SonelloListItem>& item);
    void updateSortIndicator();
    void reloadGroups();
    void selectGroupRow(int row);
    void readGroupSelection();
    void startEditingGroupName();
    bool isEditingGroupName() const;
    void showWelcome(bool show);
    void setStatusText(const QString& text);
    void setGroupButtonsEnabled(bool addEnabled, bool deleteEnabled);
    void updateGroupOptions();
    void setSearchText(const QString& text, bool enabled);
    void setStartStopEnabled(bool enabled);
    void setStartStopAnimating(bool animating);
    void updateTacho();
    void setTachoLabel(const QString& text, bool enabled);
    void installDebugMenu();
    // Places the window as it opens: the saved frame, or most of the screen.
    void placeOnScreen();

    // A sheet with one button; nothing happens when it is dismissed.
    QMessageBox* showAlert(const QString& title, const QString& message, const QString& button);
    // A sheet with a default and an alternate button; `accepted` runs on the default one.
    QMessageBox* askToConfirm(const QString& title, const QString& message, const QString& yes, const QString& no,
                              std::function<void()> accepted);

    // -- the commands (menu items, buttons, keys)
    void startStopButtonPressed();
    void stopProcessing();
    void startStopAlbumProcessorWithSelectionMode(int mode);
    void startRemoveComments();
    void clearAnalyzingResults();
    // Asks, then gives the selected tracks their first-seen values back.
    void restoreOriginalValues();
    // Asks for a file (.csv or .jsonl) and writes the last run's report there.
    void saveReport();
    void addGroupFromSelection();
    void addEmptyGroup();
    void deleteSelectedGroup();
    void moveSelectionIntoGroup(int groupIndex);
    void playSelectedTrack();
    void revealSelectedTrackInPlayer();
    void revealSelectedTrackInFileManager();
    void jumpIntoSearchField();
    void debugCSVExport();
    // Asks for a music folder with a folder chooser and hands it to
    // onOpenMusicFolder.
    void openMusicFolder();
    void showPreferences();
    // Brings every menu item's enabled state, check mark and title up to date.
    void validateActions();

    // The widgets, for the adapter and the tests.
    ProgressDisplay* progressDisplay() const { return _progress; }
    TracksView* tracksView() const { return _tracksView; }
    TracksModel* tracksModel() const { return _tracksModel; }
    TracksItemDelegate* tracksDelegate() const { return _tracksDelegate; }
    QListView* groupsView() const { return _groupsView; }
    GroupsModel* groupsModel() const { return _groupsModel; }
    GroupOptionsPanel* optionsPanel() const { return _options; }
    QLineEdit* searchField() const { return _search; }
    QLabel* statusLine() const { return _status; }
    StartStopButton* startStopButton() const { return _startStop; }
    TachoView* tachoView() const { return _tacho; }
    QLabel* tachoLabel() const { return _tachoLabel; }
    QToolButton* addGroupButton() const { return _addGroup; }
    QToolButton* deleteGroupButton() const { return _deleteGroup; }
    QSplitter* splitter() const { return _splitter; }
    QStackedWidget* rightSide() const { return _right; }
    QAction* action(const QString& name) const;
    QMenu* moveIntoGroupMenu() const { return _moveMenu; }
    QPlainTextEdit* debugOutputView() const { return _debugText; }

    // The text of the debug output window (the log's lines).
    std::function<QString()> debugTextProvider;
    // The file that keeps the window's frame and divider position.
    QString windowSettingsPath;
    // Runs instead of opening the preferences window (until it exists, and in tests).
    std::function<void()> onShowPreferences;
    // Opens the chosen music folder as the library.
    std::function<void(const std::filesystem::path& folder)> onOpenMusicFolder;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _privateBuildMenus();
    QAction* _privateAction(const QString& name, const QString& title, std::function<void()> run,
                            const QKeySequence& shortcut = {});
    void _privateRebuildMoveMenu();
    void _privateSaveSplitter();
    void _privateRestoreSplitter();
    void _privateSetSortCriterion(int criterion);
    std::unique_ptr<QSettings> _privateSettings() const;

    std::weak_ptr<SonelloController> _controller;
    QSplitter* _splitter = nullptr;
    QListView* _groupsView = nullptr;
    GroupsModel* _groupsModel = nullptr;
    QToolButton* _addGroup = nullptr;
    QToolButton* _deleteGroup = nullptr;
    QStackedWidget* _right = nullptr;
    GroupOptionsPanel* _options = nullptr;
    QLabel* _searchLabel = nullptr;
    QLineEdit* _search = nullptr;
    TracksView* _tracksView = nullptr;
    TracksModel* _tracksModel = nullptr;
    TracksItemDelegate* _tracksDelegate = nullptr;
    QLabel* _status = nullptr;
    StartStopButton* _startStop = nullptr;
    ProgressDisplay* _progress = nullptr;
    TachoView* _tacho = nullptr;
    QLabel* _tachoLabel = nullptr;
    QMenu* _startMenu = nullptr;
    QMenu* _moveMenu = nullptr;
    QMenu* _debugMenu = nullptr;
    QPlainTextEdit* _debugText = nullptr;
    QPointer<QWidget> _debugWindow;
    // Set while the program itself changes a table's selection: such a
    // change is not the user's.
    bool _programSelectsTracks = false;
    bool _programSelectsGroups = false;
    bool _splitterRestored = false;
};
