/*
 * Builds and runs the application's main window. At the top sit the start/stop button, the
 * progress display and the speedometer. Below, a splitter holds the group list and a right pane
 * that shows either a hint or the selected group's options, search field, tracks tree and status
 * line. Commands reach the controller through a weak pointer and return at once when it is gone.
 * The controller drives the window back through the reload, select, enable and text setters, and
 * the _programSelects flags mark selection changes made that way. validateActions recomputes every
 * action's state from the controller whenever a menu opens, a selection changes or a command runs.
 */
#include "gui/MainWindow.h"

#include "gui/GroupOptionsPanel.h"
#include "gui/AboutDialog.h"
#include "gui/GroupsModel.h"
#include "gui/LicenseDialog.h"
#include "gui/QuickStartGuideWindow.h"
#include "gui/VersionCheckPresenter.h"
#include "portable/online/Newsletter.h"
#include "gui/ProgressDisplay.h"
#include "gui/QtStrings.h"
#include "gui/StartStopButton.h"
#include "gui/TachoView.h"
#include "gui/TracksItemDelegate.h"
#include "gui/TracksModel.h"
#include "gui/TracksView.h"
#include "keloCore/DebugLog.h"
#include "keloCore/Localization.h"
#include "portable/control/SonelloController.h"
#include "portable/control/SonelloRunSummary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/presentation/SonelloGroupsTableController.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/presentation/SonelloTracksTableController.h"
#include "portable/presentation/SortOptions.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTextCursor>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

// Looks the key up in the window texts' table; menuString below does the same for the menu table.
QString windowString(const char* key) { return localizedQ(key, "WindowLocalizable"); }
QString menuString(const char* key) { return localizedQ(key, "MenuLocalizable"); }

using Mode = SonelloAutomaticAdjustmentJobManager::SelectionMode;

// The sort items of the menu, by criterion.
struct SortItem {
    // Compared with the controller's primary criterion to decide which Sort item is checked.
    int criterion;
    const char* name;
    const char* title;
};
// The order here is the order of the Sort menu. name becomes the action's object name, by which
// validateActions finds the action again, and title is a "|" key in the menu table.
const SortItem kSortItems[] = {
    {iTunesTrackSortCriteriumState, "sortByState", KELO_LOCALIZABLE_IN("|By State", "MenuLocalizable")},
    {iTunesTrackSortCriteriumTitle, "sortByTitle", KELO_LOCALIZABLE_IN("|By Title", "MenuLocalizable")},
    {iTunesTrackSortCriteriumArtist, "sortByArtist", KELO_LOCALIZABLE_IN("|By Artist", "MenuLocalizable")},
    {iTunesTrackSortCriteriumAlbum, "sortByAlbum", KELO_LOCALIZABLE_IN("|By Album", "MenuLocalizable")},
    {iTunesTrackSortCriteriumGenre, "sortByGenre", KELO_LOCALIZABLE_IN("|By Genre", "MenuLocalizable")},
    {iTunesTrackSortCriteriumAdjustment, "sortByAdjustment", KELO_LOCALIZABLE_IN("|By Adjustment", "MenuLocalizable")},
};

// Settings keys: the left pane's share of the splitter width, stored as a fraction, and the saved
// window geometry.
const char* const kSplitterKey = "MainSplitView/RelativeDividerPosition";
const char* const kFrameKey = "MainWindow/Frame";

}  // namespace

// Builds the whole widget tree before any controller exists. That is why the start button and the
// group buttons begin disabled; the controller enables them later through the setters.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Sonello"));
    setObjectName(QStringLiteral("MainWindow"));

    // -- top: start/stop button, progress display, speedometer
    auto* top = new QWidget(this);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(10, 8, 10, 4);
    topLayout->setSpacing(10);
    _startStop = new StartStopButton(top);
    _startStop->setObjectName(QStringLiteral("startStopButton"));
    _startStop->setText(localizedQ("StartStopButton_Start"));
    // The button gets the width of the longer of its two texts plus 60 pixels, so switching
    // between Start and Stop never resizes the top row. Example: texts 40 and 52 pixels wide give
    // a minimum width of 112.
    _startStop->setMinimumWidth(_startStop->fontMetrics().horizontalAdvance(localizedQ("StartStopButton_Start")) + 60);
    _startStop->setMinimumWidth(std::max(_startStop->minimumWidth(),
                                         _startStop->fontMetrics().horizontalAdvance(localizedQ("StartStopButton_Stop")) + 60));
    _startStop->setEnabled(false);
    connect(_startStop, &QPushButton::clicked, this, [this] { startStopButtonPressed(); });
    _progress = new ProgressDisplay(top);
    _progress->setObjectName(QStringLiteral("progressDisplay"));
    auto* tachoBox = new QVBoxLayout();
    tachoBox->setSpacing(2);
    _tacho = new TachoView(top);
    _tacho->setObjectName(QStringLiteral("tachoView"));
    _tachoLabel = new QLabel(localizedQ("Speed"), top);
    _tachoLabel->setAlignment(Qt::AlignCenter);
    // The label stays greyed until setTachoLabel enables it.
    _tachoLabel->setEnabled(false);
    tachoBox->addWidget(_tacho);
    tachoBox->addWidget(_tachoLabel);
    topLayout->addWidget(_startStop);
    topLayout->addWidget(_progress, 1);
    topLayout->addLayout(tachoBox);

    // -- left: the groups
    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    _groupsView = new QListView(left);
    _groupsView->setObjectName(QStringLiteral("groupsTable"));
    // The model is owned by the window and gets its data only once setController hands it the
    // controller.
    _groupsModel = new GroupsModel(this);
    _groupsView->setModel(_groupsModel);
    _groupsView->setSelectionMode(QAbstractItemView::SingleSelection);
    // Names are edited in place by double click or the platform's edit key; startEditingGroupName
    // opens the same editor from code.
    _groupsView->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    _groupsView->setUniformItemSizes(true);
    _groupsView->setIconSize(QSize(16, 16));
    _groupsView->setSpacing(1);
    // Groups are moved by dragging; tracks and files are dropped onto a group.
    _groupsView->setDragDropMode(QAbstractItemView::DragDrop);
    // Copy is only the action offered by default; what a drop does is decided by the model.
    _groupsView->setDefaultDropAction(Qt::CopyAction);
    _groupsView->setDropIndicatorShown(true);
    auto* groupButtons = new QHBoxLayout();
    groupButtons->setContentsMargins(4, 4, 4, 4);
    groupButtons->setSpacing(2);
    _addGroup = new QToolButton(left);
    _addGroup->setObjectName(QStringLiteral("addGroupButton"));
    _addGroup->setText(QStringLiteral("+"));
    _addGroup->setToolTip(menuString("|New Group"));
    _deleteGroup = new QToolButton(left);
    _deleteGroup->setObjectName(QStringLiteral("deleteGroupButton"));
    _deleteGroup->setText(QStringLiteral("\u2212"));
    _deleteGroup->setToolTip(menuString("|Delete Group"));
    _addGroup->setEnabled(false);
    _deleteGroup->setEnabled(false);
    connect(_addGroup, &QToolButton::clicked, this, [this] { addEmptyGroup(); });
    connect(_deleteGroup, &QToolButton::clicked, this, [this] { deleteSelectedGroup(); });
    groupButtons->addWidget(_addGroup);
    groupButtons->addWidget(_deleteGroup);
    groupButtons->addStretch(1);
    leftLayout->addWidget(_groupsView, 1);
    leftLayout->addLayout(groupButtons);
    // The delete key removes the group while the groups table has the focus.
    auto* deleteKey = new QAction(_groupsView);
    deleteKey->setShortcuts({QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)});
    // Widget context limits both keys to the groups list itself. Backspace typed in the search
    // field or in a name editor therefore still edits text.
    deleteKey->setShortcutContext(Qt::WidgetShortcut);
    connect(deleteKey, &QAction::triggered, this, [this] { deleteSelectedGroup(); });
    _groupsView->addAction(deleteKey);

    // -- right: options, search, tracks, status line
    _right = new QStackedWidget(this);
    // Page 0 of the stack, shown while no group is selected; showWelcome switches between it and
    // page 1.
    auto* welcome = new QLabel(windowString("|Select a group on the left."), _right);
    welcome->setObjectName(QStringLiteral("NoSelection"));
    welcome->setAlignment(Qt::AlignCenter);
    welcome->setEnabled(false);
    auto* settings = new QWidget(_right);
    settings->setObjectName(QStringLiteral("SettingsAndTracks"));
    auto* rightLayout = new QVBoxLayout(settings);
    rightLayout->setContentsMargins(8, 6, 8, 0);
    rightLayout->setSpacing(6);
    _options = new GroupOptionsPanel(settings);
    auto* searchRow = new QHBoxLayout();
    _searchLabel = new QLabel(windowString("|Search:"), settings);
    _search = new QLineEdit(settings);
    _search->setObjectName(QStringLiteral("searchField"));
    _search->setClearButtonEnabled(true);
    _search->setPlaceholderText(windowString("|Title, artist, album or genre"));
    _searchLabel->setBuddy(_search);
    searchRow->addStretch(1);
    searchRow->addWidget(_searchLabel);
    searchRow->addWidget(_search, 1);
    // textEdited fires only for the user's typing, not for setText. Updates coming from the
    // controller through setSearchText are therefore not sent back to it.
    connect(_search, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (auto controller = _controller.lock()) controller->setSearchString(fromQString(text), true);
    });
    _tracksView = new TracksView(settings);
    _tracksView->setObjectName(QStringLiteral("tracksOutline"));
    _tracksModel = new TracksModel(this);
    _tracksView->setModel(_tracksModel);
    // The delegate draws the rows and, like the model and the view, gets the controller later in
    // setController.
    _tracksDelegate = new TracksItemDelegate(_tracksView, this);
    _tracksView->setItemDelegate(_tracksDelegate);
    _tracksView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _tracksView->setSelectionBehavior(QAbstractItemView::SelectRows);
    _tracksView->setUniformRowHeights(true);
    _tracksView->setAlternatingRowColors(true);
    // The expand arrows sit in the title column rather than in the first column, which is the
    // state column.
    _tracksView->setTreePosition(TracksModel::TitleColumn);
    _tracksView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view never sorts by itself. Order comes from the controller, and header clicks are
    // routed to it below.
    _tracksView->setSortingEnabled(false);
    _tracksView->setAllColumnsShowFocus(true);
    // Rows are dragged out as files (to another group, or a file manager);
    // files dropped here move into the selected group.
    _tracksView->setDragDropMode(QAbstractItemView::DragDrop);
    _tracksView->setDefaultDropAction(Qt::CopyAction);
    _tracksView->setDropIndicatorShown(false);
    QHeaderView* header = _tracksView->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Column widths are multiples of the width of "M" in the window's font, so they follow the
    // font size. With an M 10 pixels wide, the state column gets 24 pixels and the title column
    // 160. The state column is fixed, the title column takes the spare width, and the others can
    // be dragged.
    const int em = fontMetrics().horizontalAdvance(QLatin1Char('M'));
    header->resizeSection(TracksModel::StateColumn, em * 2 + 4);
    header->setSectionResizeMode(TracksModel::StateColumn, QHeaderView::Fixed);
    header->resizeSection(TracksModel::TitleColumn, em * 16);
    header->resizeSection(TracksModel::ArtistColumn, em * 11);
    header->resizeSection(TracksModel::AlbumColumn, em * 11);
    header->resizeSection(TracksModel::GenreColumn, em * 7);
    header->resizeSection(TracksModel::AdjustmentColumn, em * 13);
    header->setSectionResizeMode(TracksModel::TitleColumn, QHeaderView::Stretch);
    // The clicked section number is cast straight to a sort criterion, so this relies on
    // TracksModel's column numbers matching the criterion values. Without a controller,
    // updateSortIndicator hides the indicator that the header's click would otherwise have moved.
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        if (auto controller = _controller.lock())
            controller->setPrimarySortCriteriumOrToggleDirectionIfEqual(static_cast<iTunesTrackSortCriterium>(section));
        else
            updateSortIndicator();
    });
    // The model records which rows are open, so reloadTracks can expand them again after a reset.
    connect(_tracksView, &QTreeView::expanded, this, [this](const QModelIndex& index) { _tracksModel->setExpanded(index, true); });
    connect(_tracksView, &QTreeView::collapsed, this, [this](const QModelIndex& index) { _tracksModel->setExpanded(index, false); });
    // The view's play callback runs the same command as the Play menu item.
    _tracksView->onPlay = [this] { playSelectedTrack(); };
    _status = new QLabel(settings);
    _status->setObjectName(QStringLiteral("statusLine"));
    _status->setAlignment(Qt::AlignCenter);
    _status->setContentsMargins(0, 2, 0, 4);
    rightLayout->addWidget(_options);
    rightLayout->addLayout(searchRow);
    rightLayout->addWidget(_tracksView, 1);
    rightLayout->addWidget(_status);
    // The hint must be added first and the track page second, because showWelcome switches by
    // index.
    _right->addWidget(welcome);
    _right->addWidget(settings);
    _right->setCurrentIndex(0);

    _splitter = new QSplitter(Qt::Horizontal, this);
    _splitter->setObjectName(QStringLiteral("MainSplitView"));
    _splitter->setHandleWidth(1);
    _splitter->setChildrenCollapsible(false);
    // These minimum widths, 96 and 440, are the bounds _privateRestoreSplitter clamps to. With
    // stretch factors 0 and 1, only the right pane grows when the window widens.
    left->setMinimumWidth(96);
    _right->setMinimumWidth(440);
    _splitter->addWidget(left);
    _splitter->addWidget(_right);
    _splitter->setStretchFactor(0, 0);
    _splitter->setStretchFactor(1, 1);
    // Each drag stores the new ratio, but only once placeOnScreen has restored it (see
    // _privateSaveSplitter).
    connect(_splitter, &QSplitter::splitterMoved, this, [this] { _privateSaveSplitter(); });

    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    centralLayout->addWidget(top);
    centralLayout->addWidget(_splitter, 1);
    setCentralWidget(central);
    setMinimumSize(640, 420);

    // Menus are built after the widgets because the start menu is attached to the start/stop
    // button, which must already exist.
    _privateBuildMenus();
}

MainWindow::~MainWindow() = default;

// Hands one controller to every model, view, delegate and the options panel, and holds it weakly
// itself. Call it once: each call connects both selection handlers again.
void MainWindow::setController(const std::shared_ptr<SonelloController>& controller) {
    _controller = controller;
    _groupsModel->setController(controller);
    _tracksModel->setController(controller);
    _tracksView->setController(controller);
    _tracksDelegate->setController(controller);
    _options->setController(controller);
    // A null controller leaves the speedometer without a source.
    _tacho->setTachoController(controller ? controller->tachoController() : nullptr);
    connect(_tracksView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { readTrackSelection(); });
    connect(_groupsView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { readGroupSelection(); });
}

// Finds an action by object name among all of the window's children, so names must be unique. It
// returns null for actions not yet made, such as the debug pair before installDebugMenu.
QAction* MainWindow::action(const QString& name) const { return findChild<QAction*>(name); }

// Every command that the menus and validateActions refer to is created here. Each action is owned
// by the window and named for lookup; an empty key sequence leaves it without a shortcut.
QAction* MainWindow::_privateAction(const QString& name, const QString& title, std::function<void()> run,
                                    const QKeySequence& shortcut) {
    auto* a = new QAction(title, this);
    a->setObjectName(name);
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
    return a;
}

void MainWindow::_privateBuildMenus() {
    QMenuBar* bar = menuBar();
    // Each menu re-validates all actions just before it opens, so enabled and checked states are
    // current without being tracked all the time.
    auto validateOnShow = [this](QMenu* m) { connect(m, &QMenu::aboutToShow, this, [this] { validateActions(); }); };

    QMenu* file = bar->addMenu(menuString("|File"));
    validateOnShow(file);
    // Mirrors the start/stop button; validateActions replaces its text with the controller's
    // current title.
    file->addAction(_privateAction(QStringLiteral("startStop"), localizedQ("StartAdjustingMenuTitle"),
                                   [this] { startStopButtonPressed(); }, QKeySequence(Qt::CTRL | Qt::Key_R)));
    _startMenu = file->addMenu(menuString("|Process"));
    _startMenu->setObjectName(QStringLiteral("startMenu"));
    validateOnShow(_startMenu);
    // Each item starts or stops the album processor with one selection mode.
    _startMenu->addAction(_privateAction(QStringLiteral("startAlbumProcessorOnAll"), menuString("|All Automatic Groups"),
                                         [this] { startStopAlbumProcessorWithSelectionMode(Mode::SelectionModeAll); }));
    _startMenu->addAction(_privateAction(QStringLiteral("startAlbumProcessorOnGroup"), menuString("|Selected Group"),
                                         [this] { startStopAlbumProcessorWithSelectionMode(Mode::SelectionModeGroup); }));
    _startMenu->addAction(_privateAction(QStringLiteral("startAlbumProcessorOnSelection"), menuString("|Selected Tracks"),
                                         [this] { startStopAlbumProcessorWithSelectionMode(Mode::SelectionModeSelection); }));
    _startMenu->addAction(_privateAction(QStringLiteral("startAlbumProcessorOniTunesSelection"),
                                         menuString("|Tracks Selected in the Player"),
                                         [this] { startStopAlbumProcessorWithSelectionMode(Mode::SelectionModeiTunesSelection); }));
    // The same submenu is also reachable from the start/stop button, through setDelayedMenu.
    _startStop->setDelayedMenu(_startMenu);
    file->addSeparator();
    file->addAction(_privateAction(QStringLiteral("openMusicFolder"), menuString("|Open Music Folder..."),
                                   [this] { openMusicFolder(); }, QKeySequence(Qt::CTRL | Qt::Key_O)));
    file->addSeparator();
    file->addAction(_privateAction(QStringLiteral("startRemoveComments"), localizedQ("StartRemoveCommentsMenuTitle"),
                                   [this] { startRemoveComments(); }));
    file->addAction(_privateAction(QStringLiteral("clearAnalyzingResults"), menuString("|Forget Results of Selection..."),
                                   [this] { clearAnalyzingResults(); }));
    file->addAction(_privateAction(QStringLiteral("restoreOriginalValues"), menuString("|Restore Original Values..."),
                                   [this] { restoreOriginalValues(); }));
    file->addSeparator();
    file->addAction(_privateAction(QStringLiteral("saveReport"), menuString("|Save Report..."), [this] { saveReport(); }));
    file->addSeparator();
    file->addAction(_privateAction(QStringLiteral("checkForUpdates"), menuString("|Check for Updates..."), [this] {
        auto controller = _controller.lock();
        // Without an update server the user is told so.
        if (controller && !controller->checkForUpdates(true)) VersionCheckPresenter::showNotConfigured(this);
    }));
    file->addSeparator();
    QAction* quit = _privateAction(QStringLiteral("quit"), menuString("|Quit"), [this] { close(); }, QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Menu roles let platforms that keep Quit, Preferences and About in an application menu move
    // these items there.
    quit->setMenuRole(QAction::QuitRole);
    file->addAction(quit);

    QMenu* edit = bar->addMenu(menuString("|Edit"));
    validateOnShow(edit);
    edit->addAction(_privateAction(QStringLiteral("jumpIntoSearchField"), menuString("|Find"), [this] { jumpIntoSearchField(); },
                                   QKeySequence(Qt::CTRL | Qt::Key_F)));
    edit->addSeparator();
    // Comma is used with Ctrl as the preferences shortcut.
    QAction* preferences = _privateAction(QStringLiteral("showPreferences"), menuString("|Preferences..."),
                                          [this] { showPreferences(); }, QKeySequence(Qt::CTRL | Qt::Key_Comma));
    preferences->setMenuRole(QAction::PreferencesRole);
    edit->addAction(preferences);

    QMenu* groups = bar->addMenu(menuString("|Groups"));
    validateOnShow(groups);
    groups->addAction(_privateAction(QStringLiteral("addGroup"), menuString("|New Group from Selection"),
                                     [this] { addGroupFromSelection(); }, QKeySequence(Qt::CTRL | Qt::Key_N)));
    groups->addAction(_privateAction(QStringLiteral("deleteGroup"), menuString("|Delete Group..."), [this] { deleteSelectedGroup(); }));
    _moveMenu = groups->addMenu(menuString("|Move Selection into Group"));
    _moveMenu->setObjectName(QStringLiteral("moveIntoGroupMenu"));
    // Its items depend on the current groups, so the menu is refilled each time it opens rather
    // than built here.
    connect(_moveMenu, &QMenu::aboutToShow, this, [this] { _privateRebuildMoveMenu(); });

    QMenu* tracks = bar->addMenu(menuString("|Tracks"));
    validateOnShow(tracks);
    tracks->addAction(_privateAction(QStringLiteral("playSelectedTrack"), menuString("|Play"), [this] { playSelectedTrack(); }));
    tracks->addAction(_privateAction(QStringLiteral("revealSelectedTrackIniTunes"), menuString("|Show in Player"),
                                     [this] { revealSelectedTrackInPlayer(); }));
    tracks->addAction(_privateAction(QStringLiteral("revealSelectedTrackInFinder"), menuString("|Show in File Manager"),
                                     [this] { revealSelectedTrackInFileManager(); }));
    tracks->addSeparator();
    QMenu* sort = tracks->addMenu(menuString("|Sort"));
    validateOnShow(sort);
    // One checkable item per sort criterion. The criterion is copied into the lambda by value and
    // also stored as the action's data.
    for (const SortItem& item : kSortItems) {
        const int criterion = item.criterion;
        QAction* a = _privateAction(QString::fromLatin1(item.name), menuString(item.title),
                                    [this, criterion] { _privateSetSortCriterion(criterion); });
        a->setCheckable(true);
        a->setData(criterion);
        sort->addAction(a);
    }
    sort->addSeparator();
    // Toggles only while a group is selected, then re-validates so the check mark follows the new
    // direction.
    QAction* descending = _privateAction(QStringLiteral("toggleSortDirection"), menuString("|Descending"), [this] {
        if (auto controller = _controller.lock(); controller && controller->isGroupSelected()) controller->toggleSortDirection();
        validateActions();
    });
    descending->setCheckable(true);
    sort->addAction(descending);

    QMenu* help = bar->addMenu(menuString("|Help"));
    validateOnShow(help);
    // The help and homepage addresses are localised strings themselves, so each language can point
    // to its own pages.
    help->addAction(_privateAction(QStringLiteral("actionShowHelp"), menuString("|Sonello Help"), [] {
        QDesktopServices::openUrl(QUrl(localizedQ("SonelloHelpURL")));
    }, QKeySequence::HelpContents));
    help->addAction(_privateAction(QStringLiteral("actionShowHomepage"), menuString("|Sonello Website"), [] {
        QDesktopServices::openUrl(QUrl(localizedQ("SonelloHomepageURL")));
    }));
    help->addSeparator();
    help->addAction(_privateAction(QStringLiteral("actionShowQuickStartGuide"), menuString("|Quick Start Guide"),
                                   [] { QuickStartGuideWindow::showQuickStartGuide(false); }));
    help->addAction(_privateAction(QStringLiteral("actionShowLicenseAgreement"), menuString("|Licence Agreement"),
                                   [] { LicenseDialog::showLicenseDialog(false); }));
    // Does nothing while the newsletter window is already open. If showNewsletter reports
    // notConfigured, the same notice as for a missing update server is shown.
    help->addAction(_privateAction(QStringLiteral("actionNewsletterSubscribe"), menuString("|Subscribe to the Newsletter..."),
                                   [this] {
                                       auto controller = _controller.lock();
                                       if (!controller || Newsletter::isCurrentlyVisible()) return;
                                       if (controller->showNewsletter() == static_cast<int>(Newsletter::Start::notConfigured))
                                           VersionCheckPresenter::showNotConfigured(this);
                                   }));
    help->addSeparator();
    QAction* about = _privateAction(QStringLiteral("actionShowAboutDialog"), menuString("|About Sonello"),
                                    [] { AboutDialog::showAboutDialog(); });
    about->setMenuRole(QAction::AboutRole);
    help->addAction(about);
}

// Adds the Debug menu only on the first call. Its two actions exist only from then on; until then,
// validateActions' lookups for them find nothing and are skipped.
void MainWindow::installDebugMenu() {
    if (_debugMenu) return;
    _debugMenu = menuBar()->addMenu(QStringLiteral("Debug"));
    _debugMenu->setObjectName(QStringLiteral("debugMenu"));
    connect(_debugMenu, &QMenu::aboutToShow, this, [this] { validateActions(); });
    _debugMenu->addAction(_privateAction(QStringLiteral("trackAlbumDebugOutput"), QStringLiteral("Track/Album Debug Output"), [this] {
        auto controller = _controller.lock();
        if (!controller || !controller->areItemsSelected()) return;
        // The output goes to the log; the debug window shows the log's new lines.
        controller->debugOutput();
        // The output window is made on first use and then kept as a child of the main window. Each
        // time, it is refilled from debugTextProvider and scrolled to the end; without a provider
        // it is emptied.
        if (!_debugWindow) {
            _debugWindow = new QWidget(this, Qt::Window);
            _debugWindow->setWindowTitle(QStringLiteral("Debug Output"));
            auto* layout = new QVBoxLayout(_debugWindow);
            _debugText = new QPlainTextEdit(_debugWindow);
            _debugText->setReadOnly(true);
            _debugText->setObjectName(QStringLiteral("debugOutput"));
            _debugText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            layout->addWidget(_debugText);
            _debugWindow->resize(720, 480);
        }
        // debugTextProvider is an optional hook; the window only shows whatever text it returns.
        _debugText->setPlainText(debugTextProvider ? debugTextProvider() : QString());
        _debugText->moveCursor(QTextCursor::End);
        _debugWindow->show();
        _debugWindow->raise();
    }));
    _debugMenu->addAction(_privateAction(QStringLiteral("debugCSVExport"), QStringLiteral("CSV Export"), [this] { debugCSVExport(); }));
}

// Refills the move menu from the current groups. Each item carries the group's icon from the
// groups model, its title and its index. An item is enabled only when moving is possible, tracks
// are selected, and the group is not the selected one. Example: with groups A, B and C and B
// selected, only A and C can be chosen.
void MainWindow::_privateRebuildMoveMenu() {
    _moveMenu->clear();
    auto controller = _controller.lock();
    // With no controller, model or groups, the menu stays empty.
    if (!controller || !controller->model() || !controller->model()->groups()) return;
    const std::shared_ptr<SonelloGroups>& groups = controller->model()->groups();
    const std::shared_ptr<SonelloGroup> selected = controller->selectedGroup();
    const bool allowed = controller->groupsTableController()->canMoveIntoSomeGroup() && controller->areItemsSelected();
    for (int64_t i = 0; i < groups->groupCount(); ++i) {
        std::shared_ptr<SonelloGroup> group = groups->groupAtIndex(i);
        // Null entries are skipped, but the loop index still counts them, so each item's index
        // stays the group's own index.
        if (!group) continue;
        const int index = static_cast<int>(i);
        QAction* a = _moveMenu->addAction(_groupsModel->data(_groupsModel->index(index), Qt::DecorationRole).value<QIcon>(),
                                          toQString(group->title()), this, [this, index] { moveSelectionIntoGroup(index); });
        a->setObjectName(QStringLiteral("moveIntoGroup%1").arg(index));
        // The index is kept as data too, so the action can be matched to its group without parsing
        // its name.
        a->setData(index);
        a->setEnabled(allowed && group != selected);
    }
}

// Sets every action's enabled state, and for some the checked state or text, from the controller.
// It runs when a menu opens, after selections change, and after commands. Actions that do not
// exist yet are skipped, because set looks each one up by name.
void MainWindow::validateActions() {
    auto controller = _controller.lock();
    auto set = [this](const char* name, bool enabled) {
        if (QAction* a = action(QString::fromLatin1(name))) a->setEnabled(enabled);
    };
    const bool loaded = controller && controller->model() && controller->model()->groups();
    // Without a controller, every named action except Quit is disabled. Unnamed actions, such as
    // the groups list's delete key, keep their state.
    if (!controller) {
        for (QAction* a : findChildren<QAction*>())
            if (!a->objectName().isEmpty() && a->objectName() != QLatin1String("quit")) a->setEnabled(false);
        return;
    }
    // The start/stop item acts as the button.
    set("startStop", _startStop->isEnabled());
    // The titles change with what is running, so both texts are fetched from the controller on
    // every call.
    if (QAction* a = action(QStringLiteral("startStop"))) a->setText(toQString(controller->startStopProcessingMenuItemTitle()));
    set("startAlbumProcessorOnAll", controller->canStartStopProcessing(Mode::SelectionModeAll, true));
    set("startAlbumProcessorOnGroup", controller->canStartStopProcessing(Mode::SelectionModeGroup, true));
    set("startAlbumProcessorOnSelection", controller->canStartStopProcessing(Mode::SelectionModeSelection, true));
    set("startAlbumProcessorOniTunesSelection", controller->canStartStopProcessing(Mode::SelectionModeiTunesSelection, true));
    set("startRemoveComments", controller->canStartStopRemoveComments());
    if (QAction* a = action(QStringLiteral("startRemoveComments")))
        a->setText(toQString(controller->startStopRemoveCommentsMenuItemTitle()));
    set("clearAnalyzingResults", controller->areItemsSelected());
    set("restoreOriginalValues", controller->canRestore());
    // The report is of a run that has ended.
    set("saveReport", !controller->isBusy() && controller->lastRunSummary() != nullptr);
    set("trackAlbumDebugOutput", controller->areItemsSelected());
    set("debugCSVExport", loaded);
    // The library is changed between runs only.
    set("openMusicFolder", !controller->isBusy());
    set("checkForUpdates", loaded);
    set("addGroup", controller->groupsTableController() && controller->groupsTableController()->canAddGroup());
    set("deleteGroup", controller->groupsTableController() && controller->groupsTableController()->canDeleteGroup());
    // The move submenu is disabled as a whole when no group could take the selection; its single
    // items are settled when it opens.
    _moveMenu->setEnabled(controller->groupsTableController() && controller->groupsTableController()->canMoveIntoSomeGroup() &&
                          controller->areItemsSelected());
    auto tracks = controller->tracksTableController();
    set("playSelectedTrack", tracks && tracks->canPlay());
    set("revealSelectedTrackIniTunes", tracks && tracks->canRevealIniTunes());
    set("revealSelectedTrackInFinder", tracks && tracks->canRevealInFinder());
    // Search and sorting act on a group's tracks, so each needs a selected group.
    const bool groupSelected = controller->isGroupSelected();
    set("jumpIntoSearchField", groupSelected);
    // Only the item of the primary criterion is checked. With no group selected, every Sort item
    // is unchecked and disabled.
    const int primary = controller->selectedPrimarySortCriterium();
    for (const SortItem& item : kSortItems) {
        if (QAction* a = action(QString::fromLatin1(item.name))) {
            a->setEnabled(groupSelected);
            a->setChecked(groupSelected && primary == item.criterion);
        }
    }
    if (QAction* a = action(QStringLiteral("toggleSortDirection"))) {
        a->setEnabled(groupSelected);
        a->setChecked(groupSelected && controller->sortingDescending());
    }
    set("showPreferences", controller->canShowPreferences() && static_cast<bool>(onShowPreferences));
    set("actionNewsletterSubscribe", controller->isNewsletterDone() && !Newsletter::isCurrentlyVisible());
}

// Sets the primary criterion from the Sort menu, then re-validates so the check marks move.
void MainWindow::_privateSetSortCriterion(int criterion) {
    auto controller = _controller.lock();
    if (!controller || !controller->isGroupSelected()) return;
    controller->setPrimarySortCriterium(static_cast<iTunesTrackSortCriterium>(criterion));
    validateActions();
}

// -- tables

void MainWindow::reloadTracks() {
    // Reloads the tracks model and keeps the view's place. While the flag is set, selection
    // changes caused by the reload are marked as the program's. If the model reports a reset, the
    // rows recorded as open are expanded again and the old scroll position is restored. Finally
    // the controller's stored selection is applied back with true.
    auto controller = _controller.lock();
    QScrollBar* scroll = _tracksView->verticalScrollBar();
    const int position = scroll->value();
    _programSelectsTracks = true;
    const bool reset = _tracksModel->reload();
    if (reset) {
        // Expanding comes before the scroll restore, because the tree's scrollable height depends
        // on which rows are open.
        for (const QModelIndex& open : _tracksModel->expandedIndexes()) _tracksView->expand(open);
        scroll->setValue(position);
    }
    _programSelectsTracks = false;
    // The stored selection comes back.
    if (controller && controller->tracksTableController())
        controller->tracksTableController()->setSelectedItems(controller->tracksTableController()->selectedItems(), true);
}

// A null item redraws all rows.
void MainWindow::redrawTrackItem(const std::shared_ptr<SonelloListItem>& item) {
    if (!item) {
        _tracksModel->redrawAll();
        return;
    }
    _tracksModel->redrawItem(item);
}

// Selects the rows of the given items across all columns and skips items that have no row. The
// selectionChanged signal raised by select reads the selection while the flag is set; the explicit
// call afterwards reads it once more with the flag cleared.
void MainWindow::selectTrackItems(const std::vector<std::shared_ptr<SonelloListItem>>& items) {
    QItemSelection selection;
    for (const auto& item : items) {
        const QModelIndex index = _tracksModel->indexForItem(item);
        if (index.isValid()) selection.select(index, index.siblingAtColumn(TracksModel::ColumnCount - 1));
    }
    _programSelectsTracks = true;
    // ClearAndSelect replaces the previous selection, and Rows widens each range to whole rows.
    _tracksView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    _programSelectsTracks = false;
    readTrackSelection();
}

// Sends the selected rows to the controller in the order they are shown. Changes the program makes
// skip the user-interaction notice. Afterwards the menus are re-validated so keyboard shortcuts
// match the new selection.
void MainWindow::readTrackSelection() {
    auto controller = _controller.lock();
    if (!controller || !controller->tracksTableController()) return;
    if (!_programSelectsTracks) {
        // A change the user made holds off the automatic scrolling.
        controller->userInteractionOnTables();
    }
    // selectedRows gives one index per row, in no display order, and nested rows have no single
    // row number. Sorting by the model's flat display row fixes that. Example: selecting row 7 and
    // then row 3 yields the items for 3 and then 7.
    QModelIndexList rows = _tracksView->selectionModel()->selectedRows(0);
    // In the order the rows are shown.
    std::vector<std::pair<int, QModelIndex>> ordered;
    ordered.reserve(rows.size());
    for (const QModelIndex& index : rows) ordered.emplace_back(_tracksModel->flatRowForIndex(index), index);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    SonelloTracksTableController::Items items;
    items.reserve(ordered.size());
    for (const auto& [row, index] : ordered)
        if (auto item = _tracksModel->itemForIndex(index)) items.push_back(std::move(item));
    controller->tracksTableController()->setSelectedItems(items, false);
    // Keys act on the commands as the menus would offer them now.
    validateActions();
}

// Scrolls only as far as needed; an item with no row is ignored.
void MainWindow::scrollToTrackItem(const std::shared_ptr<SonelloListItem>& item) {
    const QModelIndex index = _tracksModel->indexForItem(item);
    if (index.isValid()) _tracksView->scrollTo(index, QAbstractItemView::EnsureVisible);
}

// Mirrors the controller's sort state on the header; a negative criterion, or no controller, hides
// the indicator.
void MainWindow::updateSortIndicator() {
    auto controller = _controller.lock();
    QHeaderView* header = _tracksView->header();
    const int criterion = controller ? controller->selectedPrimarySortCriterium() : -1;
    if (criterion < 0) {
        header->setSortIndicatorShown(false);
        return;
    }
    header->setSortIndicatorShown(true);
    // Signals are blocked so that setting the indicator from the controller's state emits no
    // sortIndicatorChanged.
    header->blockSignals(true);
    header->setSortIndicator(criterion, controller->sortingDescending() ? Qt::DescendingOrder : Qt::AscendingOrder);
    header->blockSignals(false);
}

// Reloads the groups while the flag is set, so readGroupSelection ignores selection changes caused
// by the reset. Then the controller's selected group is applied again with true.
void MainWindow::reloadGroups() {
    _programSelectsGroups = true;
    _groupsModel->reload();
    _programSelectsGroups = false;
    if (auto controller = _controller.lock()) controller->setSelectedGroup(controller->selectedGroup(), true);
}

// Selects a row on the controller's behalf, or clears the selection for a negative row;
// readGroupSelection ignores these changes while the flag is set.
void MainWindow::selectGroupRow(int row) {
    _programSelectsGroups = true;
    if (row >= 0)
        _groupsView->selectionModel()->setCurrentIndex(_groupsModel->index(row), QItemSelectionModel::ClearAndSelect);
    else
        _groupsView->selectionModel()->clearSelection();
    _programSelectsGroups = false;
    // Without a selected row the controller is told so.
    if (!_groupsView->selectionModel()->hasSelection()) readGroupSelection();
}

// Reports the user's group choice: the group of the first selected row, or null when nothing is
// selected. The menus are re-validated afterwards.
void MainWindow::readGroupSelection() {
    auto controller = _controller.lock();
    if (!controller || _programSelectsGroups) return;
    controller->userInteractionOnTables();
    const QModelIndexList rows = _groupsView->selectionModel()->selectedRows();
    // Single selection mode means at most one row is selected here.
    std::shared_ptr<SonelloGroup> group = rows.isEmpty() ? nullptr : _groupsModel->groupAtRow(rows.first().row());
    controller->setSelectedGroup(group, false);
    validateActions();
}

void MainWindow::startEditingGroupName() {
    const QModelIndexList rows = _groupsView->selectionModel()->selectedRows();
    // Nothing happens without a selection, and the name in row 0 is never opened for editing from
    // here.
    if (rows.isEmpty() || rows.first().row() == 0) return;
    _groupsView->setFocus();
    _groupsView->edit(rows.first());
}

bool MainWindow::isEditingGroupName() const {
    // The in-place editor is a line edit inside the groups table.
    for (QLineEdit* editor : _groupsView->viewport()->findChildren<QLineEdit*>())
        if (editor->isVisible()) return true;
    return false;
}

// Page 0 is the hint, page 1 the group's options and tracks.
void MainWindow::showWelcome(bool show) { _right->setCurrentIndex(show ? 0 : 1); }

void MainWindow::setStatusText(const QString& text) { _status->setText(text); }

void MainWindow::setGroupButtonsEnabled(bool addEnabled, bool deleteEnabled) {
    _addGroup->setEnabled(addEnabled);
    _deleteGroup->setEnabled(deleteEnabled);
}

void MainWindow::updateGroupOptions() { _options->updateViews(); }

// The text is set only when it differs, so the cursor and selection in the field survive repeated
// updates with the same text.
void MainWindow::setSearchText(const QString& text, bool enabled) {
    if (_search->text() != text) _search->setText(text);
    _search->setEnabled(enabled);
    _searchLabel->setEnabled(enabled);
}

void MainWindow::setStartStopEnabled(bool enabled) { _startStop->setEnabled(enabled); }

// While work runs, the button shows Stop and its delayed menu is turned off. The menus are
// re-validated because the start/stop titles change too.
void MainWindow::setStartStopAnimating(bool animating) {
    _startStop->setAnimating(animating);
    _startStop->setMenuActive(!animating);
    _startStop->setText(localizedQ(animating ? "StartStopButton_Stop" : "StartStopButton_Start"));
    validateActions();
}

void MainWindow::updateTacho() { _tacho->update(); }

void MainWindow::setTachoLabel(const QString& text, bool enabled) {
    _tachoLabel->setText(text);
    _tachoLabel->setEnabled(enabled);
}

// -- alerts

QMessageBox* MainWindow::showAlert(const QString& title, const QString& message, const QString& button) {
    // Opens a window-modal warning without blocking and returns the box so callers can name it;
    // the box deletes itself when closed. An empty button text becomes OK.
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(title);
    // Shown literally.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(message);
    box->addButton(button.isEmpty() ? QStringLiteral("OK") : button, QMessageBox::AcceptRole);
    box->open();
    return box;
}

// Asks a question without blocking. The callback runs only when the yes button was clicked, not on
// No, Escape or closing the box, and Yes is the default button. Callers capture weak pointers and
// check their conditions again inside the callback, because state can change while the box is
// open.
QMessageBox* MainWindow::askToConfirm(const QString& title, const QString& message, const QString& yes, const QString& no,
                                      std::function<void()> accepted) {
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Question);
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    QPushButton* yesButton = box->addButton(yes, QMessageBox::AcceptRole);
    box->addButton(no, QMessageBox::RejectRole);
    box->setDefaultButton(yesButton);
    connect(box, &QMessageBox::finished, this, [box, yesButton, accepted = std::move(accepted)](int) {
        if (box->clickedButton() == yesButton && accepted) accepted();
    });
    box->open();
    return box;
}

// -- commands

void MainWindow::startStopButtonPressed() {
    // Anything running (analysis, manual adjustment, comment removal or restore) makes the button
    // stop it. Otherwise the stored start mode decides. A negative mode means none was ever
    // chosen, and the user is asked first. Modes 0 to 3 start the processor with that selection
    // mode; larger values start nothing here.
    auto controller = _controller.lock();
    if (!controller || !_startStop->isEnabled()) return;
    if (controller->albumProcessor() || controller->manualAdjustment() || controller->commentRemoval() ||
        controller->isRestoring()) {
        stopProcessing();
        return;
    }
    const std::shared_ptr<SonelloPreferences>& preferences = controller->model()->preferences();
    const int mode = preferences->startButtonMode();
    if (mode < 0) {
        // The first press: the user chooses what Start does.
        auto* box = new QMessageBox(this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->setIcon(QMessageBox::Information);
        box->setObjectName(QStringLiteral("startConfigurableAlert"));
        box->setText(localizedQ("StartConfigurable_Title"));
        box->setInformativeText(localizedQ("StartConfigurable_Message"));
        QPushButton* start = box->addButton(localizedQ("StartConfigurable_Start"), QMessageBox::AcceptRole);
        QPushButton* prefs = box->addButton(localizedQ("StartConfigurable_ShowPrefs"), QMessageBox::RejectRole);
        box->setDefaultButton(start);
        // The box outlives this call, so the controller is held weakly and checked again when the
        // box closes.
        std::weak_ptr<SonelloController> weak = controller;
        connect(box, &QMessageBox::finished, this, [this, box, start, prefs, weak](int) {
            auto controller = weak.lock();
            if (!controller) return;
            if (box->clickedButton() == start) {
                // Choosing Start stores mode 0 and saves the preferences, so later presses skip
                // the question, and then starts with the all-groups mode.
                controller->model()->preferences()->setStartButtonMode(0);
                controller->model()->preferences()->save();
                startStopAlbumProcessorWithSelectionMode(Mode::SelectionModeAll);
            } else if (box->clickedButton() == prefs) {
                showPreferences();
            }
        });
        box->open();
        return;
    }
    if (mode <= 3) startStopAlbumProcessorWithSelectionMode(mode);
}

// Stops the first active one of analysis, comment removal and restore; with none active it does
// nothing.
void MainWindow::stopProcessing() {
    auto controller = _controller.lock();
    if (!controller) return;
    if (controller->albumProcessor())
        controller->stopAlbumProcessor();
    else if (controller->commentRemoval())
        controller->stopRemoveComments();
    else if (controller->isRestoring())
        controller->stopRestore();
}

// Toggles the album processor. The int is cast to the controller's selection mode, and the call is
// refused when the controller says this mode can't start or stop now. A running processor is
// stopped whatever mode is passed.
void MainWindow::startStopAlbumProcessorWithSelectionMode(int mode) {
    auto controller = _controller.lock();
    const auto selection = static_cast<SonelloController::SelectionMode>(mode);
    if (!controller || !controller->canStartStopProcessing(selection, false)) return;
    if (controller->albumProcessor())
        controller->stopAlbumProcessor();
    else
        controller->startAlbumProcessor(selection);
    validateActions();
}

// While comments are being removed, a call stops the removal at once without asking. Starting
// needs confirmation, and the callback checks again that removal is allowed and not already
// running.
void MainWindow::startRemoveComments() {
    auto controller = _controller.lock();
    if (!controller || !controller->canStartStopRemoveComments()) return;
    if (controller->commentRemoval()) {
        controller->stopRemoveComments();
        return;
    }
    std::weak_ptr<SonelloController> weak = controller;
    askToConfirm(localizedQ("RemoveComments_Title"), localizedQ("RemoveComments_Message"), localizedQ("RemoveComments_OK"),
                 localizedQ("RemoveComments_Cancel"), [weak] {
                     if (auto c = weak.lock(); c && c->canStartStopRemoveComments() && !c->commentRemoval())
                         c->startRemoveComments();
                 })
        ->setObjectName(QStringLiteral("removeCommentsAlert"));
}

// Asks before forgetting results; the selection is checked again when the user answers, since it
// can change while the box is open.
void MainWindow::clearAnalyzingResults() {
    auto controller = _controller.lock();
    if (!controller || !controller->areItemsSelected()) return;
    std::weak_ptr<SonelloController> weak = controller;
    askToConfirm(localizedQ("ForgetResults_Title"), localizedQ("ForgetResults_Message"), localizedQ("ForgetResults_Yes"),
                 localizedQ("ForgetResults_No"), [weak] {
                     if (auto c = weak.lock(); c && c->areItemsSelected()) c->clearAnalyzingResults(true);
                 })
        ->setObjectName(QStringLiteral("forgetResultsAlert"));
}

// The callback re-validates whether or not the restore started, so the menus reflect the new busy
// state.
void MainWindow::restoreOriginalValues() {
    auto controller = _controller.lock();
    if (!controller || !controller->canRestore()) return;
    std::weak_ptr<SonelloController> weak = controller;
    askToConfirm(localizedQ("RestoreValues_Title"), localizedQ("RestoreValues_Message"), localizedQ("RestoreValues_Yes"),
                 localizedQ("RestoreValues_No"), [this, weak] {
                     if (auto c = weak.lock(); c && c->canRestore()) c->startRestore(false);
                     validateActions();
                 })
        ->setObjectName(QStringLiteral("restoreValuesAlert"));
}

// Offers CSV or JSON lines. Picking a filter changes the default suffix, so a name typed without
// an extension gets the matching one. Example: with the JSON filter chosen, "run" is saved as
// "run.jsonl".
void MainWindow::saveReport() {
    auto controller = _controller.lock();
    if (!controller || controller->isBusy() || !controller->lastRunSummary()) return;
    const QString csvFilter = windowString("|Comma-separated values (*.csv)");
    const QString jsonFilter = windowString("|JSON lines (*.jsonl)");
    auto* dialog = new QFileDialog(this, menuString("|Save Report"), QDir::homePath());
    dialog->setObjectName(QStringLiteral("saveReportDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // The same dialog on every desktop (and one that tests can reach).
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setNameFilters({csvFilter, jsonFilter});
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->selectFile(QStringLiteral("Sonello Report.csv"));
    connect(dialog, &QFileDialog::filterSelected, dialog, [dialog, jsonFilter](const QString& filter) {
        dialog->setDefaultSuffix(filter == jsonFilter ? QStringLiteral("jsonl") : QStringLiteral("csv"));
    });
    // The report is of the run that had ended when the dialog opened.
    std::weak_ptr<SonelloRunSummary> asked = controller->lastRunSummary();
    std::weak_ptr<SonelloController> weak = controller;
    // The summary is compared by identity. If it has expired, or another run's summary has
    // replaced it, nothing is written and the user is told. Otherwise any error text from
    // saveRunReport is shown in the alert.
    connect(dialog, &QFileDialog::fileSelected, this, [this, weak, asked](const QString& file) {
        auto c = weak.lock();
        if (!c) return;
        std::string error;
        if (asked.expired() || c->lastRunSummary() != asked.lock()) {
            error = windowString("|Another run has started since; its report is saved once it has ended.").toStdString();
        } else if (c->saveRunReport(std::filesystem::path(QFile::encodeName(file).toStdString()), error)) {
            return;
        }
        showAlert(windowString("|The report could not be saved."), QString::fromStdString(error), QString())
            ->setObjectName(QStringLiteral("saveReportFailedAlert"));
    });
    dialog->open();
}

// The + button adds an empty group (false); the menu item below passes true to build the group
// from the selection.
void MainWindow::addEmptyGroup() {
    auto controller = _controller.lock();
    if (controller && controller->groupsTableController()) controller->groupsTableController()->addGroup(false);
}

void MainWindow::addGroupFromSelection() {
    auto controller = _controller.lock();
    if (controller && controller->groupsTableController()) controller->groupsTableController()->addGroup(true);
}

// deleteGroup acts on whatever is selected when the answer comes. The callback therefore compares
// the current selection with the group held weakly since the box opened. The message's %1 is
// filled with the group's title.
void MainWindow::deleteSelectedGroup() {
    auto controller = _controller.lock();
    if (!controller || !controller->groupsTableController() || !controller->groupsTableController()->canDeleteGroup()) return;
    std::shared_ptr<SonelloGroup> group = controller->selectedGroup();
    std::weak_ptr<SonelloController> weak = controller;
    std::weak_ptr<SonelloGroup> weakGroup = group;
    const QString message = localizedQ("DeleteGroup_Message").arg(toQString(group->title()));
    askToConfirm(localizedQ("DeleteGroup_Title"), message, localizedQ("DeleteGroup_Yes"), localizedQ("DeleteGroup_No"),
                 [weak, weakGroup] {
                     auto c = weak.lock();
                     // Only the group that was asked about goes.
                     if (c && c->selectedGroup() && c->selectedGroup() == weakGroup.lock()) c->groupsTableController()->deleteGroup();
                 })
        ->setObjectName(QStringLiteral("deleteGroupAlert"));
}

// groupIndex is the index stored when the move menu was last filled.
void MainWindow::moveSelectionIntoGroup(int groupIndex) {
    auto controller = _controller.lock();
    if (controller && controller->groupsTableController())
        controller->groupsTableController()->moveSelectedItemsIntoGroup(groupIndex);
}

void MainWindow::playSelectedTrack() {
    auto controller = _controller.lock();
    if (controller && controller->tracksTableController()) controller->tracksTableController()->play();
}

void MainWindow::revealSelectedTrackInPlayer() {
    auto controller = _controller.lock();
    if (controller && controller->tracksTableController()) controller->tracksTableController()->revealIniTunes();
}

void MainWindow::revealSelectedTrackInFileManager() {
    auto controller = _controller.lock();
    if (controller && controller->tracksTableController()) controller->tracksTableController()->revealInFinder();
}

// Focuses the search field and selects its text so typing replaces it; without a selected group
// nothing happens.
void MainWindow::jumpIntoSearchField() {
    auto controller = _controller.lock();
    if (!controller || !controller->isGroupSelected()) return;
    _search->setFocus(Qt::ShortcutFocusReason);
    _search->selectAll();
}

// The window only forwards the request; onShowPreferences, set by its owner, opens the
// preferences.
void MainWindow::showPreferences() {
    auto controller = _controller.lock();
    if (!controller || !controller->canShowPreferences()) return;
    if (onShowPreferences) onShowPreferences();
}

// exec blocks until the user picks a file or cancels. Cancelling, or getting no file, ends
// quietly; a failed write is reported.
void MainWindow::debugCSVExport() {
    auto controller = _controller.lock();
    if (!controller || !controller->model() || !controller->model()->groups()) return;
    QFileDialog dialog(this, QStringLiteral("CSV Export"), QDir::home().filePath(QStringLiteral("Desktop")));
    dialog.setObjectName(QStringLiteral("csvExportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("CSV (*.csv)"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    // The same dialog on every desktop (and one that tests can reach).
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().first();
    // A file that can't be written is said so, rather than left half-done in silence.
    if (!controller->debugCSVExport(std::filesystem::path(path.toStdString())))
        showAlert(QStringLiteral("CSV Export"), windowString("|The file could not be written.") + QStringLiteral("\n") + path,
                  QString());
}

// Without a handler no dialog opens; the chosen folder is passed to onOpenMusicFolder.
void MainWindow::openMusicFolder() {
    if (!onOpenMusicFolder) return;
    QFileDialog dialog(this, menuString("|Open Music Folder"), QDir::homePath());
    dialog.setObjectName(QStringLiteral("openMusicFolderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // The same chooser on every desktop (and one that tests can reach).
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setLabelText(QFileDialog::Accept, menuString("|Open"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    // The file name's own bytes, whatever their encoding.
    onOpenMusicFolder(std::filesystem::path(QFile::encodeName(dialog.selectedFiles().first()).toStdString()));
}

// -- window

std::unique_ptr<QSettings> MainWindow::_privateSettings() const {
    // An empty windowSettingsPath uses the application's default settings store, otherwise an INI
    // file at that path. A new QSettings is made per call, and what it wrote is flushed when it is
    // destroyed at the end of the statement.
    if (windowSettingsPath.isEmpty()) return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(windowSettingsPath, QSettings::IniFormat);
}

// Restores the saved frame. If none is stored, or it can't be applied, the window takes the
// available screen area less 20 pixels each way, then 80% of that width and 95% of that height,
// centred in it. Example: a 1920×1080 area gives 1900×1060 and so a 1520×1007 window. The splitter
// is set last, because it needs the final width.
void MainWindow::placeOnScreen() {
    const QByteArray frame = _privateSettings()->value(QString::fromLatin1(kFrameKey)).toByteArray();
    if (frame.isEmpty() || !restoreGeometry(frame)) {
        // With no screen at all, a 1280×800 area is assumed.
        QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry().adjusted(0, 0, -20, -20) : QRect(0, 0, 1280, 800);
        const int w = area.width() - qRound(0.2 * area.width());
        const int h = area.height() - qRound(0.05 * area.height());
        // The window's minimum size still applies on small screens.
        resize(std::max(w, minimumWidth()), std::max(h, minimumHeight()));
        move(area.center() - rect().center());
    }
    _privateRestoreSplitter();
}

// Stores the left pane's share of the splitter width. Until _privateRestoreSplitter has run, moves
// caused by the first layout are not saved, so they can't overwrite the stored ratio. Example: a
// left pane of 300 in 1200 pixels stores 0.25.
void MainWindow::_privateSaveSplitter() {
    if (!_splitterRestored) return;
    const QList<int> sizes = _splitter->sizes();
    const int total = _splitter->width();
    if (sizes.isEmpty() || total <= 0) return;
    _privateSettings()->setValue(QString::fromLatin1(kSplitterKey), static_cast<double>(sizes.first()) / total);
}

// Sets the left pane from the stored share (0.2 if none) of the window width, taken as at least
// 640. The result is clamped so the left pane keeps 96 pixels and the right pane 440. Example:
// share 0.25 at width 1000 gives 250 and 750; share 0.9 at width 1000 is cut to 560 and 440.
void MainWindow::_privateRestoreSplitter() {
    _splitterRestored = true;
    const double relative = _privateSettings()->value(QString::fromLatin1(kSplitterKey), 0.2).toDouble();
    const int total = std::max(width(), 640);
    const int left = std::clamp(static_cast<int>(relative * total), 96, std::max(96, total - 440));
    _splitter->setSizes({left, total - left});
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // The cancel key stops the work that runs.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Any other key, or Escape with a modifier, goes on to the base class.
        stopProcessing();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// Saves the frame and the splitter on every close, then accepts the event, so closing is never
// refused here.
void MainWindow::closeEvent(QCloseEvent* event) {
    _privateSettings()->setValue(QString::fromLatin1(kFrameKey), saveGeometry());
    _privateSaveSplitter();
    event->accept();
}
