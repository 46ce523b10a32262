#pragma once

// The library read through the player's own library framework. Where that
// framework doesn't exist the library file is the only source.
class iTunesLibraryAppleMusic {
public:
    // Whether the framework can be used on this system.
    static bool available();
};
