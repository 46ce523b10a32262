/*
 * Checks that drag data written by DragAndDropMime reads back through payloadFrom, which fills one
 * optional field per MIME type it recognises. A tracks drag must carry its ids and also a URI list
 * of its files, and a groups drag only its group ids. Data of a known type that can't be parsed
 * leaves that field present but empty. No data at all, or plain text, leaves every field unset.
 */
#include "gui/DragAndDropMime.h"

#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

#include <memory>

namespace {

using Payload = SonelloDragAndDrop::Payload;

TEST(DragAndDropMime, TracksAndGroupsReadBackAsWritten) {
    SonelloDragAndDrop::TracksDrag drag;
    drag.persistentIDs = {"1000000000001EEF", "1000000000003DDE"};
    // A space and a non-ASCII letter check that the paths survive URL encoding and come back
    // unchanged.
    drag.filePaths = {"/music/A B/1 ä.mp3", "/music/2.m4a"};
    // The unique_ptr deletes the returned QMimeData at the end of the test.
    std::unique_ptr<QMimeData> mime(DragAndDropMime::mimeForTracks(drag));
    // File managers and players read the files from the URI list.
    ASSERT_EQ(mime->urls().size(), 2);
    EXPECT_EQ(mime->urls()[0].toLocalFile().toStdString(), "/music/A B/1 ä.mp3");
    const Payload payload = DragAndDropMime::payloadFrom(mime.get());
    ASSERT_TRUE(payload.ownTracks);
    EXPECT_EQ(*payload.ownTracks, drag.persistentIDs);
    ASSERT_TRUE(payload.fileNames);
    EXPECT_EQ(*payload.fileNames, drag.filePaths);
    EXPECT_FALSE(payload.ownGroups);
    EXPECT_FALSE(payload.playerTracks);

    std::unique_ptr<QMimeData> groups(DragAndDropMime::mimeForGroups({"U-1", "U-2"}));
    const Payload g = DragAndDropMime::payloadFrom(groups.get());
    ASSERT_TRUE(g.ownGroups);
    EXPECT_EQ(*g.ownGroups, (std::vector<std::string>{"U-1", "U-2"}));
    EXPECT_FALSE(g.ownTracks);
    EXPECT_FALSE(g.fileNames);
}

TEST(DragAndDropMime, DataThatCannotBeReadGivesNothingToMove) {
    // Well-formed property lists of the wrong shape: a dictionary instead of an array, and an
    // array holding an integer among its strings.
    const QByteArray dictionary = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>b</string></dict></plist>";
    const QByteArray mixed = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>1A</string><integer>3</integer></array></plist>";
    struct Case {
        const char* what;
        QString type;
        QByteArray data;
    };
    // Each case sets a single type. The cut short case keeps only the first 40 bytes of the mixed
    // list, which leaves unfinished XML.
    const std::vector<Case> cases{
        {"tracks: garbage", DragAndDropMime::tracksType, "\x00\xff garbage"},
        {"tracks: empty", DragAndDropMime::tracksType, ""},
        {"tracks: a dictionary", DragAndDropMime::tracksType, dictionary},
        {"tracks: not only strings", DragAndDropMime::tracksType, mixed},
        {"tracks: cut short", DragAndDropMime::tracksType, mixed.left(40)},
        {"groups: garbage", DragAndDropMime::groupsType, "bplist00\x01\x02"},
        {"groups: not only strings", DragAndDropMime::groupsType, mixed},
        {"files: web addresses only", DragAndDropMime::uriListType, "https://example.org/a.mp3\r\nftp://x/y.mp3\r\n"},
        {"files: no list", DragAndDropMime::uriListType, "\r\n\r\n"},
        {"player tracks: garbage", DragAndDropMime::playerTracksType, "nonsense"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMimeData mime;
        mime.setData(c.type, c.data);
        const Payload p = DragAndDropMime::payloadFrom(&mime);
        // The case's type decides which field to check; that field must be set yet empty, never
        // absent.
        if (c.type == DragAndDropMime::tracksType) {
            ASSERT_TRUE(p.ownTracks);  // present, so it still decides, and refuses
            EXPECT_TRUE(p.ownTracks->empty());
        } else if (c.type == DragAndDropMime::groupsType) {
            ASSERT_TRUE(p.ownGroups);
            EXPECT_TRUE(p.ownGroups->empty());
        } else if (c.type == DragAndDropMime::uriListType) {
            ASSERT_TRUE(p.fileNames);
            EXPECT_TRUE(p.fileNames->empty());
        } else {
            ASSERT_TRUE(p.playerTracks);
            EXPECT_EQ(p.playerTracks->count(), 0);
        }
    }
    // A null QMimeData is accepted and yields no tracks.
    EXPECT_FALSE(DragAndDropMime::payloadFrom(nullptr).ownTracks);
    QMimeData text;
    // Plain text that looks like a path is not taken as a file, so no field is set.
    text.setText("/music/1.mp3");
    const Payload p = DragAndDropMime::payloadFrom(&text);
    EXPECT_FALSE(p.ownTracks || p.fileNames || p.playerTracks || p.ownGroups);
}

}  // namespace

#include "GuiTestMain.h"
