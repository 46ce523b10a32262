#pragma once

#include "keloCore/Dictionary.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SonelloController;
class SonelloListItem;

// What may be dragged out of the two tables and dropped onto them, and what
// a drop does. The front end turns its drag data into a Payload (and refuses
// data it cannot read), asks here, and shows the result; every rule and every
// change to the model is here. Main thread only.
class SonelloDragAndDrop {
public:
    using Items = std::vector<std::shared_ptr<SonelloListItem>>;

    // The data a drag carries, as far as the front end could read it; a type
    // the drag does not carry is absent.
    struct Payload {
        std::optional<std::vector<std::string>> ownTracks;  // persistent IDs, hexadecimal
        std::optional<std::vector<std::filesystem::path>> fileNames;
        std::optional<kelo::Dictionary> playerTracks;       // "Library Persistent ID", "Tracks"
        std::optional<std::vector<std::string>> ownGroups;  // group UUIDs
    };

    // Rows dragged out of the tracks table.
    struct TracksDrag {
        std::vector<std::string> persistentIDs;
        std::vector<std::filesystem::path> filePaths;  // tracks without a path left out
        Items shownItems;                              // what the table selects to show the drag
    };

    // Where a drop on the groups table goes.
    struct GroupsDropTarget {
        int64_t row = -1;
        bool aboveRow = false;  // groups go between rows, tracks onto one
    };

    struct DropResult {
        bool accepted = false;
        int moved = 0;    // tracks moved (or groups placed)
        int ignored = 0;  // dropped files the library does not hold
    };

    // More entries than this in one drag are refused outright.
    static constexpr size_t maxEntries = 200000;

    explicit SonelloDragAndDrop(std::weak_ptr<SonelloController> controller);

    // The table's rows as a drag (counts as user interaction); none when
    // the rows hold no track.
    std::optional<TracksDrag> dragFromTracksTable(const Items& rows);
    bool validateDropOnTracksTable(const Payload& payload);
    DropResult acceptDropOnTracksTable(const Payload& payload);

    // The UUIDs of the dragged groups in row order, the default group left
    // out; empty: nothing to drag.
    std::vector<std::string> dragFromGroupsTable(const std::vector<int64_t>& rows);
    // `row` is the row under the pointer; `onRow` false for a drop between
    // rows, above `row` (row == the row count: below the last row).
    std::optional<GroupsDropTarget> validateDropOnGroupsTable(const Payload& payload, int64_t row, bool onRow);
    DropResult acceptDropOnGroupsTable(const Payload& payload, int64_t row, bool onRow);

private:
    enum class Kind { None, OwnTracks, FileNames, PlayerTracks, OwnGroups };
    static Kind _privateKind(const Payload& payload, bool forGroupsTable);
    bool _privatePlayerLibraryMatches(const kelo::Dictionary& playerTracks);
    // Moves each file's track from its group to `target` (the selected group
    // when null); counts the files the library doesn't hold.
    DropResult _privateMoveFiles(const std::vector<std::filesystem::path>& files, const std::shared_ptr<class SonelloGroup>& target);
    DropResult _privateMovePlayerTracks(const kelo::Dictionary& playerTracks, const std::shared_ptr<class SonelloGroup>& target);

    std::weak_ptr<SonelloController> _controller;
};
