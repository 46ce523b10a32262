/*
 * Presents the selected group's displayed albums as a two-level Qt item model. Top-level rows are
 * albums, and an album with any track count other than one gets its displayed tracks as child
 * rows, fetched on first request and cached per album row until the next reset. An album with one
 * track stands for that track on its own row. The internal id holds the parent: 0 for album rows,
 * the album's row + 1 for track rows. The model also remembers which albums are open, so the view
 * can map model indexes to visible row numbers and back.
 */
#include "gui/TracksModel.h"

#include "gui/QtStrings.h"
#include "gui/DragAndDropMime.h"
#include "gui/TableDragAndDrop.h"
#include "portable/control/SonelloController.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/presentation/SonelloListItem.h"

#include <QMimeData>

#include <algorithm>

namespace {

// Returned by reference for album rows out of range, so callers always get a valid empty list.
const std::vector<std::shared_ptr<iTunesTrack>> kNoTracks;

// Children carry their album's row + 1 as internal id; top-level rows carry 0.
constexpr quintptr kTopLevel = 0;

kelo::String artistOfTrack(const iTunesTrack& track) {
    kelo::String artist = track.artist();
    // A null or empty artist falls back to the album artist.
    if (artist.isNull() || artist.length() == 0) artist = track.albumArtist();
    return artist;
}

}  // namespace

TracksModel::TracksModel(QObject* parent) : QAbstractItemModel(parent) {}

bool TracksModel::reload() {
    std::vector<std::shared_ptr<SonelloAlbum>> albums;
    if (auto controller = _controller.lock()) {
        if (std::shared_ptr<SonelloGroup> group = controller->selectedGroup()) {
            group->_privateUpdateAlbums();
            albums = group->displayedAlbums();
        }
    }
    // Vector equality compares the shared pointers, so the albums count as the same only if they
    // are the same objects in the same order.
    bool same = albums == _albums;
    if (same) {
        // The open albums must still show the same tracks (the search may
        // have changed which of them match).
        for (auto& [row, tracks] : _children) {
            if (_albums[row]->displayedTracks() != tracks) {
                same = false;
                break;
            }
        }
    }
    if (same) {
        // Nothing changed in structure: every row that has been shown is repainted, the view keeps
        // its selection and open albums, and false tells the caller there was no reset.
        redrawAll();
        return false;
    }
    beginResetModel();
    _albums = std::move(albums);
    _children.clear();
    _albumRows.clear();
    // The album-to-row lookup is rebuilt on its next use.
    _albumRowsValid = false;
    // Albums that no longer exist stay closed.
    for (auto it = _expanded.begin(); it != _expanded.end();) it = it->second.expired() ? _expanded.erase(it) : std::next(it);
    endResetModel();
    return true;
}

void TracksModel::redrawAll() {
    if (_albums.empty()) return;
    // Child rows are signalled only for cached albums, since no others have been fetched by the
    // view.
    emit dataChanged(index(0, 0), index(static_cast<int>(_albums.size()) - 1, ColumnCount - 1));
    for (auto& [row, tracks] : _children) {
        if (tracks.empty()) continue;
        const QModelIndex parent = index(row, 0);
        emit dataChanged(index(0, 0, parent), index(static_cast<int>(tracks.size()) - 1, ColumnCount - 1, parent));
    }
}

void TracksModel::redrawItem(const std::shared_ptr<SonelloListItem>& item) {
    const QModelIndex found = indexForItem(item);
    if (!found.isValid()) return;
    // Covers the whole row, from the first column to the last.
    emit dataChanged(found.siblingAtColumn(0), found.siblingAtColumn(ColumnCount - 1));
}

QModelIndex TracksModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= ColumnCount) return {};
    if (!parent.isValid()) {
        if (row >= static_cast<int>(_albums.size())) return {};
        return createIndex(row, column, kTopLevel);
    }
    // Only album rows have children; a track row given as a parent yields an invalid index.
    if (parent.internalId() != kTopLevel) return {};
    if (row >= static_cast<int>(_privateChildren(parent.row()).size())) return {};
    // Track 3 of album row 4 gets id 5; parent() subtracts 1 to find row 4 again.
    return createIndex(row, column, static_cast<quintptr>(parent.row()) + 1);
}

QModelIndex TracksModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kTopLevel) return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, kTopLevel);
}

int TracksModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(_albums.size());
    if (parent.internalId() != kTopLevel || parent.column() != 0) return 0;
    // Albums with exactly one track report no child rows, since their own row shows the track.
    if (!isMultipleTrackAlbumRow(parent)) return 0;
    return static_cast<int>(_privateChildren(parent.row()).size());
}

int TracksModel::columnCount(const QModelIndex&) const { return ColumnCount; }

bool TracksModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return !_albums.empty();
    if (parent.internalId() != kTopLevel || parent.column() != 0) return false;
    // Without looking the tracks up: a displayed album has matching tracks.
    return isMultipleTrackAlbumRow(parent);
}

bool TracksModel::isMultipleTrackAlbumRow(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() != kTopLevel) return false;
    const size_t row = static_cast<size_t>(index.row());
    // Any count other than 1, 0 included, counts as an album with child rows.
    return row < _albums.size() && _albums[row]->trackCount() != 1;
}

const std::vector<std::shared_ptr<iTunesTrack>>& TracksModel::_privateChildren(int albumRow) const {
    if (albumRow < 0 || albumRow >= static_cast<int>(_albums.size())) return kNoTracks;
    auto found = _children.find(albumRow);
    if (found != _children.end()) return found->second;
    // A const method filling the cache: the first request for an album row stores its
    // displayedTracks as they are then, and later calls reuse that list until a reset.
    return _children.emplace(albumRow, _albums[albumRow]->displayedTracks()).first->second;
}

std::shared_ptr<iTunesTrack> TracksModel::_privateTrackAt(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    if (index.internalId() == kTopLevel) {
        const auto& album = _albums[index.row()];
        // An album row yields a track only for a one-track album; that track is the first entry of
        // tracks(), not of displayedTracks().
        if (album->trackCount() != 1) return nullptr;
        std::vector<std::shared_ptr<iTunesTrack>> tracks = album->tracks();
        return tracks.empty() ? nullptr : tracks.front();
    }
    const auto& tracks = _privateChildren(static_cast<int>(index.internalId() - 1));
    return index.row() < static_cast<int>(tracks.size()) ? tracks[index.row()] : nullptr;
}

std::shared_ptr<SonelloAlbum> TracksModel::albumAtRow(int row) const {
    if (row < 0 || row >= static_cast<int>(_albums.size())) return nullptr;
    return _albums[row];
}

std::shared_ptr<SonelloListItem> TracksModel::itemForIndex(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    if (index.internalId() == kTopLevel) return SonelloListItem::itemForAlbum(_albums[index.row()]);
    if (std::shared_ptr<iTunesTrack> track = _privateTrackAt(index)) return SonelloListItem::itemForTrack(track);
    return nullptr;
}

int TracksModel::_privateRowOfAlbum(const SonelloAlbum* album) const {
    // The pointer-to-row lookup is rebuilt in one pass after each reset, the first time it is
    // needed, so later lookups don't scan the album list.
    if (!_albumRowsValid) {
        _albumRows.clear();
        _albumRows.reserve(_albums.size());
        for (size_t i = 0; i < _albums.size(); ++i) _albumRows.emplace(_albums[i].get(), static_cast<int>(i));
        _albumRowsValid = true;
    }
    auto found = _albumRows.find(album);
    return found == _albumRows.end() ? -1 : found->second;
}

QModelIndex TracksModel::indexForItem(const std::shared_ptr<SonelloListItem>& item) const {
    if (!item) return {};
    if (item->isAlbumItem()) {
        std::shared_ptr<SonelloAlbum> album = item->album();
        const int row = album ? _privateRowOfAlbum(album.get()) : -1;
        return row < 0 ? QModelIndex() : index(row, 0);
    }
    std::shared_ptr<iTunesTrack> track = item->track();
    auto controller = _controller.lock();
    std::shared_ptr<SonelloGroup> group = controller ? controller->selectedGroup() : nullptr;
    if (!track || !group) return {};
    std::shared_ptr<SonelloAlbum> album = group->albumForTrack(track->persistentID());
    const int row = album ? _privateRowOfAlbum(album.get()) : -1;
    if (row < 0) return {};
    if (album->trackCount() == 1) return {};  // shown by its album's row
    const auto& tracks = _privateChildren(row);
    // A linear search by pointer over the cached displayed tracks; a track that isn't displayed
    // gives an invalid index.
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i] == track) return index(static_cast<int>(i), 0, index(row, 0));
    return {};
}

std::shared_ptr<SonelloStatus> TracksModel::statusForIndex(const QModelIndex& index) const {
    auto controller = _controller.lock();
    if (!controller || !controller->model() || !index.isValid()) return nullptr;
    const std::shared_ptr<SonelloLibrary>& records = controller->model()->statusLibrary();
    if (!records) return nullptr;
    // The track lookup comes first, so it covers both track rows and one-track album rows; only
    // other album rows get the album's record.
    if (std::shared_ptr<iTunesTrack> track = _privateTrackAt(index)) return records->statusForTrack(track, false);
    if (index.internalId() == kTopLevel) return records->statusForAlbum(_albums[index.row()], false, true);
    return nullptr;
}

void TracksModel::updateStatusIfNeeded(const QModelIndex& index) const {
    auto controller = _controller.lock();
    if (!controller || !index.isValid()) return;
    if (std::shared_ptr<iTunesTrack> track = _privateTrackAt(index))
        controller->updateTrackIfNeeded(track);
    else if (index.internalId() == kTopLevel)
        controller->updateTracksOfAlbumIfNeeded(_albums[index.row()]);
}

QVariant TracksModel::data(const QModelIndex& index, int role) const {
    // Tooltips show the same text as the cell.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
    const int column = index.column();
    // These two columns have no text; the delegate paints them.
    if (column == StateColumn || column == AdjustmentColumn) return {};
    kelo::String text;
    if (std::shared_ptr<iTunesTrack> track = _privateTrackAt(index)) {
        switch (column) {
        case TitleColumn: text = track->name(); break;
        case ArtistColumn: text = artistOfTrack(*track); break;
        case AlbumColumn: text = track->album(); break;
        case GenreColumn: text = track->genre(); break;
        }
    } else if (index.internalId() == kTopLevel) {
        const auto& album = _albums[index.row()];
        switch (column) {
        case TitleColumn: text = album->nameForGUI(); break;
        case ArtistColumn: text = album->artist(); break;
        case AlbumColumn: text = album->album(); break;
        case GenreColumn: text = album->genre(); break;
        }
    }
    return toQString(text);
}

QVariant TracksModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case StateColumn: return QString();
    case TitleColumn: return localizedQ("|Title", "WindowLocalizable");
    case ArtistColumn: return localizedQ("|Artist", "WindowLocalizable");
    case AlbumColumn: return localizedQ("|Album", "WindowLocalizable");
    case GenreColumn: return localizedQ("|Genre", "WindowLocalizable");
    case AdjustmentColumn: return localizedQ("|Adjustment", "WindowLocalizable");
    }
    return {};
}

Qt::ItemFlags TracksModel::flags(const QModelIndex& index) const {
    // The empty area below the rows also takes drops.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    // A drop onto a row means the same as one beside it: into the selected group.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QStringList TracksModel::mimeTypes() const { return DragAndDropMime::tracksTableTypes(); }

QMimeData* TracksModel::mimeData(const QModelIndexList& indexes) const {
    // One entry per row, whatever number of columns the selection covers.
    std::vector<std::shared_ptr<SonelloListItem>> rows;
    for (const QModelIndex& index : indexes) {
        // Only column-0 indexes count, and items already collected (the same pointer) are skipped,
        // so each row goes into the drag once.
        if (index.column() != 0) continue;
        if (auto item = itemForIndex(index); item && std::find(rows.begin(), rows.end(), item) == rows.end())
            rows.push_back(std::move(item));
    }
    return TableDragAndDrop::tracksMimeData(_controller, rows);
}

bool TracksModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int, const QModelIndex&) const {
    // Drops need data, the copy action and the core's approval.
    return data && (action & TableDragAndDrop::actions()) && TableDragAndDrop::canDropOnTracks(_controller, data);
}

bool TracksModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) {
    // The same checks run again before the drop itself, so a drop Qt delivers anyway still follows
    // the rules.
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    return TableDragAndDrop::dropOnTracks(_controller, data);
}

Qt::DropActions TracksModel::supportedDragActions() const { return TableDragAndDrop::actions(); }

Qt::DropActions TracksModel::supportedDropActions() const { return TableDragAndDrop::actions(); }

void TracksModel::setExpanded(const QModelIndex& index, bool expanded) {
    if (!index.isValid() || index.internalId() != kTopLevel) return;
    const std::shared_ptr<SonelloAlbum>& album = _albums[index.row()];
    // Keyed by the raw pointer for lookups by row; the weak pointer lets reload() detect albums
    // that no longer exist.
    if (expanded)
        _expanded[album.get()] = album;
    else
        _expanded.erase(album.get());
    // The list item's own expanded flag is kept in step with the model's.
    if (auto item = SonelloListItem::itemForAlbum(album)) item->setExpanded(expanded);
}

std::vector<QModelIndex> TracksModel::expandedIndexes() const {
    std::vector<std::pair<int, QModelIndex>> rows;
    for (const auto& [album, weak] : _expanded) {
        const int row = _privateRowOfAlbum(album);
        if (row >= 0) rows.emplace_back(row, index(row, 0));
    }
    // _expanded is ordered by album pointer, not by row, so the entries are sorted by row here;
    // albums not in the current list were skipped above.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QModelIndex> out;
    for (auto& [row, found] : rows) out.push_back(found);
    return out;
}

// Take albums 0..4 with album 1 open on 3 tracks. Album row 3 maps to 3 + 3 = 6, and track 2 of
// album 1 maps to 1 + 1 + 2 = 4. A track of a closed album has no visible row, so it gives −1.
int TracksModel::flatRowForIndex(const QModelIndex& target) const {
    if (!target.isValid()) return -1;
    const int albumRow = target.internalId() == kTopLevel ? target.row() : static_cast<int>(target.internalId() - 1);
    int flat = albumRow;
    bool albumOpen = false;
    for (const QModelIndex& open : expandedIndexes()) {
        if (open.row() < albumRow) flat += rowCount(open);
        if (open.row() == albumRow) albumOpen = true;
    }
    if (target.internalId() == kTopLevel) return flat;
    return albumOpen ? flat + 1 + target.row() : -1;
}

// The reverse of flatRowForIndex, walking the open albums in row order. With album 1 open on 3
// tracks, visible row 4 is past row 1 and within 1 + 3, so it becomes child 4 − 1 − 1 = 2 of album
// 1. Visible row 6 is past all 3 tracks, drops by 3 to album row 3, and returns album 3.
QModelIndex TracksModel::indexForFlatRow(int row) const {
    if (row < 0) return {};
    int albumRow = row;
    for (const QModelIndex& open : expandedIndexes()) {
        // Rows up to the open album are albums; then its tracks.
        if (albumRow <= open.row()) break;
        const int children = rowCount(open);
        if (albumRow <= open.row() + children) return index(albumRow - open.row() - 1, 0, open);
        albumRow -= children;
    }
    // A visible row past the last album gives an invalid index.
    return albumRow < static_cast<int>(_albums.size()) ? index(albumRow, 0) : QModelIndex();
}
