/*
 * Drives the application from the main thread: start-up, the online services, selection, sorting,
 * autoscroll and the runs that change files. Start-up goes in steps: loadModel loads the
 * preferences and starts the library load on a new thread, and loadModelDidFinish then waits on a
 * timer before it continues. The quick start guide, statistics and update check come only once
 * both the main window and the newsletter question are done; whichever of _mainWindowReady and
 * _newsletterDone is set last calls _privateContinueAfterNewsletter. Each kind of run (album
 * processor, manual adjustment, comment removal, restore) lives in one member while it runs.
 * isBusy and the canStart checks read those members, and each stop clears its member before it
 * ends the run. Runs may record a summary that becomes _lastRunSummary when they end.
 */
#include "portable/control/SonelloController.h"

#include "portable/platformwrapper/SleepPreventer.h"

#include "keloCore/Array.h"
#include "keloCore/Date.h"
#include "keloCore/DateFormatter.h"
#include "keloCore/DebugLog.h"
#include "keloCore/MainLoop.h"
#include "keloCore/Locale.h"
#include "keloCore/MutableString.h"
#include "keloCore/System.h"
#include "portable/analysis/AVAudioDecoder.h"
#include "portable/control/DisplayMessage.h"
#include "portable/control/DisplayMessageScheduler.h"
#include "portable/control/DisplayProgress.h"
#include "portable/control/SonelloRunReport.h"
#include "portable/control/TachoController.h"
#include "portable/library/PlatformServices.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/ModelLock.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/StateFolderLock.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloPreferences.h"
#include "keloCore/Net/HTTPTransfer.h"
#include "portable/online/Newsletter.h"
#include "portable/online/OnlineServiceAddress.h"
#include "portable/online/StatisticsSender.h"
#include "portable/online/VersionCheck.h"
#include "portable/platformwrapper/MemoryMappable.h"
#include "portable/platformwrapper/ScheduledTimer.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/presentation/SonelloGroupOptionsController.h"
#include "portable/presentation/SonelloGroupsTableController.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/presentation/SonelloTracksTableController.h"
#include "portable/processing/SonelloAdjustmentJob.h"
#include "portable/processing/SonelloAnalyzeJob.h"
#include "portable/processing/SonelloManualAdjustmentJobManager.h"
#include "portable/processing/SonelloRemoveCommentsJobManager.h"
#include "portable/processing/SonelloRestorer.h"
#include "portable/processing/SonelloStatusUpdaterJobManager.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <unordered_set>

namespace {

// Made on the first call. Initialization of the static local is thread-safe, so concurrent first
// calls still make a single logger.
const kelo::Logger& logger() {
    static const kelo::Logger logger = kelo::Logger::wantedLogger();
    return logger;
}

// Joins the non-null strings of `texts`, putting `separator` only between two kept texts. Example:
// ["a", null, "b"] with ", " gives "a, b". A null array gives "".
kelo::String joined(const kelo::Array& texts, const char* separator) {
    std::string result;
    if (!texts.isNull()) {
        for (kelo::CFIndex i = 0; i < texts.count(); ++i) {
            kelo::String text = texts.at<kelo::String>(i);
            if (text.isNull()) continue;
            if (!result.empty()) result += separator;
            result += text.stdString();
        }
    }
    return kelo::String(result);
}

}  // namespace

// Names the current thread "Main" and logs the launch and system details. It initializes the audio
// decoder once per process.
SonelloController::SonelloController() {
    kelo::Logger::setCurrentThreadsName("Main");
    const kelo::DateFormatter formatter(kelo::String("yyyy-MM-dd' 'HH:mm:ss' 'zzz"), kelo::Locale::current());
    // A date formatter that could not be made leaves the launch time empty instead of failing the
    // log line.
    const kelo::String launched = formatter.isNull() ? kelo::String("") : formatter.stringFromDate(kelo::Date::now());
    logger()("Sonello for %s Version %@ launched %@", "Linux", appVersionAndBuildNumber(), launched);
    logger()("%@ Version %@", kelo::System::systemName(), kelo::System::systemVersionString());
    logger()("%d active processor cores found", kelo::System::cores());
    logger()("Preferred languages: %@", joined(kelo::Locale::preferredLanguages(), ", "));
    // call_once: a second controller made in the same process does not initialize the decoder
    // again.
    static std::once_flag decoderInitialized;
    std::call_once(decoderInitialized, [] { AVAudioDecoder::globalInitialize(); });
}

SonelloController::~SonelloController() = default;

kelo::String SonelloController::appVersionAndBuildNumber() {
    return kelo::String(kelo::withFormat, "%@ (%@)", PlatformSpecific::appVersion(), kelo::System::appBuildNumber());
}

// -- start-up

void SonelloController::chooseLibraryLocation(const std::filesystem::path& libraryFile,
                                              const std::filesystem::path& folder) {
    // Explicit arguments win. The preference decides only when both are empty: an existing
    // directory becomes the music folder, anything else (also an empty path) becomes the library
    // file.
    std::filesystem::path file = libraryFile, musicFolder = folder;
    if (file.empty() && musicFolder.empty()) {
        const std::filesystem::path chosen = SonelloPreferences::sharedInstance()->libraryPath();
        std::error_code ec;
        // The error_code overload makes a path that cannot be inspected count as no directory,
        // instead of throwing.
        if (!chosen.empty() && std::filesystem::is_directory(chosen, ec))
            musicFolder = chosen;
        else
            file = chosen;
    }
    // Both are always set, so any earlier explicit choice is replaced, possibly by an empty path.
    PlatformSpecific::setExplicitLibraryPath(file);
    PlatformSpecific::setExplicitLibraryFolder(musicFolder);
}

// Must run once the controller is owned by a shared_ptr, because shared_from_this throws
// otherwise. The sub-controllers each get a shared pointer back to this controller. The start
// button stays disabled until a library has loaded.
void SonelloController::init() {
    auto self = std::static_pointer_cast<SonelloController>(shared_from_this());
    _groupsTableController = std::make_shared<SonelloGroupsTableController>(self);
    _tracksTableController = std::make_shared<SonelloTracksTableController>(self);
    _groupOptionsController = std::make_shared<SonelloGroupOptionsController>(self);
    _tachoController = std::make_shared<TachoController>(self);
    startStopButton_setEnabled(false);
    setSelectedGroup(nullptr, true);
}

void SonelloController::loadModel(std::shared_ptr<void> parameter) {
    // The scheduler gets the controller first, so that the loading message posted by the loader
    // thread can be displayed.
    DisplayMessageScheduler::sharedInstance()->setController(
        std::static_pointer_cast<SonelloController>(shared_from_this()));
    // One indeterminate progress is made for the loading message, since the amount of work is not
    // known in advance.
    _progress = std::make_shared<DisplayProgress>();
    _progress->setIndeterminate(true);
    _model = SonelloModel::create();
    // The status updater does not exist yet, so this install returns at once; statusUpdater()
    // installs the hook when it creates the updater.
    _privateInstallTrackNeedsUpdateHook();
    _model->initPreferences();
    callOnMainThread<&SonelloController::_privateLoadPreferencesDidFinish>(parameter, true);
    // The licence agreement was declined: nothing is loaded.
    if (_applicationEnding) return;
    // The library loads on its own thread. Its outcome returns to the main thread through
    // loadModelDidFinish.
    callOnNewThread<&SonelloController::_privateLoadModelThreaded>(parameter);

    // The newsletter question runs alongside the loading. An earlier answer counts as done at
    // once. If the main window is not ready yet, _privateContinueAfterOpeningMainWindow continues
    // later.
    if (_model->preferences()->newsletterAsked()) {
        _newsletterDone = true;
        if (_mainWindowReady) _privateContinueAfterNewsletter();
    } else {
        _privateBeginNewsletterHandling();
    }
}

// Counts and saves the launch, then opens the main window, with the licence when the accepted
// version differs from the running one.
void SonelloController::_privateLoadPreferencesDidFinish(std::shared_ptr<void>) {
    const auto& preferences = _model->preferences();
    preferences->incrementLaunchedCount();
    preferences->save();
    const kelo::String running = PlatformSpecific::appVersion();
    const bool showLicense = VersionCheck::compareVersionNumbers(preferences->acceptedLicenseVersion(), running) != 0;
    startStopButton_animate(false);
    openMainWindow(showLicense, preferences->debugShowDebugMenu());
    // A declined agreement ends the application and is not recorded as accepted.
    if (showLicense && !_applicationEnding) {
        // Recording the running version means the next launch of that same version skips the
        // licence.
        preferences->setAcceptedLicenseVersion(running);
        preferences->save();
    }
}

// Runs on the "Load" thread. Every failure becomes a result code instead of escaping, so the main
// thread always receives a result.
void SonelloController::_privateLoadModelThreaded(std::shared_ptr<void> parameter) {
    kelo::Logger::setCurrentThreadsName("Load");
    auto message = std::make_shared<DisplayMessage>(kelo::String::localized("Loading iTunes Library"),
                                                    kelo::String(""), _progress, 0);
    // Shown through the shared scheduler with the indeterminate progress while the library loads.
    message->addToScheduler();

    iTunesInitializationResult result = iTunesInitializationOK;
    try {
        _model->initLibrary();
        if (_model->libraryTracks().empty()) {
            logger()("iTunes Library Empty");
            result = iTunesLibraryEmpty;
        }
    } catch (const SonelloModel::iTunesTooOldException&) {
        logger()("iTunesTooOldException");
        result = iTunesTooOld;
    } catch (const SonelloModel::CantLoadiTunesXMLException&) {
        logger()("CantLoadiTunesXMLException");
        result = iTunesXMLError;
    } catch (const MemoryMappable::MemoryMappableException&) {
        logger()("MemoryMappableException (probably iTunes XML file not existing)");
        result = iTunesXMLError;
    } catch (const SonelloModel::CantLoadiTunesException&) {
        logger()("CantLoadiTunesException");
        result = iTunesNotInstalled;
    } catch (const StateFolderLock::InUseException&) {
        logger()("StateFolderLock::InUseException");
        result = StateFolderInUse;
    } catch (const SonelloModel::StateFileUnusableException&) {
        logger()("StateFileUnusableException");
        result = StateFileUnusable;
    } catch (const std::exception& e) {
        // Anything else (a state folder that can't be made, memory running
        // out) would otherwise end this thread without a word and leave the
        // application loading for ever.
        logger()("Unexpected exception while loading: %s", e.what());
        result = iTunesNotInstalled;
    } catch (...) {
        logger()("Unexpected exception while loading");
        result = iTunesNotInstalled;
    }

    // Reached on every path, because each exception is caught above, so the loading message never
    // stays behind.
    message->removeFromScheduler();
    (void)parameter;
    // The result is boxed in a shared_ptr<int> to fit the shared_ptr<void> parameter.
    // loadModelDidFinish and the timer step after it unbox it again.
    callOnMainThread<&SonelloController::loadModelDidFinish>(std::make_shared<int>(result), false);
}

// A missing parameter counts as iTunesNotInstalled. On success the model becomes current, the
// groups are loaded, the first group is selected and start is enabled. Failures are reported only
// from the timer step.
void SonelloController::loadModelDidFinish(std::shared_ptr<void> resultParameter) {
    const int result = resultParameter ? *static_cast<int*>(resultParameter.get()) : iTunesNotInstalled;
    _loadingResult = result;
    if (result == iTunesInitializationOK) {
        SonelloModel::setCurrentModel(_model);
        _model->checkMobileMeSync();
        _groupsTableController->reloadGroups();
        // Selects the first group only when there is one. Otherwise the selection stays as init
        // left it.
        if (_model->groups()->groupCount() > 0) setSelectedGroup(_model->groups()->groupAtIndex(0), false);
        startStopButton_setEnabled(true);
        // The tracks table reads the values of the rows it shows from now on.
        statusUpdater();
        // A file that could not be read was moved aside, not lost: say where.
        for (const std::filesystem::path& aside : {_model->stateFileSetAside(), _model->preferences()
                                                                                     ? _model->preferences()->setAsidePath()
                                                                                     : std::filesystem::path()}) {
            if (aside.empty()) continue;
            kelo::MutableString message(0);
            message.append(kelo::String::localized("FileSetAside_Message"));
            message.append(kelo::String("\n"));
            message.append(kelo::String(aside.string()));
            displayAlert(kelo::String::localized("FileSetAside_Title"), message, kelo::String::localized("OK"), false);
        }
    }
    // The same boxed result goes on after continueAfterLoadingSeconds, both for success and for
    // failure.
    ScheduledTimer::createScheduledTimer(makeDelegate<&SonelloController::_privateContinueAfterOpeningMainWindow>(),
                                         resultParameter, continueAfterLoadingSeconds, false);
}

// On failure it returns before _mainWindowReady is set, so a newsletter that finishes later cannot
// continue the start.
void SonelloController::_privateContinueAfterOpeningMainWindow(std::shared_ptr<void> resultParameter) {
    const int result = resultParameter ? *static_cast<int*>(resultParameter.get()) : iTunesNotInstalled;
    if (result != iTunesInitializationOK) {
        // The adapter ends the application; an adapter that returns from the
        // alert must not see questions and checks of a start that failed.
        showiTunesInitializationFailed(static_cast<iTunesInitializationResult>(result));
        return;
    }
    _mainWindowReady = true;
    // The second of the two conditions: only the later of this step and the newsletter continues,
    // so the continuation runs once.
    if (_newsletterDone) _privateContinueAfterNewsletter();
}

// A second report is ignored because _newsletterDone is already set.
void SonelloController::_privateNewsletterFinished(std::shared_ptr<void>) {
    if (_newsletterDone) return;
    _newsletterDone = true;
    if (_mainWindowReady) _privateContinueAfterNewsletter();
}

// Opens the guide unless it was turned off, sends statistics if tracking is allowed, and starts an
// update check that the user did not ask for.
void SonelloController::_privateContinueAfterNewsletter() {
    const auto& preferences = _model->preferences();
    if (!preferences->dontShowQuickStartGuide()) openQuickStartGuide();
    if (preferences->shouldTrack()) _privateCollectStatistics();
    logger()("Update Check ...");
    checkForUpdates(false);
    logger()("... Started.");
}

void SonelloController::_privateBeginNewsletterHandling() {
    // Nothing goes online before the licence is accepted. When a newsletter starts, its own
    // callback ends the question; every other outcome falls through to the posted finish.
    if (onlineServicesAllowed()) {
        _privateApplyNetworkSettings();
        auto self = std::static_pointer_cast<SonelloController>(shared_from_this());
        // The callback holds a strong pointer to the controller for as long as the newsletter code
        // keeps it.
        const auto started = Newsletter::beginNewsletterHandling(true, [self] { self->_privateNewsletterFinished(nullptr); });
        if (started == Newsletter::Start::started) return;
        if (started == Newsletter::Start::notConfigured) logger()("Newsletter: not offered, no newsletter host is set");
        else logger()("Newsletter: not offered, there is no window to offer it in");
    } else {
        logger()("Newsletter: not offered before the licence is accepted");
    }
    // The question counts as dealt with for this start; the preference stays
    // unset, so it is asked once there is a newsletter to offer.
    callOnMainThread<&SonelloController::_privateNewsletterFinished>(nullptr, false);
}

void SonelloController::_privateCollectStatistics() { collectStatistics(); }

// Allowed only when the accepted licence version is set and equal to the running version. Example:
// a null accepted version gives false, whatever the comparison says.
bool SonelloController::onlineServicesAllowed() const {
    // Before the model or its preferences exist, nothing is allowed.
    if (!_model || !_model->preferences()) return false;
    return VersionCheck::compareVersionNumbers(_model->preferences()->acceptedLicenseVersion(),
                                               PlatformSpecific::appVersion()) == 0 &&
           !_model->preferences()->acceptedLicenseVersion().isNull();
}

void SonelloController::_privateApplyNetworkSettings() {
    const auto& preferences = _model->preferences();
    const kelo::String caFile = preferences->trustedCAFile();
    // An unset CA file is passed as an empty string.
    kelo::NetworkSettings::setTrustedCAFile(caFile.isNull() ? std::string() : caFile.stdString());
    kelo::NetworkSettings::setStallTimeout(preferences->networkTimeout());
}

// Sends only with licence consent and a valid statistics host. The network settings are applied
// before the request starts.
void SonelloController::collectStatistics() {
    if (!onlineServicesAllowed()) return;
    const auto& preferences = _model->preferences();
    const kelo::String host = preferences->statisticsHost();
    if (!OnlineServiceAddress::isValidHost(host)) {
        logger()("Usage statistics: not sent, no statistics host is set");
        return;
    }
    _privateApplyNetworkSettings();
    StatisticsSender::Figures figures;
    // Without a library, the iTunes version and loading duration keep their defaults.
    if (const auto& library = _model->library()) {
        figures.iTunesVersion = library->iTunesVersion();
        figures.loadingDuration = library->loadingDuration;
    }
    const auto& tracks = _model->libraryTracks();
    figures.trackCount = static_cast<long>(tracks.size());
    // Counts the tracks whose eligibility SonelloGroup::isTrackEligible confirms, beside the total
    // count.
    for (const auto& entry : tracks)
        if (SonelloGroup::isTrackEligible(entry.second)) ++figures.eligibleTrackCount;
    figures.launchedCount = preferences->launchedCount();
    figures.analyzedCount = preferences->analyzedCount();
    figures.sessionAnalyzedCount = preferences->sessionAnalyzedCount();
    StatisticsSender::startSendingStatistics(StatisticsSender::statisticsAddress(
        host, kelo::System::systemInformationURLParameter(kelo::String("Sonello")), figures));
    // A report that fails is not repeated before tomorrow either.
    preferences->setTracked();
    preferences->setSessionAnalyzedCount(0);
    preferences->save();
}

// Returns a Newsletter::Start as an int. Without licence consent this is notConfigured and nothing
// is started.
int SonelloController::showNewsletter() {
    if (!onlineServicesAllowed()) return static_cast<int>(Newsletter::Start::notConfigured);
    _privateApplyNetworkSettings();
    return static_cast<int>(Newsletter::beginNewsletterHandling(false, {}));
}

// At most one check runs at a time. A second request only marks the running one as user-initiated
// and returns true. Returns false without consent or without an update host.
bool SonelloController::checkForUpdates(bool userInitiated) {
    if (_versionCheck) {
        if (userInitiated) _versionCheck->setUserInitiated(true);
        return true;
    }
    if (!_model || !onlineServicesAllowed()) return false;
    const auto& preferences = _model->preferences();
    const kelo::String address = OnlineServiceAddress::address(preferences->updateCheckHost(), VersionCheck::documentPath);
    // A null address means no update host is set.
    if (address.isNull()) {
        logger()("Update check: not done, no update host is set");
        return false;
    }
    _privateApplyNetworkSettings();
    // The controller is passed to the check, and versionCheckFinished receives the check when it
    // ends.
    _versionCheck = VersionCheck::startVersionCheck(PlatformSpecific::appVersion(), PlatformSpecific::appLanguage(),
                                                    preferences->ignoredUpdateVersion(), userInitiated, address,
                                                    std::static_pointer_cast<SonelloController>(shared_from_this()));
    return true;
}

void SonelloController::versionCheckFinished(std::shared_ptr<VersionCheck> check) {
    if (!check) return;
    // An available update is always shown. A user-initiated check also clears the ignored version,
    // so that update is offered again.
    if (check->updateAvailable()) {
        logger()("Update available: App version %@, latest version %@.", check->appVersion(), check->latestVersion());
        if (check->isUserInitiated() && _model) {
            _model->preferences()->setIgnoredUpdateVersion(kelo::String());
            _model->preferences()->save();
        }
        displayVersionCheckResults(check);
    } else {
        logger()("No update available. App version %@, latest version %@.", check->appVersion(), check->latestVersion());
        // "No update" is shown only to a user who asked.
        if (check->isUserInitiated()) displayVersionCheckResults(check);
    }
    // Only the current check is forgotten, which lets the next checkForUpdates start a new one.
    if (check == _versionCheck) _versionCheck.reset();
}

// -- state

bool SonelloController::isBusy() const {
    // The restore counts as busy too, so the canStart checks and canRestore exclude it.
    return _albumProcessor || _manualAdjustment || _removeComments || _restoreRun;
}

// -- selection, search and sort

std::shared_ptr<SonelloGroup> SonelloController::selectedGroup() const {
    // Null before init made the groups table controller.
    return _groupsTableController ? _groupsTableController->selectedGroup() : nullptr;
}

void SonelloController::setSelectedGroup(const std::shared_ptr<SonelloGroup>& group, bool force) {
    if (_groupsTableController) _groupsTableController->setSelectedGroup(group, force);
}

bool SonelloController::isGroupSelected() const {
    // A group counts as selected only once the model and its groups exist.
    return _model && _model->groups() && selectedGroup();
}

bool SonelloController::areItemsSelected() const {
    return isGroupSelected() && _tracksTableController && !_tracksTableController->selectedItems().empty();
}

std::vector<std::shared_ptr<SonelloListItem>> SonelloController::selectedItemsOfSelectedGroup() const {
    if (!isGroupSelected() || !_tracksTableController) return {};
    return _tracksTableController->selectedItems();
}

bool SonelloController::canShowPreferences() const {
    // Preferences may open during a manual adjustment, but not during processing, comment removal
    // or restore.
    return _model && _model->preferences() && !_albumProcessor && !_removeComments && !_restoreRun;
}

void SonelloController::debugOutput() {
    if (!_model || !_tracksTableController) return;
    // A copy: each track's output waits for the player.
    const std::vector<std::shared_ptr<SonelloListItem>> items = _tracksTableController->selectedItems();
    for (const auto& item : items) {
        if (!item) continue;
        // Rows of single-track albums and track rows are output per track; rows of albums with
        // several tracks are output per album.
        if (!item->isAlbumItem() || item->isSingleTrackAlbum()) {
            if (auto track = item->track()) _model->debugOutputForTrack(track);
        } else if (auto album = item->album()) {
            _model->debugOutputForAlbum(album);
        }
    }
}

void SonelloController::setSearchString(const kelo::String& text, bool reselect) {
    std::shared_ptr<SonelloGroup> group = selectedGroup();
    if (!group) return;
    // The filter is stored on the selected group. Reselecting with force makes the table apply it.
    group->setSearchFilter(text);
    if (reselect) setSelectedGroup(group, true);
}

void SonelloController::clearSearchString(bool reselect) { setSearchString(kelo::String(""), reselect); }

int SonelloController::selectedPrimarySortCriterium() const {
    std::shared_ptr<SonelloGroup> group = selectedGroup();
    // -1 without a selected group. Missing options, or options without a primary criterium, report
    // album order.
    if (!group) return -1;
    // Read under the model lock, which is held whenever the options change below.
    ModelLock lock;
    std::shared_ptr<SortOptions> options = group->sortOptions();
    int32_t primary = iTunesTrackSortCriteriumAlbum;
    if (options) options->primaryCriterium(primary);
    return primary;
}

bool SonelloController::sortingDescending() const {
    std::shared_ptr<SonelloGroup> group = selectedGroup();
    if (!group) return false;
    ModelLock lock;
    std::shared_ptr<SortOptions> options = group->sortOptions();
    return options && options->descending();
}

// Creates and stores default album-order options on first need. Both callers hold the model lock.
std::shared_ptr<SortOptions> SonelloController::_privateSortOptionsOfGroup(const std::shared_ptr<SonelloGroup>& group) {
    std::shared_ptr<SortOptions> options = group->sortOptions();
    if (!options) {
        options = std::make_shared<SortOptions>(iTunesTrackSortCriteriumAlbum);
        group->setSortOptions(options);
    }
    return options;
}

void SonelloController::setPrimarySortCriterium(iTunesTrackSortCriterium criterium) {
    std::shared_ptr<SonelloGroup> group = selectedGroup();
    if (!group) return;
    {
        // Workers rebuild the displayed albums under the model lock, reading
        // these options.
        ModelLock lock;
        std::shared_ptr<SortOptions> options = _privateSortOptionsOfGroup(group);
        int32_t previous = 0;
        const bool hadPrimary = options->primaryCriterium(previous);
        options->setPrimaryCriterium(criterium);
        // A new criterium starts ascending; choosing the same one again keeps the direction.
        // Example: album descending, then artist, gives artist ascending.
        if (!hadPrimary || previous != criterium) options->setDescending(false);
        group->sortOptionsWereChanged();
    }
    // Reloaded only after the lock is released.
    _tracksTableController->reloadItems(false, false);
}

void SonelloController::toggleSortDirection() {
    std::shared_ptr<SonelloGroup> group = selectedGroup();
    if (!group) return;
    {
        ModelLock lock;
        std::shared_ptr<SortOptions> options = _privateSortOptionsOfGroup(group);
        options->setDescending(!options->descending());
        group->sortOptionsWereChanged();
    }
    _tracksTableController->reloadItems(false, false);
}

void SonelloController::setPrimarySortCriteriumOrToggleDirectionIfEqual(iTunesTrackSortCriterium criterium) {
    // A click on the current criterium flips the direction; a click on any other criterium
    // switches to it.
    if (selectedPrimarySortCriterium() == criterium)
        toggleSortDirection();
    else
        setPrimarySortCriterium(criterium);
}

void SonelloController::setDontShowQuickStartGuideAgain() {
    if (!_model || !_model->preferences()) return;
    _model->preferences()->setDontShowQuickStartGuide(true);
    _model->preferences()->save();
}

// -- user interaction and autoscroll

void SonelloController::userInteractionOnTables() {
    // Each interaction restarts the pause, and the old timer is invalidated so that only the
    // latest one fires. Autoscroll stays off while a timer is pending.
    if (_userInteractionTimer) _userInteractionTimer->invalidate();
    _userInteractionTimer = ScheduledTimer::createScheduledTimer(
        makeDelegate<&SonelloController::_privateUserInteractionTimerFired>(), nullptr, userInteractionSeconds, false);
}

// Clearing the member when the timer fires turns autoscroll on again.
void SonelloController::_privateUserInteractionTimerFired(std::shared_ptr<void>) { _userInteractionTimer.reset(); }

// Off during an interaction pause and in manual groups. Otherwise only album order ascending
// allows it, and missing options count as that. With no group selected it is allowed.
bool SonelloController::autoscrollAllowed() {
    if (_userInteractionTimer) return false;
    std::shared_ptr<SonelloGroup> group = selectedGroup();
    if (!group) return true;
    if (group->options()->operationMode() == SonelloOptions::OperationModeManual) return false;
    ModelLock lock;
    std::shared_ptr<SortOptions> options = group->sortOptions();
    if (!options) return true;
    int32_t primary = iTunesTrackSortCriteriumAlbum;
    options->primaryCriterium(primary);
    return primary == iTunesTrackSortCriteriumAlbum && !options->descending();
}

// Forgets the pause, target group and target row, so the next autoscroll may go to any group (the
// current index becomes -1).
void SonelloController::resetAutoscroll() {
    if (_userInteractionTimer) _userInteractionTimer->invalidate();
    _userInteractionTimer.reset();
    _autoscrollGroup.reset();
    _autoscrollItem.reset();
}

void SonelloController::autoscrollToAlbum(std::shared_ptr<SonelloAlbum> album) {
    if (!album || !autoscrollAllowed()) return;
    // The album's group is held weakly; a group already gone ends the autoscroll.
    std::shared_ptr<SonelloGroup> group = album->group().lock();
    if (!group) return;
    _privateAutoscrollToItem(group, SonelloListItem::itemForAlbum(album));
}

void SonelloController::autoscrollToTrack(std::shared_ptr<iTunesTrack> track) {
    if (!track || !autoscrollAllowed() || !_model || !_model->groups()) return;
    std::shared_ptr<SonelloGroup> group = _model->groups()->findGroupForTrack(track->persistentID());
    if (!group) return;
    _privateAutoscrollToItem(group, _privateRowItemForTrack(group, track));
}

std::shared_ptr<SonelloListItem> SonelloController::_privateRowItemForTrack(const std::shared_ptr<SonelloGroup>& group,
                                                                           const std::shared_ptr<iTunesTrack>& track) {
    std::shared_ptr<SonelloAlbum> album = group->albumForTrack(track->persistentID());
    // An album of one track is shown as an album row, so its row item is the album's item.
    if (album && album->trackCount() == 1) return SonelloListItem::itemForAlbum(album);
    return SonelloListItem::itemForTrack(track);
}

void SonelloController::_privateAutoscrollToItem(const std::shared_ptr<SonelloGroup>& group,
                                                 const std::shared_ptr<SonelloListItem>& item) {
    if (!group || !_model || !_model->groups()) return;
    const auto& groups = _model->groups();
    // -1 when there is no target yet, which lets any group found in the model qualify.
    const int64_t currentIndex = _autoscrollGroup ? groups->indexOfGroupWithUUID(_autoscrollGroup->uuid()) : -1;
    const int64_t newIndex = groups->indexOfGroupWithUUID(group->uuid());
    // Only forward: to a later group, or to a lower row of the same group.
    if (newIndex >= 0 && newIndex >= currentIndex) {
        setSelectedGroup(group, false);
        if (group != _autoscrollGroup) {
            _autoscrollGroup = group;
            _autoscrollItem.reset();
        }
    }
    // An earlier group ends here, because it never became the target.
    if (group != _autoscrollGroup) return;
    const int currentRow = _tracksTableController->rowForItem(_autoscrollItem);
    const int newRow = _tracksTableController->rowForItem(item);
    // Only rows below the current target move it, so the scrolling never jumps back up.
    if (newRow <= currentRow) return;
    _autoscrollItem = item;
    // One timer at a time: targets that arrive during the delay only replace _autoscrollItem, and
    // the timer scrolls to the last of them.
    if (!_autoscrollTimer)
        _autoscrollTimer = ScheduledTimer::createScheduledTimer(
            makeDelegate<&SonelloController::_privateAutoscrollTimerFired>(), nullptr, autoscrollDelaySeconds, false);
}

void SonelloController::_privateAutoscrollTimerFired(std::shared_ptr<void>) {
    _autoscrollTimer.reset();
    // Checked again when the timer fires, since the user may have interacted during the delay.
    if (_autoscrollItem && autoscrollAllowed()) tracksTable_scrollToVisible(_autoscrollItem);
}

// -- reports of the running jobs

void SonelloController::trackChanged(std::shared_ptr<iTunesTrack> track) {
    if (!track || !_model || !_model->groups()) return;
    std::shared_ptr<SonelloGroup> group = _model->groups()->findGroupForTrack(track->persistentID());
    // Only rows of the selected group are redrawn; other groups are not on screen.
    if (!group || group != selectedGroup()) return;
    _tracksTableController->reloadItem(_privateRowItemForTrack(group, track));
}

void SonelloController::albumChanged(std::shared_ptr<SonelloAlbum> album) {
    if (!album) return;
    std::shared_ptr<SonelloGroup> group = album->group().lock();
    if (!group || group != selectedGroup()) return;
    // A row that was never shown has no item and nothing to redraw.
    if (album->listItem()) _tracksTableController->reloadItem(album->listItem());
}

void SonelloController::setProcessingSpeed(double speedFactor) {
    // Ignored before init made the speedometer controller.
    if (_tachoController) _tachoController->setSpeed(speedFactor);
}

// -- processing commands

namespace {

bool isAutomaticGroup(const std::shared_ptr<SonelloGroup>& group) {
    // A null group counts as not automatic.
    return group && group->options()->operationMode() == SonelloOptions::OperationModeAutomatic;
}

}  // namespace

void SonelloController::_privateTrackNeedsUpdate(const std::shared_ptr<iTunesTrack>& track) {
    // The model hands the track on to the status updater once one listens.
    if (_model) _model->trackNeedsUpdate(track);
}

// -- the status updater

std::shared_ptr<SonelloStatusUpdaterJobManager> SonelloController::statusUpdater() {
    // Made on first need and started. The model's hook is installed at that moment, because it
    // needs the updater.
    if (!_statusUpdater) {
        _statusUpdater =
            SonelloStatusUpdaterJobManager::createStarted(std::static_pointer_cast<SonelloController>(shared_from_this()));
        _privateInstallTrackNeedsUpdateHook();
    }
    return _statusUpdater;
}

void SonelloController::stopStatusUpdater() {
    if (!_statusUpdater) return;
    // The member and the model's hook are cleared before the cancel. Callbacks already posted then
    // find no updater and do nothing.
    std::shared_ptr<SonelloStatusUpdaterJobManager> updater = std::move(_statusUpdater);
    _statusUpdater.reset();
    if (_model) _model->setTrackNeedsUpdateHook(nullptr);
    updater->cancel();
}

std::function<bool()> SonelloController::beginTermination() {
    // Returns a test that becomes true once the updater object is destroyed, which is when its
    // last shared owner lets go.
    std::weak_ptr<SonelloStatusUpdaterJobManager> updater = _statusUpdater;
    stopStatusUpdater();
    return [updater] { return updater.expired(); };
}

bool SonelloController::saveModelNow() {
    // Nothing to save counts as saved. Otherwise it synchronizes and reports whether a save is
    // still pending.
    if (!_model || !_model->isCurrentModel()) return true;
    _model->synchronizeLibraryToDisk();
    return !_model->hasPendingSave();
}

void SonelloController::startPreventSleep() {
    // Without the platform's service this stays a no-op, silently.
    if (!_sleepPreventer) _sleepPreventer = SleepPreventer::create();
    if (_sleepPreventer) _sleepPreventer->startPreventSleep();
}

void SonelloController::stopPreventSleep() {
    if (_sleepPreventer) _sleepPreventer->stopPreventSleep();
}

void SonelloController::_privateInstallTrackNeedsUpdateHook() {
    // Needs both the model and the updater. A weak self keeps the model's hook from keeping the
    // controller alive.
    if (!_model || !_statusUpdater) return;
    std::weak_ptr<SonelloController> weakSelf = std::static_pointer_cast<SonelloController>(shared_from_this());
    // The model asks under its lock, possibly on a worker: only note the
    // track for the main thread, which owns the updater's set of read tracks.
    _model->setTrackNeedsUpdateHook([weakSelf](const std::shared_ptr<iTunesTrack>& track) {
        // Once the controller is gone, the track is dropped.
        if (auto self = weakSelf.lock())
            self->callOnMainThread<&SonelloController::_privateTrackNeedsUpdateMainThreadCallback>(track, false);
    });
}

void SonelloController::_privateTrackNeedsUpdateMainThreadCallback(std::shared_ptr<void> track) {
    // A track posted before stopStatusUpdater finds no updater and is dropped.
    if (_statusUpdater && track) _statusUpdater->trackNeedsUpdate(std::static_pointer_cast<iTunesTrack>(track));
}

// Waiting can apply only while processing or a manual adjustment runs and no comment removal does.
// Only then are the manager's rule and the autoscroll state consulted.
bool SonelloController::_privateStatusChecksMustWait() {
    const bool processing = _albumProcessor || _manualAdjustment;
    const bool removal = _removeComments != nullptr;
    // Asked only when it matters: adapters may ask the window.
    if (!processing || removal) return false;
    return SonelloStatusUpdaterJobManager::checksWaitForProcessing(processing, removal, autoscrollAllowed());
}

void SonelloController::updateTrackIfNeeded(std::shared_ptr<iTunesTrack> track) {
    const bool mustWait = _privateStatusChecksMustWait();
    std::shared_ptr<SonelloAlbum> album;
    std::shared_ptr<SonelloGroup> group = selectedGroup();
    // The album is looked up only when the check need not wait and a group is selected; otherwise
    // a null album is passed.
    if (!mustWait && track && group) {
        album = group->albumForTrack(track->persistentID());
    }
    statusUpdater()->updateTrackObservingPause(mustWait, std::move(album), std::move(track));
}

void SonelloController::updateTracksOfAlbumIfNeeded(std::shared_ptr<SonelloAlbum> album) {
    statusUpdater()->updateTracksOfAlbumObservingPause(_privateStatusChecksMustWait(), std::move(album));
}

std::shared_ptr<SonelloAutomaticAdjustmentJobManager> SonelloController::_privateMakeAlbumProcessor(SelectionMode mode) {
    auto manager = std::make_shared<SonelloAutomaticAdjustmentJobManager>(
        std::static_pointer_cast<SonelloController>(shared_from_this()), mode);
    // Each manager gets the analyze job and the adjustment job as its two kinds of work.
    manager->setJobFactories(
        [](const std::shared_ptr<SonelloAutomaticAdjustmentJobManager>& m, const std::shared_ptr<SonelloGroup>& g,
           const std::shared_ptr<SonelloAlbum>& a,
           const std::shared_ptr<iTunesTrack>& t) -> std::shared_ptr<Job> {
            return std::make_shared<SonelloAnalyzeJob>(m, g, a, t);
        },
        &SonelloAdjustmentJob::create);
    return manager;
}

// Order: close the preferences, stop a previous run, start sleep prevention, collect the
// selection, make the processor, add the jobs. With no jobs it stops and alerts; otherwise it
// records the run, shows the first group and starts.
bool SonelloController::startAlbumProcessor(SelectionMode mode, bool dryRun) {
    if (!_model || !_model->groups()) return false;
    preferences_close();
    stopAlbumProcessor();
    const auto& preferences = _model->preferences();
    if (preferences->preventSleep()) startPreventSleep();

    SonelloAutomaticAdjustmentJobManager::Selection selection;
    if (mode == SonelloAutomaticAdjustmentJobManager::SelectionModeiTunesSelection)
        iTunesTrack::getSelectedTracksIniTunes(selection.playerSelection, _model->library());
    _albumProcessor = _privateMakeAlbumProcessor(mode);
    _albumProcessor->setDryRun(dryRun);
    // A local owner that stays valid after stopAlbumProcessor clears the member.
    std::shared_ptr<SonelloAutomaticAdjustmentJobManager> processor = _albumProcessor;

    selection.selectedGroup = selectedGroup();
    // The selection mode expands the selected rows only when a group is selected.
    if (mode == SonelloAutomaticAdjustmentJobManager::SelectionModeSelection && selection.selectedGroup) {
        // The rows' albums are processed whole: the table shows that by
        // selecting every album and track the run covers.
        SonelloTracksTableController::Items albumItems, trackItems;
        selection.selectedAlbums =
            _tracksTableController->collectAlbumItems(_tracksTableController->selectedItems(), &albumItems, nullptr);
        _tracksTableController->collectTrackItems(albumItems, &trackItems, nullptr);
        SonelloTracksTableController::Items joined = albumItems;
        joined.insert(joined.end(), trackItems.begin(), trackItems.end());
        _tracksTableController->setSelectedItems(joined, true);
    }

    // Returns the first group that received jobs, or null.
    std::shared_ptr<SonelloGroup> firstGroup = processor->addJobsForSelection(
        _model->groups(), selection, [this](const std::shared_ptr<iTunesTrack>& t) { _privateTrackNeedsUpdate(t); });

    if (processor->numberOfWaitingJobs() == 0) {
        // Undoes the sleep prevention and the run state that were begun above, before the alert.
        stopAlbumProcessor();
        const auto alert = SonelloAutomaticAdjustmentJobManager::emptyAlert(mode, selection);
        displayAlert(kelo::String::localized(alert.title), kelo::String::localized(alert.message),
                     kelo::String::localized("ProcessorEmpty_OK"), false);
        return false;
    }

    // A dry run's changes are not a record of what was done.
    if (_keepsRunSummaries && !dryRun)
        _privateBeginRunSummary(SonelloRunSummary::Kind::Processing, _privateTracksOfProcessing(selection));
    if (firstGroup) {
        // The work follows the album order, so that is what the table shows.
        clearSearchString(false);
        // Dropping the sort options returns the group to the default album order, which
        // autoscrollAllowed accepts.
        firstGroup->setSortOptions(nullptr);
        setSelectedGroup(firstGroup, true);
    }
    _privateStartRun(*processor);
    return true;
}

// What starting the album processor and the comment removal share once their
// jobs are in place.
void SonelloController::_privateStartRun(JobManager& manager) {
    // The autoscroll starts over for the new run. The thread limit is set before the work starts.
    resetAutoscroll();
    _groupOptionsController->updateViews();
    startStopButton_animate(true);
    _tracksTableController->reloadItems(false, false);
    manager.setThreadCountLimit(_model->preferences()->maxCores());
    manager.startWorking();
    groupButtons_setEnabled(_groupsTableController->canAddGroup(), _groupsTableController->canDeleteGroup());
}

// What stopping either of them shares; the manager is already forgotten.
void SonelloController::_privateEndRun(JobManager& manager) {
    // Cancels first, then saves the library, so the save sees the final state of the cancelled
    // run.
    manager.cancel();
    if (_model) _model->synchronizeLibraryToDisk();
    stopPreventSleep();
    startStopButton_animate(false);
    _groupOptionsController->updateViews();
    groupButtons_setEnabled(_groupsTableController->canAddGroup(), _groupsTableController->canDeleteGroup());
}

void SonelloController::stopAlbumProcessor() {
    // The member is cleared before the run ends, so isBusy and the menu checks already see no
    // processor during the updates.
    if (!_albumProcessor) return;
    std::shared_ptr<SonelloAutomaticAdjustmentJobManager> processor = std::move(_albumProcessor);
    _albumProcessor.reset();
    // Not finished yet: the user stopped it.
    _privateFinishRunSummary(SonelloRunSummary::Kind::Processing, processor->analyzedCount(), true);
    _privateEndRun(*processor);
    _tracksTableController->reloadItems(false, false);
}

void SonelloController::albumProcessorDidFinish(std::shared_ptr<SonelloAutomaticAdjustmentJobManager> manager) {
    // Reports from a processor that was stopped or replaced are ignored. The summary gets the real
    // cancel state before stopAlbumProcessor runs.
    if (!manager || manager != _albumProcessor) return;
    _privateFinishRunSummary(SonelloRunSummary::Kind::Processing, manager->analyzedCount(), manager->wasCancelled());
    if (!manager->wasCancelled()) {
        playFinishedSound();
        sendProcessingTracksFinishedNotification();
    }
    stopAlbumProcessor();
}

bool SonelloController::canStartStopProcessing(SelectionMode mode, bool strict) const {
    if (!_model || !_model->groups()) return false;
    // While processing, only the mode that started it can stop it. The other runs block starting.
    if (_albumProcessor) return _albumProcessor->selectionMode() == mode;
    if (_manualAdjustment || _removeComments || _restoreRun) return false;
    // Non-strict asks only whether a start could happen; strict also checks the selection or group
    // the mode needs.
    if (!strict) return true;
    if (mode == SonelloAutomaticAdjustmentJobManager::SelectionModeSelection)
        return areItemsSelected() && isAutomaticGroup(selectedGroup());
    if (mode == SonelloAutomaticAdjustmentJobManager::SelectionModeGroup) return isAutomaticGroup(selectedGroup());
    return true;
}

kelo::String SonelloController::startStopProcessingMenuItemTitle() const {
    if (_model && _model->groups() && _albumProcessor) return kelo::String::localized("StopAdjustingMenuTitle");
    return kelo::String::localized("StartAdjustingMenuTitle");
}

bool SonelloController::startManualAdjustment(std::shared_ptr<SonelloAlbum> album, std::shared_ptr<iTunesTrack> track,
                                              double decibels, bool isFinal) {
    // A final adjustment in progress cannot be replaced. Previews replace one another.
    if (_manualAdjustment && _manualAdjustment->isFinal()) return false;
    // Not while a restore writes the files.
    if (_restoreRun) return false;
    // The previous preview is stopped before the model checks.
    stopManualAdjustment();
    if (!_model || !_model->groups()) return false;
    auto manager = std::make_shared<SonelloManualAdjustmentJobManager>(
        std::static_pointer_cast<SonelloController>(shared_from_this()), album, isFinal);
    // Set before addJobs, so that stopManualAdjustment can clear it when no jobs were added.
    _manualAdjustment = manager;
    const int jobs = manager->addJobs(track, decibels,
                                      [this](const std::shared_ptr<iTunesTrack>& t) { _privateTrackNeedsUpdate(t); });
    if (jobs <= 0) {
        stopManualAdjustment();
        return false;
    }
    // Previews are not kept: the final value is what was done.
    if (_keepsRunSummaries && isFinal && !_runSummary) {
        std::vector<std::shared_ptr<iTunesTrack>> tracks;
        // A given track takes precedence over the album. With neither, the summary covers no
        // tracks.
        if (track)
            tracks.push_back(track);
        else if (album)
            tracks = album->tracks();
        _privateBeginRunSummary(SonelloRunSummary::Kind::ManualAdjustment, std::move(tracks));
    }
    _tracksTableController->reloadItems(false, false);
    manager->setThreadCountLimit(_model->preferences()->maxCores());
    manager->startWorking();
    return true;
}

void SonelloController::stopManualAdjustment() {
    if (!_manualAdjustment) return;
    // Only cancels. Unlike the other runs, this one skips _privateEndRun: no library save, no
    // sleep prevention change and no button update.
    std::shared_ptr<SonelloManualAdjustmentJobManager> manager = std::move(_manualAdjustment);
    _manualAdjustment.reset();
    _privateFinishRunSummary(SonelloRunSummary::Kind::ManualAdjustment, 0, true);
    manager->cancel();
}

void SonelloController::manualAdjustmentDidFinish(std::shared_ptr<SonelloManualAdjustmentJobManager> manager) {
    // Reports from a replaced adjustment are ignored. The summary is finished first with the real
    // cancel state.
    if (!manager || manager != _manualAdjustment) return;
    _privateFinishRunSummary(SonelloRunSummary::Kind::ManualAdjustment, 0, manager->wasCancelled());
    stopManualAdjustment();
}

bool SonelloController::startRemoveComments() {
    if (!_model || !_model->groups()) return false;
    preferences_close();
    stopRemoveComments();
    const auto& preferences = _model->preferences();
    // Sleep prevention starts before any jobs exist; an empty run undoes it through
    // stopRemoveComments.
    if (preferences->preventSleep()) startPreventSleep();

    auto manager = SonelloRemoveCommentsJobManager::create(std::static_pointer_cast<SonelloController>(shared_from_this()));
    _removeComments = manager;

    // An album row stands for its tracks: the table shows what the run
    // covers by selecting them.
    SonelloTracksTableController::Items trackItems;
    std::set<std::shared_ptr<iTunesTrack>> selectedTracks;
    // Album rows expand to their tracks. selectedTracks collects every covered track, and the
    // table then selects exactly those tracks.
    _tracksTableController->collectTrackItems(selectedItemsOfSelectedGroup(), &trackItems, &selectedTracks);
    _tracksTableController->setSelectedItems(trackItems, true);
    const std::vector<std::shared_ptr<SonelloAlbum>> albums =
        _tracksTableController->collectAlbumItems(trackItems, nullptr, nullptr);
    const std::vector<std::shared_ptr<iTunesTrack>> tracks(selectedTracks.begin(), selectedTracks.end());
    for (const auto& album : albums)
        manager->addJobsForAlbum(album, tracks,
                                 [this](const std::shared_ptr<iTunesTrack>& t) { _privateTrackNeedsUpdate(t); });

    if (manager->numberOfWaitingJobs() == 0) {
        stopRemoveComments();
        return false;
    }
    if (_keepsRunSummaries) {
        // The covered tracks in album order, limited to the selected ones.
        std::vector<std::shared_ptr<iTunesTrack>> covered;
        for (const auto& album : albums)
            for (const auto& t : album->tracks())
                if (selectedTracks.count(t)) covered.push_back(t);
        _privateBeginRunSummary(SonelloRunSummary::Kind::CommentRemoval, std::move(covered));
    }
    _privateStartRun(*manager);
    return true;
}

void SonelloController::stopRemoveComments() {
    // Same pattern as the album processor: the member is cleared, then the shared end of run
    // follows.
    if (!_removeComments) return;
    std::shared_ptr<SonelloRemoveCommentsJobManager> manager = std::move(_removeComments);
    _removeComments.reset();
    _privateFinishRunSummary(SonelloRunSummary::Kind::CommentRemoval, 0, true);
    _privateEndRun(*manager);
}

void SonelloController::removeCommentsDidFinish(std::shared_ptr<SonelloRemoveCommentsJobManager> manager) {
    // Ignores reports from a replaced manager. The sound and notification come only for a run that
    // was not cancelled.
    if (!manager || manager != _removeComments) return;
    _privateFinishRunSummary(SonelloRunSummary::Kind::CommentRemoval, 0, manager->wasCancelled());
    if (!manager->wasCancelled()) {
        playFinishedSound();
        sendRemoveCommentsFinishedNotification();
    }
    stopRemoveComments();
}

bool SonelloController::canStartStopRemoveComments() const {
    // A running removal can always be stopped. Any other run blocks a start, and a start needs a
    // selection.
    if (_removeComments) return true;
    if (_albumProcessor || _manualAdjustment || _restoreRun) return false;
    return areItemsSelected();
}

kelo::String SonelloController::startStopRemoveCommentsMenuItemTitle() const {
    if (_model && _model->groups() && _removeComments) return kelo::String::localized("StopRemoveCommentsMenuTitle");
    return kelo::String::localized("StartRemoveCommentsMenuTitle");
}

void SonelloController::clearAnalyzingResults(bool selectionOnly) {
    if (!_model || !_model->statusLibrary()) return;
    const auto& records = _model->statusLibrary();
    // Clears only results that already exist for the track.
    auto clearTrack = [&records](const std::shared_ptr<iTunesTrack>& track) {
        if (!track) return;
        if (auto status = records->statusForTrack(track, false)) status->clearAnalyzingResult();
    };
    if (selectionOnly) {
        // An album row of several tracks clears all of its tracks; other rows clear their own
        // track.
        for (const auto& item : selectedItemsOfSelectedGroup()) {
            std::shared_ptr<SonelloAlbum> album = item->isAlbumItem() ? item->album() : nullptr;
            if (album && !item->isSingleTrackAlbum()) {
                for (const auto& track : album->tracks()) clearTrack(track);
            } else {
                clearTrack(item->track());
            }
        }
    } else {
        kelo::Array keys;
        {
            ModelLock lock;
            // The keys are copied under the lock. The results are cleared after the lock is
            // released.
            keys = records->libraryDictionary().allKeys();
        }
        for (kelo::CFIndex i = 0; i < keys.count(); ++i)
            if (auto status = records->statusForKey(keys.at<kelo::String>(i), false)) status->clearAnalyzingResult();
    }
    _model->setLibraryDirty(false);
    // Rows are reloaded so the cleared results disappear from the table.
    _tracksTableController->reloadItems(false, false);
}

bool SonelloController::debugCSVExport(const std::filesystem::path& path) {
    if (!_model || !_model->groups()) return false;
    // In "we", 'e' is the glibc extension for close-on-exec.
    FILE* file = std::fopen(path.c_str(), "we");
    if (!file) return false;
    bool ok = true;
    // Every line goes out the moment it is made.
    auto write = [&](const kelo::String& line) {
        const std::string text = line.isNull() ? std::string() : line.stdString();
        // The write comes first in the expression, so every line is still written after a failure,
        // and ok stays false once any write or flush fails.
        ok = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0 && ok;
    };
    // The header line comes first. Then every group is exported when nothing is selected, or only
    // the selected rows otherwise.
    write(_model->debugCSVExportHeaderLine());
    const std::vector<std::shared_ptr<SonelloListItem>> selection = selectedItemsOfSelectedGroup();
    if (selection.empty()) {
        const std::shared_ptr<SonelloGroups>& groups = _model->groups();
        for (int64_t i = 0; i < groups->groupCount(); ++i) {
            std::shared_ptr<SonelloGroup> group = groups->groupAtIndex(i);
            if (!group) continue;
            // The albums are rebuilt before reading, so that they match the current tracks.
            group->_privateUpdateAlbums();
            for (const std::shared_ptr<SonelloAlbum>& album : group->albums()) {
                const auto tracks = album->tracks();
                // An album line appears only for albums of several tracks, followed by its track
                // lines.
                if (tracks.size() > 1) write(_model->debugCSVExportLineForAlbum(album));
                for (const auto& track : tracks) write(_model->debugCSVExportLineForTrack(track));
            }
        }
    } else {
        for (const auto& item : selection) {
            if (!item) continue;
            // A row with a track exports the track; otherwise the row's album is exported.
            if (std::shared_ptr<iTunesTrack> track = item->track())
                write(_model->debugCSVExportLineForTrack(track));
            else if (std::shared_ptr<SonelloAlbum> album = item->album())
                write(_model->debugCSVExportLineForAlbum(album));
        }
    }
    // Succeeds only when every write and flush succeeded and the file closed.
    return std::fclose(file) == 0 && ok;
}

// -- the record of the last run

void SonelloController::_privateBeginRunSummary(SonelloRunSummary::Kind kind,
                                                std::vector<std::shared_ptr<iTunesTrack>> tracks) {
    // Beginning a run forgets the previous finished summary.
    _lastRunSummary.reset();
    _runSummary = SonelloRunSummary::begin(kind, _model, std::move(tracks));
}

void SonelloController::_privateFinishRunSummary(SonelloRunSummary::Kind kind, int analyzedCount, bool stopped) {
    // A summary of another kind, or none, is left alone. This makes a repeated finish do nothing.
    if (!_runSummary || _runSummary->kind() != kind) return;
    std::shared_ptr<SonelloRunSummary> summary = std::move(_runSummary);
    _runSummary.reset();
    summary->finish(analyzedCount, stopped);
    _lastRunSummary = std::move(summary);
}

std::vector<std::shared_ptr<iTunesTrack>> SonelloController::_privateTracksOfProcessing(
    const SonelloAutomaticAdjustmentJobManager::Selection& selection) {
    // The albums the album processor chose, as it chose them.
    std::vector<std::shared_ptr<iTunesTrack>> tracks;
    // The mode comes from the current processor, and counts as all groups when there is none.
    const auto mode = _albumProcessor ? _albumProcessor->selectionMode() : SonelloAutomaticAdjustmentJobManager::SelectionModeAll;
    std::vector<std::shared_ptr<SonelloGroup>> visit;
    if (mode == SonelloAutomaticAdjustmentJobManager::SelectionModeGroup ||
        mode == SonelloAutomaticAdjustmentJobManager::SelectionModeSelection) {
        // The group and selection modes visit only the selected group; every other mode visits all
        // groups.
        visit.push_back(selection.selectedGroup);
    } else {
        for (int64_t i = 0, n = _model->groups()->groupCount(); i < n; ++i) visit.push_back(_model->groups()->groupAtIndex(i));
    }
    std::unordered_set<int64_t> playerSelected;
    for (const auto& t : selection.playerSelection)
        if (t) playerSelected.insert(t->persistentID());
    std::set<std::shared_ptr<iTunesTrack>> seen;
    for (const auto& group : visit) {
        // Only automatic groups are processed, so only their tracks are recorded.
        if (!isAutomaticGroup(group)) continue;
        const std::vector<std::shared_ptr<SonelloAlbum>> albums =
            mode == SonelloAutomaticAdjustmentJobManager::SelectionModeSelection ? selection.selectedAlbums : group->albums();
        for (const auto& album : albums) {
            if (!album) continue;
            const auto albumTracks = album->tracks();
            // In the player-selection mode, an album counts only if at least one of its tracks is
            // selected in the player.
            if (mode == SonelloAutomaticAdjustmentJobManager::SelectionModeiTunesSelection &&
                std::none_of(albumTracks.begin(), albumTracks.end(),
                             [&](const auto& t) { return playerSelected.count(t->persistentID()) > 0; }))
                continue;
            // The set keeps each track once, even across groups.
            for (const auto& t : albumTracks)
                if (seen.insert(t).second) tracks.push_back(t);
        }
    }
    return tracks;
}

std::shared_ptr<SonelloRunSummary> SonelloController::lastRunSummary() const { return _lastRunSummary; }

bool SonelloController::saveRunReport(const std::filesystem::path& file, std::string& error) const {
    // Without a finished run, or without a model, it fails with a short message.
    if (!_lastRunSummary || !_model) {
        error = "no run has ended yet";
        return false;
    }
    return SonelloRunReport::write(file, SonelloRunReport::rowsFor(*_lastRunSummary, _model), error);
}

// -- restoring the first-seen values

struct SonelloController::RestoreRun {
    // Tracks of the run, without duplicates, in order. Entries are appended one per handled track,
    // so their count is the index of the next track.
    std::vector<std::shared_ptr<iTunesTrack>> tracks;
    std::vector<SonelloRunSummary::Entry> entries;
    std::shared_ptr<SonelloRunSummary> summary;
    bool force = false;
    bool stopped = false;
};

// Restoring needs an idle controller and a selection.
bool SonelloController::canRestore() const { return !isBusy() && areItemsSelected(); }

bool SonelloController::startRestore(bool force) {
    if (!canRestore() || !_tracksTableController) return false;
    // An album row stands for its tracks: the table shows what the run covers.
    SonelloTracksTableController::Items trackItems;
    // Album rows expand to their tracks, and the table selects exactly the tracks being restored.
    const std::vector<std::shared_ptr<iTunesTrack>> tracks =
        _tracksTableController->collectTrackItems(selectedItemsOfSelectedGroup(), &trackItems, nullptr);
    _tracksTableController->setSelectedItems(trackItems, true);
    return startRestoreOfTracks(tracks, force);
}

bool SonelloController::startRestoreOfTracks(std::vector<std::shared_ptr<iTunesTrack>> tracks, bool force) {
    // Refused while busy, before the model has groups, or for no tracks.
    if (isBusy() || !_model || !_model->groups() || tracks.empty()) return false;
    preferences_close();
    auto run = std::make_shared<RestoreRun>();
    run->force = force;
    std::unordered_set<int64_t> seen;
    // Nulls are dropped and duplicates are removed by persistent ID, keeping the first. Example:
    // [A, B, A, null] gives [A, B].
    for (auto& track : tracks)
        if (track && seen.insert(track->persistentID()).second) run->tracks.push_back(std::move(track));
    run->summary = SonelloRunSummary::begin(SonelloRunSummary::Kind::Restore, _model, run->tracks);
    _lastRunSummary.reset();
    // The member is set before the first step is scheduled, and the step checks against it.
    _restoreRun = run;
    logger()("Restoring the original values of %d tracks%s", static_cast<int>(run->tracks.size()),
             force ? " (also files changed by another program)" : "");
    resetAutoscroll();
    _groupOptionsController->updateViews();
    startStopButton_animate(true);
    groupButtons_setEnabled(_groupsTableController->canAddGroup(), _groupsTableController->canDeleteGroup());
    _privateScheduleRestoreStep();
    return true;
}

void SonelloController::_privateScheduleRestoreStep() {
    // The step belongs to this run: a run stopped and started again meanwhile
    // is not stepped twice.
    std::weak_ptr<SonelloController> weak = std::static_pointer_cast<SonelloController>(shared_from_this());
    std::weak_ptr<RestoreRun> weakRun = _restoreRun;
    // A zero delay runs each step on a later turn of the main loop, so the interface keeps
    // responding between files.
    kelo::MainLoop::main().scheduleTimer(0.0, false, [weak, weakRun] {
        auto self = weak.lock();
        auto run = weakRun.lock();
        if (self && run) self->_privateRestoreNext(run);
    });
}

void SonelloController::_privateRestoreNext(const std::shared_ptr<RestoreRun>& run) {
    // A step for a run that is no longer current is ignored.
    if (!run || run != _restoreRun) return;
    if (run->stopped || run->entries.size() == run->tracks.size()) {
        _privateEndRestore(run->stopped);
        return;
    }
    // Example: 3 tracks and 2 entries restore tracks[2]; the next step sees 3 == 3 and ends the
    // run.
    const std::shared_ptr<iTunesTrack>& track = run->tracks[run->entries.size()];
    run->entries.push_back(SonelloRestorer::restoreTrack(_model, track, run->force));
    trackChanged(track);
    _privateScheduleRestoreStep();
}

void SonelloController::stopRestore() {
    if (!_restoreRun || _restoreRun->stopped) return;
    // Between two files: nothing is half-written. The run ends at once.
    _restoreRun->stopped = true;
    // A step already scheduled finds the run gone, because _privateEndRestore releases it.
    _privateEndRestore(true);
}

void SonelloController::_privateEndRestore(bool stopped) {
    // The member is cleared first, so isBusy already reads idle during the updates that follow.
    std::shared_ptr<RestoreRun> run = std::move(_restoreRun);
    _restoreRun.reset();
    if (!run) return;
    // The tracks a stop left out are not done.
    for (size_t i = run->entries.size(); i < run->tracks.size(); ++i)
        run->entries.push_back({run->tracks[i], SonelloRunSummary::Outcome::NotDone, kelo::String(), false, 0, 0});
    // After the padding, the entries line up one to one with the tracks.
    run->summary->finishWith(std::move(run->entries));
    _lastRunSummary = run->summary;
    using Outcome = SonelloRunSummary::Outcome;
    logger()("Restore %s: %d restored, %d already as they were, %d skipped, %d failed, %d not done",
             stopped ? "stopped" : "finished", run->summary->count(Outcome::Restored),
             run->summary->count(Outcome::Unchanged), run->summary->count(Outcome::Skipped),
             run->summary->count(Outcome::Failed), run->summary->count(Outcome::NotDone));
    // Saves the library, as _privateEndRun does for the other runs.
    if (_model) _model->synchronizeLibraryToDisk();
    startStopButton_animate(false);
    _groupOptionsController->updateViews();
    groupButtons_setEnabled(_groupsTableController->canAddGroup(), _groupsTableController->canDeleteGroup());
    _tracksTableController->reloadItems(false, false);
    restoreDidFinish(run->summary);
}

// Does nothing here. It is called last by _privateEndRestore with the finished summary.
void SonelloController::restoreDidFinish(std::shared_ptr<SonelloRunSummary>) {}
