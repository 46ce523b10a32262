/*
 * Checks the statistics address the sender builds: the given parameter string comes first, then
 * each figure in a fixed order and format. System values are escaped so they cannot add fields,
 * and any host that is not a plain host with an optional valid port gives a null address.
 */
#include "portable/online/StatisticsSender.h"

#include "keloCore/System.h"

#include <gtest/gtest.h>

namespace {

TEST(StatisticsAddress, FieldsInOrderWithTheirFormats) {
    StatisticsSender::Figures figures;
    // The version is packed one byte per part, so (12<<16)|(9<<8)|5 is written as it=12.9.5; the
    // duration keeps two decimals, so 1.5 becomes ld=1.50.
    figures.iTunesVersion = (12 << 16) | (9 << 8) | 5;
    figures.launchedCount = 3;
    figures.loadingDuration = 1.5;
    figures.trackCount = 5000;
    figures.eligibleTrackCount = 4990;
    figures.analyzedCount = 123456;
    figures.sessionAnalyzedCount = 0;
    EXPECT_EQ(StatisticsSender::statisticsAddress(kelo::String("stats.example:8443"), kelo::String("a=Sonello"), figures)
                  .stdString(),
              "https://stats.example:8443/appstats.php?a=Sonello&it=12.9.5&lc=3&ld=1.50&tc=5000&ac=4990&aly=123456&saly=0");
}

TEST(StatisticsAddress, SystemValuesCanNotAddFieldsAndBadHostsSendNothing) {
    kelo::System::Information info = kelo::System::information(kelo::String("Sonello"));
    info.language = kelo::String("de&tc=1/../x?");
    info.localeIdentifier = kelo::String("de_DE#x y");
    const std::string address =
        StatisticsSender::statisticsAddress(kelo::String("stats.example"),
                                            kelo::System::systemInformationURLParameter(info), {})
            .stdString();
    EXPECT_NE(address.find("&l=de%26tc%3D1%2F..%2Fx%3F&loc=de_DE%23x%20y&"), std::string::npos) << address;
    // The injected tc=1 appears only in escaped form, so the single literal &tc= is the sender's
    // own field.
    EXPECT_EQ(address.find("&tc="), address.rfind("&tc="));  // only the real field
    // Rejected hosts: empty, one with a path, one with a user, port 0, an unclosed bracket and one
    // with a space; a bracketed IPv6 literal with a port is accepted below.
    for (const char* host : {"", "stats.example/x", "user@stats.example", "stats.example:0", "[::1", "a b"})
        EXPECT_TRUE(StatisticsSender::statisticsAddress(kelo::String(host), kelo::String("a=Sonello"), {}).isNull()) << host;
    EXPECT_FALSE(StatisticsSender::statisticsAddress(kelo::String("[::1]:443"), kelo::String("a=Sonello"), {}).isNull());
}

}  // namespace
