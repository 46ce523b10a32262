// The report's two formats: fields that hold the separators, quotes or line
// breaks stay one field, and what a figure lacks is left empty (CSV) or null
// (JSON), never a made-up number.
#include "portable/control/SonelloRunReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Two rows: one with every figure and a path that holds a comma and quotes, and one failed row
// that sets no figures. The expected texts show figures with four decimals (11.07 → 11.0700,
// 4244.93115 → 4244.9312) and the id in hex without leading zeros (0xA → A).
std::vector<SonelloRunReport::Row> rows() {
    SonelloRunReport::Row adjusted;
    adjusted.path = "/music/a, \"b\".mp3";
    adjusted.persistentID = 0x5E10DE0000000101;
    adjusted.gain = 11.07;
    adjusted.peak = 4244.93115;
    // Rounded to four decimals this becomes 0.0000, and the expected texts show it without a minus
    // sign.
    adjusted.changeBefore = -0.00001;  // nearly nothing: no "-0.0000"
    adjusted.changeAfter = 12.0761;
    adjusted.action = "adjusted";
    SonelloRunReport::Row failed;
    // A tab and a line break inside the path check quoting in CSV and escaping in JSON.
    failed.path = "/music/tab\there\nand line.m4a";
    failed.persistentID = 0xA;
    failed.action = "failed";
    failed.reason = "the file can't be found";
    return {adjusted, failed};
}

TEST(SonelloRunReportTest, CsvQuotesFieldsThatHoldSeparatorsAndLeavesMissingFiguresEmpty) {
    // A field holding a separator is wrapped in quotes with its inner quotes doubled; figures the
    // failed row lacks are empty, and the adjusted row's empty reason leaves a trailing comma.
    EXPECT_EQ(SonelloRunReport::csv(rows()),
              "path,persistent_id,gain_db,peak,change_before_db,change_after_db,action,reason\n"
              "\"/music/a, \"\"b\"\".mp3\",5E10DE0000000101,11.0700,4244.9312,0.0000,12.0761,adjusted,\n"
              "\"/music/tab\there\nand line.m4a\",A,,,,,failed,the file can't be found\n");
}

TEST(SonelloRunReportTest, JsonLinesEscapeTextAndWriteNullForMissingFigures) {
    // One object per line; quotes, tabs and line breaks are escaped, the id is a string, missing
    // figures are null and an empty reason is "".
    EXPECT_EQ(SonelloRunReport::jsonLines(rows()),
              "{\"path\":\"/music/a, \\\"b\\\".mp3\",\"persistent_id\":\"5E10DE0000000101\",\"gain_db\":11.0700,"
              "\"peak\":4244.9312,\"change_before_db\":0.0000,\"change_after_db\":12.0761,\"action\":\"adjusted\","
              "\"reason\":\"\"}\n"
              "{\"path\":\"/music/tab\\there\\nand line.m4a\",\"persistent_id\":\"A\",\"gain_db\":null,\"peak\":null,"
              "\"change_before_db\":null,\"change_after_db\":null,\"action\":\"failed\","
              "\"reason\":\"the file can't be found\"}\n");
}

TEST(SonelloRunReportTest, TheFileNameChoosesTheFormatAndAFailedWriteIsReported) {
    const std::string dir = ::testing::TempDir();
    std::string error;
    // Each write is checked against the in-memory text of the format its extension names.
    ASSERT_TRUE(SonelloRunReport::write(dir + "/report.jsonl", rows(), error)) << error;
    ASSERT_TRUE(SonelloRunReport::write(dir + "/report.csv", rows(), error)) << error;
    // Returns the file's whole contents, or an empty string when it can't be opened.
    auto read = [](const std::string& path) {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
            std::fclose(f);
        }
        return text;
    };
    EXPECT_EQ(read(dir + "/report.jsonl"), SonelloRunReport::jsonLines(rows()));
    EXPECT_EQ(read(dir + "/report.csv"), SonelloRunReport::csv(rows()));
    // A folder that doesn't exist makes write return false with an error text that names the path.
    EXPECT_FALSE(SonelloRunReport::write(dir + "/no such folder/report.csv", rows(), error));
    EXPECT_NE(error.find("no such folder"), std::string::npos) << error;
}

}  // namespace
