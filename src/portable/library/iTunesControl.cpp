/*
 * Forwards play/pause toggling to the shared player instance.
 */
#include "portable/library/iTunesControl.h"

#include "portable/library/iTunesPlayer.h"

bool iTunesControl::togglePlayPause() { return iTunesPlayer::shared().togglePlayPause(); }
