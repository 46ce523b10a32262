/*
 * Reports facts about the running app, the machine and the system, and packs them into a URL query
 * string. The values come from build macros, uname, the locale, the network interfaces and
 * sysconf. information() gathers them all into one struct, and systemInformationURLParameter
 * escapes each field and joins them under short keys. Nothing is cached, so each call queries the
 * system again.
 */
#include "keloCore/System.h"

#include "keloCore/Array.h"
#include "keloCore/Format.h"
#include "keloCore/Locale.h"
#include "keloCore/URL.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace kelo {

String System::appMarketingVersion() {
    return String(SONELLO_VERSION);
}

String System::appBuildNumber() {
    return String(SONELLO_BUILD_NUMBER);
}

String System::currentDevice() {
    return String("PC");
}

String System::systemName() {
    return String("Linux");
}

// Reads up to three dot-separated decimal numbers from a release string: "6.8.0-45-generic" gives
// 6, 8 and 0. Parsing stops at the first part that does not start with a digit or is not followed
// by '.'. A part of 0 or of 1000000 and above is stored as 0. A null string gives a default
// Version.
System::Version System::parseVersion(const char* release) {
    Version version;
    if (!release)
        return version;
    int* parts[] = {&version.majorNumber, &version.minorNumber, &version.patchNumber};
    const char* p = release;
    for (int i = 0; i < 3; ++i) {
        // Checks for a digit first, so strtol cannot skip leading whitespace or take a sign.
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            break;
        char* end = nullptr;
        long value = std::strtol(p, &end, 10);
        *parts[i] = value > 0 && value < 1000000 ? static_cast<int>(value) : 0;
        p = end;
        if (*p != '.')
            break;
        ++p;
    }
    return version;
}

System::Version System::systemVersion() {
    struct utsname name;
    if (uname(&name) != 0)
        return Version();
    return parseVersion(name.release);
}

// Gives, for example, "6.8.0"; any part that could not be read appears as whatever Version holds
// by default.
String System::systemVersionString() {
    Version v = systemVersion();
    return String(std::string_view(formatC("%d.%d.%d", v.majorNumber, v.minorNumber, v.patchNumber)));
}

// Returns the first preferred language when it is non-empty. Otherwise it returns the current
// locale identifier up to its first '_', so "de_CH" gives "de", and an identifier without '_' is
// used whole.
String System::language() {
    Array languages = Locale::preferredLanguages();
    if (languages.count() > 0) {
        String first = languages.at<String>(0);
        if (!first.isNull() && first.length() > 0)
            return first;
    }
    std::string identifier = Locale::current().identifier().stdString();
    return String(std::string_view(identifier.substr(0, identifier.find('_'))));
}

// Returns the hardware address, as lowercase hex, of the non-loopback packet interface with the
// lowest index whose address is neither empty nor all zeros. At most 8 bytes are written, two
// digits each, so a six-byte address gives 12 characters. When getifaddrs fails or no interface
// qualifies, the result is an empty string.
String System::deviceGUID() {
    struct ifaddrs* addresses = nullptr;
    if (getifaddrs(&addresses) != 0)
        return String("");
    // The interface with the lowest index that has a real hardware address.
    int bestIndex = 0;
    std::string best;
    for (struct ifaddrs* a = addresses; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* link = reinterpret_cast<const struct sockaddr_ll*>(a->ifa_addr);
        bool allZero = true;
        for (int i = 0; i < link->sll_halen; ++i)
            allZero = allZero && link->sll_addr[i] == 0;
        if (link->sll_halen == 0 || allZero)
            continue;
        // The first qualifying interface is always taken; a later one replaces it only when its
        // index is lower.
        if (!best.empty() && link->sll_ifindex >= bestIndex)
            continue;
        best.clear();
        for (int i = 0; i < link->sll_halen && i < 8; ++i) {
            char hex[3];
            // hex holds two digits plus the terminating NUL.
            std::snprintf(hex, sizeof hex, "%02x", link->sll_addr[i]);
            best += hex;
        }
        bestIndex = link->sll_ifindex;
    }
    // best is a separate std::string, so it stays valid after the list is freed.
    freeifaddrs(addresses);
    return String(std::string_view(best));
}

int System::cores() {
    // Falls back to 1 when sysconf fails (-1) or reports no processors.
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

System::Information System::information(const String& appName) {
    Information info;
    info.appName = appName;
    info.appMarketingVersion = appMarketingVersion();
    info.appBuildNumber = appBuildNumber();
    info.currentDevice = currentDevice();
    info.systemName = systemName();
    info.systemVersionString = systemVersionString();
    info.language = language();
    info.localeIdentifier = Locale::current().identifier();
    info.deviceGUID = deviceGUID();
    info.cores = cores();
    return info;
}

String System::systemInformationURLParameter(const String& appName) {
    return systemInformationURLParameter(information(appName));
}

// Writes the fields under the keys a, v, b, d, o, ov, l, loc, id, cpu, bits and cores, in that
// order. cpu and bits are always "x86" and 64, and the cores count goes in unescaped as a number.
String System::systemInformationURLParameter(const Information& info) {
    // Besides what may not stand in a URL at all, the characters that separate
    // query fields are escaped too, so a value (a language or locale taken from
    // the environment, say) cannot add or change fields.
    const String separators("!*'();:@&=+$,/?#[]");
    auto escaped = [&](const String& value) {
        // A null leaveUnescaped string means no character is exempted from escaping.
        return URL::stringWithPercentEscapes(value, String(), separators, kCFStringEncodingUTF8);
    };
    std::string query = format("a=%@&v=%@&b=%@&d=%@", escaped(info.appName), escaped(info.appMarketingVersion),
                               escaped(info.appBuildNumber), escaped(info.currentDevice));
    query += format("&o=%@&ov=%@&l=%@&loc=%@", escaped(info.systemName), escaped(info.systemVersionString),
                    escaped(info.language), escaped(info.localeIdentifier));
    query += format("&id=%@&cpu=%@&bits=%d&cores=%d", escaped(info.deviceGUID), escaped(String("x86")), 64,
                    info.cores);
    return String(std::string_view(query));
}

}  // namespace kelo
