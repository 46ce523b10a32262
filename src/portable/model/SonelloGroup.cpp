#include "portable/model/SonelloGroup.h"

#include "portable/library/iTunesTrack.h"

bool SonelloGroup::isTrackEligible(const std::shared_ptr<iTunesTrack>& track) {
    if (!track || track->hasVideo()) return false;
    const kelo::String type = track->trackType();
    if (type.isNull()) return false;
    const std::u16string_view t = type.view();
    if (t == u"URL" || t == u"Remote") return false;
    return track->hasValidPersistentID();
}
