/*
 * Checks System's reports about the running machine against independent sources: the kernel
 * release in /proc, network interfaces in /sys/class/net, std::thread::hardware_concurrency, and
 * the locale environment variables. Also checks how systemInformationURLParameter builds a query
 * string from an Information record, with a fixed field order and percent escaping of values.
 * ScopedEnvironment sets variables for one block and puts back the previous values, or their
 * absence, when destroyed, so tests that change LANGUAGE, LC_ALL, LC_MESSAGES and LANG leave the
 * environment as found.
 */
#include "keloCore/System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

using kelo::String;
using kelo::System;

namespace {
// Returns an empty string when the file cannot be opened or is empty, because getline then leaves
// the default-constructed line untouched.
std::string readFirstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Sets environment variables for one scope and restores them after.
class ScopedEnvironment {
public:
    // A nullptr value unsets the variable. The old value is recorded before the change, with
    // nullopt when it was absent, so the destructor knows to unset it again.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            _saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : _saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    // Pairs of variable name and previous value; nullopt means the variable did not exist.
    std::vector<std::pair<std::string, std::optional<std::string>>> _saved;
};

// deviceGUID is left empty so the query test can show an "id=" field with no value.
System::Information sampleInformation() {
    System::Information info;
    info.appName = String("Sonello");
    info.appMarketingVersion = String("3.9.0");
    info.appBuildNumber = String("390");
    info.currentDevice = String("PC");
    info.systemName = String("Linux");
    info.systemVersionString = String("6.1.0");
    info.language = String("de-DE");
    info.localeIdentifier = String("de_DE");
    info.deviceGUID = String("");
    info.cores = 4;
    return info;
}
}  // namespace

TEST(System, FixedAnswersAndBuildVersions) {
    EXPECT_EQ(System::systemName().stdString(), "Linux");
    EXPECT_EQ(System::currentDevice().stdString(), "PC");
    EXPECT_EQ(System::appMarketingVersion().stdString(), SONELLO_VERSION);
    EXPECT_EQ(System::appBuildNumber().stdString(), SONELLO_BUILD_NUMBER);
    // cores must equal the standard library's hardware thread count.
    EXPECT_EQ(System::cores(), static_cast<int>(std::thread::hardware_concurrency()));
}

TEST(System, VersionIsTheKernelReleasesFirstThreeNumbers) {
    struct Case {
        const char* release;
        int major, minor, patch;
    } cases[] = {
        {"6.1.0-13-amd64", 6, 1, 0},
        {"5.15.90.1-microsoft-standard-WSL2", 5, 15, 90},
        {"6.2-rc1", 6, 2, 0},
        {"4", 4, 0, 0},
        {"", 0, 0, 0},
        {"generic", 0, 0, 0},
        {nullptr, 0, 0, 0},
    };
    for (const auto& c : cases) {
        System::Version v = System::parseVersion(c.release);
        EXPECT_EQ(v.majorNumber, c.major) << (c.release ? c.release : "(null)");
        EXPECT_EQ(v.minorNumber, c.minor) << (c.release ? c.release : "(null)");
        EXPECT_EQ(v.patchNumber, c.patch) << (c.release ? c.release : "(null)");
    }
    // This machine's, as the kernel tells it in /proc.
    std::smatch m;
    std::string release = readFirstLine("/proc/sys/kernel/osrelease");
    // ASSERT ends the test if this kernel's release does not start with three numbers, since there
    // would be no expected value to compare.
    ASSERT_TRUE(std::regex_search(release, m, std::regex(R"(^(\d+)\.(\d+)\.(\d+))")));
    EXPECT_EQ(System::systemVersionString().stdString(), m[1].str() + "." + m[2].str() + "." + m[3].str());
}

TEST(System, DeviceGUIDIsTheFirstNonLoopbackHardwareAddress) {
    // The same answer from sysfs: lowest interface index with a non-zero address.
    std::string expected;
    int bestIndex = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
        std::string address = readFirstLine(entry.path() / "address");
        // The flags file holds hexadecimal text; bit 0x8 marks loopback, as the comment below
        // says.
        int flags = std::stoi(readFirstLine(entry.path() / "flags"), nullptr, 16);
        int index = std::stoi(readFirstLine(entry.path() / "ifindex"));
        // Colons are removed so the address becomes the bare hex digits the GUID is expected to
        // contain.
        address.erase(std::remove(address.begin(), address.end(), ':'), address.end());
        if ((flags & 0x8) || address.empty() || address.find_first_not_of('0') == std::string::npos)
            continue;  // loopback or no hardware address
        // Among qualifying interfaces, the one with the lowest ifindex wins.
        if (expected.empty() || index < bestIndex) {
            expected = address;
            bestIndex = index;
        }
    }
    std::string guid = System::deviceGUID().stdString();
    EXPECT_EQ(guid, expected);
    // The GUID is lowercase hex with two digits per byte. It may be empty when no interface
    // qualifies.
    EXPECT_TRUE(std::regex_match(guid, std::regex("([0-9a-f]{2})*")));
}

TEST(System, LanguageIsTheFirstPreferredOne) {
    {
        ScopedEnvironment env{{"LANGUAGE", nullptr}, {"LC_ALL", "de_DE.UTF-8"}, {"LC_MESSAGES", nullptr},
                              {"LANG", "en_US.UTF-8"}};
        // LC_ALL takes precedence over LANG, and "de_DE.UTF-8" is reported as "de-DE": the
        // underscore becomes a hyphen and the encoding suffix is dropped.
        EXPECT_EQ(System::language().stdString(), "de-DE");
    }
    {
        ScopedEnvironment env{{"LANGUAGE", "fr:en"}, {"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr},
                              {"LANG", "de_DE.UTF-8"}};
        // The first entry of the colon-separated LANGUAGE list takes precedence over LANG.
        EXPECT_EQ(System::language().stdString(), "fr");
    }
}

TEST(System, QueryTextWithEmptyDeviceIdentifier) {
    // Fields appear in a fixed order, and cpu and bits are constant in the expected text.
    EXPECT_EQ(System::systemInformationURLParameter(sampleInformation()).stdString(),
              "a=Sonello&v=3.9.0&b=390&d=PC&o=Linux&ov=6.1.0&l=de-DE&loc=de_DE&id=&cpu=x86&bits=64&cores=4");
}

TEST(System, QueryValuesAreEscapedAsUTF8) {
    System::Information info = sampleInformation();
    info.appName = String("Sonello Pro");
    info.systemName = String("GNU Linux");
    info.localeIdentifier = String("fr_FR");
    info.language = String("fr&x=1");  // from the environment: must stay one value
    info.deviceGUID = String("001122aabbcc");
    info.appBuildNumber = String("é");
    // Spaces become %20, the non-ASCII build number becomes its UTF-8 bytes escaped, and '&' and
    // '=' are escaped so the language cannot inject another parameter.
    EXPECT_EQ(System::systemInformationURLParameter(info).stdString(),
              "a=Sonello%20Pro&v=3.9.0&b=%C3%A9&d=PC&o=GNU%20Linux&ov=6.1.0&l=fr%26x%3D1&loc=fr_FR&id=001122aabbcc"
              "&cpu=x86&bits=64&cores=4");
}

TEST(System, QueryOfThisMachine) {
    ScopedEnvironment env{{"LANGUAGE", nullptr}, {"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", nullptr},
                          {"LANG", nullptr}};
    // The overload taking only an application name fills every other field from the System
    // queries, so the expected string is assembled from those same calls.
    std::string query = System::systemInformationURLParameter(String("Sonello")).stdString();
    std::string expected = "a=Sonello&v=" SONELLO_VERSION "&b=" SONELLO_BUILD_NUMBER "&d=PC&o=Linux&ov=" +
                           System::systemVersionString().stdString() + "&l=en-US&loc=en_US&id=" +
                           System::deviceGUID().stdString() + "&cpu=x86&bits=64&cores=" +
                           std::to_string(System::cores());
    EXPECT_EQ(query, expected);
}
