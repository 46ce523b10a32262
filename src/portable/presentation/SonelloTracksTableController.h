#pragma once

#include "portable/presentation/SonelloAdjustmentCell.h"

#include <memory>
#include <set>
#include <vector>

class iTunesTrack;
class SonelloAlbum;
class SonelloController;
class SonelloGroup;
class SonelloListItem;

// Behind the tracks table: the stored selection, reloading and the status
// line. Made by the application controller; main thread only. The table
// itself is the user interface's, reached through the application
// controller's tracksTable_ operations.
class SonelloTracksTableController {
public:
    using Items = std::vector<std::shared_ptr<SonelloListItem>>;

    explicit SonelloTracksTableController(const std::shared_ptr<SonelloController>& controller);

    // With `updateTable`, asks the table to select exactly these rows (the
    // table reports its new selection back through this call); without,
    // stores the items as the selection.
    void setSelectedItems(const Items& items, bool updateTable);
    const Items& selectedItems() const { return _selectedItems; }

    // Reloads the whole table (keeping the selection), the status line and
    // the sort indicator. With `albumsChanged` the selected group rebuilds
    // its albums first.
    void reloadItems(bool albumsChanged, bool statusesChanged);
    // Redraws one row.
    void reloadItem(const std::shared_ptr<SonelloListItem>& item);
    // The item's row; negative when it is not shown (or for no item).
    int rowForItem(const std::shared_ptr<SonelloListItem>& item);
    // The rows of the items that are shown, in the items' order.
    std::vector<int> rowsForItems(const Items& items);

    // The tracks behind the items, each once, in order of first appearance.
    // An album item counts as its whole album (also the tracks hidden by
    // the search) when it is a single-track album or collapsed; an expanded
    // album counts track by track. `outItems` (when given) receives the
    // album items and the items of the tracks they added track by track,
    // and the other items whose track was new; `outTracks` the set.
    std::vector<std::shared_ptr<iTunesTrack>> collectTrackItems(const Items& items, Items* outItems,
                                                                std::set<std::shared_ptr<iTunesTrack>>* outTracks);
    // The albums behind the items, each once, in order of first appearance:
    // an album item's album, else the album holding the item's track in the
    // selected group. `outItems` receives each album's own item. Nothing
    // without a selected group.
    std::vector<std::shared_ptr<SonelloAlbum>> collectAlbumItems(const Items& items, Items* outItems,
                                                                 std::set<std::shared_ptr<SonelloAlbum>>* outAlbums);

    // The adjustment slider's range, in dB either way: beyond it the tag's
    // values stop following the change.
    static constexpr double sliderRangeDB = SonelloAdjustmentCell::maximumDB;
    // What a row's slider sets: a track row and a single-track album row set
    // the track (album null), any other album row the album (track null).
    struct SliderTarget {
        std::shared_ptr<SonelloAlbum> album;
        std::shared_ptr<iTunesTrack> track;
    };
    static SliderTarget sliderTargetForItem(const std::shared_ptr<SonelloListItem>& item);
    // Sliders are moved by hand in manual groups only.
    static bool isSliderEditable(const std::shared_ptr<SonelloGroup>& group);
    // The slider of `row` was moved to `value` (released: `isFinal`): the
    // manual adjustment of what the row stands for starts. False when the row
    // has no item, the selected group isn't manual or the run was refused.
    bool dBSliderChangedToValue(double value, int row, bool isFinal);
    // Play and reveal: exactly one row is selected and it stands for one
    // track (a track row or an album of one track).
    bool canPlay();
    // Pauses the track when the player is playing it, otherwise asks the
    // player to play it. False when nothing was asked.
    bool play();
    // As canPlay(), with a player newer than 7.0.1.
    bool canRevealIniTunes();
    bool revealIniTunes();
    bool canRevealInFinder();
    // Asks the desktop's file manager to show the file.
    bool revealInFinder();

private:
    // The one track behind a single selected row, else null.
    std::shared_ptr<iTunesTrack> _privateSingleSelectedTrack();
    // Resets the records of the group's albums and tracks and has the
    // tracks' values read again.
    void _privateResetStatuses(const std::shared_ptr<SonelloController>& controller,
                               const std::shared_ptr<SonelloGroup>& group);

    std::weak_ptr<SonelloController> _controller;
    Items _selectedItems;
};
