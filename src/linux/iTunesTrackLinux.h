#pragma once

#include "linux/iTunesControlLinux.h"
#include "portable/library/iTunesTrackImpl.h"

// The dictionary-backed track on Linux, with its own player control.
class iTunesTrackLinux : public iTunesTrackImpl {
public:
    using iTunesTrackImpl::iTunesTrackImpl;
    iTunesControl& control() override { return _control; }

private:
    iTunesControlLinux _control;
};
