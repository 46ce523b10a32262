#include "gui/GuiIcons.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <array>

namespace {

// Toolbars, menus, table rows, docks and the window switcher ask for these.
constexpr std::array<int, 8> iconSizes{16, 22, 24, 32, 48, 64, 128, 256};

// Renders the SVG once per size; QIcon then picks and scales the nearest
// pixmap. A missing or unreadable source gives a null icon rather than an
// empty square, so callers can tell.
QIcon renderIcon(const QString& name) {
    QSvgRenderer renderer(GuiIcons::resourcePath(name));
    if (!renderer.isValid()) return QIcon();
    QIcon icon;
    for (int size : iconSizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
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
