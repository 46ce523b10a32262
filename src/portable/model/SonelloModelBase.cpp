#include "portable/model/SonelloModelBase.h"

#include "portable/library/iTunesTrack.h"

namespace {

std::mutex gCurrentModelMutex;
std::shared_ptr<SonelloModelBase> gCurrentModel;

}  // namespace

SonelloModelBase::~SonelloModelBase() = default;

std::shared_ptr<SonelloModelBase> SonelloModelBase::currentModel() {
    std::lock_guard<std::mutex> lock(gCurrentModelMutex);
    return gCurrentModel;
}

void SonelloModelBase::setCurrentModel(const std::shared_ptr<SonelloModelBase>& model) {
    std::lock_guard<std::mutex> lock(gCurrentModelMutex);
    gCurrentModel = model;
}

