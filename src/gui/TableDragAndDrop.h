#pragma once

#include "portable/presentation/SonelloDragAndDrop.h"

#include <QModelIndex>
#include <Qt>

#include <memory>
#include <vector>

class QMimeData;
class SonelloController;
class SonelloListItem;

// The tables' models hand their drag-and-drop calls here: the rules are the
// core's (SonelloDragAndDrop), the data our MIME types (DragAndDropMime).
//
// Every drag offers, and every drop takes, the copy action only. Our own
// rows and groups are moved by the drop itself, whatever the action says;
// but a file manager that receives a "move" of the tracks' files would move
// them out of the music folder, and one that sees its files "moved" into
// the window may delete them. Copying never touches a file.
class TableDragAndDrop {
public:
    static Qt::DropActions actions() { return Qt::CopyAction; }

    // Tracks table.
    static QMimeData* tracksMimeData(const std::weak_ptr<SonelloController>& controller,
                                     const std::vector<std::shared_ptr<SonelloListItem>>& rows);
    static bool canDropOnTracks(const std::weak_ptr<SonelloController>& controller, const QMimeData* data);
    static bool dropOnTracks(const std::weak_ptr<SonelloController>& controller, const QMimeData* data);

    // Groups table (a list): `row` and `parent` as Qt gives them to a model,
    // a valid parent being a drop onto that row, else between rows.
    static QMimeData* groupsMimeData(const std::weak_ptr<SonelloController>& controller, const QModelIndexList& indexes);
    static bool canDropOnGroups(const std::weak_ptr<SonelloController>& controller, const QMimeData* data, int row,
                                const QModelIndex& parent, int rowCount);
    static bool dropOnGroups(const std::weak_ptr<SonelloController>& controller, const QMimeData* data, int row,
                             const QModelIndex& parent, int rowCount);

private:
    // Tells the user how many dropped files the library doesn't hold.
    static void _privateReportIgnored(const std::weak_ptr<SonelloController>& controller, int ignored);
};
