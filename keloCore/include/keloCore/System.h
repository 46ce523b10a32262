#pragma once

#include "keloCore/String.h"

namespace kelo {

// Facts about the running application and machine.
class System {
public:
    struct Version {
        int majorNumber = 0;
        int minorNumber = 0;
        int patchNumber = 0;
    };

    // Everything the system-information query sends, gathered by the
    // operations below; the query is built from it.
    struct Information {
        String appName;
        String appMarketingVersion;
        String appBuildNumber;
        String currentDevice;
        String systemName;
        String systemVersionString;
        String language;
        String localeIdentifier;
        String deviceGUID;
        int cores = 0;
    };

    static String appMarketingVersion();  // from the build
    static String appBuildNumber();       // from the build
    static String currentDevice();        // "PC"
    static String systemName();           // "Linux"
    // The kernel release's first three numbers; 0.0.0 when it can't tell.
    static Version systemVersion();
    static String systemVersionString();  // "%d.%d.%d"
    // The first of the user's preferred languages (LANGUAGE, LC_ALL, LANG);
    // without any, the language code of the current locale.
    static String language();
    // The hardware address of the first network interface that is not a
    // loopback, in lower-case hexadecimal without separators; empty when none.
    static String deviceGUID();
    static int cores();  // logical processors

    static Information information(const String& appName);
    // "a=...&v=...&b=...&d=...&o=...&ov=...&l=...&loc=...&id=...&cpu=x86&bits=64&cores=N",
    // every text percent-escaped as UTF-8.
    static String systemInformationURLParameter(const String& appName);
    static String systemInformationURLParameter(const Information& information);

    // The leading "major.minor.patch" numbers of a release text such as
    // "6.1.0-13-amd64"; missing numbers are 0, no number at all gives 0.0.0.
    static Version parseVersion(const char* release);
};

}  // namespace kelo
