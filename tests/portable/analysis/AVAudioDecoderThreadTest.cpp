// SONELLO_THREADED_TEST: decoders on worker threads, codecs opened on the
// main thread.

#include "portable/analysis/AVAudioDecoder.h"
#include "portable/analysis/AudioDecoder.h"

#include "../../support/AudioFixtures.h"

#include "keloCore/CoreMainLoop.h"
#include "keloCore/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using sonello_test::AudioFixtures;

namespace {

// The core loop, watched: counts the calls queued to it and whether each ran
// on the main thread.
class WatchedLoop final : public kelo::MainLoop {
public:
    void post(std::function<void()> call) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++posted;
        }
        queued.notify_all();
        kelo::CoreMainLoop::instance().post([this, call = std::move(call)] {
            if (!kelo::Thread::isMainThread())
                ++ranElsewhere;
            call();
        });
    }
    TimerId scheduleTimer(double seconds, bool repeats, std::function<void()> fired) override {
        return kelo::CoreMainLoop::instance().scheduleTimer(seconds, repeats, std::move(fired));
    }
    void cancelTimer(TimerId id) override { kelo::CoreMainLoop::instance().cancelTimer(id); }

    void waitForPosts(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        queued.wait(lock, [&] { return posted >= count; });
    }
    int postedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return posted;
    }

    std::mutex mutex;
    std::condition_variable queued;
    int posted = 0;
    std::atomic<int> ranElsewhere{0};
};

std::shared_ptr<WatchedLoop> watchedLoop() {
    // Installed once, before any other thread of this program runs.
    static std::shared_ptr<WatchedLoop> loop = [] {
        auto l = std::make_shared<WatchedLoop>();
        kelo::MainLoop::install(l);
        return l;
    }();
    return loop;
}

std::vector<float> decodeLeft(const std::filesystem::path& path) {
    auto decoder = AudioDecoder::create(boost::filesystem::path(path.string()), 0);
    std::vector<float> all, left(4096), right(4096);
    unsigned int count = 0;
    while (decoder->getSamples(left.data(), right.data(), 4096, &count))
        all.insert(all.end(), left.begin(), left.begin() + count);
    return all;
}

}  // namespace

// A worker's create() waits until the main thread has opened the codec.
TEST(AVAudioDecoderThreads, CodecOpensOnTheMainThreadWhileTheWorkerWaits) {
    auto loop = watchedLoop();
    AVAudioDecoder::globalInitialize();
    auto& fx = AudioFixtures::shared();
    const auto wav = fx.wav("t.wav", 48000, 2, 0.5, "sine 1000");

    std::atomic<bool> created{false};
    const int before = loop->postedCount();
    std::thread worker([&] {
        auto decoder = AudioDecoder::create(boost::filesystem::path(wav.string()), 0);
        created = decoder != nullptr;
    });
    // The worker has queued the codec opening and waits for it: the main
    // thread has not served its loop, so create() cannot have returned.
    loop->waitForPosts(before + 1);
    EXPECT_FALSE(created.load());
    EXPECT_TRUE(kelo::CoreMainLoop::instance().runUntil([&] { return created.load(); }));
    worker.join();
    EXPECT_TRUE(created.load());
    EXPECT_EQ(loop->ranElsewhere.load(), 0);
}

// Several workers decode different files at once; each gets exactly what a
// decoder on the main thread gets.
TEST(AVAudioDecoderThreads, ParallelDecodersMatchSerialOnes) {
    auto loop = watchedLoop();
    AVAudioDecoder::globalInitialize();
    auto& fx = AudioFixtures::shared();
    const std::vector<std::filesystem::path> files = {
        fx.wav("a.wav", 44100, 2, 1, "pinknoise vol 0.3"),
        fx.make("b.mp3", "sox -R -n -r 44100 -c 1 -b 16 {dir}/b.wav synth 1 sine 300 vol 0.5 && lame --quiet {dir}/b.wav {out}"),
        fx.make("c.flac", "sox -R -n -r 96000 -c 2 -b 24 {out} synth 1 whitenoise vol 0.2"),
        fx.make("d.m4a", "sox -R -n -r 48000 -c 2 -b 16 {dir}/d.wav synth 1 sine 700 && "
                         "ffmpeg -v error -i {dir}/d.wav -c:a aac {out}"),
    };
    std::vector<std::vector<float>> serial;
    for (const auto& f : files)
        serial.push_back(decodeLeft(f));

    std::vector<std::vector<float>> parallel(files.size() * 2);
    std::atomic<size_t> next{0}, done{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&] {
            for (size_t i = next++; i < parallel.size(); i = next++) {
                parallel[i] = decodeLeft(files[i % files.size()]);
                ++done;
            }
        });
    }
    EXPECT_TRUE(kelo::CoreMainLoop::instance().runUntil([&] { return done.load() == parallel.size(); },
                                                        std::chrono::minutes(5)));
    for (auto& w : workers)
        w.join();
    for (size_t i = 0; i < parallel.size(); ++i)
        EXPECT_EQ(parallel[i], serial[i % files.size()]) << files[i % files.size()];
    EXPECT_EQ(loop->ranElsewhere.load(), 0);
}
