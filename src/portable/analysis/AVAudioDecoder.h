#pragma once

#include "portable/analysis/AudioDecoder.h"

#include <cstdint>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

// The FFmpeg decoder: demuxes with libavformat, decodes with libavcodec's
// send-packet/receive-frame API and converts with libswresample straight into
// the caller's buffers (planar float, 44100 Hz, stereo; mono sources are
// copied into both buffers).
class AVAudioDecoder : public AudioDecoder {
public:
    AVAudioDecoder() = default;
    ~AVAudioDecoder() override;

    void init(const boost::filesystem::path& path, long long expectedSampleCount) override;
    void cleanup() override;
    bool getSamples(float* left, float* right, unsigned int capacity, unsigned int* count) override;
    long long expectedTotalSampleCount() const override { return _expectedTotalSampleCount; }
    long long currentSampleCount() const override { return _currentSampleCount; }

    // Once at start-up, before any decoder is created: silences FFmpeg's log.
    static void globalInitialize();

private:
    void _privateOpenCodec();
    // (Re)configures the resampler for the given input; false on failure.
    bool _privateConfigureResampler(int channels, uint64_t channelMask, int sampleRate, int sampleFormat);
    // Converts one decoded frame (or, with null, what the resampler still
    // holds) into the buffers; returns the count written.
    unsigned int _privateConvert(const AVFrame* frame, float* left, float* right, unsigned int capacity);
    unsigned int _privateFlushResampler(float* left, float* right, unsigned int capacity);

    long long _expectedTotalSampleCount = 0;
    long long _currentSampleCount = 0;
    AVFormatContext* _formatContext = nullptr;
    int _streamIndex = -1;
    AVCodecContext* _codecContext = nullptr;
    AVFrame* _frame = nullptr;
    AVPacket* _packet = nullptr;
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
    // The last conversion filled the buffers: the resampler may hold more.
    bool _resamplerPending = false;
    bool _codecDrained = false;
    bool _resamplerFlushed = false;
    bool _ended = false;
    int _decodeErrorsInARow = 0;
};
