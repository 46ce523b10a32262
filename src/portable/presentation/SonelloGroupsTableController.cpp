/*
 * Keeps the groups table's selection and carries out group edits: adding, deleting, renaming, and
 * moving tracks between groups. setSelectedGroup pushes the selection through the controller to
 * the table, the buttons, the welcome view, the search field, the options panel and the tracks
 * table, so the edits call it after changing the list. Every edit except renaming first checks
 * canAddGroup, which needs a model with groups and a controller that is not busy. Each successful
 * edit then marks the library dirty.
 */
#include "portable/presentation/SonelloGroupsTableController.h"

#include "portable/control/SonelloController.h"
#include "keloCore/Dictionary.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloModel.h"
#include "portable/presentation/SonelloGroupOptionsController.h"
#include "portable/presentation/SonelloTracksTableController.h"
#include "portable/library/iTunesTrack.h"

#include <vector>

SonelloGroupsTableController::SonelloGroupsTableController(const std::shared_ptr<SonelloController>& controller)
    : _controller(controller) {}

void SonelloGroupsTableController::setSelectedGroup(const std::shared_ptr<SonelloGroup>& group, bool force) {
    // force re-runs the whole refresh for the group already selected.
    if (group == _selectedGroup && !force) return;
    const bool changed = group != _selectedGroup;
    _selectedGroup = group;
    auto controller = _controller.lock();
    if (!controller) return;

    controller->groupsTable_select(group);
    controller->groupButtons_setEnabled(canAddGroup(), canDeleteGroup());
    controller->welcomeview_show(!group);
    // The search filter and sort options are cleared only when the selection really moves to a
    // group. Forcing the same group or clearing the selection keeps them.
    if (changed && group) {
        group->setSearchFilter(kelo::String());
        group->setSortOptions(nullptr);
    }
    // With no group, the search field is emptied and disabled.
    controller->searchString_set(group ? group->searchFilter() : kelo::String(), static_cast<bool>(group));
    if (auto options = controller->groupOptionsController()) options->updateViews();
    if (auto tracks = controller->tracksTableController()) tracks->reloadItems(false, false);
}

bool SonelloGroupsTableController::canAddGroup() {
    auto controller = _controller.lock();
    if (!controller) return false;
    const auto& model = controller->model();
    return model && model->groups() && !controller->isBusy();
}

bool SonelloGroupsTableController::canDeleteGroup() {
    // The default group can never be deleted.
    return canAddGroup() && _selectedGroup && !_selectedGroup->isDefaultGroup();
}

void SonelloGroupsTableController::reloadGroups() {
    if (auto controller = _controller.lock()) controller->groupsTable_reload();
}

std::shared_ptr<SonelloGroup> SonelloGroupsTableController::addGroup(bool fromSelection) {
    if (!canAddGroup()) return nullptr;
    auto controller = _controller.lock();
    const std::shared_ptr<SonelloModel>& model = controller->model();
    const std::shared_ptr<SonelloGroups>& groups = model->groups();

    std::vector<std::shared_ptr<iTunesTrack>> tracks;
    const std::shared_ptr<SonelloGroup> previous = _selectedGroup;
    // Tracks are taken from the old group's selected rows only when asked to and when a group was
    // selected.
    if (fromSelection && previous)
        tracks = controller->tracksTableController()->collectTrackItems(controller->selectedItemsOfSelectedGroup(),
                                                                        nullptr, nullptr);

    auto group = SonelloGroup::create(kelo::MutableDictionary(0), groups, false);
    group->setTitle(kelo::String::localized("New Group"));
    // The new group is appended after the last row.
    groups->insertGroupAtIndex(group, groups->groupCount(), false);
    for (const auto& track : tracks) {
        previous->removeTrack(track);
        group->addTrack(track);
    }
    // The old group's albums are marked dirty once, and only if tracks left it.
    if (!tracks.empty()) previous->setAlbumsDirty();
    reloadGroups();
    setSelectedGroup(group, true);
    // The name edit starts only after the forced selection has shown the new group.
    controller->groupsTable_startEditingGroupName();
    model->setLibraryDirty(false);
    return group;
}

bool SonelloGroupsTableController::deleteGroup() {
    if (!canDeleteGroup()) return false;
    auto controller = _controller.lock();
    const std::shared_ptr<SonelloModel>& model = controller->model();
    const std::shared_ptr<SonelloGroup> group = _selectedGroup;
    // The selection is cleared before removal, which shows the welcome view and reloads the tracks
    // table with no group.
    setSelectedGroup(nullptr, true);
    const int64_t index = model->groups()->indexOfGroupWithUUID(group->uuid());
    model->groups()->removeGroupAtIndex(index, true);
    reloadGroups();
    model->setLibraryDirty(false);
    return true;
}

bool SonelloGroupsTableController::canRenameGroup(const std::shared_ptr<SonelloGroup>& group) {
    return group && !group->isDefaultGroup();
}

bool SonelloGroupsTableController::renameGroup(const std::shared_ptr<SonelloGroup>& group, const kelo::String& title) {
    // A null or empty title is refused, and so is any rename of the default group.
    if (!canRenameGroup(group) || title.isNull() || title.length() == 0) return false;
    auto controller = _controller.lock();
    if (!controller || !controller->model()) return false;
    group->setTitle(title);
    controller->model()->setLibraryDirty(true);
    return true;
}


bool SonelloGroupsTableController::canMoveIntoSomeGroup() { return canAddGroup() && _selectedGroup; }

int SonelloGroupsTableController::moveTracksIntoGroup(const std::vector<std::shared_ptr<iTunesTrack>>& tracks,
                                                      const std::shared_ptr<SonelloGroup>& group) {
    if (!group || !canMoveIntoSomeGroup()) return 0;
    auto controller = _controller.lock();
    const std::shared_ptr<SonelloGroups>& groups = controller->model()->groups();
    int moved = 0;
    for (const auto& track : tracks) {
        // Null or ineligible tracks are skipped, and so are tracks already in the target group;
        // none of them is counted.
        if (!track || !SonelloGroup::isTrackEligible(track)) continue;
        std::shared_ptr<SonelloGroup> from = groups->findGroupForTrack(track->persistentID());
        if (from == group) continue;
        // A track in no group is still added to the target. A track leaving a group marks that
        // group's albums dirty.
        if (from) {
            from->removeTrack(track);
            from->setAlbumsDirty();
        }
        group->addTrack(track);
        ++moved;
    }
    // The table reloads and the library is marked dirty even when no track moved.
    if (auto tracksTable = controller->tracksTableController()) tracksTable->reloadItems(true, false);
    controller->model()->setLibraryDirty(true);
    return moved;
}

bool SonelloGroupsTableController::moveSelectedItemsIntoGroup(int64_t index) {
    if (!canMoveIntoSomeGroup()) return false;
    auto controller = _controller.lock();
    const std::shared_ptr<SonelloModel>& model = controller->model();
    std::shared_ptr<SonelloGroup> target = model->groups()->groupAtIndex(index);
    // A missing target row, or the selected group itself as target, is refused.
    if (!target || target == _selectedGroup) return false;
    const std::vector<std::shared_ptr<iTunesTrack>> tracks =
        controller->tracksTableController()->collectTrackItems(controller->selectedItemsOfSelectedGroup(), nullptr, nullptr);
    if (tracks.empty()) return false;
    for (const auto& track : tracks) {
        // Each collected track is removed from the selected group. Only the target's albums are
        // marked dirty afterwards.
        _selectedGroup->removeTrack(track);
        target->addTrack(track);
    }
    target->setAlbumsDirty();
    controller->tracksTableController()->reloadItems(true, false);
    model->setLibraryDirty(true);
    return true;
}

