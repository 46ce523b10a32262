#pragma once

#include "portable/analysis/AudioDecoder.h"
#include "portable/soundcheck/AudioPacketDigest.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

// The FFmpeg decoder: demuxes with libavformat, decodes with libavcodec's
// send-packet/receive-frame API and converts straight into the caller's
// buffers (planar float, 44100 Hz, stereo; mono sources are copied into both
// buffers). Float samples that need no resampling and no mixing (44100 Hz,
// mono or stereo, as most lossy codecs deliver them) are simply copied;
// everything else goes through libswresample.
class AVAudioDecoder : public AudioDecoder {
public:
    // Copying gives the same samples as the resampler; the choice only
    // exists so that the two can be compared.
    enum class Conversion { CopyWhenPossible, AlwaysResample };

    explicit AVAudioDecoder(Conversion conversion = Conversion::CopyWhenPossible)
        : _copyAllowed(conversion == Conversion::CopyWhenPossible) {}
    ~AVAudioDecoder() override;

    void init(const boost::filesystem::path& path, long long expectedSampleCount) override;
    void cleanup() override;
    bool getSamples(float* left, float* right, unsigned int capacity, unsigned int* count) override;
    long long expectedTotalSampleCount() const override { return _expectedTotalSampleCount; }
    long long currentSampleCount() const override { return _currentSampleCount; }

    // True while the current input is copied rather than converted by the
    // resampler.
    bool convertsByCopy() const { return _copying; }

    // Once at start-up, before any decoder is created: silences FFmpeg's log.
    static void globalInitialize();

private:
    void _privateOpenCodec();
    // (Re)configures the conversion (copy or resampler) for the given
    // input; false on failure.
    bool _privateConfigureConversion(int channels, uint64_t channelMask, int sampleRate, int sampleFormat);
    bool _privateCreateResampler(int channels, uint64_t channelMask, int sampleRate, int sampleFormat);
    // Converts one decoded frame (or, with null, what the resampler still
    // holds) into the buffers; returns the count written.
    unsigned int _privateConvert(const AVFrame* frame, float* left, float* right, unsigned int capacity);
    unsigned int _privateFlushResampler(float* left, float* right, unsigned int capacity);
    // Copies what is left of the held frame, at most capacity samples; the
    // frame is released once all of it is delivered.
    unsigned int _privateCopyHeldFrame(float* left, float* right, unsigned int capacity);

    long long _expectedTotalSampleCount = 0;
    long long _currentSampleCount = 0;
    AVFormatContext* _formatContext = nullptr;
    int _streamIndex = -1;
    AVCodecContext* _codecContext = nullptr;
    AVFrame* _frame = nullptr;
    AVPacket* _packet = nullptr;
    // The file's audio packets as read, kept once the whole file was read
    // so that the check of its rewrite need not demux it again.
    std::string _path;
    struct stat _fileBefore = {};
    std::optional<AudioPacketDigest> _digest;
    // A packet read but not yet accepted by the codec.
    bool _packetHeld = false;
    bool _endOfInput = false;
    SwrContext* _resampler = nullptr;

    // The resampler's current input, so that a stream whose format changes
    // midway is converted correctly.
    int _inChannels = 0;
    uint64_t _inChannelMask = 0;
    int _inSampleRate = 0;
    int _inSampleFormat = -1;
    bool _mono = false;
    const bool _copyAllowed;
    // The current input is copied, not converted by the resampler.
    bool _copying = false;
    // Copying: _frame still holds samples from _frameOffset on that did not
    // fit into the buffers.
    bool _frameHeld = false;
    int _frameOffset = 0;
    // The last conversion filled the buffers: the resampler may hold more.
    bool _resamplerPending = false;
    bool _codecDrained = false;
    bool _resamplerFlushed = false;
    bool _ended = false;
    int _decodeErrorsInARow = 0;
};
