#include "portable/library/iTunesLibraryAppleMusic.h"

// There is no player library framework on Linux.
bool iTunesLibraryAppleMusic::available() { return false; }
