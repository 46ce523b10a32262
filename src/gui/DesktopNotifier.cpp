/*
 * Sends desktop notifications as D-Bus method calls on the session bus. available() asks the bus
 * whether the notification service is running, then whether the bus could start it on demand;
 * notify() checks this before each call, builds one Notify call and sends it without waiting for
 * an answer.
 */
#include "gui/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

namespace {
const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
}  // namespace

bool DesktopNotifier::available() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a connected bus or its interface, no service can be asked about.
    if (!bus.isConnected() || !bus.interface()) return false;
    const QString service = QString::fromLatin1(kService);
    if (bus.interface()->isServiceRegistered(service)) return true;
    // A service the bus starts on demand counts as well.
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(service);
}

bool DesktopNotifier::notify(const QString& title, const QString& body) {
    if (!available()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                      QString::fromLatin1(kService), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("complete"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("sonello"));
    // Notify's arguments in order: application name, replaced ID 0 for a new notification, icon
    // name, summary, body, no actions, hints, and timeout -1 for the server's default.
    call << QStringLiteral("Sonello") << 0u << QStringLiteral("sonello") << title << body << QStringList() << hints << -1;
    return QDBusConnection::sessionBus().send(call);
}
