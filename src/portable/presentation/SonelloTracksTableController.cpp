/*
 * Serves the tracks table for the application controller. It reaches that controller through a
 * weak reference, so operations that need it do nothing, or return false, empty or -1, once it is
 * gone. The selection is stored as list items, and collectTrackItems and collectAlbumItems turn
 * such items into distinct tracks or albums. A reload can first rebuild the selected group's
 * albums and reset its records, then redraws the table, the status line and the sort indicator.
 * Play and reveal all go through _privateSingleSelectedTrack.
 */
#include "portable/presentation/SonelloTracksTableController.h"

#include "keloCore/String.h"
#include "portable/control/SonelloController.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/library/iTunesControl.h"
#include "portable/library/iTunesLibrary.h"

SonelloTracksTableController::SonelloTracksTableController(const std::shared_ptr<SonelloController>& controller)
    : _controller(controller) {}

void SonelloTracksTableController::setSelectedItems(const Items& items, bool updateTable) {
    if (updateTable) {
        // The table reports its resulting selection back through a call without updateTable, and
        // only that call stores it. Returning here keeps the stored selection equal to what the
        // table really selected.
        if (auto controller = _controller.lock()) controller->tracksTable_select(items);
        return;
    }
    _selectedItems = items;
}

void SonelloTracksTableController::reloadItems(bool albumsChanged, bool statusesChanged) {
    auto controller = _controller.lock();
    if (!controller) return;
    std::shared_ptr<SonelloGroup> group = controller->selectedGroup();
    // Marked before the table reloads, so the reload reads the rebuilt albums.
    if (albumsChanged && group) group->setAlbumsDirty();
    if (statusesChanged && group) _privateResetStatuses(controller, group);

    controller->tracksTable_reload(nullptr);

    // With no selected group the status line is set to an empty text.
    kelo::String status("");
    if (group) {
        const int32_t trackCount = static_cast<int32_t>(group->tracks().size());
        const int64_t albumCount = static_cast<int64_t>(group->albums().size());
        status = kelo::String(kelo::withFormat, kelo::String::localized("StatusFormatString"), trackCount,
                              static_cast<long long>(albumCount));
    }
    controller->statusText_set(status);
    controller->tracksTable_updateSortIndicator();
}

void SonelloTracksTableController::_privateResetStatuses(const std::shared_ptr<SonelloController>& controller,
                                                         const std::shared_ptr<SonelloGroup>& group) {
    // The group's options changed: what the rows showed from the last run no
    // longer holds, and every track's values are read again when shown.
    const std::shared_ptr<SonelloModel>& model = controller->model();
    std::shared_ptr<SonelloLibrary> records = model ? model->statusLibrary() : nullptr;
    if (!records) return;
    for (const auto& album : group->albums()) {
        // The album's own record is reset apart from its tracks' records. Only tracks for which a
        // record is returned are reset and marked for update.
        if (auto status = records->statusForAlbum(album, false, false)) status->resetAll();
        for (const auto& track : album->tracks()) {
            if (auto status = records->statusForTrack(track, false)) {
                status->resetAll();
                model->trackNeedsUpdate(track);
            }
        }
    }
}

void SonelloTracksTableController::reloadItem(const std::shared_ptr<SonelloListItem>& item) {
    if (auto controller = _controller.lock()) controller->tracksTable_reload(item);
}

int SonelloTracksTableController::rowForItem(const std::shared_ptr<SonelloListItem>& item) {
    // No item has no row. -1 is the same answer the table gives for an item it does not show.
    if (!item) return -1;
    auto controller = _controller.lock();
    return controller ? controller->tracksTable_rowForItem(item) : -1;
}

std::vector<int> SonelloTracksTableController::rowsForItems(const Items& items) {
    std::vector<int> rows;
    for (const auto& item : items) {
        int row = rowForItem(item);
        // Items that are not shown are dropped, so the rows can be fewer than the items and their
        // positions need not line up.
        if (row >= 0) rows.push_back(row);
    }
    return rows;
}

std::vector<std::shared_ptr<iTunesTrack>> SonelloTracksTableController::collectTrackItems(
    const Items& items, Items* outItems, std::set<std::shared_ptr<iTunesTrack>>* outTracks) {
    std::set<std::shared_ptr<iTunesTrack>> localTracks;
    // Callers that pass no set get a local one. Either way it starts empty, so duplicates are
    // detected only within this call.
    std::set<std::shared_ptr<iTunesTrack>>& tracks = outTracks ? *outTracks : localTracks;
    tracks.clear();
    if (outItems) outItems->clear();
    std::vector<std::shared_ptr<iTunesTrack>> result;
    for (const auto& item : items) {
        if (!item) continue;
        std::shared_ptr<SonelloAlbum> album = item->isAlbumItem() ? item->album() : nullptr;
        if (album) {
            // Example: items [collapsed album A of t1 and t2, track item t2] give tracks t1, t2
            // and outItems [A]. The track item t2 is dropped because t2 was already seen. Only an
            // expanded album of several tracks also adds one item per track.
            const bool trackByTrack = item->isMultipleTrackAlbum() && item->expanded();
            if (outItems) outItems->push_back(item);
            for (const auto& track : album->tracks()) {
                // A track already added, for example by an earlier album item, is neither repeated
                // nor given an item.
                if (!tracks.insert(track).second) continue;
                result.push_back(track);
                if (trackByTrack && outItems) outItems->push_back(SonelloListItem::itemForTrack(track));
            }
            continue;
        }
        // Reached by track items and by album items whose album is gone. For the latter, track()
        // returns null and the item is skipped.
        std::shared_ptr<iTunesTrack> track = item->track();
        if (!track || !tracks.insert(track).second) continue;
        result.push_back(track);
        if (outItems) outItems->push_back(item);
    }
    return result;
}

std::vector<std::shared_ptr<SonelloAlbum>> SonelloTracksTableController::collectAlbumItems(
    const Items& items, Items* outItems, std::set<std::shared_ptr<SonelloAlbum>>* outAlbums) {
    std::set<std::shared_ptr<SonelloAlbum>> localAlbums;
    std::set<std::shared_ptr<SonelloAlbum>>& albums = outAlbums ? *outAlbums : localAlbums;
    albums.clear();
    if (outItems) outItems->clear();
    std::vector<std::shared_ptr<SonelloAlbum>> result;
    auto controller = _controller.lock();
    std::shared_ptr<SonelloGroup> group = controller ? controller->selectedGroup() : nullptr;
    if (!group) return result;
    for (const auto& item : items) {
        if (!item) continue;
        std::shared_ptr<SonelloAlbum> album;
        if (item->isAlbumItem()) {
            album = item->album();
        } else if (auto track = item->track()) {
            // Looked up by persistent ID in the selected group only. A track that none of that
            // group's albums holds gives null and is skipped.
            album = group->albumForTrack(track->persistentID());
        }
        if (!album || !albums.insert(album).second) continue;
        result.push_back(album);
        // Each album's own item goes out, not the item passed in, so a track item becomes its
        // album's row.
        if (outItems) outItems->push_back(SonelloListItem::itemForAlbum(album));
    }
    return result;
}

SonelloTracksTableController::SliderTarget SonelloTracksTableController::sliderTargetForItem(
    const std::shared_ptr<SonelloListItem>& item) {
    SliderTarget target;
    if (!item) return target;
    target.track = item->track();
    // A single-track album already yields its track from track(), so only albums of other sizes
    // target the album.
    if (!target.track && item->isAlbumItem()) target.album = item->album();
    return target;
}

bool SonelloTracksTableController::isSliderEditable(const std::shared_ptr<SonelloGroup>& group) {
    return group && group->options()->operationMode() == SonelloOptions::OperationModeManual;
}

bool SonelloTracksTableController::dBSliderChangedToValue(double value, int row, bool isFinal) {
    auto controller = _controller.lock();
    // The table's row is looked up only after the group is known to be manual.
    if (!controller || !isSliderEditable(controller->selectedGroup())) return false;
    const SliderTarget target = sliderTargetForItem(controller->tracksTable_itemAtRow(row));
    if (!target.album && !target.track) return false;
    return controller->startManualAdjustment(target.album, target.track, value, isFinal);
}

std::shared_ptr<iTunesTrack> SonelloTracksTableController::_privateSingleSelectedTrack() {
    auto controller = _controller.lock();
    // The table must report a selection, and the stored selection must hold exactly one item.
    if (!controller || !controller->areItemsSelected() || _selectedItems.size() != 1) return nullptr;
    const std::shared_ptr<SonelloListItem>& item = _selectedItems.front();
    if (!item) return nullptr;
    // A track row, or an album row that stands for its only track.
    if (item->isAlbumItem() && !item->isSingleTrackAlbum()) return nullptr;
    return item->track();
}

bool SonelloTracksTableController::canPlay() { return static_cast<bool>(_privateSingleSelectedTrack()); }

bool SonelloTracksTableController::play() {
    std::shared_ptr<iTunesTrack> track = _privateSingleSelectedTrack();
    if (!track) return false;
    std::shared_ptr<iTunesLibrary> library = track->library().lock();
    constexpr int kPlaying = 2;
    // When the chosen track is the one already playing, the call toggles it (pausing it) instead
    // of starting it again.
    if (library && iTunesTrack::playerStateOfiTunes(library) == kPlaying &&
        iTunesTrack::currentTrackIniTunes(library) == track)
        return iTunesControl::togglePlayPause();
    return track->iTunes_play();
}

bool SonelloTracksTableController::canRevealIniTunes() {
    std::shared_ptr<iTunesTrack> track = _privateSingleSelectedTrack();
    if (!track) return false;
    std::shared_ptr<iTunesLibrary> library = track->library().lock();
    // Players up to 7.0.1 can't reveal a track.
    return library && library->iTunesVersion() > 0x70001;
}

bool SonelloTracksTableController::revealIniTunes() {
    if (!canRevealIniTunes()) return false;
    // canRevealIniTunes has just found a non-null track, and the same selection is read again
    // here.
    return _privateSingleSelectedTrack()->iTunes_reveal();
}

// Revealing in the file manager needs only the single track, with no player version check.
bool SonelloTracksTableController::canRevealInFinder() { return canPlay(); }

bool SonelloTracksTableController::revealInFinder() {
    std::shared_ptr<iTunesTrack> track = _privateSingleSelectedTrack();
    if (!track) return false;
    // Finder_reveal returns no result, so true only means the request was made.
    track->Finder_reveal();
    return true;
}
