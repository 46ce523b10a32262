/*
 * Plans and runs an automatic processing pass. addJobsForSelection picks the automatic groups and
 * their albums for the selection mode, and _privateAddAlbumJobs turns each album into one analyze
 * job and one adjustment job per track, using factories that can be replaced. While the workers
 * run, a mutex guards the set of status messages, the dry-run changes and the count of analysed
 * tracks. startWorking puts up the main message before the base class starts the workers. Each
 * worker's message joins the set when its thread starts and leaves it when the thread ends.
 * allJobsHaveFinishedMainThreadCallback takes down the main message, notifies the controller and
 * adds the count to the preferences.
 */
#include "portable/processing/SonelloAutomaticAdjustmentJobManager.h"

#include "keloCore/Localization.h"
#include "keloCore/MainLoop.h"
#include "keloCore/String.h"
#include "portable/control/DisplayMessage.h"
#include "portable/control/DisplayProgress.h"
#include "portable/control/SonelloController.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/processing/SonelloAdjustmentJob.h"
#include "portable/processing/SonelloAlbumProgressJob.h"
#include "portable/processing/SonelloAnalyzeJob.h"

#include <stdexcept>
#include <unordered_set>

namespace {

// Returns null when there is no current model; callers then skip their status work.
std::shared_ptr<SonelloPreferences> currentPreferences() {
    auto model = SonelloModel::currentModel();
    return model ? model->preferences() : nullptr;
}

std::shared_ptr<SonelloLibrary> currentStatusLibrary() {
    auto model = SonelloModel::currentModel();
    return model ? model->statusLibrary() : nullptr;
}

// A null group counts as not automatic.
bool isAutomatic(const std::shared_ptr<SonelloGroup>& group) {
    return group && group->options()->operationMode() == SonelloOptions::OperationModeAutomatic;
}

}  // namespace

// The preferences are taken from the current model at construction and used when the run finishes.
SonelloAutomaticAdjustmentJobManager::SonelloAutomaticAdjustmentJobManager(
    std::shared_ptr<SonelloController> controller, SelectionMode mode)
    : SonelloAdjustmentJobManager(std::move(controller)),
      _selectionMode(mode),
      _preferences(currentPreferences()),
      _analyzeJobFactory(defaultAnalyzeJobFactory()),
      _adjustmentJobFactory(defaultAdjustmentJobFactory()) {}

SonelloAutomaticAdjustmentJobManager::JobFactory SonelloAutomaticAdjustmentJobManager::defaultAnalyzeJobFactory() {
    return &SonelloAnalyzeJob::create;
}

SonelloAutomaticAdjustmentJobManager::JobFactory SonelloAutomaticAdjustmentJobManager::defaultAdjustmentJobFactory() {
    return [](const std::shared_ptr<SonelloAutomaticAdjustmentJobManager>& manager,
              const std::shared_ptr<SonelloGroup>& group, const std::shared_ptr<SonelloAlbum>& album,
              const std::shared_ptr<iTunesTrack>& track) -> std::shared_ptr<Job> {
        return std::make_shared<SonelloAdjustmentJob>(manager, group, album, track);
    };
}

SonelloAutomaticAdjustmentJobManager::~SonelloAutomaticAdjustmentJobManager() = default;

std::shared_ptr<SonelloAutomaticAdjustmentJobManager> SonelloAutomaticAdjustmentJobManager::_privateSelf() {
    // shared_from_this needs this manager to be owned by a shared_ptr already; each job holds the
    // returned pointer, which keeps the manager alive while the job exists.
    return std::static_pointer_cast<SonelloAutomaticAdjustmentJobManager>(shared_from_this());
}

void SonelloAutomaticAdjustmentJobManager::setJobFactories(JobFactory analyzeJob, JobFactory adjustmentJob) {
    // An empty factory leaves the current one in place, so either factory can be replaced alone.
    if (analyzeJob)
        _analyzeJobFactory = std::move(analyzeJob);
    if (adjustmentJob)
        _adjustmentJobFactory = std::move(adjustmentJob);
}

std::vector<std::shared_ptr<Job>> SonelloAutomaticAdjustmentJobManager::addJobsForAlbum(const std::shared_ptr<SonelloGroup>& group,
                                                          const std::shared_ptr<SonelloAlbum>& album,
                                                          const TrackCallback& trackNeedsUpdate) {
    // A null album adds nothing and returns an empty list.
    if (!album)
        return {};
    if (auto library = currentStatusLibrary())
        if (auto status = library->statusForAlbum(album, false, false))
            status->resetAll();
    return _privateAddAlbumJobs(group, album, trackNeedsUpdate);
}

std::vector<std::shared_ptr<Job>> SonelloAutomaticAdjustmentJobManager::_privateAddAlbumJobs(const std::shared_ptr<SonelloGroup>& group,
                                                               const std::shared_ptr<SonelloAlbum>& album,
                                                               const TrackCallback& trackNeedsUpdate) {
    // Both factories are needed, since every track gets one job of each kind.
    if (!_analyzeJobFactory || !_adjustmentJobFactory)
        throw std::logic_error("SonelloAutomaticAdjustmentJobManager: no job factories");
    auto self = _privateSelf();
    auto library = currentStatusLibrary();
    auto tracks = album->tracks();
    std::vector<std::shared_ptr<Job>> added;

    // closing may be null; when it exists, every job of the album is made to lead to it, and it is
    // added last, after all of its prerequisites.
    const auto closing = addOpeningAlbumProgressJob(album, added);

    std::vector<std::shared_ptr<Job>> analyzeJobs;
    analyzeJobs.reserve(tracks.size());
    for (const auto& track : tracks) {
        // Only tracks that already have a status record are reset and reported through
        // trackNeedsUpdate.
        if (library)
            if (auto status = library->statusForTrack(track, false)) {
                status->resetAll();
                if (trackNeedsUpdate)
                    trackNeedsUpdate(track);
            }
        auto job = _analyzeJobFactory(self, group, album, track);
        if (closing)
            job->addDependentJob(closing);
        addJob(job);
        added.push_back(job);
        analyzeJobs.push_back(job);
    }
    // Adjustment jobs are made only after all analyze jobs exist, so each can depend on all of
    // them: 3 tracks give 3 analyze jobs, 3 adjustment jobs and 9 links.
    for (const auto& track : tracks) {
        auto job = _adjustmentJobFactory(self, group, album, track);
        if (closing)
            job->addDependentJob(closing);
        addJob(job);
        added.push_back(job);
        // The album's gain needs every track of the album.
        for (const auto& analyzeJob : analyzeJobs)
            analyzeJob->addDependentJob(job);
    }
    if (closing) {
        addJob(closing);
        added.push_back(closing);
    }
    return added;
}

std::shared_ptr<SonelloGroup> SonelloAutomaticAdjustmentJobManager::addJobsForSelection(
    const std::shared_ptr<SonelloGroups>& groups, const Selection& selection, const TrackCallback& trackNeedsUpdate) {
    std::vector<std::shared_ptr<SonelloGroup>> visit;
    // The group and selection modes visit only the selected group, which may be null and is then
    // skipped by isAutomatic; the other modes visit every group.
    if (_selectionMode == SelectionModeGroup || _selectionMode == SelectionModeSelection) {
        visit.push_back(selection.selectedGroup);
    } else if (groups) {
        for (int64_t i = 0, n = groups->groupCount(); i < n; ++i)
            visit.push_back(groups->groupAtIndex(i));
    }

    // Persistent IDs of the player's selection, held in a set for quick lookup per track; null
    // tracks are dropped.
    std::unordered_set<int64_t> playerSelected;
    for (const auto& track : selection.playerSelection)
        if (track)
            playerSelected.insert(track->persistentID());

    auto library = currentStatusLibrary();
    std::shared_ptr<SonelloGroup> firstGroup;
    for (const auto& group : visit) {
        if (!isAutomatic(group))
            continue;
        // The first automatic group visited is returned, or null if no group qualified.
        if (!firstGroup)
            firstGroup = group;

        std::vector<std::shared_ptr<SonelloAlbum>> albums;
        // In selection mode, the selected albums are taken as they are for the selected group.
        if (_selectionMode == SelectionModeSelection) {
            albums = selection.selectedAlbums;
        } else {
            albums = group->albums();
        }

        for (const auto& album : albums) {
            if (!album)
                continue;
            if (library)
                if (auto status = library->statusForAlbum(album, false, false))
                    status->resetAll();
            // For example, with tracks A, B and C where only B is selected, A is reset here, and B
            // and C are reset when the album's jobs are made; an album with no selected track gets
            // no jobs.
            if (_selectionMode == SelectionModeiTunesSelection) {
                // Tracks passed over on the way to the first selected one
                // are checked again; the rest are reset with the album's jobs.
                bool selected = false;
                for (const auto& track : album->tracks()) {
                    if (playerSelected.count(track->persistentID())) {
                        selected = true;
                        break;
                    }
                    if (library)
                        if (auto status = library->statusForTrack(track, false)) {
                            status->resetAll();
                            if (trackNeedsUpdate)
                                trackNeedsUpdate(track);
                        }
                }
                if (!selected)
                    continue;
            }
            // The returned list is not needed here, because addJob has already registered the
            // jobs.
            _privateAddAlbumJobs(group, album, trackNeedsUpdate);
        }
    }
    return firstGroup;
}

SonelloAutomaticAdjustmentJobManager::EmptyAlert SonelloAutomaticAdjustmentJobManager::emptyAlert(
    SelectionMode mode, const Selection& selection) {
    // Picks the title and message for a run that produced no jobs, based on what the mode had to
    // work with.
    switch (mode) {
    case SelectionModeGroup:
        if (!selection.selectedGroup)
            return {KELO_LOCALIZABLE("ProcessorEmpty_NoGroup_Title"), KELO_LOCALIZABLE("ProcessorEmpty_NoGroup_Message")};
        if (!isAutomatic(selection.selectedGroup))
            return {KELO_LOCALIZABLE("ProcessorEmpty_GroupNotAutomatic_Title"),
                    KELO_LOCALIZABLE("ProcessorEmpty_GroupNotAutomatic_Message")};
        return {KELO_LOCALIZABLE("ProcessorEmpty_GroupEmpty_Title"),
                KELO_LOCALIZABLE("ProcessorEmpty_GroupEmpty_Message")};
    case SelectionModeSelection:
        if (selection.selectedGroup && !isAutomatic(selection.selectedGroup))
            return {KELO_LOCALIZABLE("ProcessorEmpty_GroupNotAutomatic_Title"),
                    KELO_LOCALIZABLE("ProcessorEmpty_GroupNotAutomatic_Message")};
        return {KELO_LOCALIZABLE("ProcessorEmpty_SelectionEmpty_Title"),
                KELO_LOCALIZABLE("ProcessorEmpty_SelectionEmpty_Message")};
    case SelectionModeiTunesSelection:
        if (!selection.playerSelection.empty())
            return {KELO_LOCALIZABLE("ProcessorEmpty_iTunesSelectionNotAutomatic_Title"),
                    KELO_LOCALIZABLE("ProcessorEmpty_iTunesSelectionNotAutomatic_Message")};
        return {KELO_LOCALIZABLE("ProcessorEmpty_iTunesSelectionEmpty_Title"),
                KELO_LOCALIZABLE("ProcessorEmpty_iTunesSelectionEmpty_Message")};
    // SelectionModeAll and any unknown mode share the all-groups text.
    case SelectionModeAll:
    default:
        return {KELO_LOCALIZABLE("ProcessorEmpty_All_Title"), KELO_LOCALIZABLE("ProcessorEmpty_All_Message")};
    }
}

void SonelloAutomaticAdjustmentJobManager::startWorking() {
    // The main message enters the set before the base class starts the workers, so it is in place
    // before any job reports.
    progress()->setIsForegroundProcess(true);
    _mainMessage = std::make_shared<DisplayMessage>(kelo::String::localized("Processing Tracks"), kelo::String(""),
                                                    progress(), 2);
    _mainMessage->addToScheduler();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _messages.insert(_mainMessage);
    }
    SonelloAdjustmentJobManager::startWorking();
}

// Each worker gets its own message, separate from the main one; SonelloAnalyzeJob::work shows it
// only while a track is decoded.
std::shared_ptr<void> SonelloAutomaticAdjustmentJobManager::createPerThreadObject() {
    return std::make_shared<DisplayMessage>(kelo::String::localized("Processing Tracks"), kelo::String(""), progress(),
                                            3);
}

void SonelloAutomaticAdjustmentJobManager::threadHasStarted(std::shared_ptr<void> perThreadObject) {
    // An empty per-thread object is ignored, both here and when the thread ends.
    auto message = std::static_pointer_cast<DisplayMessage>(perThreadObject);
    if (!message)
        return;
    std::lock_guard<std::mutex> lock(_mutex);
    _messages.insert(message);
}

void SonelloAutomaticAdjustmentJobManager::threadWillEnd(std::shared_ptr<void> perThreadObject) {
    auto message = std::static_pointer_cast<DisplayMessage>(perThreadObject);
    if (!message)
        return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _messages.erase(message);
    }
    // A job stopped half-way may have left its line up; a worker that ends
    // shows nothing any more.
    message->removeFromScheduler();
}

void SonelloAutomaticAdjustmentJobManager::trackChanged(std::shared_ptr<iTunesTrack> track, bool scroll) {
    // The speed is read on the calling thread and copied into the posted closure, which also holds
    // the controller until the main loop runs it.
    double speed = progress()->songProcessingSpeedFactor();
    if (auto controller = this->controller())
        kelo::MainLoop::main().post([controller, speed] { controller->setProcessingSpeed(speed); });
    SonelloAdjustmentJobManager::trackChanged(std::move(track), scroll);
}

void SonelloAutomaticAdjustmentJobManager::noteDryRunChange(int64_t persistentID, const DryRunChange& change) {
    std::lock_guard<std::mutex> lock(_mutex);
    // A later change for the same persistent ID replaces the earlier one.
    _dryRunChanges[persistentID] = change;
}

std::map<int64_t, SonelloAutomaticAdjustmentJobManager::DryRunChange> SonelloAutomaticAdjustmentJobManager::dryRunChanges() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Returns a copy taken under the lock, so the caller can iterate over it while workers keep
    // writing; messages() works the same way.
    return _dryRunChanges;
}

void SonelloAutomaticAdjustmentJobManager::incrementAnalyzedCounter() {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_analyzedCount;
}

int32_t SonelloAutomaticAdjustmentJobManager::analyzedCount() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _analyzedCount;
}

std::set<std::shared_ptr<DisplayMessage>> SonelloAutomaticAdjustmentJobManager::messages() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _messages;
}

void SonelloAutomaticAdjustmentJobManager::allJobsHaveFinishedMainThreadCallback() {
    // The main message is removed from the set and the scheduler and then reset, so a second call
    // skips this block.
    if (_mainMessage) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _messages.erase(_mainMessage);
        }
        _mainMessage->removeFromScheduler();
        _mainMessage.reset();
    }
    if (auto controller = this->controller())
        controller->albumProcessorDidFinish(_privateSelf());

    int32_t analyzed = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        analyzed = _analyzedCount;
        _analyzedCount = 0;
    }
    if (_preferences) {
        _preferences->setAnalyzedCount(_preferences->analyzedCount() + analyzed);
        _preferences->setSessionAnalyzedCount(_preferences->sessionAnalyzedCount() + analyzed);
        _preferences->save();
    }
}
