#pragma once

// printf-style formatting in which "%@" inserts a kelo value.
//
// formatV: each "%@" consumes one `const kelo::CFObject*` argument; a null
// pointer or null handle prints "(null)", a String its text, other values
// their description. Flags, width and precision of "%@" apply as for "%s".
// Every other conversion behaves as in printf ("%s" is NUL-terminated UTF-8).
//
// format: the same with ordinary arguments; values derived from CFObject are
// passed as `const kelo::CFObject*`, everything else unchanged.

#include <cstdarg>
#include <string>
#include <type_traits>

#include "keloCore/CFObject.h"

namespace kelo {

std::string formatV(const char* format, va_list args);
std::string formatC(const char* format, ...);

namespace detail {
template <class T>
decltype(auto) formatArgument(const T& value) {
    if constexpr (std::is_base_of_v<CFObject, T>)
        return static_cast<const CFObject*>(&value);
    else
        return (value);
}
}  // namespace detail

template <class... Args>
std::string format(const char* format, const Args&... args) {
    return formatC(format, detail::formatArgument(args)...);
}

}  // namespace kelo
