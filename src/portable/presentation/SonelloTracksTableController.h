#pragma once

#include <memory>
#include <vector>

class SonelloController;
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

private:
    std::weak_ptr<SonelloController> _controller;
    Items _selectedItems;
};
