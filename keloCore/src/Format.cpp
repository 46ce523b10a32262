/*
 * Formats printf-style text into a std::string and adds a %@ conversion that prints an object's
 * description. formatV walks the format once and copies runs of literal text straight to the
 * output. For each conversion it rebuilds the flags, width, precision and length into a small spec
 * string, reading any '*' arguments from the va_list in order. It then reads the value with the
 * type that the length and conversion call for, and passes the spec and value to appendOne, which
 * runs snprintf. formatC is the variadic entry point and only wraps formatV.
 */
#include "keloCore/Format.h"

#include "keloCore/CFObject.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <sys/types.h>

namespace kelo {

namespace {

// Formats one value with snprintf into a stack buffer first. snprintf returns the full length it
// needed, so a 200-character result gives n = 200, which does not fit in 128; the value is then
// formatted again into a string of 201 bytes (room for the terminator), and the 200 characters are
// appended. A negative result appends nothing.
template <class T>
void appendOne(std::string& out, const std::string& spec, T value) {
    char buf[128];
    int n = std::snprintf(buf, sizeof buf, spec.c_str(), value);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.data(), static_cast<size_t>(n));
}

}  // namespace

std::string formatV(const char* format, va_list args) {
    std::string out;
    // A null format yields an empty string.
    if (!format) return out;
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            const char* start = p;
            while (*p && *p != '%') ++p;
            out.append(start, static_cast<size_t>(p - start));
            continue;
        }
        // specStart marks the '%' so that an unknown or truncated conversion can be copied back
        // exactly as written.
        const char* specStart = p++;
        if (*p == '%') {
            out.push_back('%');
            ++p;
            continue;
        }
        std::string spec = "%";
        while (*p && std::string_view("-+ #0'").find(*p) != std::string_view::npos) spec.push_back(*p++);
        if (*p == '*') {
            // The spec is rebuilt rather than sliced from the format so that '*' can be replaced
            // by the number read from the arguments: "%*d" with 5 and 42 becomes "%5d" applied to
            // 42.
            spec += std::to_string(va_arg(args, int));
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') spec.push_back(*p++);
        }
        if (*p == '.') {
            spec.push_back(*p++);
            if (*p == '*') {
                spec += std::to_string(va_arg(args, int));
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') spec.push_back(*p++);
            }
        }
        std::string length;
        while (*p && std::string_view("hljztLq").find(*p) != std::string_view::npos) length.push_back(*p++);
        char conv = *p;
        if (!conv) {  // a dangling '%' at the end prints as it stands
            out.append(specStart);
            break;
        }
        ++p;
        switch (conv) {
            // The description, or "(null)" for a null pointer, goes through "%s", so width,
            // precision and the '-' flag still apply to it.
            case '@': {
                const auto* obj = va_arg(args, const CFObject*);
                std::string text = obj ? obj->description() : std::string("(null)");
                appendOne(out, spec + "s", text.c_str());
                break;
            }
            // The length picks the argument type, and "q" is written to snprintf as "ll". No
            // modifier, "h" or "hh" reads an int, because those values arrive promoted to int.
            case 'd':
            case 'i':
                if (length == "l") appendOne(out, spec + length + conv, va_arg(args, long));
                else if (length == "ll" || length == "q") appendOne(out, spec + "ll" + conv, va_arg(args, long long));
                else if (length == "j") appendOne(out, spec + length + conv, va_arg(args, intmax_t));
                else if (length == "z") appendOne(out, spec + length + conv, va_arg(args, ssize_t));
                else if (length == "t") appendOne(out, spec + length + conv, va_arg(args, ptrdiff_t));
                else appendOne(out, spec + length + conv, va_arg(args, int));
                break;
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                if (length == "l") appendOne(out, spec + length + conv, va_arg(args, unsigned long));
                else if (length == "ll" || length == "q")
                    appendOne(out, spec + "ll" + conv, va_arg(args, unsigned long long));
                else if (length == "j") appendOne(out, spec + length + conv, va_arg(args, uintmax_t));
                else if (length == "z") appendOne(out, spec + length + conv, va_arg(args, size_t));
                else if (length == "t") appendOne(out, spec + length + conv, va_arg(args, ptrdiff_t));
                else appendOne(out, spec + length + conv, va_arg(args, unsigned int));
                break;
            // "lc" reads a wint_t; a plain character arrives promoted to int.
            case 'c':
                if (length == "l") appendOne(out, spec + "lc", static_cast<wint_t>(va_arg(args, wint_t)));
                else appendOne(out, spec + "c", va_arg(args, int));
                break;
            case 's':
                if (length == "l") appendOne(out, spec + "ls", va_arg(args, const wchar_t*));
                else appendOne(out, spec + "s", va_arg(args, const char*));
                break;
            case 'p':
                appendOne(out, spec + "p", va_arg(args, void*));
                break;
            // Floating conversions read a double, since floats arrive promoted, unless the length
            // is "L".
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (length == "L") appendOne(out, spec + "L" + conv, va_arg(args, long double));
                else appendOne(out, spec + conv, va_arg(args, double));
                break;
            case 'n':
                // Writing through an argument pointer is never wanted here;
                // the argument is consumed and nothing is stored.
                (void)va_arg(args, void*);
                break;
            default:
                // Unknown conversion: shown as written, no argument consumed.
                out.append(specStart, static_cast<size_t>(p - specStart));
                break;
        }
    }
    return out;
}

// va_start and va_end bracket a single formatV call, and the result is returned after va_end.
std::string formatC(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = formatV(format, args);
    va_end(args);
    return s;
}

}  // namespace kelo
