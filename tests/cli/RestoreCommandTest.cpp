// sonello-cli restore, and the care options of the writing commands (dry
// run, kept file times, the report), run as a program on the demo library
// whose files another tool (mutagen) tagged first: a lower-case Sound Check
// text and ReplayGain tags of its own.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace clitest;

namespace {

// What mutagen reads in a file: the Sound Check text ("" when there is
// none), its ReplayGain track gain and every comment without a description.
struct MutagenTags {
    std::string soundCheck;
    std::string replayGain;
    std::string comments;
};

// Each file's line: name, then the three fields, tab-separated.
const char* const kReadScript = R"(
import sys, mutagen
for path in sys.argv[1:]:
    f = mutagen.File(path)
    tags = f.tags if f is not None and f.tags is not None else {}
    norm = gain = comment = ''
    if hasattr(tags, 'getall'):
        for c in tags.getall('COMM'):
            if c.desc == 'iTunNORM': norm = c.text[0]
            elif c.desc == '': comment += '|'.join(c.text)
        for t in tags.getall('TXXX'):
            if t.desc == 'REPLAYGAIN_TRACK_GAIN': gain = t.text[0]
    else:
        v = tags.get('----:com.apple.iTunes:iTunNORM')
        if v: norm = bytes(v[0]).decode()
        v = tags.get('----:com.apple.iTunes:replaygain_track_gain')
        if v: gain = bytes(v[0]).decode()
        comment = '|'.join(tags.get('\xa9cmt', []))
    print('\t'.join([path, norm.strip('\0'), gain, comment.replace('\n', ' ').replace('\t', ' ')]))
)";

// Another tool's work: a Sound Check text in lower case (as some taggers
// write it) and ReplayGain tags, in an MP3, an M4A and an AIFF file.
const char* const kTagScript = R"(
import sys
from mutagen.id3 import ID3, COMM, TXXX
from mutagen.mp4 import MP4, MP4FreeForm
from mutagen.aiff import AIFF
mp3, m4a, aiff = sys.argv[1:4]
t = ID3(mp3)
t.add(COMM(encoding=3, lang='eng', desc='iTunNORM', text=' 000003e8 000003e8 00000abc 00000abc 00000000 00000000 00007fff 00007fff 00000000 00000000'))
t.add(TXXX(encoding=3, desc='REPLAYGAIN_TRACK_GAIN', text='-3.21 dB'))
t.save(mp3)
m = MP4(m4a)
m['----:com.apple.iTunes:iTunNORM'] = [MP4FreeForm(b' 00000500 00000500 00000c80 00000c80 0000a1b2 0000a1b2 00004e20 00004e20 00000000 00000000')]
m['----:com.apple.iTunes:replaygain_track_gain'] = [MP4FreeForm(b'+1.50 dB')]
m.save()
a = AIFF(aiff)
if a.tags is None: a.add_tags()
a.tags.add(COMM(encoding=1, lang='eng', desc='iTunNORM', text=' 00000fa0 00000fa0 00002710 00002710 00000000 00000000 00001000 00001000 00000000 00000000'))
a.save()
)";

std::vector<long> valuesOfText(const std::string& text) {
    std::vector<long> values;
    std::istringstream in(text);
    for (std::string v; in >> v;) values.push_back(std::stol(v, nullptr, 16));
    return values;
}

class RestoreCommandTest : public DemoLibraryTest {
protected:
    void SetUp() override {
        DemoLibraryTest::SetUp();
        if (HasFatalFailure()) return;
        if (python().empty()) GTEST_SKIP() << "mutagen is not installed";
        _mp3 = fileNamed("01 ");
        _m4a = fileNamed("05 ");
        _aiff = fileNamed("09 ");
        mustRun(python() + " -c " + quote(kTagScript) + " " + quote(_mp3.string()) + " " + quote(_m4a.string()) + " " +
                quote(_aiff.string()));
    }

    std::map<fs::path, MutagenTags> mutagenTags() {
        std::string files;
        for (const auto& f : _files) files += " " + quote(f.string());
        std::map<fs::path, MutagenTags> out;
        for (const auto& row : tabRows(mustRun(python() + " -c " + quote(kReadScript) + files))) {
            if (row.empty()) continue;
            MutagenTags& tags = out[fs::path(row[0])];
            tags.soundCheck = row.size() > 1 ? row[1] : "";
            tags.replayGain = row.size() > 2 ? row[2] : "";
            tags.comments = row.size() > 3 ? row[3] : "";
        }
        return out;
    }

    // Size, modification, change and access times to the nanosecond.
    std::map<fs::path, std::string> statTimes(const std::string& format) {
        std::map<fs::path, std::string> out;
        for (const auto& f : _files) out[f] = mustRun("stat -c " + quote(format) + " " + quote(f.string()));
        return out;
    }

    RunResult restore(const std::string& args) { return cli("restore " + common() + " " + args); }

    // The records of the state file as TSV: ID, gain, peak, then the ten
    // values last read or written and the ten first seen, in hexadecimal
    // ("-" for none).
    std::map<std::string, std::vector<std::string>> stateRecords() {
        const char* script = R"(
import sys, glob, plistlib, struct
for path in glob.glob(sys.argv[1] + '/*.plist'):
    d = plistlib.load(open(path, 'rb'))
    if 'Library' not in d: continue
    for key, r in d['Library'].items():
        if ':' in key: continue
        vals = lambda k: ' '.join('%08x' % v for v in struct.unpack('>10I', r[k])) if k in r else '-'
        print('\t'.join([key, repr(r.get('gain', '')), repr(r.get('peak', '')), vals('iTunNORMTag'), vals('iTunNORMBackup')]))
)";
        std::map<std::string, std::vector<std::string>> out;
        for (const auto& row : tabRows(mustRun(python() + " -c " + quote(script) + " " + quote((_dir / "state").string()))))
            if (!row.empty()) out[row[0]] = row;
        return out;
    }

    fs::path _mp3, _m4a, _aiff;
};

TEST_F(RestoreCommandTest, ProcessThenRestoreGivesBackWhatTheFilesHadFirst) {
    const auto original = mutagenTags();
    const auto audio = checksums(true);
    ASSERT_EQ(original.at(_mp3).soundCheck.substr(0, 9), " 000003e8");
    ASSERT_EQ(original.at(_mp3).replayGain, "-3.21 dB");

    // With the ReplayGain tags too, which go back to the other tool's texts
    // (or away where there were none).
    RunResult processed = process("--replaygain");
    ASSERT_EQ(processed.status, 0) << lastError();
    const auto adjusted = mutagenTags();
    for (const auto& f : _files) {
        EXPECT_NE(adjusted.at(f).soundCheck, original.at(f).soundCheck) << f;
        EXPECT_NE(adjusted.at(f).replayGain, original.at(f).replayGain) << f;
        EXPECT_NE(adjusted.at(f).comments.find("Adjusted by Sonello"), std::string::npos) << f;
    }

    RunResult restored = restore("--all");
    ASSERT_EQ(restored.status, 0) << lastError();
    EXPECT_EQ(restored.output.substr(0, restored.output.find('\n')),
              "14 tracks: 14 restored, 0 already as they were, 0 skipped, 0 failed");
    const auto after = mutagenTags();
    for (const auto& f : _files) {
        SCOPED_TRACE(f.filename().string());
        // The same numbers (the digits come back in upper case); a file that
        // had no text has none again.
        EXPECT_EQ(valuesOfText(after.at(f).soundCheck), valuesOfText(original.at(f).soundCheck));
        EXPECT_EQ(after.at(f).soundCheck.empty(), original.at(f).soundCheck.empty());
        EXPECT_EQ(after.at(f).comments, original.at(f).comments);
        EXPECT_EQ(after.at(f).replayGain, original.at(f).replayGain);
    }
    EXPECT_EQ(checksums(true), audio);

    // Nothing is left to give back; the analysis results are still valid.
    RunResult again = restore("--all");
    EXPECT_EQ(again.status, 0) << lastError();
    EXPECT_EQ(again.output, "14 tracks: 0 restored, 14 already as they were, 0 skipped, 0 failed\n");
    RunResult reprocessed = process();
    EXPECT_EQ(reprocessed.output, "14 tracks: 0 analysed, 14 skipped as still valid, 14 adjusted, 0 unchanged, 0 failed\n");
}

TEST_F(RestoreCommandTest, AFileAnotherProgramChangedIsOnlyRestoredWithForce) {
    const auto original = mutagenTags();
    ASSERT_EQ(process().status, 0) << lastError();
    // Another program rewrites the Sound Check text of one file and touches
    // another (a tag edit that leaves the values); a third stays ours.
    const std::string foreign = " 00000111 00000111 00000222 00000222 00000000 00000000 00000000 00000000 00000000 00000000";
    mustRun(python() + " -c " +
            quote("import sys\nfrom mutagen.id3 import ID3, COMM\nt = ID3(sys.argv[1])\n"
                  "t.add(COMM(encoding=0, lang='eng', desc='iTunNORM', text=sys.argv[2]))\nt.save()") +
            " " + quote(_mp3.string()) + " " + quote(foreign));
    const fs::path touched = fileNamed("02 "), ours = fileNamed("03 ");
    mustRun("touch -d '2001-02-03 04:05:06' " + quote(touched.string()));

    RunResult refused = restore("5E10DE0000000101 5E10DE0000000202 5E10DE0000000303");
    EXPECT_EQ(refused.status, 1);
    const auto rows = tabRows(refused.output);
    ASSERT_GE(rows.size(), 4u) << refused.output;
    EXPECT_EQ(rows[0][0], "3 tracks: 1 restored, 0 already as they were, 2 skipped, 0 failed");
    std::map<std::string, std::string> outcome;
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i].size() >= 3) outcome[rows[i][2]] = rows[i][0] + (rows[i].size() > 3 ? ": " + rows[i][3] : "");
    EXPECT_EQ(outcome["Morning Fog"].rfind("skipped: another program changed the Sound Check values", 0), 0u)
        << outcome["Morning Fog"];
    EXPECT_EQ(outcome["First Light"].rfind("skipped: the file was changed by another program", 0), 0u)
        << outcome["First Light"];
    EXPECT_EQ(outcome["Tea Steam"], "restored");
    auto now = mutagenTags();
    EXPECT_EQ(now.at(_mp3).soundCheck, foreign);
    EXPECT_FALSE(now.at(touched).soundCheck.empty());
    EXPECT_TRUE(now.at(ours).soundCheck.empty());

    RunResult forced = restore("--force 5E10DE0000000101 5E10DE0000000202");
    EXPECT_EQ(forced.status, 0) << lastError();
    EXPECT_EQ(forced.output.substr(0, forced.output.find('\n')),
              "2 tracks: 2 restored, 0 already as they were, 0 skipped, 0 failed");
    now = mutagenTags();
    EXPECT_EQ(valuesOfText(now.at(_mp3).soundCheck), valuesOfText(original.at(_mp3).soundCheck));
    EXPECT_TRUE(now.at(touched).soundCheck.empty());
}

TEST_F(RestoreCommandTest, RestoreRefusesBadArguments) {
    EXPECT_EQ(restore("").status, 2);
    EXPECT_EQ(restore("--all 5E10DE0000000101").status, 2);
    EXPECT_EQ(restore("--report").status, 2);
    EXPECT_EQ(restore("DEADBEEF").status, 2);
    // Never processed: there is nothing to give back, and the file stays as it is.
    const auto files = checksums(false);
    RunResult unseen = restore("5E10DE0000000101");
    EXPECT_EQ(unseen.status, 1);
    EXPECT_EQ(unseen.output.substr(0, unseen.output.find('\n')),
              "1 tracks: 0 restored, 0 already as they were, 1 skipped, 0 failed");
    EXPECT_EQ(checksums(false), files);
}

TEST_F(RestoreCommandTest, KeepTimesLeavesTheFilesTimesAsTheyWereOnEveryWrite) {
    const auto bytes = checksums(false);
    // Old times, so that a write or a read after it that moved them would
    // show (this test's own checksums read the files, so they come first).
    for (const auto& f : _files) mustRun("touch -d '2020-01-02 03:04:05.123456789' " + quote(f.string()));
    const std::string times = "%x %y";  // access and modification, to the nanosecond
    const auto before = statTimes(times);
    const auto modified = statTimes("%y");

    ASSERT_EQ(process("--keep-times").status, 0) << lastError();
    EXPECT_EQ(statTimes(times), before);
    EXPECT_NE(checksums(false), bytes) << "nothing was written";

    // The summary of a comment removal reads the comments again afterwards,
    // which may set the access time: the modification time is compared.
    RunResult removed = cli("remove-comments " + common() + " --keep-times 5E10DE0000000202");
    EXPECT_EQ(removed.status, 0) << lastError();
    EXPECT_EQ(removed.output.substr(0, removed.output.find('\n')), "1 tracks: 1 markers removed, 0 without a marker, 0 failed");
    EXPECT_EQ(statTimes("%y"), modified);

    const auto beforeRestore = statTimes(times);
    ASSERT_EQ(restore("--all --keep-times").status, 0) << lastError();
    EXPECT_EQ(statTimes(times), beforeRestore);
    EXPECT_EQ(statTimes("%y"), modified);

    // Our own writes with their times put back are still taken for ours.
    ASSERT_EQ(process("--keep-times").status, 0) << lastError();
    RunResult again = restore("--all --keep-times");
    EXPECT_EQ(again.output.substr(0, again.output.find('\n')),
              "14 tracks: 14 restored, 0 already as they were, 0 skipped, 0 failed");

    // Without the option every write moves the modification time.
    ASSERT_EQ(process().status, 0) << lastError();
    const auto moved = statTimes("%y");
    for (const auto& f : _files) EXPECT_NE(moved.at(f), modified.at(f)) << f;
}

TEST_F(RestoreCommandTest, DryRunWritesNothingAndTellsEachChange) {
    // Modification and change times, size: reading a file may still set its
    // access time (this test's own checksums do too).
    const std::string times = "%s %y %z";
    const auto stats = statTimes(times);
    const auto bytes = checksums(false);

    RunResult dry = process("--dry-run --report " + quote((_dir / "dry.csv").string()));
    ASSERT_EQ(dry.status, 0) << lastError();
    EXPECT_EQ(checksums(false), bytes);
    EXPECT_EQ(statTimes(times), stats);
    const auto rows = tabRows(dry.output);
    ASSERT_EQ(rows.size(), 16u) << dry.output;
    std::map<std::string, double> wouldWrite;
    for (size_t i = 0; i < 14; ++i) {
        ASSERT_EQ(rows[i].size(), 4u);
        EXPECT_EQ(rows[i][0], "would change");
        wouldWrite[rows[i][1]] = std::stod(rows[i][3]);
    }
    EXPECT_EQ(rows[14][0], "14 tracks: 14 analysed, 0 skipped as still valid, 14 would change, 0 would stay, 0 failed");

    // The measurements were kept; the real run writes what the dry run told
    // (the report has the change of the values it would write, the lines the
    // change before it is rounded into them).
    std::map<std::string, double> reported;
    for (const auto& row : tabRows(mustRun("tr ',' '\\t' < " + quote((_dir / "dry.csv").string())))) {
        ASSERT_GE(row.size(), 7u);
        if (row[0] == "path") continue;
        EXPECT_EQ(row[6], "would adjust");
        reported[row[1]] = std::stod(row[5]);
        EXPECT_NEAR(reported[row[1]], wouldWrite[row[1]], 0.05) << row[1];
    }
    RunResult real = process();
    ASSERT_EQ(real.status, 0) << lastError();
    EXPECT_EQ(real.output, "14 tracks: 0 analysed, 14 skipped as still valid, 14 adjusted, 0 unchanged, 0 failed\n");
    const auto records = stateRecords();
    ASSERT_EQ(records.size(), 14u);
    for (const auto& [id, record] : records) {
        ASSERT_TRUE(reported.count(id)) << id;
        const auto values = valuesOfText(record[3]);
        ASSERT_EQ(values.size(), 10u);
        EXPECT_NEAR(-10.0 * std::log10(values[0] / 1000.0), reported[id], 1e-4) << id;
    }
}

TEST_F(RestoreCommandTest, TheReportsFiguresAreTheStates) {
    const fs::path csv = _dir / "process.csv", jsonl = _dir / "restore.jsonl";
    ASSERT_EQ(process("--report " + quote(csv.string())).status, 0) << lastError();
    const auto records = stateRecords();
    ASSERT_EQ(records.size(), 14u);
    const auto lines = tabRows(mustRun("tr ',' '\\t' < " + quote(csv.string())));
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[0], (std::vector<std::string>{"path", "persistent_id", "gain_db", "peak", "change_before_db",
                                                   "change_after_db", "action", "reason"}));
    auto changeOf = [](const std::string& values) {
        const auto v = valuesOfText(values);
        return v.size() == 10 ? -10.0 * std::log10(std::max(v[0], v[1]) / 1000.0) : NAN;
    };
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto& row = lines[i];
        ASSERT_GE(row.size(), 7u);
        SCOPED_TRACE(row[0]);
        const auto& record = records.at(row[1]);
        EXPECT_TRUE(fs::exists(row[0]));
        EXPECT_NEAR(std::stod(row[2]), std::stod(record[1]), 1e-4);
        EXPECT_NEAR(std::stod(row[3]), std::stod(record[2]), 1e-4);
        EXPECT_NEAR(std::stod(row[5]), changeOf(record[3]), 1e-4);
        // What the file had before this first run: its first-seen values.
        if (record[4] == "-")
            EXPECT_EQ(row[4], "");
        else
            EXPECT_NEAR(std::stod(row[4]), changeOf(record[4]), 1e-4);
        EXPECT_EQ(row[6], "adjusted");
    }

    ASSERT_EQ(restore("--all --report " + quote(jsonl.string())).status, 0) << lastError();
    const char* check = R"(
import sys, json
for line in open(sys.argv[1]):
    r = json.loads(line)
    print('\t'.join([r['persistent_id'], r['action'], '-' if r['change_after_db'] is None else '%.4f' % r['change_after_db']]))
)";
    const auto after = stateRecords();
    const auto rows = tabRows(mustRun(python() + " -c " + quote(check) + " " + quote(jsonl.string())));
    ASSERT_EQ(rows.size(), 14u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 3u);
        EXPECT_EQ(row[1], "restored");
        const auto& record = after.at(row[0]);
        if (record[4] == "-")
            EXPECT_EQ(row[2], "-") << row[0];
        else
            EXPECT_NEAR(std::stod(row[2]), changeOf(record[4]), 1e-4) << row[0];
    }
}

}  // namespace
