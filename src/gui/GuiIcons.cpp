#include "gui/GuiIcons.h"

#include <QFile>
#include <QHash>
#include <QSvgRenderer>

namespace {

// An SVG icon is drawn at the size it is asked for, when it is asked for
// (Qt's SVG icon engine, which keeps what it drew in the pixmap cache): the
// window holds no pixmaps of sizes nobody shows. A missing or unreadable
// source gives a null icon rather than an empty square, so callers can tell.
QIcon renderIcon(const QString& name) {
    const QString path = GuiIcons::resourcePath(name);
    if (!QSvgRenderer(path).isValid()) return QIcon();
    return QIcon(path);
}

// Icons are made on the main thread only (they hold pixmaps), so a plain
// cache serves.
QIcon cachedIcon(const QString& name) {
    static QHash<QString, QIcon> cache;
    auto found = cache.constFind(name);
    if (found != cache.constEnd()) return *found;
    QIcon icon = renderIcon(name);
    cache.insert(name, icon);
    return icon;
}

}  // namespace

QString GuiIcons::resourcePath(const QString& name) { return QStringLiteral(":/icons/%1.svg").arg(name); }

QIcon GuiIcons::applicationIcon() { return cachedIcon(QStringLiteral("sonello")); }

QIcon GuiIcons::groupIcon(SonelloOptions::OperationMode kind, bool selected) {
    QString name;
    switch (kind) {
    case SonelloOptions::OperationModeAutomatic: name = QStringLiteral("GroupAutomatic"); break;
    case SonelloOptions::OperationModeManual: name = QStringLiteral("GroupManual"); break;
    case SonelloOptions::OperationModeIgnore: name = QStringLiteral("GroupIgnore"); break;
    default: return QIcon();
    }
    if (selected) name += QStringLiteral("_white");
    return cachedIcon(name);
}

QIcon GuiIcons::statusIcon(const QString& name) {
    static const QStringList known{QStringLiteral("success"), QStringLiteral("success_white"),
                                   QStringLiteral("warning"), QStringLiteral("warning_white")};
    if (!known.contains(name)) return QIcon();
    return cachedIcon(name);
}

QIcon GuiIcons::windowIconFrame(int index) {
    if (index < 0 || index >= windowIconFrameCount) return QIcon();
    return cachedIcon(QStringLiteral("Sonello%1").arg(index));
}
