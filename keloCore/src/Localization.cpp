#include "keloCore/Localization.h"

#include "keloCore/Array.h"
#include "keloCore/Locale.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

namespace kelo {

namespace Localization {

namespace {

struct Tables {
    // language -> table -> key -> text
    std::map<std::string, std::map<std::string, std::unordered_map<std::string, String>, std::less<>>, std::less<>> texts;
    std::vector<std::string> problems;
};

const Tables& tables() {
    // Built by a function-local static, so parsing happens on the first call only, and later calls
    // share the read-only result.
    static const Tables t = [] {
        Tables result;
        std::map<std::string, std::string> origin;  // "lang/table/key" -> file, for duplicates
        // The embedded list ends at the entry whose language is null.
        for (const detail::EmbeddedFile* f = detail::kEmbeddedFiles; f->language; ++f) {
            std::vector<std::pair<std::string, std::string>> entries;
            std::string error;
            std::string_view text(reinterpret_cast<const char*>(f->bytes), f->length);
            // A file that fails to parse contributes no keys; only its error is recorded.
            if (!parseStrings(text, entries, error)) {
                result.problems.push_back(std::string(f->path) + ": " + error);
                continue;
            }
            auto& table = result.texts[f->language][f->table];
            for (auto& [key, value] : entries) {
                std::string id = std::string(f->language) + "/" + f->table + "/" + key;
                // origin remembers the first file that defines each language/table/key. A later
                // definition, even one in the same file, is reported and ignored, so the first
                // text stays.
                if (auto [it, fresh] = origin.emplace(id, f->path); !fresh) {
                    result.problems.push_back(std::string(f->path) + ": key \"" + key + "\" also defined in " + it->second);
                    continue;
                }
                table[key] = String(std::string_view(value));
            }
        }
        return result;
    }();
    return t;
}

// Advances i past whitespace and comments, adding each newline to line so that errors can name a
// line. An unclosed block comment sets unterminated and moves i to the end.
void skipSpaceAndComments(std::string_view s, size_t& i, int& line, bool& unterminated) {
    while (i < s.size()) {
        char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (s.substr(i, 2) == "//") {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (s.substr(i, 2) == "/*") {
            size_t end = s.find("*/", i + 2);
            if (end == std::string_view::npos) {
                unterminated = true;
                i = s.size();
                return;
            }
            line += static_cast<int>(std::count(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(end), '\n'));
            i = end + 2;
        } else {
            return;
        }
    }
}

// A quoted string at s[i]; false on a syntax error.
bool quoted(std::string_view s, size_t& i, int& line, std::string& out, std::string& error) {
    // On success, i sits just past the closing quote and out holds the unescaped text; newlines
    // inside the string are counted into line.
    if (i >= s.size() || s[i] != '"') {
        error = "expected '\"'";
        return false;
    }
    ++i;
    out.clear();
    while (i < s.size() && s[i] != '"') {
        char c = s[i++];
        if (c == '\n') ++line;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // A backslash as the last character ends the loop and is reported below as an unterminated
        // string.
        if (i >= s.size()) break;
        char e = s[i++];
        switch (e) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case 'u': {
                if (i + 4 > s.size()) {
                    error = "short \\u escape";
                    return false;
                }
                // Reads exactly four hex digits starting at at. (h | 0x20) lowercases a letter, so
                // both cases count, and any other character gives -1; "00e9" gives 0xE9.
                auto hex4 = [&](size_t at) -> long {
                    long v = 0;
                    for (size_t k = at; k < at + 4; ++k) {
                        char h = s[k];
                        int d = h >= '0' && h <= '9' ? h - '0'
                                : (h | 0x20) >= 'a' && (h | 0x20) <= 'f' ? (h | 0x20) - 'a' + 10 : -1;
                        if (d < 0) return -1;
                        v = v * 16 + d;
                    }
                    return v;
                };
                long cp = hex4(i);
                if (cp < 0) {
                    error = "bad \\u escape";
                    return false;
                }
                i += 4;
                char16_t units[2] = {static_cast<char16_t>(cp), 0};
                size_t n = 1;
                // A surrogate pair written as two escapes.
                if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
                    long low = hex4(i + 2);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        units[1] = static_cast<char16_t>(low);
                        n = 2;
                        i += 6;
                    }
                }
                // The units are converted through String and appended in its std::string form.
                out += String(units, n).stdString();
                break;
            }
            default:
                error = std::string("unknown escape \\") + e;
                return false;
        }
    }
    if (i >= s.size()) {
        error = "unterminated string";
        return false;
    }
    ++i;
    return true;
}

}  // namespace

bool parseStrings(std::string_view s, std::vector<std::pair<std::string, std::string>>& entries, std::string& error) {
    size_t i = 0;
    int line = 1;
    // A UTF-8 byte order mark at the start is skipped.
    if (s.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    std::string key, value;
    auto fail = [&](const std::string& message) {
        error = "line " + std::to_string(line) + ": " + message;
        return false;
    };
    while (true) {
        bool unterminated = false;
        skipSpaceAndComments(s, i, line, unterminated);
        if (unterminated) return fail("unterminated comment");
        if (i >= s.size()) break;
        std::string why;
        if (!quoted(s, i, line, key, why)) return fail(why);
        skipSpaceAndComments(s, i, line, unterminated);
        if (i >= s.size() || s[i] != '=') return fail("expected '=' after \"" + key + "\"");
        ++i;
        skipSpaceAndComments(s, i, line, unterminated);
        if (!quoted(s, i, line, value, why)) return fail(why);
        skipSpaceAndComments(s, i, line, unterminated);
        if (i >= s.size() || s[i] != ';') return fail("expected ';' after the text of \"" + key + "\"");
        ++i;
        // A key or text is accepted only if a non-null String can be built from it; this is the
        // UTF-8 check.
        if (String(std::string_view(key)).isNull() || String(std::string_view(value)).isNull())
            return fail("text is not UTF-8");
        // Entries keep file order and may repeat; tables() sorts out duplicates.
        entries.emplace_back(key, value);
    }
    return true;
}

String lookup(std::string_view language, std::string_view table, std::string_view key) {
    const Tables& t = tables();
    auto lang = t.texts.find(language);
    if (lang == t.texts.end()) return String();
    auto tab = lang->second.find(table);
    if (tab == lang->second.end()) return String();
    // The inner unordered_map has no transparent lookup, hence the std::string copy of key.
    auto it = tab->second.find(std::string(key));
    return it == tab->second.end() ? String() : it->second;
}

std::vector<std::string> lookupLanguages() {
    const Tables& t = tables();
    std::vector<std::string> out;
    auto add = [&](const std::string& lang) {
        if (t.texts.count(lang) && std::find(out.begin(), out.end(), lang) == out.end()) out.push_back(lang);
    };
    Array preferred = Locale::preferredLanguages();
    // Each preferred tag is tried as written, then with '_', then as its bare language: "de-DE"
    // tries "de-DE", "de_DE" and "de". Only tags that have tables are kept, and repeats are
    // dropped.
    for (CFIndex i = 0; i < preferred.count(); ++i) {
        std::string id = preferred.at<String>(i).stdString();  // "de-DE"
        add(id);
        std::string underscored = id;
        std::replace(underscored.begin(), underscored.end(), '-', '_');
        add(underscored);
        add(id.substr(0, id.find('-')));
    }
    // "en" ends the list even when no "en" tables exist; lookups for it then simply miss.
    if (std::find(out.begin(), out.end(), "en") == out.end()) out.push_back("en");
    return out;
}

std::vector<std::string> languages() {
    std::vector<std::string> out;
    // Comes out sorted because texts is a std::map.
    for (const auto& [lang, tabs] : tables().texts) out.push_back(lang);
    return out;
}

std::vector<std::string> keys(std::string_view language, std::string_view table) {
    std::vector<std::string> out;
    const Tables& t = tables();
    auto lang = t.texts.find(language);
    if (lang == t.texts.end()) return out;
    auto tab = lang->second.find(table);
    if (tab == lang->second.end()) return out;
    for (const auto& [key, text] : tab->second) out.push_back(key);
    // Sorted explicitly, because the table is an unordered_map.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> problems() { return tables().problems; }

}  // namespace Localization

String String::localized(const char* key, const char* table) {
    if (!key) return String();
    // Without a table name, the "Localizable" table is searched.
    std::string_view tableName = table ? table : "Localizable";
    for (const std::string& lang : Localization::lookupLanguages()) {
        String text = Localization::lookup(lang, tableName, key);
        if (!text.isNull()) return text;
    }
    // A key found in no language is returned as its own text.
    return String(key);
}

String String::localized(const String& key, const String& table) {
    if (key.isNull()) return String();
    std::string k = key.stdString();
    // A null table means the default table, as in the C-string overload this call delegates to.
    std::string t = table.isNull() ? std::string("Localizable") : table.stdString();
    return localized(k.c_str(), t.c_str());
}

}  // namespace kelo
