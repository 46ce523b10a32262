#include "portable/presentation/SonelloTracksTableController.h"

#include "keloCore/String.h"
#include "portable/control/SonelloController.h"
#include "portable/model/SonelloGroup.h"
#include "portable/presentation/SonelloListItem.h"

SonelloTracksTableController::SonelloTracksTableController(const std::shared_ptr<SonelloController>& controller)
    : _controller(controller) {}

void SonelloTracksTableController::setSelectedItems(const Items& items, bool updateTable) {
    if (updateTable) {
        if (auto controller = _controller.lock()) controller->tracksTable_select(items);
        return;
    }
    _selectedItems = items;
}

void SonelloTracksTableController::reloadItems(bool albumsChanged, bool statusesChanged) {
    auto controller = _controller.lock();
    if (!controller) return;
    std::shared_ptr<SonelloGroup> group = controller->selectedGroup();
    if (albumsChanged && group) group->setAlbumsDirty();
    // Refreshing the tracks' stored states (statusesChanged) goes through the
    // status updater, which the options panel brings along.
    (void)statusesChanged;

    controller->tracksTable_reload(nullptr);

    kelo::String status("");
    if (group) {
        group->_privateUpdateAlbums();
        const int32_t trackCount = static_cast<int32_t>(group->tracks().size());
        const int64_t albumCount = static_cast<int64_t>(group->albums().size());
        status = kelo::String(kelo::withFormat, kelo::String::localized("StatusFormatString"), trackCount,
                              static_cast<long long>(albumCount));
    }
    controller->statusText_set(status);
    controller->tracksTable_updateSortIndicator();
}

void SonelloTracksTableController::reloadItem(const std::shared_ptr<SonelloListItem>& item) {
    if (auto controller = _controller.lock()) controller->tracksTable_reload(item);
}

int SonelloTracksTableController::rowForItem(const std::shared_ptr<SonelloListItem>& item) {
    if (!item) return -1;
    auto controller = _controller.lock();
    return controller ? controller->tracksTable_rowForItem(item) : -1;
}

std::vector<int> SonelloTracksTableController::rowsForItems(const Items& items) {
    std::vector<int> rows;
    for (const auto& item : items) {
        int row = rowForItem(item);
        if (row >= 0) rows.push_back(row);
    }
    return rows;
}
