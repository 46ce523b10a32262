/*
 * Builds deterministic test signals as float vectors holding rate*seconds samples each. The noise
 * and music generators draw from a std::mt19937 seeded by the caller, so a given seed always gives
 * the same samples. The tests pass a different seed to each channel. clipped and scaled take their
 * vector by value and return the changed copy, so calls chain, as in clipped(scaled(music(...),
 * 6.0f)).
 */
#pragma once

// Deterministic test signals for the gain analysis, in 16-bit full-scale
// units (32768 = full scale).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace gain_signals {

inline std::vector<float> tone(long rate, double seconds, double hz, double amplitude, double phase = 0.0)
{
    // The product is truncated, so 44100 Hz for 0.2 s gives 8820 samples. Every generator here
    // sizes its vector this way.
    std::vector<float> s(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate + phase));
    return s;
}

inline std::vector<float> whiteNoise(long rate, double seconds, double amplitude, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<float> s(static_cast<size_t>(rate * seconds));
    for (float& v : s)
        v = static_cast<float>(amplitude * dist(gen));
    return s;
}

// Pink noise (Paul Kellett's refined filter over white noise).
inline std::vector<float> pinkNoise(long rate, double seconds, double amplitude, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<float> s(static_cast<size_t>(rate * seconds));
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (float& v : s) {
        const double w = dist(gen);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        // b6 is added before it is updated, so the sum holds the previous sample's white value as
        // a one-sample delay term.
        const double p = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        v = static_cast<float>(amplitude * p * 0.11);
    }
    return s;
}

// A logarithmic sweep from f0 to f1 Hz.
inline std::vector<float> sweep(long rate, double seconds, double f0, double f1, double amplitude)
{
    std::vector<float> s(static_cast<size_t>(rate * seconds));
    // The instantaneous frequency is f0*exp(t/seconds*k), and the sine's argument is its integral.
    // For example, with 20 to 20000 Hz over 4 s, the sweep passes about 632 Hz at t = 2 s.
    const double k = std::log(f1 / f0);
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        s[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * f0 * seconds / k * (std::exp(t / seconds * k) - 1.0)));
    }
    return s;
}

// Music-like: a few tones whose loudness changes every quarter second, over
// quiet noise.
inline std::vector<float> music(long rate, double seconds, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<float> s(static_cast<size_t>(rate * seconds));
    double level = 3000;
    for (size_t i = 0; i < s.size(); ++i) {
        // The level is redrawn every quarter second (every 11025 samples at 44100 Hz), uniformly
        // between 500 and 9500.
        if (i % static_cast<size_t>(rate / 4) == 0)
            level = 500 + 9000 * (dist(gen) + 1.0) / 2.0;
        const double t = static_cast<double>(i) / rate;
        const double v = std::sin(2 * M_PI * 220 * t) + 0.5 * std::sin(2 * M_PI * 660 * t + 1) +
                         0.25 * std::sin(2 * M_PI * 3300 * t) + 0.05 * dist(gen);
        s[i] = static_cast<float>(level * v);
    }
    return s;
}

inline std::vector<float> clipped(std::vector<float> s, float limit = 32767.0f)
{
    // The default limit of 32767 is the largest positive 16-bit sample.
    for (float& v : s)
        v = std::clamp(v, -limit, limit);
    return s;
}

inline std::vector<float> scaled(std::vector<float> s, float factor)
{
    for (float& v : s)
        v *= factor;
    return s;
}

}  // namespace gain_signals
