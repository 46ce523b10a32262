#pragma once

#include "keloCore/String.h"

#include <QString>

class QObject;

// Window texts from the application's string tables, through the core's
// localisation (the language follows the desktop's locale: LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG). Windows are built with keys that begin with "|" in
// place of their texts and localised once, when they are made.
class GuiLocalizer {
public:
    // The text under `key` in `table`; the key itself when no table has it.
    static QString text(const char* key, const char* table = "Localizable");
    static QString fromString(const kelo::String& text);

    // `text` localised when it begins with "|" (the whole text, bar
    // included, is the key); any other text is returned unchanged.
    static QString localizedIfKey(const QString& text, const char* table);

    // Walks `root` and every object below it, replacing each title, text,
    // label, placeholder, tool tip and status tip that begins with "|":
    // widgets and their window titles, buttons, labels, group boxes, line
    // edits, pop-up items, tab titles, menus and their actions (submenus
    // included), and the header texts of item views. Layouts then size the
    // controls to their new texts, so nothing needs widening by hand.
    static void localizeWidgetTree(QObject* root, const char* table);

    // A document compiled into the program (":/documents/<language>/<name>.html")
    // in the first language of the desktop's that has it, else English; the
    // empty string when there is none.
    static QString document(const QString& name);
};
