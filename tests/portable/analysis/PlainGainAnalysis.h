#pragma once

// A plain, sample-by-sample evaluation of the gain-analysis formulas, kept as
// the reference that GainAnalysis's vectorised kernel is held to (tests) and
// measured against (bench). Not part of the product.
//
// Products are summed in the order the formulas are written:
//   y = ((1e-10 + b0*x[n]) + (b1*x[n-1] - a1*y[n-1])) + ... + (b10*x[n-10] - a10*y[n-10])
//   z = (((b0*y[n] + b1*y[n-1]) + b2*y[n-2]) - a1*z[n-1]) - a2*z[n-2]
// in single precision; the squares of z are summed in double precision.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "portable/analysis/GainAnalysis.h"

class PlainGainAnalysis {
public:
    explicit PlainGainAnalysis(long rate)
        : _c(GainAnalysis::coefficientsForRate(rate)),
          _blockLength(static_cast<unsigned long>(std::ceil(rate * 0.05))),
          _histogram(12000, 0)
    {
        if (_c == nullptr)
            throw std::invalid_argument("unsupported rate");
        reset();
    }

    void analyzeSamples(const float* left, const float* right, unsigned long count)
    {
        if (right == nullptr)
            right = left;
        for (unsigned long n = 0; n < count; ++n) {
            const float in[2] = {left[n], right[n]};
            for (int ch = 0; ch < 2; ++ch) {
                Channel& s = _ch[ch];
                // Histories hold the newest value at index 0.
                std::memmove(s.x + 1, s.x, sizeof(float) * 10);
                s.x[0] = in[ch];
                float y = 1e-10f;
                y = y + _c->yule[0] * s.x[0];
                for (int k = 1; k <= 10; ++k)
                    y = y + (_c->yule[2 * k] * s.x[k] - _c->yule[2 * k - 1] * s.y[k - 1]);
                std::memmove(s.y + 1, s.y, sizeof(float) * 9);
                s.y[0] = y;
                const float* h = _c->butter;
                float z = h[0] * s.y[0] + h[2] * s.y[1];
                z = z + h[4] * s.y[2];
                z = z - h[1] * s.z[0];
                z = z - h[3] * s.z[1];
                s.z[1] = s.z[0];
                s.z[0] = z;
                s.sum += static_cast<double>(z) * static_cast<double>(z);
            }
            if (++_count == _blockLength) {
                double level = 10.0 * std::log10((_ch[0].sum + _ch[1].sum) / _blockLength * 0.5 + 1e-37);
                long index = std::isnan(level) ? 0 : static_cast<long>(std::fmax(std::fmin(level * 100.0, 11999.0), 0.0));
                ++_histogram[static_cast<size_t>(index)];
                _ch[0].sum = _ch[1].sum = 0.0;
                _count = 0;
            }
        }
    }

    // Returns false when not one complete block was fed.
    bool titleGain(float& gain)
    {
        uint64_t total = 0;
        for (uint32_t c : _histogram)
            total += c;
        if (total == 0)
            return false;
        long long upper = static_cast<long long>(std::ceil(total * (1.0 - 0.95)));
        int i = 11999;
        for (; i > 0; --i) {
            upper -= _histogram[static_cast<size_t>(i)];
            if (upper <= 0)
                break;
        }
        gain = 64.82f - static_cast<float>(i) / 100.0f;
        reset();
        return true;
    }

private:
    struct Channel {
        float x[11];  // x[n], x[n-1], ..., x[n-10]
        float y[10];  // y[n-1], ..., y[n-10] before the step
        float z[2];
        double sum;
    };

    void reset()
    {
        std::memset(_ch, 0, sizeof _ch);
        _count = 0;
        std::fill(_histogram.begin(), _histogram.end(), 0u);
    }

    const GainAnalysis::RateCoefficients* _c;
    unsigned long _blockLength;
    unsigned long _count = 0;
    Channel _ch[2];
    std::vector<uint32_t> _histogram;
};
