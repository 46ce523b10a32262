#pragma once

#include <QAbstractItemModel>

#include <memory>
#include <unordered_map>
#include <vector>

class iTunesTrack;
class SonelloAlbum;
class SonelloController;
class SonelloListItem;
class SonelloStatus;

// The tracks outline's model: a thin, lazy view of the selected group's
// displayed albums as the controller holds them. Rows are the albums;
// an album of several tracks has its displayed tracks as children, looked
// up only when the view asks. No row objects are made for rows the view
// does not show. Main thread only.
class TracksModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { StateColumn = 0, TitleColumn, ArtistColumn, AlbumColumn, GenreColumn, AdjustmentColumn, ColumnCount };

    explicit TracksModel(QObject* parent = nullptr);
    void setController(const std::weak_ptr<SonelloController>& controller) { _controller = controller; }

    // Reads the selected group's displayed albums again. When they are the
    // same albums in the same order the rows are only redrawn (the view keeps
    // its scroll position and open albums); otherwise the model is reset.
    // Returns whether it was reset.
    bool reload();
    // Redraws the item's row (not its children).
    void redrawItem(const std::shared_ptr<SonelloListItem>& item);
    // Redraws every row (progress and state change without structure changes).
    void redrawAll();

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Rows are dragged out as their files; files and the player's tracks
    // dropped anywhere move into the selected group (TableDragAndDrop).
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;

    // The controller's item behind a row (the album's own item, or the track's).
    std::shared_ptr<SonelloListItem> itemForIndex(const QModelIndex& index) const;
    // The row that shows the item; invalid when it is not shown.
    QModelIndex indexForItem(const std::shared_ptr<SonelloListItem>& item) const;
    std::shared_ptr<SonelloAlbum> albumAtRow(int row) const;
    // The record behind a row: the track's, or the album's aggregated one.
    std::shared_ptr<SonelloStatus> statusForIndex(const QModelIndex& index) const;
    // Asks the controller to check the row's stored values before it is drawn.
    void updateStatusIfNeeded(const QModelIndex& index) const;
    bool isMultipleTrackAlbumRow(const QModelIndex& index) const;

    // The open albums, which the view keeps in step (by album, so that a
    // reset or a new order finds them again).
    void setExpanded(const QModelIndex& index, bool expanded);
    std::vector<QModelIndex> expandedIndexes() const;

    // Flat outline rows, counted as the user sees them (open albums' tracks included).
    int flatRowForIndex(const QModelIndex& index) const;
    QModelIndex indexForFlatRow(int row) const;

    const std::vector<std::shared_ptr<SonelloAlbum>>& albums() const { return _albums; }

private:
    const std::vector<std::shared_ptr<iTunesTrack>>& _privateChildren(int albumRow) const;
    std::shared_ptr<iTunesTrack> _privateTrackAt(const QModelIndex& index) const;
    int _privateRowOfAlbum(const SonelloAlbum* album) const;

    std::weak_ptr<SonelloController> _controller;
    std::vector<std::shared_ptr<SonelloAlbum>> _albums;
    // Filled on demand, dropped at every reload.
    mutable std::unordered_map<int, std::vector<std::shared_ptr<iTunesTrack>>> _children;
    mutable std::unordered_map<const SonelloAlbum*, int> _albumRows;
    mutable bool _albumRowsValid = false;
    // Open albums (the view's state), and the albums' single-track flags cached per row.
    std::unordered_map<const SonelloAlbum*, std::weak_ptr<SonelloAlbum>> _expanded;
};
