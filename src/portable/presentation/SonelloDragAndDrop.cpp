/*
 * Decides what the groups and tracks tables let the user drag out and accept, and carries out
 * drops by moving tracks between groups or by reordering groups. Each entry point locks the weak
 * controller and gives up when it is gone. Each accept method runs its validate method first, so a
 * drop that arrives after the controller became busy changes nothing. Dropped file paths are
 * matched to library tracks through a file-name index, and a player-library drag counts only when
 * its library ID equals the loaded library's. After a drop that moved something, the tracks or
 * groups table reloads and the library is marked dirty.
 */
#include "portable/presentation/SonelloDragAndDrop.h"

#include "keloCore/Array.h"
#include "portable/control/SonelloController.h"
#include "portable/library/PlatformServices.h"
#include "portable/library/iTunesLibrary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/ModelLock.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloModel.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/presentation/SonelloTracksTableController.h"

#include <algorithm>
#include <unordered_map>

namespace {

// A persistent ID as the drag data writes it: upper-case hexadecimal.
bool parsePersistentID(const std::string& text, int64_t& id) {
    // Empty text is refused, and so is text longer than 16 hex digits, which cannot fit 64 bits.
    if (text.empty() || text.size() > 16) return false;
    bool ok = false;
    const uint64_t value = kelo::String(text).uint64ValueFromHex(&ok);
    if (!ok) return false;
    // The unsigned value is reinterpreted, so "FFFFFFFFFFFFFFFF" reads back as -1, matching the
    // uint64 cast that dragFromTracksTable writes.
    id = static_cast<int64_t>(value);
    return true;
}

// The library's tracks by upper-cased file name, so that a long list of
// dropped files costs one pass over the library; each candidate is then
// compared as the library compares paths (links resolved).
class TracksByFileName {
public:
    // Tracks without a file path are left out. A multimap is used because several tracks may share
    // a file name.
    explicit TracksByFileName(const iTunesLibrary& library) {
        for (const auto& [id, track] : library.tracks) {
            const std::filesystem::path path = track->filePath(false, false, false);
            if (path.empty()) continue;
            // The upper-cased key makes the name lookup ignore case; comparePaths then decides
            // between candidates.
            _byName.emplace(kelo::String(path.filename()).uppercaseString().stdString(), std::make_pair(path, track));
        }
    }
    // A link to a track's file counts as the file, whatever its own name.
    std::shared_ptr<iTunesTrack> find(const std::filesystem::path& path) const {
        if (path.empty() || !path.has_filename()) return nullptr;
        // The dropped path is looked up under its own name first. Only if nothing matches is an
        // alias resolved, and the lookup then uses the target's name while each candidate is still
        // compared with the dropped path.
        if (auto track = _findByName(path, path)) return track;
        const std::filesystem::path target = PlatformSpecific::resolveAlias(path);
        if (target != path && target.has_filename()) return _findByName(target, path);
        return nullptr;
    }

private:
    // `named` supplies the lookup key and `path` is what each candidate's path is compared with.
    // The first candidate whose comparison returns 0 wins.
    std::shared_ptr<iTunesTrack> _findByName(const std::filesystem::path& named, const std::filesystem::path& path) const {
        const auto range = _byName.equal_range(kelo::String(named.filename()).uppercaseString().stdString());
        for (auto it = range.first; it != range.second; ++it)
            if (PlatformSpecific::comparePaths(it->second.first, path) == 0) return it->second.second;
        return nullptr;
    }

    std::unordered_multimap<std::string, std::pair<std::filesystem::path, std::shared_ptr<iTunesTrack>>> _byName;
};

// Moves a track from the group that holds it to `target`; a track in no
// group stays where it is. Dropped onto its own group it is removed and
// added again, which changes nothing.
bool moveTrack(SonelloGroups& groups, const std::shared_ptr<iTunesTrack>& track, const std::shared_ptr<SonelloGroup>& target) {
    if (!track || !target) return false;
    // A track in no group makes the move fail, so callers do not count it as moved.
    auto from = groups.findGroupForTrack(track->persistentID());
    if (!from) return false;
    from->removeTrack(track);
    target->addTrack(track);
    return true;
}

}  // namespace

// Held as a weak pointer, so this object does not keep the controller alive. Every method locks it
// again.
SonelloDragAndDrop::SonelloDragAndDrop(std::weak_ptr<SonelloController> controller) : _controller(std::move(controller)) {}

SonelloDragAndDrop::Kind SonelloDragAndDrop::_privateKind(const Payload& payload, bool forGroupsTable) {
    // The first type the drag carries decides. Our own tracks come first: a
    // drag out of the tracks table also carries the files' names.
    if (payload.ownTracks) return Kind::OwnTracks;
    // Example: a payload carrying both file names and player tracks is treated as file names.
    if (payload.fileNames) return Kind::FileNames;
    if (payload.playerTracks) return Kind::PlayerTracks;
    // Dragged groups only count on the groups table. On the tracks table, a payload holding only
    // groups is None.
    if (forGroupsTable && payload.ownGroups) return Kind::OwnGroups;
    return Kind::None;
}

std::optional<SonelloDragAndDrop::TracksDrag> SonelloDragAndDrop::dragFromTracksTable(const Items& rows) {
    auto controller = _controller.lock();
    if (!controller || !controller->tracksTableController()) return std::nullopt;
    // The interaction is reported before the rows are collected, and even when the drag turns out
    // empty.
    controller->userInteractionOnTables();
    TracksDrag drag;
    // collectTrackItems fills shownItems with the rows that stand for the dragged tracks.
    const auto tracks = controller->tracksTableController()->collectTrackItems(rows, &drag.shownItems, nullptr);
    if (tracks.empty()) return std::nullopt;
    for (const auto& track : tracks) {
        drag.persistentIDs.push_back(kelo::String::hexString(uint64_t(track->persistentID()), true, true).stdString());
        std::filesystem::path path = track->filePath(false, false, false);
        // Every track contributes an ID, but only tracks with a path contribute a file, so the two
        // lists may differ in length.
        if (!path.empty()) drag.filePaths.push_back(std::move(path));
    }
    // The shown items are selected so that the table highlights what is being dragged.
    controller->tracksTableController()->setSelectedItems(drag.shownItems, true);
    return drag;
}

bool SonelloDragAndDrop::validateDropOnTracksTable(const Payload& payload) {
    auto controller = _controller.lock();
    if (!controller || controller->isBusy() || !controller->selectedGroup()) return false;
    controller->userInteractionOnTables();
    switch (_privateKind(payload, false)) {
    // A file drop needs between 1 and maxEntries names. Player tracks pass here; their library is
    // checked only when the drop is accepted.
    case Kind::FileNames: return !payload.fileNames->empty() && payload.fileNames->size() <= maxEntries;
    case Kind::PlayerTracks: return true;
    default: return false;  // our own rows: a drag from the table onto itself does nothing
    }
}

SonelloDragAndDrop::DropResult SonelloDragAndDrop::acceptDropOnTracksTable(const Payload& payload) {
    if (!validateDropOnTracksTable(payload)) return {};
    auto controller = _controller.lock();
    DropResult result;
    // A null target means the controller's selected group receives the tracks.
    if (payload.fileNames) result = _privateMoveFiles(*payload.fileNames, nullptr);
    else if (payload.playerTracks) result = _privateMovePlayerTracks(*payload.playerTracks, nullptr);
    // A drop that moved nothing is refused, but the ignored count still reports files the library
    // does not hold.
    if (result.moved == 0) {
        result.accepted = false;
        return result;
    }
    controller->tracksTableController()->reloadItems(true, false);
    controller->model()->setLibraryDirty(true);
    result.accepted = true;
    return result;
}

std::vector<std::string> SonelloDragAndDrop::dragFromGroupsTable(const std::vector<int64_t>& rows) {
    std::vector<std::string> uuids;
    auto controller = _controller.lock();
    if (!controller || !controller->model() || !controller->model()->groups()) return uuids;
    auto groups = controller->model()->groups();
    // Sorting and removing duplicates makes the UUIDs follow row order, each once. Example: rows
    // {3, 1, 3} yield the groups at rows 1 and 3.
    std::vector<int64_t> sorted(rows);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (int64_t row : sorted) {
        if (row < 0 || row >= groups->groupCount()) continue;
        auto group = groups->groupAtIndex(row);
        // Rows outside the list and the default group are skipped, so an empty result means
        // nothing can be dragged.
        if (!group || group->isDefaultGroup()) continue;
        uuids.push_back(group->uuid().stdString());
    }
    return uuids;
}

std::optional<SonelloDragAndDrop::GroupsDropTarget> SonelloDragAndDrop::validateDropOnGroupsTable(const Payload& payload,
                                                                                                   int64_t row, bool onRow) {
    auto controller = _controller.lock();
    if (!controller || controller->isBusy() || !controller->model() || !controller->model()->groups()) return std::nullopt;
    auto groups = controller->model()->groups();
    const int64_t rowCount = groups->groupCount();
    const bool rowExists = row >= 0 && row < rowCount;
    switch (_privateKind(payload, true)) {
    case Kind::OwnTracks: {
        if (!rowExists || payload.ownTracks->empty() || payload.ownTracks->size() > maxEntries) return std::nullopt;
        auto selected = controller->selectedGroup();
        // Tracks dropped onto the row of the currently selected group are refused.
        if (selected && groups->indexOfGroupWithUUID(selected->uuid()) == row) return std::nullopt;
        return GroupsDropTarget{row, false};
    }
    case Kind::FileNames:
        if (!rowExists || payload.fileNames->empty() || payload.fileNames->size() > maxEntries) return std::nullopt;
        return GroupsDropTarget{row, false};
    case Kind::PlayerTracks:
        // Player-track drops have no size check here; _privateMovePlayerTracks stops reading after
        // maxEntries entries.
        if (!rowExists) return std::nullopt;
        return GroupsDropTarget{row, false};
    case Kind::OwnGroups:
        // Nothing may go before the default group in row 0; a drop on a row
        // goes above it.
        (void)onRow;
        // Accepted rows run from 1 to rowCount inclusive, where rowCount places the groups below
        // the last row.
        if (row <= 0 || row > rowCount || payload.ownGroups->empty() || payload.ownGroups->size() > maxEntries)
            return std::nullopt;
        return GroupsDropTarget{row, true};
    default: return std::nullopt;
    }
}

SonelloDragAndDrop::DropResult SonelloDragAndDrop::acceptDropOnGroupsTable(const Payload& payload, int64_t row, bool onRow) {
    const auto target = validateDropOnGroupsTable(payload, row, onRow);
    if (!target) return {};
    auto controller = _controller.lock();
    auto model = controller->model();
    auto groups = model->groups();
    DropResult result;

    if (target->aboveRow) {
        // Each dragged group in turn goes to the drop position; several
        // keep their order.
        ModelLock lock;
        int64_t at = target->row;
        for (const std::string& uuid : *payload.ownGroups) {
            const int64_t from = groups->indexOfGroupWithUUID(kelo::String(uuid));
            if (from <= 0) continue;  // no such group, or the default group
            auto group = groups->groupAtIndex(from);
            // Removing a group above the drop point shifts that point up by one. Example: for [D,
            // A, B, C], dropping A and B at row 4 moves A to index 3 ([D, B, C, A], at 4), then B
            // to index 3 ([D, C, A, B]), so A and B keep their order.
            const int64_t to = from < at ? at - 1 : at;
            if (from != to) {
                groups->removeGroupAtIndex(from, false);
                groups->insertGroupAtIndex(group, to, false);
            }
            at = to + 1;
            // A group already in its place still counts as placed, so a drop that changes nothing
            // is still accepted.
            ++result.moved;
        }
        if (result.moved == 0) return result;
        controller->groupsTable_reload();
        model->setLibraryDirty(true);
        result.accepted = true;
        return result;
    }

    // The validate step guarantees this row exists.
    auto targetGroup = groups->groupAtIndex(target->row);
    if (payload.ownTracks) {
        auto library = model->library();
        for (const std::string& text : *payload.ownTracks) {
            int64_t id = 0;
            // Unreadable IDs are skipped without being counted as ignored. A missing track comes
            // back null, and moveTrack then refuses it.
            if (!parsePersistentID(text, id)) continue;
            if (moveTrack(*groups, library->trackForPersistentID(id), targetGroup)) ++result.moved;
        }
    } else if (payload.fileNames) {
        result = _privateMoveFiles(*payload.fileNames, targetGroup);
    } else if (payload.playerTracks) {
        result = _privateMovePlayerTracks(*payload.playerTracks, targetGroup);
    }
    if (result.moved == 0) {
        result.accepted = false;
        return result;
    }
    // Only the tracks table reloads after a track drop; the groups table is left as it is.
    controller->tracksTableController()->reloadItems(true, false);
    model->setLibraryDirty(true);
    result.accepted = true;
    return result;
}

SonelloDragAndDrop::DropResult SonelloDragAndDrop::_privateMoveFiles(const std::vector<std::filesystem::path>& files,
                                                                     const std::shared_ptr<SonelloGroup>& target) {
    DropResult result;
    auto controller = _controller.lock();
    auto model = controller->model();
    auto destination = target ? target : controller->selectedGroup();
    if (!destination || !model->library()) return result;
    // The index is built once per drop and costs one pass over the library, however many files are
    // dropped.
    const TracksByFileName index(*model->library());
    for (const auto& path : files) {
        auto track = index.find(path);
        if (!track) {
            // Only files with no matching track count as ignored. A matched track that sits in no
            // group is neither moved nor ignored.
            ++result.ignored;
            continue;
        }
        if (moveTrack(*model->groups(), track, destination)) ++result.moved;
    }
    return result;
}

bool SonelloDragAndDrop::_privatePlayerLibraryMatches(const kelo::Dictionary& playerTracks) {
    auto controller = _controller.lock();
    const kelo::String libraryID = playerTracks.stringForKey(kelo::String("Library Persistent ID"));
    // A missing library ID or a missing loaded library refuses the whole drag.
    if (libraryID.isNull() || !controller->model()->library()) return false;
    bool ok = false;
    const uint64_t id = libraryID.uint64ValueFromHex(&ok);
    // Both IDs are compared as signed values after the same reinterpretation that
    // parsePersistentID uses.
    return ok && static_cast<int64_t>(id) == controller->model()->library()->persistentID();
}

SonelloDragAndDrop::DropResult SonelloDragAndDrop::_privateMovePlayerTracks(const kelo::Dictionary& playerTracks,
                                                                            const std::shared_ptr<SonelloGroup>& target) {
    DropResult result;
    // When the libraries differ, an empty result is returned, which makes the caller refuse the
    // drop.
    if (!_privatePlayerLibraryMatches(playerTracks)) return result;
    auto controller = _controller.lock();
    auto model = controller->model();
    auto destination = target ? target : controller->selectedGroup();
    const kelo::Dictionary tracks = playerTracks.dictionaryForKey(kelo::String("Tracks"));
    if (!destination || tracks.isNull()) return result;
    const kelo::CFIndex count = tracks.count();
    // At most maxEntries entries are read; any beyond that are left out without being counted.
    for (kelo::CFIndex i = 0; i < count && static_cast<size_t>(i) < maxEntries; ++i) {
        const kelo::Dictionary entry(kelo::checkedCFType, tracks.valueAtIndex(i));
        // An entry that does not give a dictionary is skipped, as is one whose ID is missing or
        // unreadable.
        if (entry.isNull()) continue;
        const kelo::String text = entry.stringForKey(kelo::String("Persistent ID"));
        int64_t id = 0;
        if (text.isNull() || !parsePersistentID(text.stdString(), id)) continue;
        if (moveTrack(*model->groups(), model->library()->trackForPersistentID(id), destination)) ++result.moved;
    }
    return result;
}
