/*
 * Chooses the process's one player: the pointer set through setStandIn when there is one, else
 * platformPlayer(), swapped atomically.
 */
#include "portable/library/iTunesPlayer.h"

#include <atomic>

namespace {
std::atomic<iTunesPlayer*> gStandIn{nullptr};
}  // namespace

iTunesPlayer& iTunesPlayer::shared() {
    iTunesPlayer* standIn = gStandIn.load(std::memory_order_acquire);
    return standIn ? *standIn : platformPlayer();
}

iTunesPlayer* iTunesPlayer::setStandIn(iTunesPlayer* player) {
    return gStandIn.exchange(player, std::memory_order_acq_rel);
}
