#include "portable/analysis/GainAnalysis.h"

// GCC 12's AVX-512 headers initialise their "undefined" vectors from
// themselves, which its own -Wuninitialized reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <utility>

// Filter arithmetic is single precision throughout; both channels are
// filtered at once in the two low lanes of an SSE2 register, and the squares
// are summed in double precision in sample order.
//
// The order in which a filter's products are summed matters in single
// precision. For the well-conditioned rows (48000 Hz and below) the kernel
// uses the fast order:
//   equal-loudness: f = ((1e-10 + b0*x[n]) + b1*x[n-1]) + ... + b10*x[n-10],
//                   y = ((f - a10*y[n-10]) - a9*y[n-9]) - ... - a1*y[n-1]
//   high-pass:      w = (b0*y[n] + b1*y[n-1]) + b2*y[n-2],
//                   z = (w - a2*z[n-2]) - a1*z[n-1]
// The feed-forward part f does not depend on earlier outputs, so it is
// computed for two samples per register ahead of the recursion, and the
// newest output enters last, which leaves one multiplication and one
// subtraction per sample on the recursion's critical path. The per-block
// levels then differ from the written order by at most about 1e-4 dB, far
// below the histogram's 0.01 dB steps: on generated music-like tracks one
// title gain in about 400 moved by one step, and the tests hold a varied
// corpus to exact equality with the written order.
//
// The 96000 and 64000 Hz equal-loudness filters have feedback coefficients
// up to 82 and amplify rounding so much that the order alone moves block
// levels by hundredths of a dB. Those rows are evaluated in the written order:
//   y = ((1e-10 + b0*x[n]) + (b1*x[n-1] - a1*y[n-1])) + ... + (b10*x[n-10] - a10*y[n-10])
//   z = (((b0*y[n] + b1*y[n-1]) + b2*y[n-2]) - a1*z[n-1]) - a2*z[n-2]
//
// Where the processor has 512-bit vectors the fast order is evaluated in a
// second way with the very same operations per value (so bit-identical
// results), which spends far fewer instructions per sample:
// - the feed-forward part runs eight stereo samples per register, inside the
//   recursion's loop;
// - the recursion keeps, instead of the last ten outputs, the partial sums
//   still waiting for outputs: acc[n+j] for j = 0..8, each holding f[n+j]
//   minus the terms of the outputs up to y[n-3]. One vector multiply and
//   subtract take y[n-2]'s term out of all nine at once (a2*y[n-2] from
//   acc[n], a3*y[n-2] from acc[n+1], ...); y[n] = acc[n] - a1*y[n-1] in a
//   small register; the sums move down one place and f[n+9] enters at the
//   top. Each partial sum thus loses its terms oldest first, exactly as
//   above, and the critical path from one output to the next stays one
//   multiplication and one subtraction (the broadcast and the shift work a
//   sample ahead).
// Where the processor has AVX2 but not 512-bit vectors, the same scheme runs
// on 256-bit vectors: the feed-forward part four stereo samples per
// register, and the nine partial sums in two registers of four plus one
// pair. Moving them down one place then takes a lane permute and a blend per
// register instead of one alignr, again off the critical path.
// This file is built without floating-point contraction: a fused
// multiply-add would round differently.

namespace {

const GainAnalysis::RateCoefficients kRates[] = {
    {96000,
     {0.00647134613f, -7.22103119f, -0.0256767832f, 24.7034187f,
      0.049805861f, -52.6825829f, -0.0582300164f, 77.4825745f,
      0.0406118482f, -82.0074768f, -0.0109120365f, 63.1566086f,
      -0.00901635829f, -34.8895683f, 0.0124488864f, 13.2126856f,
      -0.00720668398f, -3.0944562f, 0.00216715643f, 0.340344727f,
      -0.000261819281f},
     {0.993082047f, -1.98611617f, -1.98616409f, 0.986211956f, 0.993082047f}},
    // 88200 Hz is refused: the published row's equal-loudness filter is
    // unstable (its last feedback coefficient is the one of 64000 Hz), so
    // every track would read as silence.
    {64000,
     {0.0217764657f, -5.74819851f, -0.0623769611f, 16.2465076f,
      0.107731164f, -29.969183f, -0.150994509f, 40.0275993f,
      0.170334801f, -40.320919f, -0.157984942f, 30.854208f,
      0.121639833f, -17.5965137f, -0.0740940422f, 7.10690212f,
      0.0312828533f, -1.82175565f, -0.00755421259f, 0.223619893f,
      0.0011792545f},
     {0.989641011f, -1.97917473f, -1.97928202f, 0.979389369f, 0.989641011f}},
    {48000,
     {0.03857599435200f, -3.84664617118067f, -0.02160367184185f, 7.81501653005538f,
      -0.00123395316851f, -11.34170355132042f, -0.00009291677959f, 13.05504219327545f,
      -0.01655260341619f, -12.28759895145294f, 0.02161526843274f, 9.48293806319790f,
      -0.02074045215285f, -5.87257861775999f, 0.00594298065125f, 2.75465861874613f,
      0.00306428023191f, -0.86984376593551f, 0.00012025322027f, 0.13919314567432f,
      0.00288463683916f},
     {0.98621192462708f, -1.97223372919527f, -1.97242384925416f, 0.97261396931306f, 0.98621192462708f}},
    {44100,
     {0.05418656406430f, -3.47845948550071f, -0.02911007808948f, 6.36317777566148f,
      -0.00848709379851f, -8.54751527471874f, -0.00851165645469f, 9.47693607801280f,
      -0.00834990904936f, -8.81498681370155f, 0.02245293253339f, 6.85401540936998f,
      -0.02596338512915f, -4.39470996079559f, 0.01624864962975f, 2.19611684890774f,
      -0.00240879051584f, -0.75104302451432f, 0.00674613682247f, 0.13149317958808f,
      -0.00187763777362f},
     {0.98500175787242f, -1.96977855582618f, -1.97000351574484f, 0.97022847566350f, 0.98500175787242f}},
    {32000,
     {0.15457299681924f, -2.37898834973084f, -0.09331049056315f, 2.84868151156327f,
      -0.06247880153653f, -2.64577170229825f, 0.02163541888798f, 2.23697657451713f,
      -0.05588393329856f, -1.67148153367602f, 0.04781476674921f, 1.00595954808547f,
      0.00222312597743f, -0.45953458054983f, 0.03174092540049f, 0.16378164858596f,
      -0.01390589421898f, -0.05032077717131f, 0.00651420667831f, 0.02347897407020f,
      -0.00881362733839f},
     {0.97938932735214f, -1.95835380975398f, -1.95877865470428f, 0.95920349965459f, 0.97938932735214f}},
    {24000,
     {0.30296907319327f, -1.61273165137247f, -0.22613988682123f, 1.07977492259970f,
      -0.08587323730772f, -0.25656257754070f, 0.03282930172664f, -0.16276719120440f,
      -0.00915702933434f, -0.22638893773906f, -0.02364141202522f, 0.39120800788284f,
      -0.00584456039913f, -0.22138138954925f, 0.06276101321749f, 0.04500235387352f,
      -0.00000828086748f, 0.02005851806501f, 0.00205861885564f, 0.00302439095741f,
      -0.02950134983287f},
     {0.97531843204928f, -1.95002759149878f, -1.95063686409857f, 0.95124613669835f, 0.97531843204928f}},
    {22050,
     {0.33642304856132f, -1.49858979367799f, -0.25572241425570f, 0.87350271418188f,
      -0.11828570177555f, 0.12205022308084f, 0.11921148675203f, -0.80774944671438f,
      -0.07834489609479f, 0.47854794562326f, -0.00469977914380f, -0.12453458140019f,
      -0.00589500224440f, -0.04067510197014f, 0.05724228140351f, 0.08333755284107f,
      0.00832043980773f, -0.04237348025746f, -0.01635381384540f, 0.02977207319925f,
      -0.01760176568150f},
     {0.97316523498161f, -1.94561023566527f, -1.94633046996323f, 0.94705070426118f, 0.97316523498161f}},
    {16000,
     {0.44915256608450f, -0.62820619233671f, -0.14351757464547f, 0.29661783706366f,
      -0.22784394429749f, -0.37256372942400f, -0.01419140100551f, 0.00213767857124f,
      0.04078262797139f, -0.42029820170918f, -0.12398163381748f, 0.22199650564824f,
      0.04097565135648f, 0.00613424350682f, 0.10478503600251f, 0.06747620744683f,
      -0.01863887810927f, 0.05784820375801f, -0.03193428438915f, 0.03222754072173f,
      0.00541907748707f},
     {0.96454515552826f, -1.92783286977036f, -1.92909031105652f, 0.93034775234268f, 0.96454515552826f}},
    {12000,
     {0.56619470757641f, -1.04800335126349f, -0.75464456939302f, 0.29156311971249f,
      0.16242137742230f, -0.26806001042947f, 0.16744243493672f, 0.00819999645858f,
      -0.18901604199609f, 0.45054734505008f, 0.30931782841830f, -0.33032403314006f,
      -0.27562961986224f, 0.06739368333110f, 0.00647310677246f, -0.04784254229033f,
      0.08647503780351f, 0.01639907836189f, -0.03788984554840f, 0.01807364323573f,
      -0.00588215443421f},
     {0.96009142950541f, -1.91858953033784f, -1.92018285901082f, 0.92177618768381f, 0.96009142950541f}},
    {11025,
     {0.58100494960553f, -0.51035327095184f, -0.53174909058578f, -0.31863563325245f,
      -0.14289799034253f, -0.20256413484477f, 0.17520704835522f, 0.14728154134330f,
      0.02377945217615f, 0.38952639978999f, 0.15558449135573f, -0.23313271880868f,
      -0.25344790059353f, -0.05246019024463f, 0.01628462406333f, -0.02505961724053f,
      0.06920467763959f, 0.02442357316099f, -0.03721611395801f, 0.01818801111503f,
      -0.00749618797172f},
     {0.95856916599601f, -1.91542108074780f, -1.91713833199203f, 0.91885558323625f, 0.95856916599601f}},
    {8000,
     {0.53648789255105f, -0.25049871956020f, -0.42163034350696f, -0.43193942311114f,
      -0.00275953611929f, -0.03424681017675f, 0.04267842219415f, -0.04678328784242f,
      -0.10214864179676f, 0.26408300200955f, 0.14590772289388f, 0.15113130533216f,
      -0.02459864859345f, -0.17556493366449f, -0.11202315195388f, -0.18823009262115f,
      -0.04060034127000f, 0.05477720428674f, 0.04788665548180f, 0.04704409688120f,
      -0.02217936801134f},
     {0.94597685600279f, -1.88903307939452f, -1.89195371200558f, 0.89487434461664f, 0.94597685600279f}},
};

constexpr double kPinkReference = 64.82;
constexpr double kStepsPerDB = 100.0;
constexpr double kPercentile = 0.95;
constexpr double kBlockSeconds = 0.05;

inline __m128 loadPair(const float* p)
{
    return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p)));
}

inline void storePair(float* p, __m128 v)
{
    _mm_store_sd(reinterpret_cast<double*>(p), _mm_castps_pd(v));
}

#define SONELLO_AVX512 __attribute__((target("avx512f")))

// Interleaves samples [from, to) of left and right into in, four pairs at a
// time, scaling them and raising peak to their largest magnitude when asked
// to (not-a-number samples are passed over).
template <bool Scaled>
void interleave(const float* left, const float* right, float* in, unsigned long from, unsigned long to, float scale,
                float& peak)
{
    const __m128 scaleVector = _mm_set1_ps(scale);
    const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 peakVector = _mm_set1_ps(peak);
    unsigned long i = from;
    for (; i + 4 <= to; i += 4) {
        __m128 l = _mm_loadu_ps(left + i);
        __m128 r = _mm_loadu_ps(right + i);
        if constexpr (Scaled) {
            l = _mm_mul_ps(l, scaleVector);
            r = _mm_mul_ps(r, scaleVector);
            // maxps keeps its second operand when the first is not a number.
            peakVector = _mm_max_ps(_mm_and_ps(l, magnitudeMask), peakVector);
            peakVector = _mm_max_ps(_mm_and_ps(r, magnitudeMask), peakVector);
        }
        _mm_storeu_ps(in + 2 * i, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(in + 2 * i + 4, _mm_unpackhi_ps(l, r));
    }
    for (; i < to; ++i) {
        float l = left[i], r = right[i];
        if constexpr (Scaled) {
            l *= scale;
            r *= scale;
            peakVector = _mm_max_ps(_mm_set_ss(std::fabs(l)), peakVector);
            peakVector = _mm_max_ps(_mm_set_ss(std::fabs(r)), peakVector);
        }
        in[2 * i] = l;
        in[2 * i + 1] = r;
    }
    if constexpr (Scaled) {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, peakVector);
        for (float lane : lanes)
            peak = std::max(peak, lane);
    }
}

#define SONELLO_AVX512_INLINE inline __attribute__((always_inline, target("avx512f")))

struct Avx512Constants {
    __m512 b[GainAnalysis::kOrder + 1];  // equal-loudness feed-forward
    __m512 tiny;
    __m512 a2To9;  // a2, a2, a3, a3, ..., a9, a9
    __m128 a10, a1;
    __m128 hb0, ha1, hb1, ha2, hb2;  // high-pass
};

// The feed-forward part in the fast order for the eight stereo samples from x.
SONELLO_AVX512_INLINE void avx512FeedForward(const Avx512Constants& c, const float* x, float* out)
{
    __m512 f = _mm512_add_ps(c.tiny, _mm512_mul_ps(c.b[0], _mm512_loadu_ps(x)));
    for (int j = 1; j <= GainAnalysis::kOrder; ++j)
        f = _mm512_add_ps(f, _mm512_mul_ps(c.b[j], _mm512_loadu_ps(x - 2 * j)));
    _mm512_storeu_ps(out, f);
}

// Interleaves the eight sample pairs from left and right into in, as
// interleave() does.
template <bool Scaled>
SONELLO_AVX512_INLINE void avx512Interleave(const float* left, const float* right, float* in, __m512i pairs,
                                            __m256 scale, __m256& peak)
{
    __m256 l = _mm256_loadu_ps(left);
    __m256 r = _mm256_loadu_ps(right);
    if constexpr (Scaled) {
        const __m256 magnitudeMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
        l = _mm256_mul_ps(l, scale);
        r = _mm256_mul_ps(r, scale);
        peak = _mm256_max_ps(_mm256_and_ps(l, magnitudeMask), peak);
        peak = _mm256_max_ps(_mm256_and_ps(r, magnitudeMask), peak);
    }
    _mm512_storeu_ps(in, _mm512_permutex2var_ps(_mm512_castps256_ps512(l), pairs, _mm512_castps256_ps512(r)));
}

// One sample n of both recursions with the partial sums described at the top
// of this file: acc0To7 holds acc[n] .. acc[n+7], acc8 acc[n+8].
SONELLO_AVX512_INLINE void avx512Step(const Avx512Constants& c, float* buf, unsigned long n, __m512& acc0To7,
                                      __m128& acc8, __m128& y1, __m128& y2, __m128& z1, __m128& z2, __m128d& sum)
{
    // y[n-2]'s terms out of the nine partial sums that still need it; the
    // newest output's term, on the critical path, goes in a small register.
    const __m512 y2Everywhere = _mm512_castpd_ps(_mm512_broadcastsd_pd(_mm_castps_pd(y2)));
    acc0To7 = _mm512_sub_ps(acc0To7, _mm512_mul_ps(c.a2To9, y2Everywhere));
    acc8 = _mm_sub_ps(acc8, _mm_mul_ps(c.a10, _mm512_castps512_ps128(y2Everywhere)));
    const __m128 y = _mm_sub_ps(_mm512_castps512_ps128(acc0To7), _mm_mul_ps(c.a1, y1));
    // One place down, f[n+9] on top.
    acc0To7 = _mm512_castsi512_ps(
        _mm512_alignr_epi64(_mm512_castsi128_si512(_mm_castps_si128(acc8)), _mm512_castps_si512(acc0To7), 1));
    acc8 = loadPair(buf + 2 * (n + GainAnalysis::kOrder - 1));

    const __m128 w = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c.hb0, y), _mm_mul_ps(c.hb1, y1)), _mm_mul_ps(c.hb2, y2));
    const __m128 z = _mm_sub_ps(_mm_sub_ps(w, _mm_mul_ps(c.ha2, z2)), _mm_mul_ps(c.ha1, z1));
    const __m128d zd = _mm_cvtps_pd(z);
    sum = _mm_add_pd(sum, _mm_mul_pd(zd, zd));
    storePair(buf + 2 * n, y);
    y2 = y1, y1 = y;
    z2 = z1, z1 = z;
}

// Both filters over a chunk of left and right in the fast order. in gets the
// interleaved input after its last ten samples; buf gets the feed-forward
// part and then, in its place, the outputs y, after the last ten outputs
// (oldest first). The input is interleaved 24 samples ahead and the
// feed-forward part computed 16 samples ahead inside the recursion's loop,
// whose own critical path leaves most execution units idle; y[n] replaces
// f[n], which entered the partial sums nine samples earlier. Reads and writes
// up to 24 pairs beyond count in in and buf (never in left and right).
template <bool Scaled>
SONELLO_AVX512 void avx512Filter(const float* yule, const float* butter, const float* left, const float* right,
                                 float* in, float* buf, unsigned long count, float scale, float& peak,
                                 float* butterHistory, double& sumLeft, double& sumRight)
{
    constexpr int kOrder = GainAnalysis::kOrder;
    Avx512Constants c;
    for (int j = 0; j <= kOrder; ++j)
        c.b[j] = _mm512_set1_ps(yule[2 * j]);
    c.tiny = _mm512_set1_ps(1e-10f);
    alignas(64) float a[16];
    for (int k = 2; k <= 9; ++k)
        a[2 * k - 4] = a[2 * k - 3] = yule[2 * k - 1];
    c.a2To9 = _mm512_load_ps(a);
    c.a10 = _mm_set1_ps(yule[2 * kOrder - 1]);
    c.a1 = _mm_set1_ps(yule[1]);
    c.hb0 = _mm_set1_ps(butter[0]);
    c.ha1 = _mm_set1_ps(butter[1]);
    c.hb1 = _mm_set1_ps(butter[2]);
    c.ha2 = _mm_set1_ps(butter[3]);
    c.hb2 = _mm_set1_ps(butter[4]);

    constexpr unsigned long kAhead = 24;  // samples interleaved ahead of the outputs
    interleave<Scaled>(left, right, in, 0, std::min(count, kAhead), scale, peak);
    avx512FeedForward(c, in, buf);
    avx512FeedForward(c, in + 16, buf + 16);
    // acc[j] = f[j] minus the terms of the outputs up to y[-3].
    alignas(64) float pending[2 * kOrder];
    for (int j = 0; j < kOrder - 1; ++j) {
        __m128 acc = loadPair(buf + 2 * j);
        for (int k = kOrder; k >= j + 3; --k)
            acc = _mm_sub_ps(acc, _mm_mul_ps(_mm_set1_ps(yule[2 * k - 1]), loadPair(buf + 2 * (j - k))));
        storePair(pending + 2 * j, acc);
    }
    __m512 acc0To7 = _mm512_load_ps(pending);
    __m128 acc8 = loadPair(pending + 16);
    __m128 y1 = loadPair(buf - 2), y2 = loadPair(buf - 4);
    __m128 z1 = loadPair(butterHistory), z2 = loadPair(butterHistory + 2);
    __m128d sum = _mm_set_pd(sumRight, sumLeft);
    const __m512i pairs = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m256 scaleVector = _mm256_set1_ps(scale);
    __m256 peakVector = _mm256_setzero_ps();
    unsigned long n = 0;
    for (; n + kAhead + 8 <= count; n += 8) {
        const unsigned long next = n + kAhead;
        avx512Interleave<Scaled>(left + next, right + next, in + 2 * next, pairs, scaleVector, peakVector);
        avx512FeedForward(c, in + 2 * (n + 16), buf + 2 * (n + 16));
        for (unsigned long i = n; i < n + 8; ++i)
            avx512Step(c, buf, i, acc0To7, acc8, y1, y2, z1, z2, sum);
    }
    if constexpr (Scaled) {
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, peakVector);
        for (float lane : lanes)
            peak = std::max(peak, lane);
    }
    interleave<Scaled>(left, right, in, std::min(count, n + kAhead), count, scale, peak);
    for (; n + 8 <= count; n += 8) {
        avx512FeedForward(c, in + 2 * (n + 16), buf + 2 * (n + 16));
        for (unsigned long i = n; i < n + 8; ++i)
            avx512Step(c, buf, i, acc0To7, acc8, y1, y2, z1, z2, sum);
    }
    for (; n < count; ++n)
        avx512Step(c, buf, n, acc0To7, acc8, y1, y2, z1, z2, sum);
    storePair(butterHistory, z1);
    storePair(butterHistory + 2, z2);
    _mm_storel_pd(&sumLeft, sum);
    _mm_storeh_pd(&sumRight, sum);
}

#define SONELLO_AVX2 __attribute__((target("avx2")))
#define SONELLO_AVX2_INLINE inline __attribute__((always_inline, target("avx2")))

struct Avx2Constants {
    __m256 b[GainAnalysis::kOrder + 1];  // equal-loudness feed-forward
    __m256 tiny;
    // At position r of a group of four samples: the coefficient of y[n-2]
    // for each pair of the three registers of partial sums (0 where a pair
    // is done with or not yet started).
    __m256 a[4][3];
    __m128 a2, a1;
    __m128 hb0, ha1, hb1, ha2, hb2;  // high-pass
};

// The feed-forward part in the fast order for the four stereo samples from x.
SONELLO_AVX2_INLINE void avx2FeedForward(const Avx2Constants& c, const float* x, float* out)
{
    __m256 f = _mm256_add_ps(c.tiny, _mm256_mul_ps(c.b[0], _mm256_loadu_ps(x)));
#pragma GCC unroll 10
    for (int j = 1; j <= GainAnalysis::kOrder; ++j)
        f = _mm256_add_ps(f, _mm256_mul_ps(c.b[j], _mm256_loadu_ps(x - 2 * j)));
    _mm256_storeu_ps(out, f);
}

// Interleaves the eight sample pairs from left and right into in, as
// interleave() does.
template <bool Scaled>
SONELLO_AVX2_INLINE void avx2Interleave(const float* left, const float* right, float* in, __m256 scale,
                                        __m256& peak)
{
    __m256 l = _mm256_loadu_ps(left);
    __m256 r = _mm256_loadu_ps(right);
    if constexpr (Scaled) {
        const __m256 magnitudeMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
        l = _mm256_mul_ps(l, scale);
        r = _mm256_mul_ps(r, scale);
        peak = _mm256_max_ps(_mm256_and_ps(l, magnitudeMask), peak);
        peak = _mm256_max_ps(_mm256_and_ps(r, magnitudeMask), peak);
    }
    // Pairs 0, 1, 4, 5 and 2, 3, 6, 7.
    const __m256 low = _mm256_unpacklo_ps(l, r), high = _mm256_unpackhi_ps(l, r);
    _mm256_storeu_ps(in, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(in + 8, _mm256_permute2f128_ps(low, high, 0x31));
}

// The partial sums of the 256-bit kernel stay where they are: samples go in
// groups of four, acc0 holds acc[g] .. acc[g+3] of the group g that n is in
// (n = g + R), acc1 the next four and acc2 the four after. One step takes
// y[n-2]'s terms out of the pairs that still need it (a blend keeps the
// pairs of acc2 that have not started yet), and the output comes from
// acc[n] in a small register, as in the 512-bit kernel; only at the end of
// a group do the registers move, by name. Nothing but a subtraction (and a
// blend) lies between one step's partial sums and the next.
template <int R>
SONELLO_AVX2_INLINE void avx2Step(const Avx2Constants& c, float* buf, unsigned long n, __m256& acc0, __m256& acc1,
                                  __m256& acc2, __m128& y1, __m128& y2, __m128& z1, __m128& z2, __m128d& sum)
{
    // acc[n], which holds the terms up to y[n-3].
    __m128 own;
    if constexpr (R == 0) {
        own = _mm256_castps256_ps128(acc0);
    } else if constexpr (R == 1) {
        const __m128 low = _mm256_castps256_ps128(acc0);
        own = _mm_movehl_ps(low, low);
    } else if constexpr (R == 2) {
        own = _mm256_extractf128_ps(acc0, 1);
    } else {
        const __m128 high = _mm256_extractf128_ps(acc0, 1);
        own = _mm_movehl_ps(high, high);
    }
    const __m256 y2Everywhere = _mm256_castpd_ps(_mm256_broadcastsd_pd(_mm_castps_pd(y2)));
    if constexpr (R < 3)  // at the last position acc0 is done with
        acc0 = _mm256_sub_ps(acc0, _mm256_mul_ps(c.a[R][0], y2Everywhere));
    acc1 = _mm256_sub_ps(acc1, _mm256_mul_ps(c.a[R][1], y2Everywhere));
    const __m256 acc2Stepped = _mm256_sub_ps(acc2, _mm256_mul_ps(c.a[R][2], y2Everywhere));
    if constexpr (R < 3)
        acc2 = _mm256_blend_ps(acc2, acc2Stepped, (1 << (2 * R + 2)) - 1);
    else
        acc2 = acc2Stepped;
    const __m128 y = _mm_sub_ps(_mm_sub_ps(own, _mm_mul_ps(c.a2, y2)), _mm_mul_ps(c.a1, y1));

    const __m128 w = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c.hb0, y), _mm_mul_ps(c.hb1, y1)), _mm_mul_ps(c.hb2, y2));
    const __m128 z = _mm_sub_ps(_mm_sub_ps(w, _mm_mul_ps(c.ha2, z2)), _mm_mul_ps(c.ha1, z1));
    const __m128d zd = _mm_cvtps_pd(z);
    sum = _mm_add_pd(sum, _mm_mul_pd(zd, zd));
    storePair(buf + 2 * n, y);
    y2 = y1, y1 = y;
    z2 = z1, z1 = z;
}

// Four steps from n, a multiple of four in the chunk; then the registers move
// one group on and f[n+12] .. f[n+15] enter.
SONELLO_AVX2_INLINE void avx2Group(const Avx2Constants& c, float* buf, unsigned long n, __m256& acc0, __m256& acc1,
                                   __m256& acc2, __m128& y1, __m128& y2, __m128& z1, __m128& z2, __m128d& sum)
{
    avx2Step<0>(c, buf, n, acc0, acc1, acc2, y1, y2, z1, z2, sum);
    avx2Step<1>(c, buf, n + 1, acc0, acc1, acc2, y1, y2, z1, z2, sum);
    avx2Step<2>(c, buf, n + 2, acc0, acc1, acc2, y1, y2, z1, z2, sum);
    avx2Step<3>(c, buf, n + 3, acc0, acc1, acc2, y1, y2, z1, z2, sum);
    acc0 = acc1;
    acc1 = acc2;
    acc2 = _mm256_loadu_ps(buf + 2 * (n + 12));
}

// avx512Filter() on 256-bit vectors, with the same layout of in and buf and
// the same reach beyond count.
template <bool Scaled>
SONELLO_AVX2 void avx2Filter(const float* yule, const float* butter, const float* left, const float* right,
                             float* in, float* buf, unsigned long count, float scale, float& peak,
                             float* butterHistory, double& sumLeft, double& sumRight)
{
    constexpr int kOrder = GainAnalysis::kOrder;
    Avx2Constants c;
    for (int j = 0; j <= kOrder; ++j)
        c.b[j] = _mm256_set1_ps(yule[2 * j]);
    c.tiny = _mm256_set1_ps(1e-10f);
    for (int r = 0; r < 4; ++r) {
        for (int g = 0; g < 3; ++g) {
            alignas(32) float a[8];
            for (int pair = 0; pair < 4; ++pair) {
                // Pair `pair` of register g holds acc[n - r + 4g + pair].
                const int k = 4 * g + pair - r + 2;
                a[2 * pair] = a[2 * pair + 1] = k >= 3 && k <= kOrder ? yule[2 * k - 1] : 0.0f;
            }
            c.a[r][g] = _mm256_load_ps(a);
        }
    }
    c.a2 = _mm_set1_ps(yule[3]);
    c.a1 = _mm_set1_ps(yule[1]);
    c.hb0 = _mm_set1_ps(butter[0]);
    c.ha1 = _mm_set1_ps(butter[1]);
    c.hb1 = _mm_set1_ps(butter[2]);
    c.ha2 = _mm_set1_ps(butter[3]);
    c.hb2 = _mm_set1_ps(butter[4]);

    constexpr unsigned long kAhead = 24;  // samples interleaved ahead of the outputs
    interleave<Scaled>(left, right, in, 0, std::min(count, kAhead), scale, peak);
    for (int j = 0; j < 16; j += 4)
        avx2FeedForward(c, in + 2 * j, buf + 2 * j);
    // acc[j] = f[j] minus the terms of the outputs up to y[-3]; acc[9] ..
    // acc[11] are f itself.
    alignas(32) float pending[2 * 12];
    for (int j = 0; j < 12; ++j) {
        __m128 acc = loadPair(buf + 2 * j);
        for (int k = kOrder; k >= j + 3; --k)
            acc = _mm_sub_ps(acc, _mm_mul_ps(_mm_set1_ps(yule[2 * k - 1]), loadPair(buf + 2 * (j - k))));
        storePair(pending + 2 * j, acc);
    }
    __m256 acc0 = _mm256_load_ps(pending);
    __m256 acc1 = _mm256_load_ps(pending + 8);
    __m256 acc2 = _mm256_load_ps(pending + 16);
    __m128 y1 = loadPair(buf - 2), y2 = loadPair(buf - 4);
    __m128 z1 = loadPair(butterHistory), z2 = loadPair(butterHistory + 2);
    __m128d sum = _mm_set_pd(sumRight, sumLeft);
    const __m256 scaleVector = _mm256_set1_ps(scale);
    __m256 peakVector = _mm256_setzero_ps();
    unsigned long n = 0;
    for (; n + kAhead + 8 <= count; n += 8) {
        const unsigned long next = n + kAhead;
        avx2Interleave<Scaled>(left + next, right + next, in + 2 * next, scaleVector, peakVector);
        avx2FeedForward(c, in + 2 * (n + 16), buf + 2 * (n + 16));
        avx2FeedForward(c, in + 2 * (n + 20), buf + 2 * (n + 20));
        avx2Group(c, buf, n, acc0, acc1, acc2, y1, y2, z1, z2, sum);
        avx2Group(c, buf, n + 4, acc0, acc1, acc2, y1, y2, z1, z2, sum);
    }
    if constexpr (Scaled) {
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, peakVector);
        for (float lane : lanes)
            peak = std::max(peak, lane);
    }
    interleave<Scaled>(left, right, in, std::min(count, n + kAhead), count, scale, peak);
    for (; n + 8 <= count; n += 8) {
        avx2FeedForward(c, in + 2 * (n + 16), buf + 2 * (n + 16));
        avx2FeedForward(c, in + 2 * (n + 20), buf + 2 * (n + 20));
        avx2Group(c, buf, n, acc0, acc1, acc2, y1, y2, z1, z2, sum);
        avx2Group(c, buf, n + 4, acc0, acc1, acc2, y1, y2, z1, z2, sum);
    }
    if (n + 4 <= count) {
        avx2Group(c, buf, n, acc0, acc1, acc2, y1, y2, z1, z2, sum);
        n += 4;
    }
    if (n < count)
        avx2Step<0>(c, buf, n, acc0, acc1, acc2, y1, y2, z1, z2, sum);
    if (n + 1 < count)
        avx2Step<1>(c, buf, n + 1, acc0, acc1, acc2, y1, y2, z1, z2, sum);
    if (n + 2 < count)
        avx2Step<2>(c, buf, n + 2, acc0, acc1, acc2, y1, y2, z1, z2, sum);
    storePair(butterHistory, z1);
    storePair(butterHistory + 2, z2);
    _mm_storel_pd(&sumLeft, sum);
    _mm_storeh_pd(&sumRight, sum);
}

// The wide kernels behind one name, for _privateFilterChunkWide().
struct Avx512Kernel {
    template <bool Scaled, class... Args>
    static void filter(Args&&... args)
    {
        avx512Filter<Scaled>(std::forward<Args>(args)...);
    }
};
struct Avx2Kernel {
    template <bool Scaled, class... Args>
    static void filter(Args&&... args)
    {
        avx2Filter<Scaled>(std::forward<Args>(args)...);
    }
};

}  // namespace

const GainAnalysis::RateCoefficients* GainAnalysis::coefficientsForRate(long sampleRate)
{
    for (const RateCoefficients& row : kRates)
        if (row.rate == sampleRate)
            return &row;
    return nullptr;
}

bool GainAnalysis::kernelAvailable(Kernel kernel)
{
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    static const bool avx512 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
    }();
    switch (kernel) {
    case Kernel::Sse2:
        return true;
    case Kernel::Avx2:
        return avx2;
    case Kernel::Avx512:
        return avx512;
    }
    return false;
}

GainAnalysis::Kernel GainAnalysis::defaultKernel()
{
    static const Kernel chosen = [] {
        Kernel forced = Kernel::Sse2;
        if (kernelNamed(std::getenv("SONELLO_GAIN_KERNEL"), forced) && kernelAvailable(forced))
            return forced;
        for (Kernel fastest : {Kernel::Avx512, Kernel::Avx2})
            if (kernelAvailable(fastest))
                return fastest;
        return Kernel::Sse2;
    }();
    return chosen;
}

const char* GainAnalysis::kernelName(Kernel kernel)
{
    switch (kernel) {
    case Kernel::Sse2:
        return "sse2";
    case Kernel::Avx2:
        return "avx2";
    case Kernel::Avx512:
        return "avx512";
    }
    return "";
}

bool GainAnalysis::kernelNamed(const char* name, Kernel& kernel)
{
    if (name == nullptr)
        return false;
    for (Kernel candidate : {Kernel::Sse2, Kernel::Avx2, Kernel::Avx512}) {
        if (strcasecmp(name, kernelName(candidate)) == 0) {
            kernel = candidate;
            return true;
        }
    }
    return false;
}

void GainAnalysis::selectKernel(Kernel kernel)
{
    if (kernelAvailable(kernel))
        _kernel = kernel;
}

GainAnalysis::GainAnalysis(long sampleRate)
{
    _kernel = defaultKernel();
    std::memset(_input, 0, sizeof _input);
    std::memset(_feedForward, 0, sizeof _feedForward);
    changeSampleFrequency(sampleRate);
}

void GainAnalysis::changeSampleFrequency(long sampleRate)
{
    _privateReset();
    const RateCoefficients* row = coefficientsForRate(sampleRate);
    if (row == nullptr)
        throw UnsupportedFrequencyException();
    _coefficients = row;
    // Rows with feedback coefficients this large amplify rounding enough for
    // the summation order to show in the result (see the top of this file).
    _writtenOrder = false;
    for (int k = 1; k <= kOrder; ++k)
        _writtenOrder = _writtenOrder || std::fabs(row->yule[2 * k - 1]) > 20.0f;
    _blockLength = static_cast<unsigned long>(std::ceil(static_cast<double>(sampleRate) * kBlockSeconds));
}

void GainAnalysis::_privateReset()
{
    std::memset(_input, 0, sizeof(float) * 2 * kOrder);
    std::memset(_yuleHistory, 0, sizeof _yuleHistory);
    std::memset(_butterHistory, 0, sizeof _butterHistory);
    _sumLeft = 0.0;
    _sumRight = 0.0;
    _blockCount = 0;
    std::memset(_histogram, 0, sizeof _histogram);
}

void GainAnalysis::analyzeSamples(const float* left, const float* right, unsigned long count)
{
    float unused = 0.0f;
    _privateAnalyze<false>(left, right, count, 1.0f, unused);
}

void GainAnalysis::analyzeSamples(const float* left, const float* right, unsigned long count, float scale,
                                  float& peak)
{
    _privateAnalyze<true>(left, right, count, scale, peak);
}

template <bool Scaled>
void GainAnalysis::_privateAnalyze(const float* left, const float* right, unsigned long count, float scale,
                                   float& peak)
{
    if (count == 0 || left == nullptr)
        return;
    if (right == nullptr)
        right = left;
    float chunkPeak = 0.0f;
    while (count > 0) {
        // A chunk never crosses a block boundary.
        const unsigned long n = std::min(count, _blockLength - _blockCount);
        if (!_writtenOrder && _kernel == Kernel::Avx512) {
            _privateFilterChunkWide<Avx512Kernel, Scaled>(left, right, n, scale, chunkPeak);
        } else if (!_writtenOrder && _kernel == Kernel::Avx2) {
            _privateFilterChunkWide<Avx2Kernel, Scaled>(left, right, n, scale, chunkPeak);
        } else {
            interleave<Scaled>(left, right, _input + 2 * kOrder, 0, n, scale, chunkPeak);
            _privateFilterChunk(n);
        }
        // The last kOrder input samples are the next chunk's history.
        std::memmove(_input, _input + 2 * n, sizeof(float) * 2 * kOrder);
        left += n;
        right += n;
        count -= n;
        _blockCount += n;
        if (_blockCount == _blockLength)
            _privateFinishBlock();
    }
    if constexpr (Scaled)
        peak = std::max(peak, chunkPeak);
}

namespace {

// The coefficients of one row as broadcast vectors.
struct Coefficients {
    __m128 a[GainAnalysis::kOrder + 1];  // a[0] unused
    __m128 b[GainAnalysis::kOrder + 1];
    __m128 tiny, hb0, ha1, hb1, ha2, hb2;
};

#define SONELLO_INLINE inline __attribute__((always_inline))

// One sample of both channels in the fast order. y1..y10 hold the last ten
// equal-loudness outputs (y1 newest), z1 and z2 the last two high-pass
// outputs. The new output is left in y10 and z2, the registers whose values
// are no longer needed; callers rotate the names instead of moving values.
SONELLO_INLINE void fastStep(const Coefficients& k, const float* feedForward, __m128& y1, __m128& y2, __m128& y3,
                             __m128& y4, __m128& y5, __m128& y6, __m128& y7, __m128& y8, __m128& y9, __m128& y10,
                             __m128& z1, __m128& z2, __m128d& sum)
{
    __m128 acc = loadPair(feedForward);
    acc = _mm_sub_ps(acc, _mm_mul_ps(k.a[10], y10));
    acc = _mm_sub_ps(acc, _mm_mul_ps(k.a[9], y9));
    acc = _mm_sub_ps(acc, _mm_mul_ps(k.a[8], y8));
    acc = _mm_sub_ps(acc, _mm_mul_ps(k.a[7], y7));
    acc = _mm_sub_ps(acc, _mm_mul_ps(k.a[6], y6));
    acc = _mm_sub_ps(acc, _mm_mul_ps(k.a[5], y5));
    acc = _mm_sub_ps(acc, _mm_mul_ps(k.a[4], y4));
    acc = _mm_sub_ps(acc, _mm_mul_ps(k.a[3], y3));
    acc = _mm_sub_ps(acc, _mm_mul_ps(k.a[2], y2));
    acc = _mm_sub_ps(acc, _mm_mul_ps(k.a[1], y1));
    const __m128 w = _mm_add_ps(_mm_add_ps(_mm_mul_ps(k.hb0, acc), _mm_mul_ps(k.hb1, y1)), _mm_mul_ps(k.hb2, y2));
    y10 = acc;
    z2 = _mm_sub_ps(_mm_sub_ps(w, _mm_mul_ps(k.ha2, z2)), _mm_mul_ps(k.ha1, z1));
    const __m128d zd = _mm_cvtps_pd(z2);
    sum = _mm_add_pd(sum, _mm_mul_pd(zd, zd));
}

// The same in the written order; x points at the current input sample, the
// older ones precede it.
SONELLO_INLINE void writtenStep(const Coefficients& k, const float* x, __m128& y1, __m128& y2, __m128& y3, __m128& y4,
                                __m128& y5, __m128& y6, __m128& y7, __m128& y8, __m128& y9, __m128& y10, __m128& z1,
                                __m128& z2, __m128d& sum)
{
    __m128 acc = _mm_add_ps(k.tiny, _mm_mul_ps(k.b[0], loadPair(x)));
    acc = _mm_add_ps(acc, _mm_sub_ps(_mm_mul_ps(k.b[1], loadPair(x - 2)), _mm_mul_ps(k.a[1], y1)));
    acc = _mm_add_ps(acc, _mm_sub_ps(_mm_mul_ps(k.b[2], loadPair(x - 4)), _mm_mul_ps(k.a[2], y2)));
    acc = _mm_add_ps(acc, _mm_sub_ps(_mm_mul_ps(k.b[3], loadPair(x - 6)), _mm_mul_ps(k.a[3], y3)));
    acc = _mm_add_ps(acc, _mm_sub_ps(_mm_mul_ps(k.b[4], loadPair(x - 8)), _mm_mul_ps(k.a[4], y4)));
    acc = _mm_add_ps(acc, _mm_sub_ps(_mm_mul_ps(k.b[5], loadPair(x - 10)), _mm_mul_ps(k.a[5], y5)));
    acc = _mm_add_ps(acc, _mm_sub_ps(_mm_mul_ps(k.b[6], loadPair(x - 12)), _mm_mul_ps(k.a[6], y6)));
    acc = _mm_add_ps(acc, _mm_sub_ps(_mm_mul_ps(k.b[7], loadPair(x - 14)), _mm_mul_ps(k.a[7], y7)));
    acc = _mm_add_ps(acc, _mm_sub_ps(_mm_mul_ps(k.b[8], loadPair(x - 16)), _mm_mul_ps(k.a[8], y8)));
    acc = _mm_add_ps(acc, _mm_sub_ps(_mm_mul_ps(k.b[9], loadPair(x - 18)), _mm_mul_ps(k.a[9], y9)));
    acc = _mm_add_ps(acc, _mm_sub_ps(_mm_mul_ps(k.b[10], loadPair(x - 20)), _mm_mul_ps(k.a[10], y10)));
    __m128 z = _mm_add_ps(_mm_add_ps(_mm_mul_ps(k.hb0, acc), _mm_mul_ps(k.hb1, y1)), _mm_mul_ps(k.hb2, y2));
    z = _mm_sub_ps(_mm_sub_ps(z, _mm_mul_ps(k.ha1, z1)), _mm_mul_ps(k.ha2, z2));
    y10 = acc;
    z2 = z;
    const __m128d zd = _mm_cvtps_pd(z);
    sum = _mm_add_pd(sum, _mm_mul_pd(zd, zd));
}

// Runs `step` over count samples. Ten steps per round rotate the register
// names through a full cycle, so the histories never move; the rest of the
// samples move them after each step.
template <class Step>
SONELLO_INLINE void runRecursion(Step step, const float* src, unsigned long count, __m128* y, __m128& z1,
                                 __m128& z2, __m128d& sum)
{
    __m128 y1 = y[1], y2 = y[2], y3 = y[3], y4 = y[4], y5 = y[5];
    __m128 y6 = y[6], y7 = y[7], y8 = y[8], y9 = y[9], y10 = y[10];
    unsigned long i = 0;
    for (; i + 10 <= count; i += 10) {
        const float* p = src + 2 * i;
        step(p, y1, y2, y3, y4, y5, y6, y7, y8, y9, y10, z1, z2, sum);
        step(p + 2, y10, y1, y2, y3, y4, y5, y6, y7, y8, y9, z2, z1, sum);
        step(p + 4, y9, y10, y1, y2, y3, y4, y5, y6, y7, y8, z1, z2, sum);
        step(p + 6, y8, y9, y10, y1, y2, y3, y4, y5, y6, y7, z2, z1, sum);
        step(p + 8, y7, y8, y9, y10, y1, y2, y3, y4, y5, y6, z1, z2, sum);
        step(p + 10, y6, y7, y8, y9, y10, y1, y2, y3, y4, y5, z2, z1, sum);
        step(p + 12, y5, y6, y7, y8, y9, y10, y1, y2, y3, y4, z1, z2, sum);
        step(p + 14, y4, y5, y6, y7, y8, y9, y10, y1, y2, y3, z2, z1, sum);
        step(p + 16, y3, y4, y5, y6, y7, y8, y9, y10, y1, y2, z1, z2, sum);
        step(p + 18, y2, y3, y4, y5, y6, y7, y8, y9, y10, y1, z2, z1, sum);
    }
    for (; i < count; ++i) {
        step(src + 2 * i, y1, y2, y3, y4, y5, y6, y7, y8, y9, y10, z1, z2, sum);
        const __m128 newest = y10;
        y10 = y9, y9 = y8, y8 = y7, y7 = y6, y6 = y5, y5 = y4, y4 = y3, y3 = y2, y2 = y1, y1 = newest;
        std::swap(z1, z2);
    }
    y[1] = y1, y[2] = y2, y[3] = y3, y[4] = y4, y[5] = y5;
    y[6] = y6, y[7] = y7, y[8] = y8, y[9] = y9, y[10] = y10;
}

}  // namespace

template <class Wide, bool Scaled>
void GainAnalysis::_privateFilterChunkWide(const float* left, const float* right, unsigned long count, float scale,
                                           float& peak)
{
    // The outputs' history goes in front of the feed-forward part, oldest
    // first, and comes back from the chunk's end (or the history, for a chunk
    // of fewer than kOrder samples).
    float* buf = _feedForward + 2 * kOrder;
    for (int j = 1; j <= kOrder; ++j)
        std::memcpy(buf - 2 * j, _yuleHistory + 2 * (j - 1), sizeof(float) * 2);
    Wide::template filter<Scaled>(_coefficients->yule, _coefficients->butter, left, right, _input + 2 * kOrder, buf,
                                  count, scale, peak, _butterHistory, _sumLeft, _sumRight);
    const long last = static_cast<long>(count);
    for (int j = 1; j <= kOrder; ++j)
        std::memcpy(_yuleHistory + 2 * (j - 1), buf + 2 * (last - j), sizeof(float) * 2);
}

void GainAnalysis::_privateFilterChunk(unsigned long count)
{
    const float* c = _coefficients->yule;
    const float* in = _input + 2 * kOrder;

    Coefficients k;
    for (int i = 0; i <= kOrder; ++i) {
        k.b[i] = _mm_set1_ps(c[2 * i]);
        k.a[i] = _mm_set1_ps(i == 0 ? 0.0f : c[2 * i - 1]);
    }
    k.tiny = _mm_set1_ps(1e-10f);
    const float* h = _coefficients->butter;
    k.hb0 = _mm_set1_ps(h[0]);
    k.ha1 = _mm_set1_ps(h[1]);
    k.hb1 = _mm_set1_ps(h[2]);
    k.ha2 = _mm_set1_ps(h[3]);
    k.hb2 = _mm_set1_ps(h[4]);

    __m128 y[kOrder + 1];  // y[j] is the output j samples back
    for (int j = 1; j <= kOrder; ++j)
        y[j] = loadPair(_yuleHistory + 2 * (j - 1));
    __m128 z1 = loadPair(_butterHistory);
    __m128 z2 = loadPair(_butterHistory + 2);
    __m128d sum = _mm_set_pd(_sumRight, _sumLeft);

    if (_writtenOrder) {
        auto step = [&k](const float* x, __m128& y1, __m128& y2, __m128& y3, __m128& y4, __m128& y5, __m128& y6,
                         __m128& y7, __m128& y8, __m128& y9, __m128& y10, __m128& zz1, __m128& zz2, __m128d& s) {
            writtenStep(k, x, y1, y2, y3, y4, y5, y6, y7, y8, y9, y10, zz1, zz2, s);
        };
        runRecursion(step, in, count, y, z1, z2, sum);
    } else {
        // Feed-forward part, two stereo samples per register. An odd count
        // computes one spare sample from the padding, which is never read.
        for (unsigned long i = 0; i < count; i += 2) {
            const float* x = in + 2 * i;
            __m128 f = _mm_add_ps(k.tiny, _mm_mul_ps(k.b[0], _mm_loadu_ps(x)));
            for (int j = 1; j <= kOrder; ++j)
                f = _mm_add_ps(f, _mm_mul_ps(k.b[j], _mm_loadu_ps(x - 2 * j)));
            _mm_store_ps(_feedForward + 2 * kOrder + 2 * i, f);
        }
        auto step = [&k](const float* f, __m128& y1, __m128& y2, __m128& y3, __m128& y4, __m128& y5, __m128& y6,
                         __m128& y7, __m128& y8, __m128& y9, __m128& y10, __m128& zz1, __m128& zz2, __m128d& s) {
            fastStep(k, f, y1, y2, y3, y4, y5, y6, y7, y8, y9, y10, zz1, zz2, s);
        };
        runRecursion(step, _feedForward + 2 * kOrder, count, y, z1, z2, sum);
    }

    for (int j = 1; j <= kOrder; ++j)
        storePair(_yuleHistory + 2 * (j - 1), y[j]);
    storePair(_butterHistory, z1);
    storePair(_butterHistory + 2, z2);
    _mm_storel_pd(&_sumLeft, sum);
    _mm_storeh_pd(&_sumRight, sum);
}

void GainAnalysis::_privateFinishBlock()
{
    const double level =
        10.0 * std::log10((_sumLeft + _sumRight) / static_cast<double>(_blockLength) * 0.5 + 1e-37);
    const double scaled = level * kStepsPerDB;
    // Clamped before the conversion; a level that is not a number (samples
    // that overflowed the filters) counts as the lowest.
    int index;
    if (!(scaled >= 0.0))
        index = 0;
    else if (scaled >= kHistogramSize)
        index = kHistogramSize - 1;
    else
        index = static_cast<int>(scaled);
    ++_histogram[index];
    _sumLeft = 0.0;
    _sumRight = 0.0;
    _blockCount = 0;
}

float GainAnalysis::titleGain()
{
    uint64_t total = 0;
    for (uint32_t count : _histogram)
        total += count;
    if (total == 0)
        throw NotEnoughSamplesException();

    double upper = std::ceil(static_cast<double>(total) * (1.0 - kPercentile));
    int i = kHistogramSize;
    while (i > 0) {
        --i;
        upper -= _histogram[i];
        if (upper <= 0.0)
            break;
    }
    const float gain = static_cast<float>(kPinkReference) - static_cast<float>(i) / static_cast<float>(kStepsPerDB);

    _privateReset();
    return gain;
}
