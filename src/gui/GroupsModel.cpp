/*
 * Serves the groups table by asking the controller's model on every call; it holds no copy of the
 * groups, so reload() must follow each change to the collection. setIconProvider builds the three
 * operation-mode icons once into _icons, with plain and white pixmaps in one icon. Drag and drop
 * is delegated to TableDragAndDrop, given the controller and the current row count.
 */
#include "gui/GroupsModel.h"

#include "gui/QtStrings.h"
#include "gui/TableDragAndDrop.h"
#include "gui/DragAndDropMime.h"
#include "portable/control/SonelloController.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloGroups.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloOptions.h"
#include "portable/presentation/SonelloGroupsTableController.h"

#include <QFont>

GroupsModel::GroupsModel(QObject* parent) : QAbstractListModel(parent) {}

void GroupsModel::setIconProvider(std::function<QIcon(int, bool)> provider) {
    _iconProvider = std::move(provider);
    // Modes 0 to 2 match the three slots of _icons and the check in data().
    for (int mode = 0; mode < 3; ++mode) {
        QIcon icon;
        if (_iconProvider) {
            // The selected row draws the white variant.
            const QIcon plain = _iconProvider(mode, false), white = _iconProvider(mode, true);
            // Plain pixmaps go in as Normal and white ones as Selected, so the view picks by row
            // state from one icon.
            for (const QSize& size : plain.availableSizes()) icon.addPixmap(plain.pixmap(size), QIcon::Normal);
            for (const QSize& size : white.availableSizes()) icon.addPixmap(white.pixmap(size), QIcon::Selected);
            // When the provider's icons report no fixed sizes, the merged icon stays null and the
            // plain one is used, without a white variant.
            if (icon.isNull()) icon = plain;
        }
        _icons[mode] = icon;
    }
}

void GroupsModel::reload() {
    // Nothing changes in between: the data lives in the controller's model, and the reset only
    // makes views ask again.
    beginResetModel();
    endResetModel();
}

std::shared_ptr<SonelloGroup> GroupsModel::groupAtRow(int row) const {
    auto controller = _controller.lock();
    // Negative rows are refused here; the upper bound is left to groupAtIndex.
    if (!controller || !controller->model() || !controller->model()->groups() || row < 0) return nullptr;
    return controller->model()->groups()->groupAtIndex(row);
}

int GroupsModel::rowOfGroup(const std::shared_ptr<SonelloGroup>& group) const {
    auto controller = _controller.lock();
    if (!group || !controller || !controller->model() || !controller->model()->groups()) return -1;
    // Looks the group up by UUID, so another object for the same group still finds its row.
    return static_cast<int>(controller->model()->groups()->indexOfGroupWithUUID(group->uuid()));
}

int GroupsModel::rowCount(const QModelIndex& parent) const {
    // A flat list: no row has children.
    if (parent.isValid()) return 0;
    auto controller = _controller.lock();
    if (!controller || !controller->model() || !controller->model()->groups()) return 0;
    return static_cast<int>(controller->model()->groups()->groupCount());
}

QVariant GroupsModel::data(const QModelIndex& index, int role) const {
    std::shared_ptr<SonelloGroup> group = groupAtRow(index.row());
    if (!group) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole: return toQString(group->title());
    case Qt::DecorationRole: {
        // A group without options shows the automatic icon; a mode outside 0 to 2 shows none.
        const int mode = group->options() ? group->options()->operationMode() : 0;
        return mode >= 0 && mode < 3 ? _icons[mode] : QIcon();
    }
    case Qt::FontRole:
        // Row 0 is the default group and is drawn bold.
        if (index.row() == 0) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    }
    return {};
}

bool GroupsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only edits are taken, and the default group in row 0 is never renamed.
    if (role != Qt::EditRole || index.row() == 0) return false;
    std::shared_ptr<SonelloGroup> group = groupAtRow(index.row());
    auto controller = _controller.lock();
    const QString title = value.toString();
    // An empty title is ignored.
    if (!group || !controller || title.isEmpty()) return false;
    // The groups table controller decides; if it refuses, the old title stays and no change is
    // announced.
    if (!controller->groupsTableController()->renameGroup(group, fromQString(title))) return false;
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags GroupsModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the space between or after rows, so drops there are allowed.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    // Row 0 accepts drops but cannot be renamed or dragged.
    if (index.row() > 0) f |= Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
    return f;
}

QStringList GroupsModel::mimeTypes() const { return DragAndDropMime::groupsTableTypes(); }

QMimeData* GroupsModel::mimeData(const QModelIndexList& indexes) const {
    return TableDragAndDrop::groupsMimeData(_controller, indexes);
}

bool GroupsModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                  const QModelIndex& parent) const {
    // The action must be one TableDragAndDrop allows; everything else is its decision.
    if (!data || !(action & TableDragAndDrop::actions())) return false;
    return TableDragAndDrop::canDropOnGroups(_controller, data, row, parent, rowCount());
}

bool GroupsModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) {
    // Checked again here, since a drop may arrive without a prior canDropMimeData call.
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    return TableDragAndDrop::dropOnGroups(_controller, data, row, parent, rowCount());
}

Qt::DropActions GroupsModel::supportedDragActions() const { return TableDragAndDrop::actions(); }

Qt::DropActions GroupsModel::supportedDropActions() const { return TableDragAndDrop::actions(); }
