// SONELLO_THREADED_TEST: tag objects are made and used on several worker
// threads at once, each on its own files, through both routes.
#include "portable/soundcheck/iTunNORMTag.h"

#include "TagFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tagfixtures;

TEST(iTunNORMTagThreads, ParallelReadsAndWritesOnDifferentFiles) {
    if (!haveTool("sox") || !haveTool("lame") || !haveTool("ffmpeg"))
        GTEST_SKIP() << "sox, lame and ffmpeg are needed (scripts/install-deps)";
    TempDir dir;
    fs::path mp3 = dir / "template.mp3", m4a = dir / "template.m4a";
    makeMp3(dir.path(), mp3);
    makeM4a(m4a, "aac", false);
    const std::string untagged[2] = {readFile(mp3), readFile(m4a)};

    constexpr int kThreads = 4, kRounds = 6;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                int kind = (t + round) % 2;
                fs::path p = dir / ("t" + std::to_string(t) + (kind ? ".m4a" : ".mp3"));
                // A fresh file without the tag: the tag library creates it,
                // then the next object finds it in the mapped image.
                writeFile(p, untagged[kind]);
                double dB = -6.0 + t + round * 0.5;
                int written[10], read[10];
                try {
                    unsigned long hint = 0;
                    auto created = iTunNORMTag::instantiate(p, hint, true, true);
                    if (created->isMapped() || !created->setDBChange(dB, written))
                        ++failures;
                    created.reset();
                    auto mapped = iTunNORMTag::instantiate(p, hint, true, false);
                    mapped->getValues(read);
                    if (!mapped->isMapped() || !std::equal(read, read + 10, written))
                        ++failures;
                    mapped->setDBChange(dB + 1.0, nullptr);
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}
