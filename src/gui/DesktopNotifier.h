#pragma once

#include <QString>

// Desktop notifications through org.freedesktop.Notifications on the
// session bus. Without a session bus or a notification service, available()
// is false and notify() reports failure; nothing else is affected.
class DesktopNotifier {
public:
    static bool available();
    // Sends the notification without waiting for the service's answer; true
    // when it went out.
    static bool notify(const QString& title, const QString& body = QString());
};
