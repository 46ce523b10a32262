/*
 * Keeps the process-wide current model and each model's track-update hook, each behind its own
 * mutex. The hook sits in a shared pointer to a const function, so trackNeedsUpdate copies the
 * pointer under the lock and calls it after releasing it; a hook replaced meanwhile stays alive
 * until that call returns.
 */
#include "portable/model/SonelloModelBase.h"

#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloLibrary.h"

namespace {

std::mutex gCurrentModelMutex;
std::shared_ptr<SonelloModelBase> gCurrentModel;

}  // namespace

SonelloModelBase::~SonelloModelBase() = default;

const std::shared_ptr<SonelloLibrary>& SonelloModelBase::statusLibrary() const {
    // A static empty pointer, so the returned reference outlives the call.
    static const std::shared_ptr<SonelloLibrary> none;
    return none;
}

void SonelloModelBase::setTrackNeedsUpdateHook(TrackNeedsUpdateHook hook) {
    auto shared = hook ? std::make_shared<const TrackNeedsUpdateHook>(std::move(hook)) : nullptr;
    std::lock_guard<std::mutex> lock(_hookMutex);
    _trackNeedsUpdateHook = std::move(shared);
}

void SonelloModelBase::trackNeedsUpdate(const std::shared_ptr<iTunesTrack>& track) const {
    std::shared_ptr<const TrackNeedsUpdateHook> hook;
    {
        std::lock_guard<std::mutex> lock(_hookMutex);
        hook = _trackNeedsUpdateHook;
    }
    if (hook && track) (*hook)(track);
}

std::shared_ptr<SonelloModelBase> SonelloModelBase::currentModel() {
    std::lock_guard<std::mutex> lock(gCurrentModelMutex);
    return gCurrentModel;
}

void SonelloModelBase::setCurrentModel(const std::shared_ptr<SonelloModelBase>& model) {
    {
        std::lock_guard<std::mutex> lock(gCurrentModelMutex);
        gCurrentModel = model;
    }
    // Installed on every call, also when the model is empty.
    iTunesTrack::setStatusSortValueReader(&SonelloLibrary::trackStatusSortValue);
}
