#pragma once

#include <memory>

class VersionCheck;

// Told on the main thread when an update check has ended.
class VersionCheckDelegate {
public:
    virtual ~VersionCheckDelegate() = default;
    virtual void versionCheckFinished(std::shared_ptr<VersionCheck> check) = 0;
};
