#include "keloCore/RTFReader.h"

#include "keloCore/String.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace kelo {

namespace {

// Windows code page 1252 for the bytes 0x80 to 0x9F (the others are Latin-1).
constexpr char16_t kCP1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Only bytes 0x80 to 0x9F go through the table, so 0x85 reads kCP1252[5]; any other byte keeps its
// value as the code point, so 0xE9 gives U+00E9.
char16_t fromCP1252(uint8_t byte) { return byte >= 0x80 && byte < 0xA0 ? kCP1252[byte - 0x80] : char16_t(byte); }

// Groups whose content is not text of the document.
bool isSkippedDestination(std::string_view word) {
    static constexpr std::string_view kSkipped[] = {
        "fonttbl", "colortbl", "expandedcolortbl", "stylesheet", "info", "pict", "header", "headerl", "headerr",
        "headerf", "footer", "footerl", "footerr", "footerf", "fldinst", "listtable", "listoverridetable",
        "generator", "xmlnstbl", "themedata", "colorschememapping", "datastore", "latentstyles", "rsidtbl",
        "filetbl", "revtbl", "object", "nonshppict", "footnote", "annotation", "bkmkstart", "bkmkend"};
    // Exact, case-sensitive match against the whole list, so a word such as "headerx" is not
    // skipped.
    for (auto s : kSkipped)
        if (word == s) return true;
    return false;
}

struct GroupState {
    bool bold = false;
    bool italic = false;
    bool skip = false;
    int unicodeSkip = 1;
};

class Parser {
public:
    // Holds pointers into the caller's buffer, which must stay alive until parse returns.
    Parser(const uint8_t* bytes, size_t length) : _p(bytes), _end(bytes + length) {}

    RichText parse() {
        // This base state is never popped, so an unmatched '}' cannot empty the stack.
        _stack.push_back(GroupState());
        // The depth is capped; deeper groups share the innermost state.
        constexpr size_t kMaxDepth = 256;
        // Counts the '{' that were not pushed once the stack holds 256 states, so their matching
        // '}' only lower this count and never pop a real state.
        size_t overflow = 0;
        while (_p < _end) {
            const uint8_t c = *_p++;
            if (c == '{') {
                if (_stack.size() < kMaxDepth) _stack.push_back(_stack.back()); else ++overflow;
                _groupStart = true;
            } else if (c == '}') {
                if (overflow > 0) --overflow;
                else if (_stack.size() > 1) _stack.pop_back();
                _groupStart = false;
                _pendingSkip = 0;
            } else if (c == '\\') {
                controlSymbolOrWord();
                continue;  // keeps _groupStart for "{\*\dest"
            } else if (c == '\r' || c == '\n') {
                // Raw line breaks in the source are not text; only \par and its kin, or a
                // backslash before a line break, end a paragraph.
                continue;
            } else {
                character(fromCP1252(c));
            }
            // Only a control that comes directly after '{' counts as being at the group start.
            if (c != '{') _groupStart = false;
        }
        // With false, trailing text is flushed but an empty last paragraph is not added, so a body
        // with no text yields no paragraphs.
        endParagraph(false);
        return std::move(_text);
    }

private:
    GroupState& state() { return _stack.back(); }

    void character(char16_t ch) {
        _groupStart = false;
        if (_pendingSkip > 0) {
            --_pendingSkip;
            return;
        }
        if (state().skip) return;
        append(std::u16string(1, ch));
    }

    void append(const std::u16string& text) {
        if (state().skip || text.empty()) return;
        auto& runs = _current.runs;
        // Text in the same bold and italic state extends the last run, even when it comes from
        // different groups.
        if (!runs.empty() && runs.back().bold == state().bold && runs.back().italic == state().italic) {
            runs.back().text += text;
        } else {
            runs.push_back(RichTextRun{text, state().bold, state().italic});
        }
    }

    void endParagraph(bool explicitEnd) {
        // An explicit break keeps even an empty paragraph, so "\par\par" yields a blank paragraph
        // between the texts.
        if (explicitEnd || !_current.runs.empty()) _text.paragraphs.push_back(std::move(_current));
        _current = RichTextParagraph();
    }

    void controlSymbolOrWord() {
        // Captured before it is cleared so that "\*" and destination words can tell whether they
        // directly follow '{'.
        const bool atGroupStart = _groupStart;
        _groupStart = false;
        if (_p >= _end) return;
        const uint8_t c = *_p;
        // A backslash followed by a non-letter is a control symbol of exactly one character.
        if (!std::isalpha(c)) {
            ++_p;
            switch (c) {
                case '\\': case '{': case '}': character(char16_t(c)); break;
                case '~': character(0x00A0); break;
                case '_': character(0x2011); break;
                case '\'': {
                    int value = 0;
                    int digits = 0;
                    // Up to two hex digits are read; with fewer, the digits read are consumed and
                    // nothing is emitted, so "\'4" vanishes.
                    while (digits < 2 && _p < _end && std::isxdigit(*_p)) {
                        const uint8_t d = *_p++;
                        // For "e9": 14 * 16 + 9 = 233.
                        value = value * 16 + (std::isdigit(d) ? d - '0' : (std::tolower(d) - 'a' + 10));
                        ++digits;
                    }
                    if (digits == 2) character(fromCP1252(static_cast<uint8_t>(value)));
                    break;
                }
                case '*':
                    // An ignorable destination: skipped unless we know it, and
                    // we know none of them.
                    if (atGroupStart) state().skip = true;
                    break;
                case '\r': case '\n':
                    // A backslash before a raw line break ends the paragraph just like \par.
                    if (!state().skip) endParagraph(true);
                    break;
                default: break;  // \- optional hyphen and others: nothing
            }
            return;
        }
        std::string word;
        while (_p < _end && std::isalpha(*_p) && word.size() < 32) word.push_back(static_cast<char>(*_p++));
        while (_p < _end && std::isalpha(*_p)) ++_p;
        bool hasParameter = false;
        bool negative = false;
        long parameter = 0;
        if (_p < _end && *_p == '-') {
            negative = true;
            ++_p;
        }
        while (_p < _end && std::isdigit(*_p)) {
            if (parameter < 1000000) parameter = parameter * 10 + (*_p - '0');
            hasParameter = true;
            ++_p;
        }
        if (negative) parameter = -parameter;
        // One space after a control word is its delimiter; a second space is text.
        if (_p < _end && *_p == ' ') ++_p;
        word_(word, hasParameter, parameter, atGroupStart);
    }

    void word_(const std::string& word, bool hasParameter, long parameter, bool atGroupStart) {
        // Destination words only skip a group when they come right after '{'; anywhere else they
        // fall through and usually do nothing.
        if (atGroupStart && isSkippedDestination(word)) {
            state().skip = true;
            return;
        }
        if (word == "par" || word == "line" || word == "sect" || word == "page") {
            if (!state().skip) endParagraph(true);
        } else if (word == "b") {
            // "\b" and "\b1" turn bold on, "\b0" turns it off.
            state().bold = !hasParameter || parameter != 0;
        } else if (word == "i") {
            state().italic = !hasParameter || parameter != 0;
        } else if (word == "plain") {
            state().bold = false;
            state().italic = false;
        } else if (word == "uc") {
            // Only 0 to 9 is accepted; other values leave the current count.
            if (hasParameter && parameter >= 0 && parameter < 10) state().unicodeSkip = static_cast<int>(parameter);
        } else if (word == "u") {
            if (!hasParameter) return;
            long value = parameter < 0 ? parameter + 65536 : parameter;
            if (value < 0 || value > 0xFFFF) value = 0xFFFD;
            const char16_t unit = static_cast<char16_t>(value);
            if (!state().skip) {
                // A lone surrogate half joins its partner in the run's text.
                append(std::u16string(1, unit));
            }
            // Set even in skipped groups, so the fallback characters are consumed there too.
            _pendingSkip = state().unicodeSkip;
        } else if (word == "tab") {
            character(u'\t');
        } else if (word == "emdash") {
            character(0x2014);
        } else if (word == "endash") {
            character(0x2013);
        } else if (word == "bullet") {
            character(0x2022);
        } else if (word == "lquote") {
            character(0x2018);
        } else if (word == "rquote") {
            character(0x2019);
        } else if (word == "ldblquote") {
            character(0x201C);
        } else if (word == "rdblquote") {
            character(0x201D);
        }
    }

    const uint8_t* _p;
    const uint8_t* _end;
    std::vector<GroupState> _stack;
    RichText _text;
    RichTextParagraph _current;
    // True from a '{' until the next token is handled.
    bool _groupStart = false;
    int _pendingSkip = 0;
};

}  // namespace

// Every paragraph, the last included, ends with '\n'; no paragraphs gives "". The conversion turns
// lone surrogates into U+FFFD.
std::string RichText::plainText() const {
    std::u16string all;
    for (const auto& paragraph : paragraphs) {
        for (const auto& run : paragraph.runs) all += run.text;
        all += u'\n';
    }
    return String(all).stdString();
}

std::optional<RichText> RTFReader::read(const uint8_t* bytes, size_t length) {
    // Only the signature is checked, case-sensitively; everything after it is parsed leniently, so
    // any input with the prefix yields a result.
    if (!bytes || length < 5 || std::memcmp(bytes, "{\\rtf", 5) != 0) return std::nullopt;
    return Parser(bytes, length).parse();
}

}  // namespace kelo
