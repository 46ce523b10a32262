#pragma once

#include "portable/presentation/SonelloDragAndDrop.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class QMimeData;

// The drag data of the two tables as MIME types: our own tracks (an XML
// property list: an array of persistent-ID strings) and groups (an array of
// UUID strings), file names as "text/uri-list" (what file managers and
// players exchange), and the player's own tracks type when a peer offers it
// (a property-list dictionary). Reading never trusts the data: whatever
// can't be read is left out or, for our own types, read as an empty list,
// which every drop refuses.
class DragAndDropMime {
public:
    static const QString tracksType;        // "application/x-sonello-tracks"
    static const QString groupsType;        // "application/x-sonello-groups"
    static const QString uriListType;       // "text/uri-list"
    static const QString playerTracksType;  // "application/x-itunes-tracks"

    // Larger drag data is not read at all.
    static constexpr qsizetype maxBytes = 64 * 1024 * 1024;

    // Our own tracks with their files' names as well; the caller owns it.
    static QMimeData* mimeForTracks(const SonelloDragAndDrop::TracksDrag& drag);
    static QMimeData* mimeForGroups(const std::vector<std::string>& uuids);

    static SonelloDragAndDrop::Payload payloadFrom(const QMimeData* mime);
    // The types a table lists as accepted.
    static QStringList tracksTableTypes();
    static QStringList groupsTableTypes();
};
