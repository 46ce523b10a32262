#pragma once

#include "portable/platformwrapper/ExceptionBase.h"
#include "portable/platformwrapper/ThreadCallable.h"

#include <boost/filesystem/path.hpp>

#include <memory>

// Turns one audio file into two-channel, 44100 Hz, 32-bit float samples in
// separate left and right buffers, chunk by chunk. A decoder serves one file
// and is used by one thread at a time.
class AudioDecoder : public ThreadCallable<AudioDecoder> {
public:
    // The file cannot be decoded.
    SONELLO_DECLARE_EXCEPTION(AudioDecoderException, ExceptionBase);
    // No path was given.
    SONELLO_DECLARE_EXCEPTION(NoFileException, AudioDecoderException);
    // The audio is encrypted (store-protected AAC).
    SONELLO_DECLARE_EXCEPTION(ProtectedException, AudioDecoderException);

    ~AudioDecoder() override = default;

    // Opens the file and prepares decoding; releases what it opened and
    // throws on failure. `expectedSampleCount` is the expected length in
    // samples per channel at 44100 Hz; it only serves progress().
    virtual void init(const boost::filesystem::path& path, long long expectedSampleCount) = 0;
    // Releases every resource; safe to call more than once.
    virtual void cleanup() = 0;
    // Writes up to `capacity` samples into each buffer and stores how many in
    // `count`. True while decoding may go on (a count of 0 is normal: call
    // again), false at the end of the audio and on every call after it.
    virtual bool getSamples(float* left, float* right, unsigned int capacity, unsigned int* count) = 0;
    virtual long long expectedTotalSampleCount() const = 0;
    virtual long long currentSampleCount() const = 0;

    // current / expected, clamped to 0...1; 0 without an expected count.
    double progress() const;

    // An initialised decoder positioned at the start of the audio. Every
    // failure is an AudioDecoderException (ProtectedException for encrypted
    // files, NoFileException for an empty path).
    static std::shared_ptr<AudioDecoder> create(const boost::filesystem::path& path, long long expectedSampleCount);

protected:
    AudioDecoder() = default;
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;
};
