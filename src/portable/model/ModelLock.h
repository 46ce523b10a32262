#pragma once

#include "portable/library/iTunesTrack.h"

#include <mutex>

// Holds the model lock (the recursive mutex of the current model) while it
// lives. The lock comes from the provider the model installs on
// iTunesTrack; without a current model nothing is locked, because nothing
// is shared yet (a model being loaded is seen by its loading thread only).
class ModelLock {
public:
    ModelLock() : _mutex(iTunesTrack::currentModelLock()) {
        if (_mutex) _mutex->lock();
    }
    ~ModelLock() {
        if (_mutex) _mutex->unlock();
    }
    ModelLock(const ModelLock&) = delete;
    ModelLock& operator=(const ModelLock&) = delete;

private:
    std::recursive_mutex* _mutex;
};
