#pragma once

#include <memory>

class iTunesLibrary;

// The alert that tells why the library can't be used, for each result of
// loading (SonelloController::iTunesInitializationResult): the localisation
// keys of its title, message and only button, and whether that button opens
// the player's download page (the text of "iTunesDownloadURL") before the
// application ends.
struct SonelloLoadingAlert {
    const char* titleKey = nullptr;
    const char* messageKey = nullptr;
    const char* buttonKey = nullptr;
    bool opensDownloadPage = false;

    // `library`: what loading made of the file, when anything (it tells a
    // library too old from one that names no player version at all). An
    // alert without keys for success and unknown results.
    static SonelloLoadingAlert forResult(int result, const std::shared_ptr<iTunesLibrary>& library);
    bool hasTexts() const { return titleKey != nullptr; }
};
