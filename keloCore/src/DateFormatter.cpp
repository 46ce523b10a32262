/*
 * Wraps an ICU date formatter, built from a fixed pattern and a locale, in a shared object.
 * stringFromDate converts the date to ICU milliseconds and formats it while holding the object's
 * mutex. Equality compares pattern and locale, while the hash uses the pattern alone.
 */
#include "keloCore/DateFormatter.h"

#include "keloCore/Date.h"
#include "keloCore/Locale.h"
#include "keloCore/String.h"
#include "keloCore/detail/Objects.h"
#include "keloCore/detail/Unicode.h"

#include <unicode/udat.h>

#include <mutex>

namespace kelo {

namespace detail {
namespace {

class DateFormatterObject final : public Object {
public:
    DateFormatterObject(UDateFormat* f, std::u16string pattern, std::string locale)
        : Object(TypeID::DateFormatter, false), format(f), pattern(std::move(pattern)), locale(std::move(locale)) {}
    ~DateFormatterObject() override { udat_close(format); }
    // Hashes the UTF-16 pattern as raw bytes, two per unit. Leaving the locale out still agrees
    // with equals, since equal objects share the pattern.
    size_t hash() const noexcept override { return hashBytes(pattern.data(), pattern.size() * 2); }
    bool equals(const Object& other) const noexcept override {
        const auto& o = static_cast<const DateFormatterObject&>(other);
        return pattern == o.pattern && locale == o.locale;
    }
    std::string description() const override {
        std::string s;
        appendUTF8(s, pattern, false);
        return s;
    }

    // ICU formatters must not be used by two threads at once.
    mutable std::mutex lock;
    UDateFormat* format;
    std::u16string pattern;
    std::string locale;
};

}  // namespace
}  // namespace detail

DateFormatter::DateFormatter(const String& pattern, const Locale& locale) {
    // A null pattern, or one that ICU rejects, leaves the formatter null. A formatter returned
    // alongside an error is closed, not kept.
    if (pattern.isNull()) return;
    std::string id = detail::localeIdentifier(locale);
    std::u16string p(pattern.view());
    UErrorCode err = U_ZERO_ERROR;
    // Fixed pattern, no date or time style; the default (system) time zone.
    UDateFormat* f = udat_open(UDAT_PATTERN, UDAT_PATTERN, id.c_str(), nullptr, -1, p.data(),
                               static_cast<int32_t>(p.size()), &err);
    if (U_FAILURE(err) || !f) {
        if (f) udat_close(f);
        return;
    }
    _obj = new detail::DateFormatterObject(f, std::move(p), std::move(id));
}

String DateFormatter::stringFromDate(const Date& date) const {
    if (isNull() || date.isNull()) return String();
    const auto* f = static_cast<const detail::DateFormatterObject*>(_obj);
    // UDate counts milliseconds since 1970, so the reference-date offset is added before scaling
    // by 1000.
    UDate when = (date.absoluteTime() + kCFAbsoluteTimeIntervalSince1970) * 1000.0;
    std::u16string out(64, u'\0');
    std::lock_guard<std::mutex> guard(f->lock);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = udat_format(f->format, when, out.data(), static_cast<int32_t>(out.size()), nullptr, &err);
    // On overflow ICU reports the full length; n + 1 leaves room for the terminator it writes.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(n) + 1, u'\0');
        err = U_ZERO_ERROR;
        n = udat_format(f->format, when, out.data(), static_cast<int32_t>(out.size()), nullptr, &err);
    }
    if (U_FAILURE(err)) return String();
    // n is the formatted length, so this trims the unused tail of the buffer.
    out.resize(static_cast<size_t>(n));
    return String(out);
}

}  // namespace kelo
