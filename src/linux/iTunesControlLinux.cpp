#include "linux/iTunesControlLinux.h"

bool iTunesControlLinux::play(const std::shared_ptr<iTunesTrack>&) { return false; }
bool iTunesControlLinux::revealTrack(const std::shared_ptr<iTunesTrack>&) { return false; }
bool iTunesControlLinux::revealFile(const std::shared_ptr<iTunesTrack>&) { return false; }
bool iTunesControlLinux::refresh(const std::shared_ptr<iTunesTrack>&) { return false; }
bool iTunesControlLinux::getComments(const std::shared_ptr<iTunesTrack>&, kelo::String&) { return false; }
bool iTunesControlLinux::setComments(const std::shared_ptr<iTunesTrack>&, const kelo::String&) { return false; }
bool iTunesControlLinux::getManualAdjustment(const std::shared_ptr<iTunesTrack>&, int32_t&) { return false; }
bool iTunesControlLinux::setManualAdjustment(const std::shared_ptr<iTunesTrack>&, int32_t) { return false; }
// No player can be asked where a file went.
bool iTunesControlLinux::getFilePath(const std::shared_ptr<iTunesTrack>&, std::filesystem::path&) { return false; }

