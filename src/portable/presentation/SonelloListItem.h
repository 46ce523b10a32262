#pragma once

#include <memory>

class iTunesTrack;
class SonelloAlbum;

// One row of the tracks table: either a track item or an album item. Each
// track and each album keeps its own item, so the same object always stands
// for the same row and the user interface can keep its row object in it.
// Main thread only.
class SonelloListItem {
public:
    // The track's own item, made on first request.
    static std::shared_ptr<SonelloListItem> itemForTrack(const std::shared_ptr<iTunesTrack>& track);
    // The album's own item, made on first request.
    static std::shared_ptr<SonelloListItem> itemForAlbum(const std::shared_ptr<SonelloAlbum>& album);
    static std::shared_ptr<SonelloListItem> createTrackItem(const std::shared_ptr<iTunesTrack>& track);
    static std::shared_ptr<SonelloListItem> createAlbumItem(const std::shared_ptr<SonelloAlbum>& album);

    // An album item whose album still exists and has exactly one track (all
    // tracks count, not only those matching the search).
    bool isSingleTrackAlbum() const;
    // An album item whose album still exists and has any other number of tracks.
    bool isMultipleTrackAlbum() const;
    bool isAlbumItem() const { return _isAlbumItem; }

    // The track of a track item while it exists, or the only track of a
    // single-track album item; otherwise null.
    std::shared_ptr<iTunesTrack> track() const;
    // The album of an album item while it exists.
    std::shared_ptr<SonelloAlbum> album() const { return _album.lock(); }

    bool expanded() const { return _expanded; }
    void setExpanded(bool expanded) { _expanded = expanded; }

    // The user interface's own row object, kept alive by the item.
    const std::shared_ptr<void>& userInfo() const { return _userInfo; }
    void setUserInfo(std::shared_ptr<void> object) { _userInfo = std::move(object); }

private:
    std::weak_ptr<iTunesTrack> _track;
    std::weak_ptr<SonelloAlbum> _album;
    bool _isAlbumItem = false;
    bool _expanded = false;
    std::shared_ptr<void> _userInfo;
};
