#pragma once

#include <filesystem>

// Opens files and folders with the desktop's default application
// (xdg-open). The path goes to the opener as one argument of its own, never
// through a shell. Without a graphical session (no DISPLAY or
// WAYLAND_DISPLAY) nothing is started.
class DesktopLauncher {
public:
    // True when the opener was started; it runs on by itself and is reaped
    // when it ends.
    static bool open(const std::filesystem::path& target);
};
