#pragma once

#include <QAbstractListModel>
#include <QIcon>

#include <functional>
#include <memory>

class SonelloController;
class SonelloGroup;

// The groups table's model: one row per group of the collection, in its
// order; row 0 is the default group (bold, not editable). The icon shows
// the operation mode, with its white variant for the selected row.
class GroupsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit GroupsModel(QObject* parent = nullptr);
    void setController(const std::weak_ptr<SonelloController>& controller) { _controller = controller; }
    // The icon of an operation mode (0 automatic, 1 manual, 2 ignore), plain or for a selected row.
    void setIconProvider(std::function<QIcon(int mode, bool selected)> provider);

    void reload();
    std::shared_ptr<SonelloGroup> groupAtRow(int row) const;
    int rowOfGroup(const std::shared_ptr<SonelloGroup>& group) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Groups are dragged to a new place; tracks, files and groups dropped
    // (the rules are the core's, see TableDragAndDrop).
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;

private:
    std::weak_ptr<SonelloController> _controller;
    std::function<QIcon(int, bool)> _iconProvider;
    QIcon _icons[3];
};
