#pragma once

// Finds the localisation keys that source code passes to
// kelo::String::localized("Key"[, "Table"]) or marks with
// KELO_LOCALIZABLE("Key") / KELO_LOCALIZABLE_IN("Key", "Table"), so tests can
// check that the English table has every one of them.

#include "keloCore/Localization.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sonello::test {

struct LocalizedKeyUse {
    std::string file;
    int line = 0;
    std::string key;
    std::string table = "Localizable";
};

namespace detail {

inline void skipSpace(const std::string& s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
}

inline bool skipWord(const std::string& s, size_t& i, const char* word) {
    std::string w(word);
    if (s.compare(i, w.size(), w) != 0) return false;
    i += w.size();
    return true;
}

// A C++ string literal at s[i], optionally wrapped as kelo::String("...").
inline bool literal(const std::string& s, size_t& i, std::string& out) {
    skipSpace(s, i);
    size_t start = i;
    skipWord(s, i, "kelo::");
    bool wrapped = false;
    if (skipWord(s, i, "String")) {
        skipSpace(s, i);
        if (i >= s.size() || s[i] != '(') {
            i = start;
            return false;
        }
        ++i;
        skipSpace(s, i);
        wrapped = true;
    }
    if (i >= s.size() || s[i] != '"') {
        i = start;
        return false;
    }
    out.clear();
    for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char e = s[++i];
            out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
        } else {
            out.push_back(s[i]);
        }
    }
    if (i >= s.size()) return false;
    ++i;
    if (wrapped) {
        skipSpace(s, i);
        if (i < s.size() && s[i] == ')') ++i;
    }
    return true;
}

}  // namespace detail

// Every key use in one source text.
inline std::vector<LocalizedKeyUse> findLocalizedKeys(const std::string& text, const std::string& file) {
    std::vector<LocalizedKeyUse> uses;
    for (const char* marker : {"localized", "KELO_LOCALIZABLE_IN", "KELO_LOCALIZABLE"}) {
        std::string m(marker);
        for (size_t pos = text.find(m); pos != std::string::npos; pos = text.find(m, pos + m.size())) {
            // Whole words only (KELO_LOCALIZABLE must not match inside KELO_LOCALIZABLE_IN).
            auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
            if (pos > 0 && isWordChar(text[pos - 1])) continue;
            if (pos + m.size() < text.size() && isWordChar(text[pos + m.size()])) continue;
            size_t i = pos + m.size();
            detail::skipSpace(text, i);
            if (i >= text.size() || text[i] != '(') continue;
            ++i;
            LocalizedKeyUse use;
            use.file = file;
            use.line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(pos), '\n'));
            if (!detail::literal(text, i, use.key)) continue;  // a variable: must be marked where defined
            detail::skipSpace(text, i);
            if (i < text.size() && text[i] == ',') {
                ++i;
                std::string table;
                if (detail::literal(text, i, table)) use.table = table;
            }
            uses.push_back(use);
        }
    }
    return uses;
}

// Every key use in the .cpp and .h files below the folders.
inline std::vector<LocalizedKeyUse> scanSourceTree(const std::vector<std::filesystem::path>& roots) {
    std::vector<LocalizedKeyUse> uses;
    for (const auto& root : roots) {
        if (!std::filesystem::exists(root)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            std::ifstream in(entry.path());
            std::stringstream ss;
            ss << in.rdbuf();
            auto found = findLocalizedKeys(ss.str(), entry.path().string());
            uses.insert(uses.end(), found.begin(), found.end());
        }
    }
    return uses;
}

// The uses whose key the English table lacks.
inline std::vector<LocalizedKeyUse> missingEnglishKeys(const std::vector<LocalizedKeyUse>& uses) {
    std::vector<LocalizedKeyUse> missing;
    for (const auto& u : uses)
        if (kelo::Localization::lookup("en", u.table, u.key).isNull()) missing.push_back(u);
    return missing;
}

}  // namespace sonello::test
