#pragma once

#include "keloCore/String.h"

#include <QString>

// Between the program's strings (UTF-16 units) and Qt's, without re-encoding.
inline QString toQString(const kelo::String& text) {
    if (text.isNull()) return QString();
    const std::u16string_view units = text.view();
    return QString(reinterpret_cast<const QChar*>(units.data()), static_cast<qsizetype>(units.size()));
}

inline kelo::String fromQString(const QString& text) {
    return kelo::String(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                            static_cast<size_t>(text.size())));
}

// A text of the string tables.
inline QString localizedQ(const char* key, const char* table = "Localizable") {
    return toQString(kelo::String::localized(key, table));
}
