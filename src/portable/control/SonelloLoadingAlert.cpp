/*
 * Picks the localized texts of the alert for a failed library load from the loading result: title,
 * message, button label and a flag that is true only where the button is a Download label. The
 * library, when given, lets the too-old case be told apart from a file that states no player
 * version.
 */
#include "portable/control/SonelloLoadingAlert.h"

#include "keloCore/Localization.h"
#include "portable/control/SonelloController.h"
#include "portable/library/iTunesLibrary.h"

SonelloLoadingAlert SonelloLoadingAlert::forResult(int result, const std::shared_ptr<iTunesLibrary>& library) {
    switch (result) {
    case SonelloController::iTunesNotInstalled:
        return {KELO_LOCALIZABLE("iTunesNotInstalled_Title"), KELO_LOCALIZABLE("iTunesNotInstalled_Message"),
                KELO_LOCALIZABLE("iTunesNotInstalled_Download"), true};
    // Only with a library whose version string is null or empty do the no-version texts with a
    // Quit button and a false flag apply; an empty library pointer always gives the too-old texts.
    case SonelloController::iTunesTooOld:
        // A file without "Application Version" reads as version 0: it was not
        // written by an old player but by something that is no player at all.
        if (library && (library->iTunesVersionString().isNull() || library->iTunesVersionString().length() == 0))
            return {KELO_LOCALIZABLE("iTunesNoVersion_Title"), KELO_LOCALIZABLE("iTunesNoVersion_Message"),
                    KELO_LOCALIZABLE("iTunesNoVersion_Quit"), false};
        return {KELO_LOCALIZABLE("iTunesTooOld_Title"), KELO_LOCALIZABLE("iTunesTooOld_Message"),
                KELO_LOCALIZABLE("iTunesTooOld_Download"), true};
    case SonelloController::iTunesXMLError:
        return {KELO_LOCALIZABLE("iTunesXMLError_Title"), KELO_LOCALIZABLE("iTunesXMLError_Message"),
                KELO_LOCALIZABLE("iTunesXMLError_Quit"), false};
    case SonelloController::iTunesLibraryEmpty:
        return {KELO_LOCALIZABLE("iTunesLibraryEmpty_Title"), KELO_LOCALIZABLE("iTunesLibraryEmpty_Message"),
                KELO_LOCALIZABLE("iTunesLibraryEmpty_Quit"), false};
    // Both state-file cases share the StateFiles_Quit button label.
    case SonelloController::StateFolderInUse:
        return {KELO_LOCALIZABLE("StateFolderInUse_Title"), KELO_LOCALIZABLE("StateFolderInUse_Message"),
                KELO_LOCALIZABLE("StateFiles_Quit"), false};
    case SonelloController::StateFileUnusable:
        return {KELO_LOCALIZABLE("StateFileUnusable_Title"), KELO_LOCALIZABLE("StateFileUnusable_Message"),
                KELO_LOCALIZABLE("StateFiles_Quit"), false};
    default:
        break;
    }
    // Reached for iTunesInitializationOK and any value outside the enum: a default-constructed
    // alert.
    return {};
}
