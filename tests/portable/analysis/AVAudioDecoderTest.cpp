#include "portable/analysis/AVAudioDecoder.h"
#include "portable/analysis/AudioDecoder.h"

#include "../../support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using sonello_test::AudioFixtures;

namespace {

std::shared_ptr<AudioDecoder> createDecoder(const std::filesystem::path& path, long long expected) {
    return AudioDecoder::create(boost::filesystem::path(path.string()), expected);
}

struct Decoded {
    std::vector<float> left;
    std::vector<float> right;
    long long calls = 0;
    bool countWithinCapacity = true;
};

// Decodes to the end in chunks of `capacity`; fails the test instead of
// looping forever.
Decoded decodeAll(AudioDecoder& decoder, unsigned int capacity = 65536) {
    Decoded out;
    std::vector<float> left(capacity + 1, -7.0f), right(capacity + 1, -7.0f);
    unsigned int count = 0;
    while (decoder.getSamples(left.data(), right.data(), capacity, &count)) {
        if (count > capacity)
            out.countWithinCapacity = false;
        out.left.insert(out.left.end(), left.begin(), left.begin() + count);
        out.right.insert(out.right.end(), right.begin(), right.begin() + count);
        if (++out.calls > 50'000'000) {
            ADD_FAILURE() << "decoder never ended";
            break;
        }
    }
    EXPECT_EQ(count, 0u) << "the final call delivers nothing";
    EXPECT_EQ(left[capacity], -7.0f) << "wrote past the capacity";
    return out;
}

Decoded decodeFile(const std::filesystem::path& path, unsigned int capacity = 65536) {
    auto decoder = createDecoder(path, 0);
    Decoded d = decodeAll(*decoder, capacity);
    EXPECT_EQ(decoder->currentSampleCount(), static_cast<long long>(d.left.size()));
    return d;
}

double rms(const std::vector<float>& v, size_t skip = 4410) {
    // The first 0.1 s is left out: codec priming and resampler start-up.
    if (v.size() <= 2 * skip)
        return 0.0;
    double sum = 0;
    for (size_t i = skip; i < v.size() - skip; ++i)
        sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(v.size() - 2 * skip));
}

// The file decoded by the ffmpeg command to 44100 Hz float samples.
Decoded ffmpegDecode(const std::filesystem::path& path, int channels) {
    const auto raw = AudioFixtures::shared().dir() / (path.filename().string() + ".f32");
    EXPECT_TRUE(AudioFixtures::run("ffmpeg -v error -y -i " + path.string() + " -ar 44100 -ac " +
                                   std::to_string(channels) + " -f f32le " + raw.string()));
    const std::string data = AudioFixtures::readAll(raw);
    std::vector<float> interleaved(data.size() / sizeof(float));
    std::memcpy(interleaved.data(), data.data(), interleaved.size() * sizeof(float));
    Decoded out;
    for (size_t i = 0; i + channels <= interleaved.size(); i += channels) {
        out.left.push_back(interleaved[i]);
        out.right.push_back(interleaved[i + channels - 1]);
    }
    return out;
}

double maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double m = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        m = std::max(m, double(std::fabs(a[i] - b[i])));
    return m;
}

class AVAudioDecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AVAudioDecoder::globalInitialize(); }
    // The sources that other fixtures are made from ({name} in commands).
    void SetUp() override {
        for (int rate : {44100, 48000}) {
            stereoWav(rate);
            monoWav(rate);
        }
        fx.wav("noise48.wav", 48000, 2, 1.5, "pinknoise vol 0.5");
    }
    AudioFixtures& fx = AudioFixtures::shared();

    // A 3 s stereo source: 1 kHz at half scale on the left, 500 Hz at an
    // eighth of full scale on the right, so a swapped or copied channel shows.
    std::filesystem::path stereoWav(int rate) {
        return fx.wav("stereo" + std::to_string(rate) + ".wav", rate, 2, 3,
                      "sine 1000 sine 500 remix 1v0.5 2v0.125");
    }
    std::filesystem::path monoWav(int rate) {
        return fx.wav("mono" + std::to_string(rate) + ".wav", rate, 1, 3, "sine 1000 vol 0.5");
    }
};

constexpr double kLeftRms = 0.5 / M_SQRT2;
constexpr double kRightRms = 0.125 / M_SQRT2;

}  // namespace

// Every container and codec comes out as two 44100 Hz channels of the right
// length and level; mono sources fill both buffers with the same samples.
TEST_F(AVAudioDecoderTest, FormatsDecodeToStereoAt44100) {
    struct Case {
        std::string name;
        std::function<std::filesystem::path()> make;
        bool mono;
        long long sampleTolerance;  // codec priming and padding
        double levelTolerance;      // relative; lossy codecs move the level a little
    };
    const std::vector<Case> cases = {
        {"WAV stereo 44100", [&] { return stereoWav(44100); }, false, 0, 0.002},
        {"WAV mono 44100", [&] { return monoWav(44100); }, true, 0, 0.002},
        {"WAV stereo 22050", [&] { return stereoWav(22050); }, false, 2, 0.005},
        {"WAV stereo 48000", [&] { return stereoWav(48000); }, false, 2, 0.005},
        {"WAV stereo 96000", [&] { return stereoWav(96000); }, false, 2, 0.005},
        {"WAV mono 48000", [&] { return monoWav(48000); }, true, 2, 0.005},
        {"AIFF stereo", [&] { return fx.make("stereo.aiff", "sox {stereo44100.wav} {out}"); }, false, 0, 0.002},
        {"FLAC stereo", [&] { return fx.make("stereo.flac", "sox {stereo44100.wav} {out}"); }, false, 0, 0.002},
        {"FLAC mono", [&] { return fx.make("mono.flac", "sox {mono44100.wav} {out}"); }, true, 0, 0.002},
        {"ALAC stereo", [&] { return fx.make("alac.m4a", "ffmpeg -v error -i {stereo44100.wav} -c:a alac {out}"); },
         false, 0, 0.002},
        {"AAC stereo", [&] { return fx.make("aac.m4a", "ffmpeg -v error -i {stereo44100.wav} -c:a aac -b:a 192k {out}"); },
         false, 2048, 0.02},
        {"AAC mono 48000",
         [&] { return fx.make("aac48mono.m4a", "ffmpeg -v error -i {mono48000.wav} -c:a aac -b:a 128k {out}"); }, true,
         2048, 0.02},
        // LAME renders a pure tone about 0.45 dB quieter (ffmpeg's astats
        // agrees); the sample comparison below is the exact check.
        {"MP3 stereo", [&] { return fx.make("stereo.mp3", "lame --quiet -b 192 {stereo44100.wav} {out}"); }, false, 1152,
         0.06},
        {"MP3 mono", [&] { return fx.make("mono.mp3", "lame --quiet -m m -b 128 {mono44100.wav} {out}"); }, true, 1152,
         0.06},
        {"Ogg Vorbis 48000",
         [&] { return fx.make("v48.ogg", "ffmpeg -v error -i {stereo48000.wav} -c:a libvorbis {out}"); }, false, 2048,
         0.03},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = c.make();
        Decoded d = decodeFile(path);
        EXPECT_TRUE(d.countWithinCapacity);
        EXPECT_NEAR(double(d.left.size()), 3 * 44100.0, double(c.sampleTolerance));
        EXPECT_NEAR(rms(d.left), kLeftRms, kLeftRms * c.levelTolerance);
        if (c.mono) {
            EXPECT_EQ(d.left, d.right);
        } else {
            EXPECT_NEAR(rms(d.right), kRightRms, kRightRms * c.levelTolerance * 2);
        }
        // The samples themselves match what the ffmpeg tool decodes (same
        // codecs; the resampler's filter may differ in the last digits).
        const Decoded reference = ffmpegDecode(path, c.mono ? 1 : 2);
        ASSERT_EQ(reference.left.size(), d.left.size());
        EXPECT_LT(maxDifference(reference.left, d.left), 1e-4);
        if (!c.mono) {
            EXPECT_LT(maxDifference(reference.right, d.right), 1e-4);
        }
    }
}

// Sources of more than two channels are mixed down to stereo: front channels
// stay on their side, the centre goes to both at -3 dB.
TEST_F(AVAudioDecoderTest, SurroundIsMixedDownToStereo) {
    const auto tone = fx.wav("tone-mono.wav", 44100, 1, 2, "sine 1000 vol 0.5");
    struct Case {
        std::string pan;
        double left, right;
    };
    const std::vector<Case> cases = {
        {"FL=c0", kLeftRms, 0.0},
        {"FR=c0", 0.0, kLeftRms},
        {"FC=c0", kLeftRms * M_SQRT1_2, kLeftRms * M_SQRT1_2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pan);
        const auto path = fx.make("surround" + std::to_string(n++) + ".flac",
                                  "ffmpeg -v error -i {tone-mono.wav} -af 'pan=5.1|" + c.pan + "' {out}");
        Decoded d = decodeFile(path);
        EXPECT_NEAR(double(d.left.size()), 2 * 44100.0, 2.0);
        EXPECT_NEAR(rms(d.left), c.left, 0.002);
        EXPECT_NEAR(rms(d.right), c.right, 0.002);
    }
}

// Samples that do not fit stay in the resampler: every buffer size gives the
// same stream, with and without resampling, and never more than fits.
TEST_F(AVAudioDecoderTest, ChunkSizeDoesNotChangeTheSamples) {
    const std::vector<std::filesystem::path> files = {
        fx.wav("noise48.wav", 48000, 2, 1.5, "pinknoise vol 0.5"),
        fx.make("noise.mp3", "sox -R -n -r 44100 -c 2 -b 16 {dir}/noise44.wav synth 1.5 whitenoise vol 0.3 && "
                             "lame --quiet {dir}/noise44.wav {out}"),
        monoWav(22050),
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const Decoded whole = decodeFile(file, 65536);
        ASSERT_GT(whole.left.size(), 44100u);
        for (unsigned int capacity : {1u, 7u, 1000u, 4096u}) {
            SCOPED_TRACE(capacity);
            const Decoded chunked = decodeFile(file, capacity);
            EXPECT_TRUE(chunked.countWithinCapacity);
            EXPECT_EQ(chunked.left, whole.left);
            EXPECT_EQ(chunked.right, whole.right);
        }
    }
}

// After the end every call says so and delivers nothing; a 20 ms file still
// decodes completely; a six-minute file counts every sample.
TEST_F(AVAudioDecoderTest, EndIsFinalAndLengthsAreExact) {
    const auto shortFile = fx.wav("20ms.wav", 44100, 2, 0.02, "sine 440");
    auto decoder = createDecoder(shortFile, 882);
    const Decoded d = decodeAll(*decoder);
    EXPECT_EQ(d.left.size(), 882u);
    std::vector<float> left(16, 1.0f), right(16, 1.0f);
    for (int i = 0; i < 3; ++i) {
        unsigned int count = 99;
        EXPECT_FALSE(decoder->getSamples(left.data(), right.data(), 16, &count));
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(decoder->currentSampleCount(), 882);
    decoder->cleanup();
    decoder->cleanup();  // twice is harmless
    unsigned int count = 99;
    EXPECT_FALSE(decoder->getSamples(left.data(), right.data(), 16, &count));
    EXPECT_EQ(count, 0u);

    // Six minutes, made quickly as low-rate mono FLAC; resampled to 44100.
    const auto longFile = fx.make("six-minutes.flac", "sox -n -r 22050 -c 1 -b 16 {out} synth 360 sine 440 vol 0.3");
    const long long expected = 360LL * 44100;
    auto longDecoder = createDecoder(longFile, expected);
    std::vector<float> l(65536), r(65536);
    long long total = 0;
    while (longDecoder->getSamples(l.data(), r.data(), 65536, &count))
        total += count;
    EXPECT_NEAR(double(total), double(expected), 2.0);
    EXPECT_EQ(longDecoder->currentSampleCount(), total);
    EXPECT_NEAR(longDecoder->progress(), 1.0, 1e-6);
}

// progress() is current / expected, clamped, and 0 without an expectation.
TEST_F(AVAudioDecoderTest, ProgressIsClampedAndZeroWithoutExpectation) {
    const auto file = monoWav(44100);  // 132300 samples
    struct Case {
        long long expected;
        double atEnd;
    };
    for (const Case& c : {Case{0, 0.0}, Case{-5, 0.0}, Case{264600, 0.5}, Case{132300, 1.0}, Case{44100, 1.0}}) {
        SCOPED_TRACE(c.expected);
        auto decoder = createDecoder(file, c.expected);
        EXPECT_EQ(decoder->expectedTotalSampleCount(), c.expected);
        EXPECT_EQ(decoder->progress(), 0.0);
        std::vector<float> l(10000), r(10000);
        unsigned int count = 0;
        double last = 0;
        while (decoder->getSamples(l.data(), r.data(), 10000, &count)) {
            const double p = decoder->progress();
            EXPECT_GE(p, last);
            EXPECT_LE(p, 1.0);
            last = p;
        }
        EXPECT_NEAR(decoder->progress(), c.atEnd, 1e-9);
    }
}

// The output gain in an Opus header is applied by FFmpeg's decoder; the
// decoder measures the stored audio, so the gain must not change the samples.
TEST_F(AVAudioDecoderTest, OpusHeaderGainDoesNotChangeTheSamples) {
    const auto plain = fx.make("plain.mka", "ffmpeg -v error -i {stereo48000.wav} -c:a libopus -b:a 128k {out}");
    ASSERT_EQ(AudioFixtures::readAll(plain).find("OpusHead") != std::string::npos, true);
    // +6 dB (Q7.8: 0x0600, little-endian) and -12 dB (0xF400).
    const auto louder = fx.patched("louder.mka", plain, "OpusHead", 16, std::string("\x00\x06", 2));
    const auto quieter = fx.patched("quieter.mka", plain, "OpusHead", 16, std::string("\x00\xf4", 2));
    const Decoded reference = decodeFile(plain);
    ASSERT_NEAR(rms(reference.left), kLeftRms, kLeftRms * 0.03);
    EXPECT_EQ(decodeFile(louder).left, reference.left);
    EXPECT_EQ(decodeFile(quieter).right, reference.right);
}

// Store-protected AAC is reported as such, never as an ordinary failure.
TEST_F(AVAudioDecoderTest, ProtectedAacIsReported) {
    const auto aac = fx.make("aac.m4a", "ffmpeg -v error -i {stereo44100.wav} -c:a aac -b:a 192k {out}");
    for (const std::string tag : {"drms", "DRMS"}) {
        SCOPED_TRACE(tag);
        const auto file = fx.patched("protected-" + tag + ".m4a", aac, "mp4a", 0, tag);
        EXPECT_THROW(createDecoder(file, 0), AudioDecoder::ProtectedException);
    }
    // The same tag on a codec other than AAC is not protection.
    const auto alac = fx.make("alac.m4a", "ffmpeg -v error -i {stereo44100.wav} -c:a alac {out}");
    EXPECT_NO_THROW(createDecoder(alac, 0));
}

// Damage inside the audio skips what is broken and decodes the rest; a file
// cut short ends where the data ends.
TEST_F(AVAudioDecoderTest, DamagedAndTruncatedFilesDecodeWhatIsThere) {
    const auto flac = fx.make("noise.flac", "sox {noise48.wav} {out}");
    std::string data = AudioFixtures::readAll(flac);
    ASSERT_GT(data.size(), 100000u);
    for (size_t i = data.size() / 2; i < data.size() / 2 + 3000; ++i)
        data[i] = static_cast<char>((i * 7919) & 0xff);
    const auto damaged = fx.dir() / "damaged.flac";
    std::ofstream(damaged, std::ios::binary) << data;
    Decoded d = decodeFile(damaged);
    EXPECT_GT(d.left.size(), size_t(1.5 * 44100 * 0.8));
    EXPECT_LE(d.left.size(), size_t(1.5 * 44100 + 2));

    const auto wav = stereoWav(44100);
    const auto half = fx.truncated("half.wav", wav, 44 + 44100 * 4 * 3 / 2);
    EXPECT_NEAR(double(decodeFile(half).left.size()), 1.5 * 44100, 2.0);

    const auto mp3 = fx.make("stereo.mp3", "lame --quiet -b 192 {stereo44100.wav} {out}");
    const auto halfMp3 = fx.truncated("half.mp3", mp3, std::filesystem::file_size(mp3) / 2);
    EXPECT_NEAR(double(decodeFile(halfMp3).left.size()), 1.5 * 44100, 2400.0);
}

// Everything that is not decodable audio fails in create() with the
// decoder's exception (an empty path with its own subclass), without hanging.
TEST_F(AVAudioDecoderTest, BadInputFailsWithDecoderException) {
    const auto empty = fx.make("empty.mp3", "touch {out}");
    const auto text = fx.make("text.mp3", "printf 'This is not audio, only a note named like one.\\n%.0s' $(seq 50) > {out}");
    const auto m4a = fx.make("aac.m4a", "ffmpeg -v error -i {stereo44100.wav} -c:a aac -b:a 192k {out}");
    const auto cutM4a = fx.truncated("cut.m4a", m4a, std::filesystem::file_size(m4a) * 2 / 3);
    const auto video = fx.make("video.mp4", "ffmpeg -v error -f lavfi -i testsrc=duration=1:size=64x64:rate=10 "
                                            "-c:v mpeg4 {out}");
    const auto fifo = fx.dir() / "pipe.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const auto tiny = fx.truncated("header-only.mp3", fx.make("stereo.mp3", "lame --quiet -b 192 {stereo44100.wav} {out}"), 200);

    EXPECT_THROW(createDecoder("", 0), AudioDecoder::NoFileException);
    struct Case {
        std::string name;
        std::filesystem::path path;
    };
    const std::vector<Case> cases = {
        {"empty file", empty},
        {"text named .mp3", text},
        {"m4a cut before its moov atom", cutM4a},
        {"video only", video},
        {"missing path", fx.dir() / "no-such-file.mp3"},
        {"directory", fx.dir()},
        {"FIFO", fifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            createDecoder(c.path, 1000);
            ADD_FAILURE() << "no exception";
        } catch (const AudioDecoder::NoFileException&) {
            ADD_FAILURE() << "NoFileException is only for an empty path";
        } catch (const AudioDecoder::ProtectedException&) {
            ADD_FAILURE() << "not protected";
        } catch (const AudioDecoder::AudioDecoderException&) {
        }
    }
    // An MP3 cut inside its first frame opens but yields (almost) nothing.
    try {
        auto decoder = createDecoder(tiny, 0);
        EXPECT_LT(decodeAll(*decoder).left.size(), 1200u);
    } catch (const AudioDecoder::AudioDecoderException&) {
    }
}

// A file the process may not read. Tests run as root, for whom permission
// bits do not apply, so the check runs in a child that drops to "nobody".
TEST_F(AVAudioDecoderTest, UnreadableFileFailsWithDecoderException) {
    const auto source = monoWav(44100);
    const auto locked = fx.dir() / "locked.wav";
    std::filesystem::copy_file(source, locked, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    if (geteuid() != 0) {
        EXPECT_THROW(createDecoder(locked, 0), AudioDecoder::AudioDecoderException);
        return;
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        // The same file is readable to its owner only after a chmod; nobody
        // can reach the folder but not open the file.
        try {
            createDecoder(locked, 0);
            _exit(1);
        } catch (const AudioDecoder::NoFileException&) {
            _exit(2);
        } catch (const AudioDecoder::AudioDecoderException&) {
            _exit(0);
        } catch (...) {
            _exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "cannot drop privileges to uid 65534 here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened anyway, 2: wrong exception";
}

// A name that FFmpeg would read as a protocol ("concat:", "subfile,...") is
// just a file name.
TEST_F(AVAudioDecoderTest, FileNamesAreNeverProtocols) {
    const auto wav = monoWav(44100);
    const auto odd = fx.dir() / "concat:x.wav";
    std::filesystem::copy_file(wav, odd, std::filesystem::copy_options::overwrite_existing);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(fx.dir());
    EXPECT_EQ(decodeFile("concat:x.wav").left.size(), 132300u);
    // Read as the concat protocol this would decode the WAV twice.
    EXPECT_THROW(createDecoder("concat:" + wav.string() + "|" + wav.string(), 0),
                 AudioDecoder::AudioDecoderException);
    std::filesystem::current_path(cwd);
}

namespace {

// Everything one decoder delivered: the samples and the count of every call.
struct Delivery {
    std::vector<float> left, right;
    std::vector<unsigned int> counts;
    long long currentSampleCount = 0;
    bool copied = false;  // some of it was copied, not resampled
    bool endIsFinal = true;
};

Delivery deliver(const std::filesystem::path& path, AVAudioDecoder::Conversion conversion, unsigned int capacity) {
    Delivery out;
    AVAudioDecoder decoder(conversion);
    decoder.init(boost::filesystem::path(path.string()), 44100);
    std::vector<float> left(capacity), right(capacity);
    unsigned int count = 0;
    while (decoder.getSamples(left.data(), right.data(), capacity, &count)) {
        out.copied = out.copied || decoder.convertsByCopy();
        out.counts.push_back(count);
        out.left.insert(out.left.end(), left.begin(), left.begin() + count);
        out.right.insert(out.right.end(), right.begin(), right.begin() + count);
        if (out.counts.size() > 10'000'000) {
            ADD_FAILURE() << "decoder never ended";
            break;
        }
    }
    out.counts.push_back(count);
    out.currentSampleCount = decoder.currentSampleCount();
    out.endIsFinal = !decoder.getSamples(left.data(), right.data(), capacity, &count) && count == 0;
    return out;
}

// Bit for bit: -0.0 and 0.0 differ here, as they would in a checksum.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

// Float sources that need no resampling or mixing skip the resampler: the
// copy must deliver exactly what the resampler delivers, sample for sample and
// call for call, whatever the buffer size (the part of a frame that does not
// fit comes with the next calls), and when the stream changes its format
// midway. Everything else must still take the resampler.
TEST_F(AVAudioDecoderTest, CopyDeliversTheResamplersSamples) {
    fx.make("noise16.wav", "sox -R -n -r 44100 -c 2 -b 16 {out} synth 1 pinknoise vol 0.7 synth sine amod 3");
    fx.make("noise-mono16.wav", "sox -R -n -r 44100 -c 1 -b 16 {out} synth 1 pinknoise vol 0.7");
    fx.make("noise48k.wav", "sox -R -n -r 48000 -c 2 -b 16 {out} synth 1 pinknoise vol 0.7");
    const auto mp3Mono = fx.make("copy-mono.mp3", "lame --quiet -m m -b 96 {noise-mono16.wav} {out}");
    const auto mp3Stereo = fx.make("copy-stereo.mp3", "lame --quiet -V2 {noise16.wav} {out}");
    const auto mp348k = fx.make("copy-48k.mp3", "lame --quiet -b 160 {noise48k.wav} {out}");
    struct Case {
        std::string name;  // the decoder's sample format in brackets
        std::filesystem::path file;
        bool copies;
    };
    const std::vector<Case> cases = {
        {"MP3 stereo [fltp]", mp3Stereo, true},
        {"MP3 mono [fltp]", mp3Mono, true},
        {"AAC stereo [fltp]", fx.make("copy.m4a", "ffmpeg -v error -i {noise16.wav} -c:a aac -b:a 160k {out}"), true},
        {"Vorbis stereo [fltp]", fx.make("copy.ogg", "ffmpeg -v error -i {noise16.wav} -c:a libvorbis {out}"), true},
        {"WAV float mono [flt]",
         fx.make("copy-float-mono.wav", "sox {noise-mono16.wav} -e floating-point -b 32 {out}"), true},
        {"WAV float stereo [flt, interleaved]",
         fx.make("copy-float.wav", "sox {noise16.wav} -e floating-point -b 32 {out}"), false},
        {"ALAC [s16p]", fx.make("copy16.m4a", "ffmpeg -v error -i {noise16.wav} -c:a alac {out}"), false},
        {"FLAC [s16]", fx.make("copy16.flac", "sox {noise16.wav} {out}"), false},
        {"WAV [s16]", fx.dir() / "noise16.wav", false},
        {"AIFF [s16]", fx.make("copy.aiff", "sox {noise16.wav} {out}"), false},
        {"MP3 48000 Hz [fltp]", mp348k, false},
        {"FLAC 5.1", fx.make("copy51.flac", "ffmpeg -v error -i {noise16.wav} -af 'pan=5.1|FL=c0|FR=c1|FC=c0|BL=c1' {out}"),
         false},
        // One stream whose frames change from mono to stereo, and one from
        // 48000 Hz (resampled) to 44100 Hz (copied) and back.
        {"MP3 mono then stereo", fx.make("mono-stereo.mp3", "cat " + mp3Mono.string() + " " + mp3Stereo.string() + " > {out}"),
         true},
        {"MP3 48000 then 44100 then 48000",
         fx.make("48-44-48.mp3", "cat " + mp348k.string() + " " + mp3Stereo.string() + " " + mp348k.string() + " > {out}"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (unsigned int capacity : {1u, 7u, 4096u, 65536u}) {
            SCOPED_TRACE(capacity);
            const Delivery copied = deliver(c.file, AVAudioDecoder::Conversion::CopyWhenPossible, capacity);
            const Delivery resampled = deliver(c.file, AVAudioDecoder::Conversion::AlwaysResample, capacity);
            EXPECT_EQ(copied.copied, c.copies);
            EXPECT_FALSE(resampled.copied);
            ASSERT_GT(resampled.left.size(), 40000u);
            EXPECT_EQ(copied.counts, resampled.counts);
            EXPECT_EQ(copied.currentSampleCount, resampled.currentSampleCount);
            EXPECT_EQ(copied.currentSampleCount, static_cast<long long>(copied.left.size()));
            EXPECT_TRUE(sameBits(copied.left, resampled.left));
            EXPECT_TRUE(sameBits(copied.right, resampled.right));
            EXPECT_TRUE(copied.endIsFinal);
            EXPECT_TRUE(resampled.endIsFinal);
        }
    }
}
