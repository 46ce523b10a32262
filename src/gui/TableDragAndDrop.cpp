/*
 * Turns Qt's model drag-and-drop calls into calls on the core's SonelloDragAndDrop. Each function
 * builds a short-lived SonelloDragAndDrop on the weak controller and feeds it either the dragged
 * rows or the payload read from the MIME data. It then returns what Qt expects: a new QMimeData,
 * or a yes or no. For the groups table, Qt's row and parent pair is first turned into the core's
 * position. When a drop reports ignored files, an alert is queued to run after the drop has ended.
 */
#include "gui/TableDragAndDrop.h"

#include "gui/DragAndDropMime.h"
#include "gui/GuiLocalizer.h"
#include "keloCore/Localization.h"
#include "portable/control/SonelloController.h"

#include <QMimeData>
#include <QTimer>

#include <algorithm>

namespace {

// Qt's drop position in a list as the core's: the row and whether the drop
// is onto it; a drop on the empty area below the rows goes after the last.
std::pair<int64_t, bool> dropPosition(int row, const QModelIndex& parent, int rowCount) {
    // A valid parent means a drop onto that row: parent row 2 gives {2, true}. A row of 0 or more
    // is a drop between rows, before that row. Row −1 with no parent is the empty area, so with 5
    // rows it gives {5, false}.
    if (parent.isValid()) return {parent.row(), true};
    if (row >= 0) return {row, false};
    return {rowCount, false};
}

}  // namespace

QMimeData* TableDragAndDrop::tracksMimeData(const std::weak_ptr<SonelloController>& controller,
                                            const std::vector<std::shared_ptr<SonelloListItem>>& rows) {
    SonelloDragAndDrop dnd(controller);
    const auto drag = dnd.dragFromTracksTable(rows);
    // Returning null tells Qt there is nothing to drag.
    if (!drag) return nullptr;
    return DragAndDropMime::mimeForTracks(*drag);
}

bool TableDragAndDrop::canDropOnTracks(const std::weak_ptr<SonelloController>& controller, const QMimeData* data) {
    SonelloDragAndDrop dnd(controller);
    return dnd.validateDropOnTracksTable(DragAndDropMime::payloadFrom(data));
}

bool TableDragAndDrop::dropOnTracks(const std::weak_ptr<SonelloController>& controller, const QMimeData* data) {
    SonelloDragAndDrop dnd(controller);
    const auto result = dnd.acceptDropOnTracksTable(DragAndDropMime::payloadFrom(data));
    // The ignored count is reported whatever the drop's accepted flag says.
    _privateReportIgnored(controller, result.ignored);
    return result.accepted;
}

QMimeData* TableDragAndDrop::groupsMimeData(const std::weak_ptr<SonelloController>& controller,
                                            const QModelIndexList& indexes) {
    std::vector<int64_t> rows;
    // Qt gives one index per selected cell; only invalid indexes are dropped here before the core
    // sees the rows.
    for (const QModelIndex& index : indexes)
        if (index.isValid()) rows.push_back(index.row());
    SonelloDragAndDrop dnd(controller);
    const auto uuids = dnd.dragFromGroupsTable(rows);
    // No group identifiers from the core means no drag.
    if (uuids.empty()) return nullptr;
    return DragAndDropMime::mimeForGroups(uuids);
}

bool TableDragAndDrop::canDropOnGroups(const std::weak_ptr<SonelloController>& controller, const QMimeData* data, int row,
                                       const QModelIndex& parent, int rowCount) {
    const auto [at, onRow] = dropPosition(row, parent, rowCount);
    SonelloDragAndDrop dnd(controller);
    // Any value from the core allows the drop; the value itself isn't used here.
    return dnd.validateDropOnGroupsTable(DragAndDropMime::payloadFrom(data), at, onRow).has_value();
}

bool TableDragAndDrop::dropOnGroups(const std::weak_ptr<SonelloController>& controller, const QMimeData* data, int row,
                                    const QModelIndex& parent, int rowCount) {
    const auto [at, onRow] = dropPosition(row, parent, rowCount);
    SonelloDragAndDrop dnd(controller);
    const auto result = dnd.acceptDropOnGroupsTable(DragAndDropMime::payloadFrom(data), at, onRow);
    _privateReportIgnored(controller, result.ignored);
    return result.accepted;
}

void TableDragAndDrop::_privateReportIgnored(const std::weak_ptr<SonelloController>& controller, int ignored) {
    // A count of zero or less shows nothing.
    if (ignored <= 0) return;
    // After the drop has ended: the alert must not run inside the drop.
    QTimer::singleShot(0, [controller, ignored] {
        auto c = controller.lock();
        if (!c) return;
        // A count of 1 picks the singular message. A count of 3 picks the plural one, and arg()
        // puts 3 into it.
        const char* key =
            ignored == 1 ? KELO_LOCALIZABLE("DropIgnoredFile_Message") : KELO_LOCALIZABLE("DropIgnoredFiles_Message");
        const QString message = GuiLocalizer::text(key).arg(ignored);
        c->displayAlert(kelo::String::localized("DropIgnoredFiles_Title"), kelo::String(message.toStdString()),
                        kelo::String::localized("DropIgnoredFiles_OK"), false);
    });
}
