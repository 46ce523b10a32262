#pragma once

#include "gui/VersionCheckDialogs.h"
#include "keloCore/RTFReader.h"

#include <QString>
#include <QWidget>

#include <memory>

class SonelloPreferences;
class VersionCheck;

// Turns a finished update check into one of the three dialogs, and says so
// when an online service is not configured.
class VersionCheckPresenter {
public:
    // The check failed: the alert; no update: the alert; else the update window.
    static void present(const std::shared_ptr<VersionCheck>& check, QWidget* parent,
                        std::shared_ptr<SonelloPreferences> preferences);
    static UpdateOffer offerFor(const VersionCheck& check);
    // Release notes as HTML: paragraphs, bold and italic; the text escaped,
    // so nothing in it is read as markup.
    static QString releaseNotesHTML(const kelo::RichText& notes);
    // The alert of a menu command whose service has no host set.
    static void showNotConfigured(QWidget* parent);
};
