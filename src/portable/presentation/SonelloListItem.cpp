/*
 * Hands out the row items of the tracks table. Each track or album stores its item on first
 * request, and later requests return that stored item. An item holds its track or album only
 * weakly, so once that object is gone its queries answer false or null.
 */
#include "portable/presentation/SonelloListItem.h"

#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"

std::shared_ptr<SonelloListItem> SonelloListItem::itemForTrack(const std::shared_ptr<iTunesTrack>& track) {
    if (!track) return nullptr;
    // Built once and kept on the track, so every later call returns the same item, along with any
    // row object stored in it.
    if (!track->listItem()) track->setListItem(createTrackItem(track));
    return track->listItem();
}

std::shared_ptr<SonelloListItem> SonelloListItem::itemForAlbum(const std::shared_ptr<SonelloAlbum>& album) {
    if (!album) return nullptr;
    if (!album->listItem()) album->setListItem(createAlbumItem(album));
    return album->listItem();
}

std::shared_ptr<SonelloListItem> SonelloListItem::createTrackItem(const std::shared_ptr<iTunesTrack>& track) {
    auto item = std::make_shared<SonelloListItem>();
    item->_track = track;
    return item;
}

std::shared_ptr<SonelloListItem> SonelloListItem::createAlbumItem(const std::shared_ptr<SonelloAlbum>& album) {
    auto item = std::make_shared<SonelloListItem>();
    item->_album = album;
    item->_isAlbumItem = true;
    return item;
}

bool SonelloListItem::isSingleTrackAlbum() const {
    // A track item never counts as an album, whatever its track is.
    if (!_isAlbumItem) return false;
    auto album = _album.lock();
    return album && album->trackCount() == 1;
}

bool SonelloListItem::isMultipleTrackAlbum() const {
    if (!_isAlbumItem) return false;
    auto album = _album.lock();
    // Both zero and two or more tracks land here. An album that is gone matches neither this nor
    // isSingleTrackAlbum().
    return album && album->trackCount() != 1;
}

std::shared_ptr<iTunesTrack> SonelloListItem::track() const {
    if (!_isAlbumItem) return _track.lock();
    auto album = _album.lock();
    if (!album) return nullptr;
    auto tracks = album->tracks();
    // With two tracks, for example, the album item stands for no single track and gives null.
    return tracks.size() == 1 ? tracks.front() : nullptr;
}
