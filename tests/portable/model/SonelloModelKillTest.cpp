// A state file is never seen half-written: a child process saves a large
// state and is killed at random moments; after every kill the file on disk
// is exactly the state before that save or the state after it.
#include "portable/model/SonelloModel.h"

#include "keloCore/Date.h"
#include "portable/library/PlatformServices.h"
#include "portable/model/SafeSave.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/library/iTunesTrack.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace modeltest;

namespace {

constexpr int kRecords = 20000;
constexpr int kKills = 12;

TEST(SonelloModelKill, StateFileIsAlwaysTheOldOrTheNewStateAfterSIGKILL) {
    ManualMainLoop::installed();
    TemporaryHome home;
    auto model = SonelloModel::create();
    model->loadState(0x1A2B);
    SonelloModel::setCurrentModel(model);
    const fs::path statePath = model->statePath();

    // 20,000 records: tracks, and album keys for every tenth.
    kelo::Date date = kelo::Date::now();
    for (int i = 1; i <= kRecords; ++i) {
        kelo::String key = i % 10 ? SonelloLibrary::keyForPersistentID(trackPersistentID(i))
                                  : SonelloLibrary::keyForPersistentIDs({trackPersistentID(i - 1), trackPersistentID(i)});
        auto status = model->statusLibrary()->statusForKey(key, true);
        status->setAnalyzingResult(-(i % 200) / 10.0, 1000.0 + i, date);
        status->setAnalyzedBitRate(320);
        status->setAnalyzedTotalTime(200000 + i);
    }
    ASSERT_TRUE(model->saveLibrary());

    // Calibrate how long one save takes, to spread the kills over it.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(model->saveLibrary());
    const auto saveMicroseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    std::mt19937 random(12345);
    std::uniform_int_distribution<long> delay(0, saveMicroseconds * 3 / 2 + 100);

    auto firstRecord = model->statusLibrary()->statusForKey(SonelloLibrary::keyForPersistentID(trackPersistentID(1)), false);
    ASSERT_TRUE(firstRecord);
    // Two states that differ in one record; the rounds save them in turn.
    auto serialise = [&] {
        kelo::Data data = model->stateDictionary().xmlData();
        return std::string(reinterpret_cast<const char*>(data.bytes()), data.length());
    };
    firstRecord->setAnalyzingResult(-1.0, 2000.0, date);
    const std::string stateA = serialise();
    firstRecord->setAnalyzingResult(-2.0, 3000.0, date);
    const std::string stateB = serialise();
    ASSERT_NE(stateA, stateB);
    for (const std::string* state : {&stateA, &stateB})
        ASSERT_FALSE(kelo::Dictionary(kelo::Data(state->data(), state->size()), kelo::kCFPropertyListImmutable).isNull());

    int completed = 0, interrupted = 0;
    std::string before = readFile(statePath);
    ASSERT_FALSE(parsePropertyListFile(statePath).isNull());
    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE(round);
        const bool saveA = round % 2 == 0;
        firstRecord->setAnalyzingResult(saveA ? -1.0 : -2.0, saveA ? 2000.0 : 3000.0, date);
        const std::string& after = saveA ? stateA : stateB;

        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = model->saveLibrary();
            ::_exit(ok ? 0 : 1);
        }
        ::usleep(static_cast<useconds_t>(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            ++completed;
        } else {
            ++interrupted;
        }

        const std::string now = readFile(statePath);
        // Both states parse (checked above), so equal bytes mean a whole file.
        EXPECT_TRUE(now == before || now == after) << "state file is neither the old nor the new state";
        if (WIFEXITED(status)) {
            EXPECT_EQ(now, after);
        }
        before = now;
    }
    std::printf("kills: %d interrupted, %d completed (one save takes about %ld us)\n", interrupted, completed,
                static_cast<long>(saveMicroseconds));
    SonelloModel::setCurrentModel(nullptr);
}

}  // namespace
