/*
 * Unit tests for the Sonello library and its status records. SonelloLibrary turns persistent IDs
 * into hex text keys and back, and keeps one status object per key in a shared dictionary store.
 * SonelloStatus and SonelloTrackStatus read and write typed values in their record dictionary, and
 * also hold run-time state such as processing counts, progress, sort codes and image names. Album
 * records are built from their tracks' records by statusForAlbum and dBChangeForAlbum. Each test
 * builds its own store or record, so no test depends on another, except that the player version
 * provider is set and then cleared within one test.
 */
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"

#include "keloCore/Data.h"
#include "keloCore/Number.h"
#include "portable/library/iTunesTrack.h"
#include "portable/platformwrapper/MemoryMappable.h"
#include "portable/soundcheck/iTunNORMTag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

using kelo::Date;
using kelo::Dictionary;
using kelo::MutableDictionary;
using kelo::Number;
using kelo::String;

// Builds a track whose "Persistent ID" entry is the library's own hex key for the ID, so lookups
// by track and by ID meet on the same key. The default length of 60000 ms is one minute, which the
// album tests scale by seconds × 1000.
std::shared_ptr<iTunesTrack> track(int64_t persistentID, int32_t totalTimeMs = 60000) {
    return iTunesTrack::create(Dictionary({{String("Persistent ID"), SonelloLibrary::keyForPersistentID(persistentID)},
                                           {String("Total Time"), Number(totalTimeMs)}}),
                               nullptr);
}

// Each call returns a library over a new, empty store, so records made in one test case cannot
// reach the next.
std::shared_ptr<SonelloLibrary> emptyLibrary() { return SonelloLibrary::create(MutableDictionary(0)); }

// Checks that a single ID is written as uppercase hex with no leading zeros and that negative IDs
// appear as their 64-bit two's-complement pattern. For example, -1 becomes sixteen F characters.
TEST(SonelloLibraryKeys, TrackAndAlbumKeys) {
    EXPECT_EQ(SonelloLibrary::keyForPersistentID(0x1A2B), String("1A2B"));
    EXPECT_EQ(SonelloLibrary::keyForPersistentID(0), String("0"));
    EXPECT_EQ(SonelloLibrary::keyForPersistentID(-1), String("FFFFFFFFFFFFFFFF"));
    // Distinct, sorted by signed value: the negative ID comes first.
    EXPECT_EQ(SonelloLibrary::keyForPersistentIDs({0x10, 5, -2, 5}), String("FFFFFFFFFFFFFFFE:5:10"));
    // Duplicate IDs collapse to one, so {7, 7} gives the plain track key "7". An empty list gives
    // an empty key.
    EXPECT_EQ(SonelloLibrary::keyForPersistentIDs({7, 7}), String("7"));
    EXPECT_EQ(SonelloLibrary::keyForPersistentIDs({}), String(""));

    // By these cases, an album key needs a colon and more than the length of one full 16-digit ID.
    // "1:2" has a colon but is short, while 17 characters with no colon is still not an album key.
    const struct {
        const char* key;
        bool album;
    } cases[] = {
        {"1A2B", false},
        {"1:2", false},  // too short to be an album key
        {"ABCDEF0123456789", false},
        {"ABCDEF0123456789A", false},  // 17 characters without ":"
        {"FFFFFFFFFFFFFFFE:5", true},
        {"12345678:9ABCDEF0", true},
    };
    // The key is streamed into the failure message so that a failing row can be named.
    for (const auto& c : cases) EXPECT_EQ(SonelloLibrary::isAlbumKey(String(c.key)), c.album) << c.key;
}

// Round-trips the extreme values INT64_MIN and INT64_MAX, which checks that the hex text is read
// back as an unsigned pattern and then reinterpreted as signed.
TEST(SonelloLibraryKeys, KeysReadBackFromText) {
    // Every key written reads back to its IDs, negative ones included.
    for (int64_t id : {int64_t(0), int64_t(0x1A2B), int64_t(-1), INT64_MIN, INT64_MAX}) {
        // Starts at 42 so that a read which did not write the output would show up as a mismatch.
        int64_t read = 42;
        ASSERT_TRUE(SonelloLibrary::persistentIDForKey(SonelloLibrary::keyForPersistentID(id).stdString(), read));
        EXPECT_EQ(read, id);
    }
    // The cases show the reader accepts lowercase hex and keeps the order given. It rejects empty
    // text, more than 16 digits, non-hex characters, signs, spaces and empty segments around or
    // between colons.
    const struct {
        const char* text;
        bool ok;
        std::vector<int64_t> ids;
    } cases[] = {
        {"1a2B", true, {0x1A2B}},
        {"FFFFFFFFFFFFFFFE:5:10", true, {-2, 5, 0x10}},
        {"10:5", true, {0x10, 5}},  // read in the given order
        {"", false, {}},
        {"12345678901234567", false, {}},  // 17 digits
        {"1G", false, {}},
        {"-1", false, {}},
        {" 1", false, {}},
        {"1:", false, {}},
        {":1", false, {}},
        {"1::2", false, {}},
    };
    for (const auto& c : cases) {
        // The sentinel 99 shows that a failed parse leaves the output vector as it was, not
        // half-filled.
        std::vector<int64_t> ids{99};
        EXPECT_EQ(SonelloLibrary::persistentIDsForKey(c.text, ids), c.ok) << c.text;
        EXPECT_EQ(ids, c.ok ? c.ids : std::vector<int64_t>{99}) << c.text;
    }
    int64_t single = 0;
    // The single-ID reader refuses a multi-ID key rather than returning its first ID.
    EXPECT_FALSE(SonelloLibrary::persistentIDForKey("1:2", single));
}

// hasFailed follows the stored error code regardless of state. The state text shows the no-tag
// wording first, even when an error is also stored, and otherwise falls back to the error message.
TEST(SonelloStatusState, FailureRuleAndStateText) {
    MutableDictionary store(0);
    auto library = SonelloLibrary::create(store);
    EXPECT_EQ(SonelloStatus::localizedStateString(nullptr).stdString(), "not analyzed");
    // The expected text for a silent-file error is built from the same localized message that the
    // status uses, so the test does not depend on the translation.
    const std::string silent = "error: " + String::localized(SonelloStatus::errorKey(SonelloStatus::ErrorSilent)).stdString();
    const struct {
        int32_t state;
        int32_t error;
        bool analysed;
        bool failed;
        std::string text;
    } cases[] = {
        {SonelloStatus::StateNone, SonelloStatus::ErrorNone, false, false, "not analyzed"},
        {SonelloStatus::StateNone, SonelloStatus::ErrorNone, true, false, "analyzed"},
        {SonelloStatus::StateSuccess, SonelloStatus::ErrorNone, true, false, "adjusted"},
        {SonelloStatus::StateNoTag, SonelloStatus::ErrorNone, true, false, "no Sound Check value"},
        // An error stored by an earlier run (the state starts afresh) or kept
        // beside the no-tag state of a silent file is still a failure.
        {SonelloStatus::StateNone, SonelloStatus::ErrorSilent, false, true, silent},
        {SonelloStatus::StateNoTag, SonelloStatus::ErrorSilent, false, true, "no Sound Check value"},
        {SonelloStatus::StateError, SonelloStatus::ErrorSilent, false, true, silent},
    };
    // Each case gets a fresh track ID, so every case starts from a new, empty record and not from
    // the previous row's values.
    int64_t id = 1;
    for (const auto& c : cases) {
        auto status = library->statusForTrack(track(id++), true);
        status->setState(c.state);
        status->setError(c.error);
        // Storing a result is what turns "not analyzed" into "analyzed" when the state is
        // StateNone. The gain of -1 and peak of 1000 are arbitrary.
        if (c.analysed) status->setAnalyzingResult(-1.0, 1000.0, Date::now());
        EXPECT_EQ(status->hasFailed(), c.failed) << c.state << "/" << c.error;
        EXPECT_EQ(SonelloStatus::localizedStateString(status).stdString(), c.text) << c.state << "/" << c.error;
    }
}

// A lookup with create false must neither return nor store anything. After that, every route to
// key "1A" (key, numeric ID, or track) must return the same cached object.
TEST(SonelloLibraryRecords, StatusForKeyCreatesOnlyWhenAskedAndCachesOneObjectPerKey) {
    MutableDictionary store(0);
    auto library = SonelloLibrary::create(store);

    EXPECT_EQ(library->statusForKey(String("1A"), false), nullptr);
    // The failed lookup leaves the store empty, so a query alone never adds an entry to the saved
    // state.
    EXPECT_EQ(store.count(), 0);

    auto created = library->statusForKey(String("1A"), true);
    ASSERT_NE(created, nullptr);
    // A key that is not an album key gives the track subclass.
    EXPECT_NE(dynamic_cast<SonelloTrackStatus*>(created.get()), nullptr);
    EXPECT_EQ(store.count(), 1);
    EXPECT_EQ(library->statusForKey(String("1A"), false), created);
    EXPECT_EQ(library->statusForTrack(0x1A, false), created);
    EXPECT_EQ(library->statusForTrack(track(0x1A), true), created);

    // The record writes into the dictionary that sits in the store, so the
    // state file saved next holds it.
    created->setAnalyzedBitRate(320);
    // Serialises the store to XML and parses it back, which shows the bit rate was written into
    // the very dictionary held by the store and not into a detached copy.
    Dictionary reread(store.xmlData(), kelo::kCFPropertyListImmutable);
    ASSERT_FALSE(reread.isNull());
    EXPECT_EQ(reread.dictionaryForKey(String("1A")).int32ForKey(String("bitRate"), 0), 320);

    // An album key gives a plain SonelloStatus, so the dynamic_cast must yield null.
    auto album = library->statusForKey(String("FFFFFFFFFFFFFFFE:5"), true);
    ASSERT_NE(album, nullptr);
    EXPECT_EQ(dynamic_cast<SonelloTrackStatus*>(album.get()), nullptr);
}

// Covers the three shapes a stored entry can have: a mutable dictionary, an immutable dictionary,
// and a value that is not a dictionary at all.
TEST(SonelloLibraryRecords, StoredRecordsAreFoundAndMistypedEntriesAreNotRecords) {
    MutableDictionary store(0);
    MutableDictionary stored(0);
    stored.add(String("gain"), Number(-4.5));
    stored.add(String("peak"), Number(12000.0));
    store.add(String("2B"), stored);
    // An immutable record (as from a read without mutable containers).
    store.add(String("3C"), Dictionary({{String("error"), Number(int32_t(5))}}));
    store.add(String("4D"), String("not a dictionary"));
    auto library = SonelloLibrary::create(store);

    double gain = 0, peak = 0;
    ASSERT_TRUE(library->statusForTrack(0x2B, false)->analyzingResult(gain, peak));
    EXPECT_EQ(gain, -4.5);
    EXPECT_EQ(peak, 12000.0);

    // The immutable record is still found and read. Writing to it then goes through an editable
    // copy that replaces the store's entry, which the fileError read-back from the store confirms.
    auto immutable = library->statusForTrack(0x3C, false);
    ASSERT_NE(immutable, nullptr);
    EXPECT_EQ(immutable->error(), 5);
    immutable->setFileError(2);  // reaches the store through the editable copy
    EXPECT_EQ(store.dictionaryForKey(String("3C")).int32ForKey(String("fileError"), 0), 2);

    // A non-dictionary entry does not count as a record. Asking with create true replaces it with
    // a new dictionary under the same key.
    EXPECT_EQ(library->statusForTrack(0x4D, false), nullptr);
    auto replaced = library->statusForTrack(0x4D, true);
    ASSERT_NE(replaced, nullptr);
    EXPECT_FALSE(store.dictionaryForKey(String("4D")).isNull());
}

// Every getter on an empty record reports absent, or zero for error codes and the hint. The output
// date is cleared even though it was set to 5.0 beforehand.
TEST(SonelloStatusRecord, ValuesMissingOrMistypedReadAsAbsent) {
    MutableDictionary record(0);
    SonelloTrackStatus status(record);
    double gain = 1, peak = 1;
    int32_t value = 7;
    int values[10];
    Date date(5.0);
    EXPECT_FALSE(status.analyzingResult(gain, peak, &date));
    EXPECT_TRUE(date.isNull());
    EXPECT_FALSE(status.hasAnalyzedBitRate(value));
    EXPECT_EQ(status.error(), 0);
    EXPECT_EQ(status.fileError(), 0);
    EXPECT_FALSE(status.iTunNORMTagValues(values));
    EXPECT_EQ(status.iTunNORMTagHint(), 0u);
    EXPECT_FALSE(status.cachedManualAdjustment(value));

    // Values stored under the right keys with the wrong types, such as strings instead of numbers,
    // are treated as missing. This holds even when a valid peak sits beside them.
    record.add(String("gain"), String("-3"));
    record.add(String("peak"), Number(100.0));
    record.add(String("error"), String("2"));
    // The tag is accepted only at exactly ten 4-byte values (40 bytes), so both 36 and 44 bytes
    // are refused.
    record.add(String("iTunNORMTag"), kelo::Data(std::string(36, '\x01').data(), 36));
    EXPECT_FALSE(status.hasAnalyzingResult());
    EXPECT_EQ(status.error(), 0);
    EXPECT_FALSE(status.iTunNORMTagValues(values));  // 36 bytes are no values
    record.add(String("iTunNORMTag"), kelo::Data(std::string(44, '\x01').data(), 44));
    EXPECT_FALSE(status.iTunNORMTagValues(values));
}

// Pins the number type written for each field and the set of keys that clearAnalyzingResult
// removes. The store's XML form depends on both.
TEST(SonelloStatusRecord, StoredTypesAndClearing) {
    MutableDictionary record(0);
    SonelloTrackStatus status(record);
    const Date analysed(1000.0), tagged(2000.0), queried(3000.0);
    status.setAnalyzingResult(-6.25, 30000.5, analysed);
    status.setAnalyzedBitRate(256);
    status.setAnalyzedTotalTime(183000);
    status.setAnalyzedSampleRate(-21436);
    status.setError(SonelloStatus::ErrorFile);
    status.setAnalyzingError(SonelloStatus::ErrorDecode);
    status.setFileError(SonelloStatus::FileErrorOpen);
    const int values[10] = {1000, 1000, 2500, 2500, 0x12345678, -1, 32768, 100, 0, 0};
    status.setiTunNORMTagValues(values, tagged);
    status.setiTunNORMTagValuesBackup(values);
    // This hint needs more than 32 bits, which is why it must be stored as SInt64 to read back
    // unchanged.
    status.setiTunNORMTagHint(0x123456789ULL);
    status.setCachedManualAdjustment(-20, queried);

    EXPECT_EQ(record.numberForKey(String("gain")).type(), kelo::NumberType::Float64);
    EXPECT_EQ(record.numberForKey(String("bitRate")).type(), kelo::NumberType::SInt32);
    EXPECT_EQ(record.numberForKey(String("error")).type(), kelo::NumberType::SInt32);
    EXPECT_EQ(record.numberForKey(String("iTunNORMTagHint")).type(), kelo::NumberType::SInt64);
    // The analysis error is stored under its own key, "analyzeError", separate from "error".
    EXPECT_EQ(record.int32ForKey(String("analyzeError"), 0), SonelloStatus::ErrorDecode);

    // Big-endian 32-bit values in order.
    kelo::Data data = record.dataForKey(String("iTunNORMTag"));
    // Ten values at 4 bytes each give 40. The fifth value (index 4) starts at byte offset 4 × 4 =
    // 16, and the sixth, -1, follows as four FF bytes.
    ASSERT_EQ(data.length(), 40);
    const uint8_t expected[8] = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(data.bytes() + 16, expected, 8));

    int read[10];
    Date readDate;
    ASSERT_TRUE(status.iTunNORMTagValues(read, &readDate));
    EXPECT_TRUE(std::equal(read, read + 10, values));
    // The date passed with the tag values is stored with them and returned by the read.
    EXPECT_EQ(readDate.absoluteTime(), 2000.0);
    EXPECT_EQ(status.iTunNORMTagHint(), 0x123456789ULL);
    int32_t v = 0;
    ASSERT_TRUE(status.hasAnalyzedSampleRate(v));
    EXPECT_EQ(v, -21436);

    // Clearing removes the result and its date, the tag values and their date, and the cached
    // manual adjustment and its date, as the checks below confirm.
    status.clearAnalyzingResult();
    EXPECT_FALSE(status.hasAnalyzingResult());
    EXPECT_FALSE(record.containsKey(String("analyzeDate")));
    EXPECT_FALSE(status.iTunNORMTagValues(read));
    EXPECT_FALSE(record.containsKey(String("iTunNORMTagDate")));
    EXPECT_FALSE(status.cachedManualAdjustment(v));
    EXPECT_FALSE(record.containsKey(String("ManualAdjustmentDate")));
    // Backup, hint, file properties and errors stay.
    EXPECT_TRUE(status.iTunNORMTagValuesBackup(read));
    EXPECT_EQ(status.iTunNORMTagHint(), 0x123456789ULL);
    EXPECT_TRUE(status.hasAnalyzedBitRate(v));
    EXPECT_EQ(status.error(), SonelloStatus::ErrorFile);
    EXPECT_EQ(status.fileError(), SonelloStatus::FileErrorOpen);

    // An album record clears only the result.
    MutableDictionary albumRecord(0);
    // A plain album status only clears the result and its date. The tag entry copied from the
    // track's backup key is left alone, so exactly one entry remains.
    SonelloStatus album(albumRecord);
    album.setAnalyzingResult(-1, 2, analysed);
    albumRecord.add(String("iTunNORMTag"), record.dataForKey(String("iTunNORMBackup")));
    album.clearAnalyzingResult();
    EXPECT_EQ(albumRecord.count(), 1);
}

// Clearing tag values with a date keeps that date as a record of when they were removed. Clearing
// with a null date removes the date key as well.
TEST(SonelloStatusRecord, TagDateAndCachedAdjustmentRules) {
    MutableDictionary record(0);
    SonelloTrackStatus status(record);
    const int values[10] = {};
    status.setiTunNORMTagValues(values, Date(10.0));
    status.cleariTunNORMTagValues(Date(20.0));
    int read[10];
    Date date;
    EXPECT_FALSE(status.iTunNORMTagValues(read, &date));
    EXPECT_EQ(date.absoluteTime(), 20.0);
    status.cleariTunNORMTagValues(Date());
    EXPECT_FALSE(record.containsKey(String("iTunNORMTagDate")));

    int32_t value = 0;
    // A date for the cached adjustment is ignored until a value exists. Once a value is stored, a
    // new date replaces the old one and keeps the value.
    status.setCachedManualAdjustmentDate(Date(5.0));  // no value: nothing stored
    EXPECT_FALSE(record.containsKey(String("ManualAdjustmentDate")));
    status.setCachedManualAdjustment(35, Date(6.0));
    status.setCachedManualAdjustmentDate(Date(7.0));
    ASSERT_TRUE(status.cachedManualAdjustment(value, &date));
    EXPECT_EQ(value, 35);
    EXPECT_EQ(date.absoluteTime(), 7.0);
    // Setting a value with a null date removes both the value and the date, so the later read
    // fails.
    status.setCachedManualAdjustment(40, Date());  // a null date removes both
    EXPECT_FALSE(status.cachedManualAdjustment(value));
    EXPECT_FALSE(record.containsKey(String("ManualAdjustmentDate")));
}

// A file error is only consulted when the error is ErrorFile, which is why ErrorDecode with
// fileError 3 still gives the decode message. Unknown codes on either level fall back to the
// "Unknown" message.
TEST(SonelloStatusRecord, ErrorMessages) {
    const struct {
        int32_t error, fileError;
        const char* key;  // null: no message
    } cases[] = {
        {SonelloStatus::ErrorNone, 0, nullptr},
        {SonelloStatus::ErrorTag, 0, "Error_Tag"},
        {SonelloStatus::ErrorDecode, 3, "Error_Decode"},
        {SonelloStatus::ErrorProtected, 0, "Error_Protected"},
        {SonelloStatus::ErrorSilent, 0, "Error_Silent"},
        {SonelloStatus::ErrorAnalyze, 0, "Error_Analyze"},
        {SonelloStatus::ErrorUnsupported, 0, "Error_Unsupported"},
        {8, 0, "Error_Unknown"},
        {-1, 0, "Error_Unknown"},
        {SonelloStatus::ErrorFile, SonelloStatus::FileErrorNone, "Error_File_Unknown"},
        {SonelloStatus::ErrorFile, SonelloStatus::FileErrorNotFound, "Error_File_NotFound"},
        {SonelloStatus::ErrorFile, SonelloStatus::FileErrorOpen, "Error_File_Open"},
        {SonelloStatus::ErrorFile, SonelloStatus::FileErrorEmpty, "Error_File_Empty"},
        {SonelloStatus::ErrorFile, SonelloStatus::FileErrorTooLarge, "Error_File_TooLarge"},
        {SonelloStatus::ErrorFile, SonelloStatus::FileErrorMmap, "Error_File_Mmap"},
        {SonelloStatus::ErrorFile, SonelloStatus::FileErrorSave, "Error_File_Save"},
        {SonelloStatus::ErrorFile, SonelloStatus::FileErrorNotAudio, "Error_File_NotAudio"},
        {SonelloStatus::ErrorFile, SonelloStatus::FileErrorDamaged, "Error_File_Damaged"},
        {SonelloStatus::ErrorFile, SonelloStatus::FileErrorNotWritable, "Error_File_NotWritable"},
        {SonelloStatus::ErrorFile, 10, "Error_File_Unknown"},
    };
    for (const auto& c : cases) {
        MutableDictionary record(0);
        // A fresh record for each case keeps the error codes from earlier rows out of the message.
        SonelloStatus status(record);
        status.setError(c.error);
        status.setFileError(c.fileError);
        String message = status.localizedErrorString();
        if (!c.key) {
            EXPECT_TRUE(message.isNull()) << c.error;
            continue;
        }
        EXPECT_EQ(message, String::localized(c.key)) << c.key;
        // The localized text must differ from the key itself, so a message key that has no
        // translation in the table fails here.
        EXPECT_NE(message, String(c.key)) << "the table lacks " << c.key;
    }
    EXPECT_NE(SonelloStatus::localizedNotAnalyzedString(), String("Error_NotAnalyzed"));
}

// Each row pins the exact sort code and image name for one mix of state, error, comment flag and
// progress. While processing is active, the state does not decide the code: three different states
// give codes that follow only the progress.
TEST(SonelloStatusRunTime, SortCodesImagesAndProgress) {
    struct Case {
        const char* name;
        int32_t state, error, fileError;
        std::optional<std::pair<double, double>> processing;  // expected, made
        bool commentRemoved, removalSort;
        int32_t sortCode;
        const char* image;  // white variant is image + "_white"
    };
    const Case cases[] = {
        {"processing, no progress", SonelloStatus::StateSuccess, 0, 0, std::pair(10.0, 0.0), false, false, 71, nullptr},
        {"processing, half", SonelloStatus::StateError, 0, 0, std::pair(10.0, 5.0), false, false, 35, nullptr},
        {"processing, done", SonelloStatus::StateNone, 0, 0, std::pair(10.0, 10.0), false, false, 0, nullptr},
        {"processing, overshoot", SonelloStatus::StateNone, 0, 0, std::pair(10.0, 25.0), false, false, 0, nullptr},
        {"processing, nothing expected", SonelloStatus::StateNone, 0, 0, std::pair(0.0, 5.0), false, false, 71,
         nullptr},
        {"none", SonelloStatus::StateNone, 0, 0, std::nullopt, false, false, 72, nullptr},
        {"tag error", SonelloStatus::StateError, SonelloStatus::ErrorTag, 0, std::nullopt, false, false, 75,
         "warning"},
        {"unsupported", SonelloStatus::StateError, SonelloStatus::ErrorUnsupported, 0, std::nullopt, false, false,
         80, "warning"},
        {"file not found", SonelloStatus::StateError, SonelloStatus::ErrorFile, SonelloStatus::FileErrorNotFound,
         std::nullopt, false, false, 82, "warning"},
        {"file save", SonelloStatus::StateError, SonelloStatus::ErrorFile, SonelloStatus::FileErrorSave,
         std::nullopt, false, false, 87, "warning"},
        {"no tag", SonelloStatus::StateNoTag, SonelloStatus::ErrorTag, 0, std::nullopt, false, false, 88, nullptr},
        {"success, comment removed, removal sort", SonelloStatus::StateSuccess, 0, 0, std::nullopt, true, true, 89,
         "success"},
        {"success, comment removed", SonelloStatus::StateSuccess, 0, 0, std::nullopt, true, false, 90, "success"},
        {"success, removal sort", SonelloStatus::StateSuccess, 0, 0, std::nullopt, false, true, 90, "success"},
        {"unknown state", 9, 0, 0, std::nullopt, false, false, 999, nullptr},
    };
    // SCOPED_TRACE adds the case name to any failure inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MutableDictionary record(0);
        SonelloStatus status(record);
        status.setState(c.state);
        status.setError(c.error);
        status.setFileError(c.fileError);
        status.setCommentRemoved(c.commentRemoved);
        // Progress is set only after a processing instance is added, which marks the status as
        // processing.
        if (c.processing) {
            status.addProcessingInstances(1);
            status.addExpectedProgress(c.processing->first);
            status.didMakeProgress(c.processing->second);
        }
        EXPECT_EQ(status.statusForSorting(c.removalSort), c.sortCode);
        // When an image is given, the white variant is the same name with "_white" appended. Rows
        // without an image must give a null name in both variants.
        if (c.image) {
            EXPECT_EQ(status.statusImageFileNameForGUI(false), String(c.image));
            EXPECT_EQ(status.statusImageFileNameForGUI(true), String(std::string(c.image) + "_white"));
        } else {
            EXPECT_TRUE(status.statusImageFileNameForGUI(false).isNull());
            EXPECT_TRUE(status.statusImageFileNameForGUI(true).isNull());
        }
    }
}

// Processing is a counter: two additions and one removal leave it at one, so the status is still
// processing.
TEST(SonelloStatusRunTime, ProcessingCountProgressAndReset) {
    MutableDictionary record(0);
    SonelloStatus status(record);
    EXPECT_FALSE(status.isProcessing());
    EXPECT_EQ(status.progress(), 0.0);
    status.addProcessingInstances(1);
    status.addProcessingInstances(1);
    status.addProcessingInstances(-1);
    EXPECT_TRUE(status.isProcessing());
    status.addExpectedProgress(4);
    status.didMakeProgress(1);
    // Progress is made divided by expected: 1 / 4 = 0.25.
    EXPECT_DOUBLE_EQ(status.progress(), 0.25);
    // Going from 1 to -2 made against 4 expected would be negative, and progress reads as 0
    // instead.
    status.didMakeProgress(-3);
    EXPECT_EQ(status.progress(), 0.0);
    status.setState(SonelloStatus::StateError);
    status.setCommentRemoved(true);
    // resetAll clears the state, the comment flag and the progress made, but not the processing
    // count.
    status.resetAll();
    EXPECT_EQ(status.state(), SonelloStatus::StateNone);
    EXPECT_FALSE(status.commentRemoved());
    status.addExpectedProgress(1);
    // Progress reads 0.0 because the made amount was reset. It reaches 1.0 only after one unit is
    // made against one expected.
    EXPECT_EQ(status.progress(), 0.0);  // the amount made was reset too
    status.didMakeProgress(1);
    EXPECT_EQ(status.progress(), 1.0);
    status.resetProgress();
    EXPECT_EQ(status.progress(), 0.0);
    EXPECT_TRUE(status.isProcessing());  // the processing count is the jobs'
}

// One track of an aggregation case: analysis result (when peak > 0), state,
// or no record at all.
struct AlbumTrack {
    // Gain and peak are the stored result, seconds becomes the track's total time, and date is the
    // result's date. The result is written only when peak is above zero.
    double gain, peak;
    int32_t seconds;
    int32_t state;
    double date;
    bool hasRecord = true;
};

// create is passed to statusForAlbum, and expectRecord says whether a record must come back. A
// gain, peak and date of nullopt mean the album must have no stored result.
struct AlbumCase {
    const char* name;
    std::vector<AlbumTrack> tracks;
    bool create;
    bool expectRecord;
    std::optional<double> gain, peak, date;
    int32_t state;
};

// Worked case: the weighted gain is (-5 × 60 + -8 × 120) / 180 = -1260 / 180 = -7, while the peak
// is the highest (30000) and the date is the latest (300). Tracks with tiny peaks are treated as
// silent: they are left out of the mean, and an album of only such tracks gets a record with no
// result. An error state on any track wins; no tag mixed with success gives StateNone. When every
// track's length is zero, the gain is 0 and no division happens.
TEST(SonelloLibraryAlbums, Aggregation) {
    using S = SonelloStatus;
    const AlbumCase cases[] = {
        {"weighted gain, highest peak",
         {{-5, 20000, 60, S::StateSuccess, 100}, {-8, 30000, 120, S::StateSuccess, 300}},
         false, true, -7.0, 30000.0, 300.0, S::StateSuccess},
        {"a silent track changes nothing",
         {{-5, 20000, 60, S::StateSuccess, 100}, {-8, 30000, 120, S::StateSuccess, 300},
          {40, 1.5, 600, S::StateSuccess, 900}},
         false, true, -7.0, 30000.0, 300.0, S::StateSuccess},
        {"error and success", {{-5, 20000, 60, S::StateError, 100}, {-8, 30000, 60, S::StateSuccess, 50}}, false,
         true, -6.5, 30000.0, 100.0, S::StateError},
        {"no tag and success", {{-5, 20000, 60, S::StateNoTag, 0}, {-8, 30000, 60, S::StateSuccess, 0}}, false,
         true, -6.5, 30000.0, 0.0, S::StateNone},
        {"error and not processed", {{-5, 20000, 60, S::StateError, 0}, {-8, 30000, 60, S::StateNone, 0}}, false,
         true, -6.5, 30000.0, 0.0, S::StateError},
        {"all failed", {{0, 0, 60, S::StateError, 0}, {0, 0, 60, S::StateError, 0}}, false, false, std::nullopt,
         std::nullopt, std::nullopt, S::StateNone},
        {"a track without record", {{-5, 20000, 60, S::StateSuccess, 0}, {0, 0, 0, 0, 0, false}}, false, true, -5.0,
         20000.0, 0.0, S::StateNone},
        {"only silence, created", {{-5, 1.0, 60, S::StateSuccess, 0}, {-5, 1.9, 60, S::StateSuccess, 0}}, true,
         true, std::nullopt, std::nullopt, std::nullopt, S::StateNone},
        {"zero length tracks", {{-5, 20000, 0, S::StateSuccess, 7}, {-8, 20000, 0, S::StateSuccess, 8}}, false,
         true, 0.0, 20000.0, 8.0, S::StateSuccess},
    };
    for (const AlbumCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto library = emptyLibrary();
        std::vector<std::shared_ptr<iTunesTrack>> tracks;
        std::vector<int64_t> ids;
        // The IDs start at 0x100 and increase, so the album key is the sorted, colon-joined hex of
        // consecutive IDs.
        int64_t id = 0x100;
        for (const AlbumTrack& t : c.tracks) {
            tracks.push_back(track(id, t.seconds * 1000));
            ids.push_back(id);
            // A track marked without a record is never looked up with create true, so the album
            // sees it as missing.
            if (t.hasRecord) {
                auto status = library->statusForTrack(id, true);
                if (t.peak > 0) status->setAnalyzingResult(t.gain, t.peak, Date(t.date));
                status->setState(t.state);
            }
            ++id;
        }
        String key = SonelloLibrary::keyForPersistentIDs(ids);
        // The last argument, true, asks for aggregation.
        auto album = library->statusForAlbum(key, tracks, c.create, true);
        ASSERT_EQ(album != nullptr, c.expectRecord);
        // Whatever statusForAlbum returns, or null, must also be the cached object under the album
        // key.
        EXPECT_EQ(library->statusForKey(key, false), album);
        if (!album) continue;
        double gain = 0, peak = 0;
        Date date;
        bool hasResult = album->analyzingResult(gain, peak, &date);
        ASSERT_EQ(hasResult, c.gain.has_value());
        if (hasResult) {
            // EXPECT_NEAR allows for rounding in the weighted mean; the peak and date are copied
            // values and must match exactly.
            EXPECT_NEAR(gain, *c.gain, 1e-12);
            EXPECT_EQ(peak, *c.peak);
            EXPECT_EQ(date.absoluteTime(), *c.date);
        }
        EXPECT_EQ(album->state(), c.state);
    }
}

// Covers the edge cases of album lookup: a single-track album, an album with no tracks, and a call
// with aggregation turned off.
TEST(SonelloLibraryAlbums, SpecialAlbums) {
    auto library = emptyLibrary();
    // One track: the album's record is the track's, nothing is aggregated.
    auto only = track(0x42);
    auto trackStatus = library->statusForTrack(only, true);
    trackStatus->setState(SonelloStatus::StateError);
    // For a one-track album, the album lookup hands back the track's own status object, error
    // state included.
    auto single = library->statusForAlbum(String("42"), {only}, false, true);
    EXPECT_EQ(single, trackStatus);
    EXPECT_EQ(single->state(), SonelloStatus::StateError);

    // No tracks: an existing record becomes a success without result.
    auto empty = library->statusForKey(String("ABCDEF0123456789:1"), true);
    empty->setState(SonelloStatus::StateError);
    // With no tracks, the existing record is returned, set to success, and has no result.
    EXPECT_EQ(library->statusForAlbum(String("ABCDEF0123456789:1"), {}, false, true), empty);
    EXPECT_EQ(empty->state(), SonelloStatus::StateSuccess);
    EXPECT_FALSE(empty->hasAnalyzingResult());

    // Without the aggregate flag a stored result is left alone.
    std::vector<std::shared_ptr<iTunesTrack>> two = {track(1), track(2)};
    library->statusForTrack(1, true)->setAnalyzingResult(-3, 1000, Date(1.0));
    // With aggregation off, no record is made unless asked for. A created record stays empty even
    // though a track has a result stored.
    EXPECT_EQ(library->statusForAlbum(String("1:2"), two, false, false), nullptr);
    auto created = library->statusForAlbum(String("1:2"), two, true, false);
    ASSERT_NE(created, nullptr);
    EXPECT_FALSE(created->hasAnalyzingResult());
}

// An album object as the album building makes it: key and tracks.
struct FakeAlbum {
    // The key is returned as it stands, so the test sets it to the colon-joined form that the
    // library's key builder produces.
    String key;
    std::vector<std::shared_ptr<iTunesTrack>> trackList;
    String persistentIDsKey() const { return key; }
    const std::vector<std::shared_ptr<iTunesTrack>>& tracks() const { return trackList; }
};

// Sound Check values whose adjustment (scale 1000 and 2500) is `change` dB,
// with the given peak.
void valuesForChange(int* values, double change, int peak) {
    // A change of c dB maps to 1000 × 10^(-c/10). For example, -3 dB gives about 1995.
    int v1000 = static_cast<int>(std::lround(1000.0 * std::pow(10.0, -change / 10.0)));
    int v2500 = static_cast<int>(std::lround(2500.0 * std::pow(10.0, -change / 10.0)));
    const int v[10] = {v1000, v1000, v2500, v2500, 0, 0, peak, peak, 0, 0};
    std::copy(v, v + 10, values);
}

// The inverse of valuesForChange: -10 × log10(1995 / 1000) is about -3. The test builds its
// expected mean from the rounded stored values, not from the requested changes.
double changeOf(int value1000) { return -10.0 * std::log10(value1000 / 1000.0); }

// A namespace-scope value lets the capture-free lambda below read the version each case sets.
int providedVersion = 0;

// The rows show that the album counts as equal when its tracks' changes lie within a hundredth of
// a dB. Tracks without values are left out. With no values, or no tracks, the result is false and
// the mean is 0. Only the v12 provider value makes the full-scale peak limit the mean to -1.
TEST(SonelloLibraryAlbums, PlaybackChangeOfAlbum) {
    const int v12 = 0x0C0000, v7 = 0x070000;
    struct Case {
        const char* name;
        std::vector<std::optional<double>> changes;  // none: no values stored
        int peak;
        int version;
        bool equal;
        double mean;  // NaN: compute from the stored values
    };
    // NaN marks rows whose expected mean is computed from the values actually stored.
    const double computed = std::nan("");
    const Case cases[] = {
        {"within a hundredth", {-3.000, -3.005}, 0, v12, true, computed},
        {"two hundredths apart", {-3.00, -3.02}, 0, v12, false, computed},
        {"tracks without values are left out", {std::nullopt, -2.0, std::nullopt, -2.0}, 0, v12, true, computed},
        {"no values at all", {std::nullopt, std::nullopt}, 0, v12, false, 0.0},
        {"no tracks", {}, 0, v12, false, 0.0},
        // A full-scale peak leaves room for -1 dB only, on players from 8.0 on.
        {"peak limits from 8.0", {2.0, 3.0}, 32768, v12, true, -1.0},
        {"peak ignored before 8.0", {2.0, 3.0}, 32768, v7, false, computed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto library = emptyLibrary();
        FakeAlbum album;
        std::vector<int64_t> ids;
        double sum = 0;
        int count = 0;
        for (size_t i = 0; i < c.changes.size(); ++i) {
            int64_t id = 0x500 + static_cast<int64_t>(i);
            album.trackList.push_back(track(id));
            ids.push_back(id);
            auto status = library->statusForTrack(id, true);
            // The record is still created for a track without values, so the skip is taken because
            // the record has no values, not because it is missing.
            if (!c.changes[i]) continue;
            int values[10];
            valuesForChange(values, *c.changes[i], c.peak);
            status->setiTunNORMTagValues(values, Date(1.0));
            sum += changeOf(values[0]);
            ++count;
        }
        album.key = SonelloLibrary::keyForPersistentIDs(ids);
        providedVersion = c.version;
        // The provider is cleared right after the call, so later tests do not see this case's
        // version.
        SonelloLibrary::setPlayerVersionProvider([] { return providedVersion; });
        double mean = 99;
        // Starts the mean at 99 so that a call which never wrote it would fail the check.
        bool equal = library->dBChangeForAlbum(std::make_shared<FakeAlbum>(album), mean);
        SonelloLibrary::setPlayerVersionProvider(nullptr);
        EXPECT_EQ(equal, c.equal);
        EXPECT_NEAR(mean, std::isnan(c.mean) ? sum / count : c.mean, 1e-9);
        // The album form goes through the same key and tracks.
        EXPECT_EQ(library->statusForAlbum(std::make_shared<FakeAlbum>(album), false, false),
                  library->statusForKey(album.key, false));
    }
}

// Maps each kind of failure raised while handling a tag to the error, file error, state and
// value-removal flag recorded for it. Only "no tag" and "unsupported container" remove the stored
// values. Base classes of the tag and mapping exceptions, and any unrelated exception, all fall
// back to ErrorFile with FileErrorNone.
TEST(SonelloTrackStatusTagFailures, EveryFailureHasItsCodes) {
    using S = SonelloStatus;
    const struct {
        const char* name;
        std::exception_ptr failure;
        int32_t error, fileError;
        S::State state;
        bool removesValues;
    } cases[] = {
        {"no tag", std::make_exception_ptr(iTunNORMTag::NoTagException()), S::ErrorTag, S::FileErrorNone,
         S::StateNoTag, true},
        {"no tag container", std::make_exception_ptr(iTunNORMTag::NoTagSupportedException()), S::ErrorUnsupported,
         S::FileErrorNone, S::StateError, true},
        {"save error", std::make_exception_ptr(iTunNORMTag::SaveErrorException()), S::ErrorFile, S::FileErrorSave,
         S::StateError, false},
        {"open error", std::make_exception_ptr(MemoryMappable::FileOpenException()), S::ErrorFile, S::FileErrorOpen,
         S::StateError, false},
        {"empty file", std::make_exception_ptr(MemoryMappable::FileEmptyException()), S::ErrorFile,
         S::FileErrorEmpty, S::StateError, false},
        {"file too large", std::make_exception_ptr(MemoryMappable::FileTooLargeException()), S::ErrorFile,
         S::FileErrorTooLarge, S::StateError, false},
        {"mapping failed", std::make_exception_ptr(MemoryMappable::MMapException()), S::ErrorFile, S::FileErrorMmap,
         S::StateError, false},
        {"other tag failure", std::make_exception_ptr(iTunNORMTag::iTunNORMTagException()), S::ErrorFile,
         S::FileErrorNone, S::StateError, false},
        {"other mapping failure", std::make_exception_ptr(MemoryMappable::MemoryMappableException()), S::ErrorFile,
         S::FileErrorNone, S::StateError, false},
        {"anything else", std::make_exception_ptr(std::runtime_error("x")), S::ErrorFile, S::FileErrorNone,
         S::StateError, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The failure is passed as an exception_ptr, so the mapping must rethrow it and tell the
        // cases apart by type.
        SonelloTrackStatus::TagFailure f = SonelloTrackStatus::tagFailureFor(c.failure);
        EXPECT_EQ(f.error, c.error);
        EXPECT_EQ(f.fileError, c.fileError);
        EXPECT_EQ(f.state, c.state);
        EXPECT_EQ(f.removesValues, c.removesValues);
    }
}

}  // namespace
