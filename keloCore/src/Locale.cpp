/*
 * Maps locale names, given directly or read from the environment, to a normalized identifier held
 * in an immutable LocaleObject, and builds the user's preferred-language list. Identifiers are cut
 * at '.' or '@' and have '-' turned into '_'. A name that normalizes to empty becomes
 * "en_US_POSIX". preferredLanguages rewrites the same identifiers with '-' separators.
 */
#include "keloCore/Locale.h"

#include "keloCore/Array.h"
#include "keloCore/String.h"
#include "keloCore/detail/Objects.h"
#include "keloCore/detail/Unicode.h"

#include <cstdlib>
#include <vector>

namespace kelo {

namespace detail {

namespace {

class LocaleObject final : public Object {
public:
    explicit LocaleObject(std::string id) : Object(TypeID::Locale, false), id(std::move(id)) {}
    // Hash, equality and ordering all use only id, so two locales with the same identifier compare
    // alike.
    size_t hash() const noexcept override { return hashBytes(id.data(), id.size()); }
    bool equals(const Object& other) const noexcept override { return id == static_cast<const LocaleObject&>(other).id; }
    int tieBreak(const Object& other) const noexcept override {
        return id.compare(static_cast<const LocaleObject&>(other).id);
    }
    std::string description() const override { return id; }
    std::string id;
};

// "de_DE.UTF-8@euro" -> "de_DE"; "de-DE" -> "de_DE"; "C" and "POSIX" -> "".
std::string normalizeIdentifier(std::string s) {
    size_t cut = s.find_first_of(".@");
    if (cut != std::string::npos) s.resize(cut);
    for (char& c : s)
        if (c == '-') c = '_';
    if (s == "C" || s == "POSIX") return "";
    return s;
}

// An unset variable and an empty one are treated alike: both give nullptr.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

}  // namespace

std::string localeIdentifier(const Locale& locale) {
    // A null Locale stands for the current locale, so its identifier is read from the environment
    // on each call.
    if (locale.isNull()) return localeIdentifier(Locale::current());
    return static_cast<const LocaleObject*>(locale._object())->id;
}

}  // namespace detail

Locale::Locale(const String& identifier) {
    if (identifier.isNull()) return;
    std::string id = detail::normalizeIdentifier(identifier.stdString());
    // An identifier that normalizes to empty, such as "POSIX.UTF-8", becomes "en_US_POSIX". A null
    // String leaves the locale null.
    _obj = new detail::LocaleObject(id.empty() ? "en_US_POSIX" : id);
}

Locale Locale::current() {
    // The first non-empty of LC_ALL, LC_CTYPE and LANG wins, in that order.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        if (const char* v = detail::env(name)) return Locale(String(v));
    }
    return Locale(String("en_US_POSIX"));
}

Array Locale::preferredLanguages() {
    std::vector<std::string> langs;
    auto add = [&](std::string id) {
        id = detail::normalizeIdentifier(std::move(id));
        if (id.empty()) return;
        for (char& c : id)
            if (c == '_') c = '-';
        for (const auto& l : langs)
            if (l == id) return;
        langs.push_back(id);
    };
    // LANGUAGE is a priority list, but only honoured with a real locale set.
    const char* all = detail::env("LC_ALL");
    const char* messages = detail::env("LC_MESSAGES");
    const char* lang = detail::env("LANG");
    const char* main = all ? all : (messages ? messages : lang);
    // Splits on ':'. "de_DE:fr::de_DE" adds "de-DE" and "fr": add drops the empty piece and the
    // repeat. The <= bound lets the piece after the last ':' be read.
    if (const char* list = detail::env("LANGUAGE"); list && main && !detail::normalizeIdentifier(main).empty()) {
        std::string s(list);
        size_t start = 0;
        while (start <= s.size()) {
            size_t end = s.find(':', start);
            if (end == std::string::npos) end = s.size();
            add(s.substr(start, end - start));
            start = end + 1;
        }
    }
    // The main locale comes after the LANGUAGE entries. With nothing usable, the list is just
    // "en".
    if (main) add(main);
    if (langs.empty()) langs.push_back("en");
    std::vector<CFObject> values;
    for (const auto& l : langs) values.push_back(String(l));
    return Array(std::move(values));
}

String Locale::identifier() const {
    if (isNull()) return String();
    return String(detail::localeIdentifier(*this));
}

}  // namespace kelo
