#include "portable/soundcheck/AdjustedComment.h"

#include "keloCore/Date.h"
#include "keloCore/DateFormatter.h"
#include "keloCore/Locale.h"

#include <string>
#include <string_view>

namespace {
constexpr std::u16string_view kMarkerText = u"Adjusted by Sonello";
// What follows the marker text; 9 stands for any digit.
constexpr std::u16string_view kDatePattern = u" 99/99/9999 99:99:99";
const char* const kFormat = "'Adjusted by Sonello 'MM/dd/yyyy HH:mm:ss\n";

bool isWholeMarker(const kelo::String& text) {
    kelo::CFRange range;
    return !text.isNull() && findAdjustedCommentInString(text, range) && range.location == 0 &&
           range.length == text.length();
}

// Formats the whole marker line for now. The user's locale is used as long as
// it writes the date with the digits 0-9; one that would use other digits
// gets the neutral locale, or the marker could never be found and removed.
kelo::String markerForNow() {
    static const kelo::DateFormatter __commentFormatter(kelo::String(kFormat), kelo::Locale::current());
    static const kelo::DateFormatter neutralFormatter(kelo::String(kFormat), kelo::Locale(kelo::String("en_US_POSIX")));
    kelo::Date now = kelo::Date::now();
    kelo::String text = __commentFormatter.stringFromDate(now);
    if (isWholeMarker(text))
        return text;
    return neutralFormatter.stringFromDate(now);
}
}  // namespace

bool findAdjustedCommentInString(const kelo::String& comment, kelo::CFRange& range) {
    std::u16string_view text = comment.view();
    size_t start = text.find(kMarkerText);
    if (start == std::u16string_view::npos) {
        range = kelo::CFRange{kelo::kCFNotFound, 0};
        return false;
    }
    size_t end = start + kMarkerText.size();
    // A partial date stays in the range: the walk stops at the first
    // character that does not fit.
    for (char16_t expected : kDatePattern) {
        if (end >= text.size())
            break;
        char16_t c = text[end];
        bool fits = expected == u'9' ? (c >= u'0' && c <= u'9') : c == expected;
        if (!fits)
            break;
        ++end;
    }
    while (end < text.size() && (text[end] == u'\r' || text[end] == u'\n'))
        ++end;
    range = kelo::CFRange{static_cast<kelo::CFIndex>(start), static_cast<kelo::CFIndex>(end - start)};
    return true;
}

bool removeAdjustedCommentFromString(kelo::String& comment) {
    kelo::CFRange range;
    if (!findAdjustedCommentInString(comment, range))
        return false;
    std::u16string text(comment.view());
    text.erase(static_cast<size_t>(range.location), static_cast<size_t>(range.length));
    comment = kelo::String(text);
    return true;
}

void addAdjustedCommentToString(kelo::String& comment) {
    std::u16string marker(markerForNow().view());
    std::u16string text(comment.view());
    kelo::CFRange range;
    if (findAdjustedCommentInString(comment, range))
        text.replace(static_cast<size_t>(range.location), static_cast<size_t>(range.length), marker);
    else
        text.insert(0, marker);
    comment = kelo::String(text);
}

void slightlyModifyComment(kelo::String& comment) {
    std::u16string_view view = comment.view();
    if (view.empty())
        return;
    std::u16string text(view);
    switch (text.back()) {
    case u'\u0001':
    case u'\t':
    case u'\n':
    case u'\r':
    case u' ':
    case u'\u00A0':
        text.pop_back();
        break;
    default:
        text.push_back(u'\n');
        break;
    }
    comment = kelo::String(text);
}
