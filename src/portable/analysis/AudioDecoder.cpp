#include "portable/analysis/AudioDecoder.h"

#include "portable/analysis/AVAudioDecoder.h"

#include <algorithm>

double AudioDecoder::progress() const {
    const long long expected = expectedTotalSampleCount();
    if (expected <= 0)
        return 0.0;
    const double p = static_cast<double>(currentSampleCount()) / static_cast<double>(expected);
    return std::clamp(p, 0.0, 1.0);
}

std::shared_ptr<AudioDecoder> AudioDecoder::create(const boost::filesystem::path& path, long long expectedSampleCount) {
    // FFmpeg is the only decoder on this platform: its failures (the
    // protected case included) reach the caller as they are.
    auto decoder = std::make_shared<AVAudioDecoder>();
    decoder->init(path, expectedSampleCount);
    return decoder;
}
