#pragma once

#include "keloCore/String.h"

#include <cstdint>
#include <memory>
#include <vector>

class SonelloController;
class SonelloGroup;
class iTunesTrack;

// Behind the groups table: which group is selected and whether groups may
// be added or deleted. Made by the application controller; main thread only.
class SonelloGroupsTableController {
public:
    explicit SonelloGroupsTableController(const std::shared_ptr<SonelloController>& controller);

    const std::shared_ptr<SonelloGroup>& selectedGroup() const { return _selectedGroup; }
    // Selects the group (empty: none) and shows it: its row, the group
    // buttons, the welcome view, its search text and options, the tracks
    // table. A group that becomes selected starts without search text and
    // in album order. Selecting the selected group again does nothing
    // unless forced.
    void setSelectedGroup(const std::shared_ptr<SonelloGroup>& group, bool force);

    // The model and its groups exist and no processing, manual adjustment
    // or comment removal runs.
    bool canAddGroup();
    // As canAddGroup(), with a group other than the default group selected.
    bool canDeleteGroup();
    // Asks the table to reload (it then reselects the selected group).
    void reloadGroups();

    // Adds a group titled "New Group" at the end, selects it and starts
    // editing its title; with `fromSelection` (the menu command) the tracks
    // behind the tracks table's selection move into it, otherwise it is
    // empty (the add button). Null when no group can be added.
    std::shared_ptr<SonelloGroup> addGroup(bool fromSelection = false);
    // Moves the tracks behind the tracks table's selection from the selected
    // group into the group at `index` (the move-into-group menu). False when
    // nothing was moved (not allowed, no such group, the selected group
    // itself, or nothing selected).
    bool moveSelectedItemsIntoGroup(int64_t index);
    // Removes the selected group (not the default group); its tracks go
    // back to the default group. False when nothing was deleted.
    bool deleteGroup();

    // Gives the group the title typed into its row. The default group keeps
    // its own and an empty title changes nothing; otherwise the state is
    // marked changed. True when the title was stored.
    static bool canRenameGroup(const std::shared_ptr<SonelloGroup>& group);
    bool renameGroup(const std::shared_ptr<SonelloGroup>& group, const kelo::String& title);

    // The move-into-group menu (and a drop on a group) may move tracks: the
    // groups exist, nothing runs and a group is selected.
    bool canMoveIntoSomeGroup();
    // Moves the tracks into `group`, each out of whatever group holds it now,
    // as the move-into-group menu does; tracks already there stay. The tracks
    // table is reloaded with rebuilt albums and the state marked changed.
    // Returns how many tracks moved (0 when moving is not possible now).
    int moveTracksIntoGroup(const std::vector<std::shared_ptr<iTunesTrack>>& tracks,
                            const std::shared_ptr<SonelloGroup>& group);

private:
    std::weak_ptr<SonelloController> _controller;
    std::shared_ptr<SonelloGroup> _selectedGroup;
};
