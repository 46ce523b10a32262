/*
 * Keeps logind's idle inhibitor as an open file descriptor, guarded by one mutex so that start,
 * stop and query can come from different threads. Starting while the lock is held does nothing;
 * stopping closes the descriptor, which releases the lock; the destructor stops as well.
 */
#include "linux/SleepPreventerLinux.h"

#include "linux/DBusClient.h"

#include <unistd.h>

std::unique_ptr<SleepPreventer> SleepPreventer::create() { return std::make_unique<SleepPreventerLinux>(); }

SleepPreventerLinux::~SleepPreventerLinux() { stopPreventSleep(); }

bool SleepPreventerLinux::startPreventSleep() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_lockDescriptor >= 0) return true;
    // Each start opens its own system-bus connection; it closes on return, while the descriptor
    // taken from the reply stays open and keeps the lock.
    DBusClient bus(DBusClient::Bus::System);
    DBusClient::Reply reply;
    int fd = -1;
    if (!bus.call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
                  {"idle", "Sonello", "Levelling the music library", "block"}, &reply) ||
        !reply.takeUnixFd(fd))
        return false;
    _lockDescriptor = fd;
    return true;
}

void SleepPreventerLinux::stopPreventSleep() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_lockDescriptor < 0) return;
    ::close(_lockDescriptor);
    _lockDescriptor = -1;
}

bool SleepPreventerLinux::preventingSleep() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lockDescriptor >= 0;
}
