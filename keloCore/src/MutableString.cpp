/*
 * Implements MutableString's edits over a UTF-16 buffer held in a MutableStringObject. Each edit
 * clips its index or range to the current text, changes text() in place and then calls sync() on
 * the object. A MutableString copied from a null source has no object, and every edit then does
 * nothing.
 */
#include "keloCore/MutableString.h"

#include "keloCore/Locale.h"
#include "keloCore/detail/Objects.h"
#include "keloCore/detail/Unicode.h"

namespace kelo {

namespace {

detail::MutableStringObject* ms(detail::Object* o) { return static_cast<detail::MutableStringObject*>(o); }

// The range clipped to the text.
std::pair<size_t, size_t> clip(CFRange r, size_t len) {
    // Negative locations and lengths count as 0, and both ends are kept inside the text: with len
    // 8, {5, 10} gives {5, 3} and {12, 2} gives {8, 0}.
    CFIndex from = r.location < 0 ? 0 : r.location;
    if (static_cast<size_t>(from) > len) from = static_cast<CFIndex>(len);
    CFIndex count = r.length < 0 ? 0 : r.length;
    if (static_cast<size_t>(from + count) > len) count = static_cast<CFIndex>(len) - from;
    return {static_cast<size_t>(from), static_cast<size_t>(count)};
}

}  // namespace

MutableString::MutableString(CFIndex capacity) {
    std::u16string text;
    // capacity only reserves room; the text starts empty.
    if (capacity > 0) text.reserve(static_cast<size_t>(capacity));
    _obj = new detail::MutableStringObject(std::move(text));
}

MutableString::MutableString(AsCopyTag, const String& source, CFIndex capacity) {
    if (source.isNull()) return;
    std::u16string text;
    if (capacity > source.length()) text.reserve(static_cast<size_t>(capacity));
    text.assign(source.view());
    _obj = new detail::MutableStringObject(std::move(text));
}

void MutableString::append(const String& text) { insert(length(), text); }

void MutableString::insert(CFIndex index, const String& text) {
    if (!_obj || text.isNull()) return;
    std::u16string add(text.view());  // text may be this string
    auto* s = ms(_obj);
    // Clipping means an index past the end appends and a negative index inserts at the front.
    size_t at = clip(CFRange{index, 0}, s->text().size()).first;
    s->text().insert(at, add);
    s->sync();
}

void MutableString::deleteRange(CFRange range) {
    if (!_obj) return;
    auto* s = ms(_obj);
    auto [from, count] = clip(range, s->text().size());
    s->text().erase(from, count);
    s->sync();
}

void MutableString::replaceRange(CFRange range, const String& text) {
    if (!_obj) return;
    // Copied before the buffer changes, as in insert, since text may be this string.
    std::u16string with(text.view());
    auto* s = ms(_obj);
    auto [from, count] = clip(range, s->text().size());
    s->text().replace(from, count, with);
    s->sync();
}

CFIndex MutableString::findAndReplace(const String& target, const String& replacement, CFStringCompareFlags options) {
    if (!_obj || target.isNull() || target.length() == 0) return 0;
    // The backwards and anchored flags are cleared so that every search runs forward and may match
    // anywhere in the rest of the text.
    options &= ~(kCFCompareBackwards | kCFCompareAnchored);
    std::u16string with(replacement.view());
    std::u16string find(target.view());
    auto* s = ms(_obj);
    std::u16string out;
    std::u16string_view text(s->text());
    CFIndex count = 0;
    size_t pos = 0;
    // Matches never overlap, and each search resumes after the previous match: "aa" occurs twice
    // in "aaaa" and once in "aaa". A zero-length match ends the loop. out replaces the text only
    // if something matched.
    while (pos <= text.size()) {
        CFRange r = detail::findUnits(text.substr(pos), find, options);
        if (r.location == kCFNotFound || r.length == 0) break;
        out.append(text.substr(pos, static_cast<size_t>(r.location)));
        out.append(with);
        pos += static_cast<size_t>(r.location + r.length);
        ++count;
    }
    if (!count) return 0;
    out.append(text.substr(pos));
    s->text() = std::move(out);
    s->sync();
    return count;
}

void MutableString::uppercase(const Locale& locale) {
    if (!_obj) return;
    auto* s = ms(_obj);
    // A null locale uses the current locale's identifier, through localeIdentifier.
    s->text() = detail::toUpper(s->text(), detail::localeIdentifier(locale));
    s->sync();
}

}  // namespace kelo
