/*
 * Converts the two tables' drag data to and from QMimeData. Writing turns string lists into XML
 * property-list arrays; reading in payloadFrom looks at each offered format on its own and fills
 * the matching part of one Payload. Every read checks maxBytes before parsing and maxEntries
 * before copying, so oversized or malformed data becomes an empty result.
 */
#include "gui/DragAndDropMime.h"

#include "keloCore/Array.h"
#include "keloCore/Data.h"
#include "keloCore/PropertyList.h"
#include "keloCore/String.h"

#include <QMimeData>
#include <QUrl>

const QString DragAndDropMime::tracksType = QStringLiteral("application/x-sonello-tracks");
const QString DragAndDropMime::groupsType = QStringLiteral("application/x-sonello-groups");
const QString DragAndDropMime::uriListType = QStringLiteral("text/uri-list");
const QString DragAndDropMime::playerTracksType = QStringLiteral("application/x-itunes-tracks");

namespace {

// A failed XML write gives empty bytes, which readStringArray in turn reads as an empty list.
QByteArray stringArrayData(const std::vector<std::string>& values) {
    std::vector<kelo::CFObject> items;
    items.reserve(values.size());
    for (const auto& v : values) items.push_back(kelo::String(v));
    const kelo::Data xml = kelo::PropertyList::writeXML(kelo::Array(std::move(items)));
    if (xml.isNull()) return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(xml.bytes()), static_cast<qsizetype>(xml.length()));
}

kelo::CFObject readPropertyList(const QByteArray& bytes) {
    // Empty or oversized data is never handed to the parser; the result is a null object.
    if (bytes.isEmpty() || bytes.size() > DragAndDropMime::maxBytes) return kelo::CFObject();
    return kelo::PropertyList::read(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()),
                                    kelo::kCFPropertyListImmutable);
}

// An array of strings; anything else, or any element that is no string,
// gives an empty list.
std::vector<std::string> readStringArray(const QByteArray& bytes) {
    // Built with checkedCFType, so a property list of any other type gives a null array.
    const kelo::Array array(kelo::checkedCFType, readPropertyList(bytes));
    std::vector<std::string> out;
    // A list longer than maxEntries is refused whole, not cut short.
    if (array.isNull() || static_cast<size_t>(array.count()) > SonelloDragAndDrop::maxEntries) return out;
    for (kelo::CFIndex i = 0; i < array.count(); ++i) {
        const kelo::String s = array.at<kelo::String>(i);
        // One element that is no string empties the whole result, so a partly bad list is never
        // half used.
        if (s.isNull()) return {};
        out.push_back(s.stdString());
    }
    return out;
}

}  // namespace

QMimeData* DragAndDropMime::mimeForTracks(const SonelloDragAndDrop::TracksDrag& drag) {
    auto* mime = new QMimeData;
    // The files also go out as URLs, so programs that only know "text/uri-list" receive them.
    mime->setData(tracksType, stringArrayData(drag.persistentIDs));
    QList<QUrl> urls;
    for (const auto& path : drag.filePaths) urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
    mime->setUrls(urls);
    return mime;
}

QMimeData* DragAndDropMime::mimeForGroups(const std::vector<std::string>& uuids) {
    auto* mime = new QMimeData;
    mime->setData(groupsType, stringArrayData(uuids));
    return mime;
}

SonelloDragAndDrop::Payload DragAndDropMime::payloadFrom(const QMimeData* mime) {
    SonelloDragAndDrop::Payload payload;
    if (!mime) return payload;
    if (mime->hasFormat(tracksType)) payload.ownTracks = readStringArray(mime->data(tracksType));
    if (mime->hasFormat(uriListType)) {
        std::vector<std::filesystem::path> files;
        const QByteArray raw = mime->data(uriListType);
        // The raw size is checked before urls() parses the list; an oversized list still sets
        // fileNames, as an empty vector.
        if (raw.size() <= maxBytes) {
            // Only local files; a list of addresses names no file we hold.
            for (const QUrl& url : mime->urls()) {
                // Unlike readStringArray, this keeps the first maxEntries files and drops the
                // rest.
                if (files.size() >= SonelloDragAndDrop::maxEntries) break;
                if (url.isLocalFile() && !url.toLocalFile().isEmpty())
                    files.emplace_back(url.toLocalFile().toStdString());
            }
        }
        payload.fileNames = std::move(files);
    }
    if (mime->hasFormat(playerTracksType)) {
        const kelo::Dictionary d(kelo::checkedCFType, readPropertyList(mime->data(playerTracksType)));
        // An unreadable dictionary becomes an empty one, so playerTracks is set whenever the type
        // is offered.
        payload.playerTracks = d.isNull() ? kelo::Dictionary(kelo::MutableDictionary(0)) : d;
    }
    if (mime->hasFormat(groupsType)) payload.ownGroups = readStringArray(mime->data(groupsType));
    return payload;
}

// The tracks table accepts neither its own tracks type nor groups; the groups table accepts all
// four types.
QStringList DragAndDropMime::tracksTableTypes() { return {uriListType, playerTracksType}; }

QStringList DragAndDropMime::groupsTableTypes() { return {tracksType, uriListType, playerTracksType, groupsType}; }
