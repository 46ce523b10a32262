/*
 * Builds one row per track of a finished run and writes the rows as CSV or as JSON lines. rowsFor
 * walks the summary's entries in order. It takes each track's values before the run from the
 * summary, and its measured gain, peak and current values from the track's record. csv and
 * jsonLines format the same rows through shared helpers for numbers, quoting and the hexadecimal
 * persistent ID. write picks one of the two from the file's extension.
 */
#include "portable/control/SonelloRunReport.h"

#include "keloCore/String.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

// An absent value gives an empty text, which leaves a blank CSV field. Adding 0.0 after rounding
// turns a negative zero positive: -0.00003 becomes round(-0.3) = -0.0, then 0.0, printed "0.0000".
std::string number(const std::optional<double>& value) {
    if (!value) return std::string();
    char text[64];
    // Rounded first, so that a change of nearly nothing is not "-0.0000".
    std::snprintf(text, sizeof text, "%.4f", std::round(*value * 10000.0) / 10000.0 + 0.0);
    return text;
}

// Quoted only when the text holds a comma, quote, CR or LF, with each inner quote doubled: a"b,c
// becomes "a""b,c".
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// A missing value is null in JSON, where CSV leaves the field empty.
std::string jsonNumber(const std::optional<double>& value) { return value ? number(value) : "null"; }

// Cast to unsigned, so a negative ID prints as its 64-bit pattern rather than with a sign.
std::string hexID(int64_t persistentID) {
    return kelo::String::hexString(static_cast<uint64_t>(persistentID), true, true).stdString();
}

}  // namespace

// Only the larger of values 0 and 1 counts, converted at the scale 1000.
double SonelloRunReport::changeOfValues(const int* values) {
    return iTunNORMTag::normValueToDBChange(std::max(values[0], values[1]), 1000.0, 0);
}

std::string SonelloRunReport::actionFor(SonelloRunSummary::Outcome outcome) {
    using Outcome = SonelloRunSummary::Outcome;
    switch (outcome) {
    case Outcome::Adjusted: return "adjusted";
    case Outcome::Unchanged: return "unchanged";
    case Outcome::Failed: return "failed";
    case Outcome::NotDone: return "not reached";
    case Outcome::MarkerRemoved: return "marker removed";
    case Outcome::NoMarker: return "no marker";
    case Outcome::Restored: return "restored";
    case Outcome::Skipped: return "skipped";
    }
    // Reached only for a value outside the enumerators, which reads as unchanged.
    return "unchanged";
}

// Records are looked up with false, so a track without a record gets only its path, ID, action and
// reason. The index i ties each entry to the summary's before-values.
std::vector<SonelloRunReport::Row> SonelloRunReport::rowsFor(const SonelloRunSummary& summary,
                                                             const std::shared_ptr<SonelloModel>& model) {
    std::vector<Row> rows;
    const auto& entries = summary.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        Row row;
        row.persistentID = entry.track->persistentID();
        row.path = entry.track->filePath(false, false, false).string();
        int values[iTunNORMTag::valueCount] = {};
        // The same buffer is reused, first for the values before the run and then for the record's
        // current values.
        if (summary.valuesBefore(i, values)) row.changeBefore = changeOfValues(values);
        if (auto status = model->statusLibrary()->statusForTrack(entry.track, false)) {
            double gain = 0, peak = 0;
            if (status->analyzingResult(gain, peak)) {
                row.gain = gain;
                row.peak = peak;
            }
            if (status->iTunNORMTagValues(values)) row.changeAfter = changeOfValues(values);
            // With no values before the run and the file first read during it, the record's
            // first-seen backup is what the file carried before, so it stands in.
            if (!row.changeBefore && summary.firstSeenDuringRun(i) && status->iTunNORMTagValuesBackup(values))
                row.changeBefore = changeOfValues(values);
        }
        row.action = actionFor(entry.outcome);
        // A null reason becomes an empty field.
        row.reason = entry.reason.isNull() ? std::string() : entry.reason.stdString();
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string SonelloRunReport::csv(const std::vector<Row>& rows) {
    // The header's columns follow the order in which each row is appended below.
    std::string out = "path,persistent_id,gain_db,peak,change_before_db,change_after_db,action,reason\n";
    for (const Row& row : rows) {
        out += csvField(row.path) + "," + hexID(row.persistentID) + "," + number(row.gain) + "," + number(row.peak) +
               "," + number(row.changeBefore) + "," + number(row.changeAfter) + "," + csvField(row.action) + "," +
               csvField(row.reason) + "\n";
    }
    return out;
}

std::string SonelloRunReport::jsonLines(const std::vector<Row>& rows) {
    std::string out;
    for (const Row& row : rows) {
        out += "{\"path\":" + jsonString(row.path) + ",\"persistent_id\":" + jsonString(hexID(row.persistentID)) +
               ",\"gain_db\":" + jsonNumber(row.gain) + ",\"peak\":" + jsonNumber(row.peak) +
               ",\"change_before_db\":" + jsonNumber(row.changeBefore) +
               ",\"change_after_db\":" + jsonNumber(row.changeAfter) + ",\"action\":" + jsonString(row.action) +
               ",\"reason\":" + jsonString(row.reason) + "}\n";
    }
    return out;
}

bool SonelloRunReport::write(const std::filesystem::path& file, const std::vector<Row>& rows, std::string& error) {
    // The comparison is case sensitive, so "report.JSONL" gets CSV.
    const bool jsonl = file.extension() == ".jsonl";
    const std::string text = jsonl ? jsonLines(rows) : csv(rows);
    // Binary mode keeps "\n" untranslated, and an existing file is replaced.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (out) out.close();
    if (!out) {
        // A stream can fail without setting errno, and EIO then still gives a message.
        error = file.string() + ": " + std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}
