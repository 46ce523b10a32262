#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class SonelloPreferences;

// What an update check found, as the controller hands it to the window.
struct UpdateOffer {
    QString runningVersion;
    QString latestVersion;
    QUrl downloadPage;
    // Release notes of the newer versions, newest first, each already read
    // into rich text (HTML); empty entries are left out.
    QStringList releaseNotes;
    // Asked for by the user: no offer to ignore this version then.
    bool userInitiated = false;
};

// The three results of an update check: two alerts and the update window.
class VersionCheckDialogs {
public:
    static void showCheckFailed(QWidget* parent);
    static void showUpToDate(QWidget* parent);
    // The update window; one at a time: while one is open, a new offer
    // brings it to the front with its old content.
    static QWidget* showUpdateAvailable(const UpdateOffer& offer, std::shared_ptr<SonelloPreferences> preferences);
    static QWidget* updateWindow();

    // Opens the download page; the desktop's browser unless replaced (the
    // tests do). Only http and https addresses are ever opened.
    static void setUrlOpener(std::function<void(const QUrl&)> opener);
};
