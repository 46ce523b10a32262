#pragma once

#include "portable/library/iTunesTrackImpl.h"

// The dictionary-backed track on Linux. It talks to whichever player serves
// the process.
class iTunesTrackLinux : public iTunesTrackImpl {
public:
    using iTunesTrackImpl::iTunesTrackImpl;
    iTunesControl& control() override;
};
