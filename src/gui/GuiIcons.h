#pragma once

#include "portable/model/SonelloOptions.h"

#include <QIcon>
#include <QString>

// The application's own artwork (resources/icons, compiled in as Qt
// resources). Icons are rendered from their SVG sources at the usual sizes
// once and then shared, so every call is cheap.
class GuiIcons {
public:
    // Frames of the window-icon animation while work runs: 0 to 5.
    static constexpr int windowIconFrameCount = 6;

    static QIcon applicationIcon();
    // The icon of a group's operation mode; `selected` gives the white
    // variant drawn on a selected row. An unknown mode gives a null icon.
    static QIcon groupIcon(SonelloOptions::OperationMode kind, bool selected);
    // A state icon by the name a status record gives ("success",
    // "warning_white", ...); a null or unknown name gives a null icon.
    static QIcon statusIcon(const QString& name);
    // Frame `index` of the animation; out of range gives a null icon.
    static QIcon windowIconFrame(int index);

    // The resource path of a named icon's SVG source (":/icons/<name>.svg").
    static QString resourcePath(const QString& name);
};
