#pragma once

#include "portable/control/SonelloRunSummary.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SonelloModel;

// The record of what a run did, one row per track, for the user to keep:
// CSV with a header line, or JSON lines when the file's name ends in
// ".jsonl". The figures are the records' (the track's own measured gain and
// peak, the change that its Sound Check values carry before and after the
// run), so that the report and the state file agree.
class SonelloRunReport {
public:
    struct Row {
        std::string path;
        int64_t persistentID = 0;
        std::optional<double> gain;  // dB
        std::optional<double> peak;  // 16-bit scale
        std::optional<double> changeBefore, changeAfter;  // dB, positive: louder
        std::string action;  // adjusted, unchanged, restored, skipped, failed, ...
        std::string reason;  // why a track failed or was skipped
    };

    // The rows of a finished run, read from the records now (main thread).
    static std::vector<Row> rowsFor(const SonelloRunSummary& summary, const std::shared_ptr<SonelloModel>& model);
    // The word a report uses for an outcome.
    static std::string actionFor(SonelloRunSummary::Outcome outcome);
    // The change that Sound Check values carry (values 0 and 1, scale 1000).
    static double changeOfValues(const int* values);

    // Writes the rows to `file` in the format its name asks for. False with
    // `error` set when it could not be written.
    static bool write(const std::filesystem::path& file, const std::vector<Row>& rows, std::string& error);
    static std::string csv(const std::vector<Row>& rows);
    static std::string jsonLines(const std::vector<Row>& rows);
};
