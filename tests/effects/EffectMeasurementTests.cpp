// What each effect setting does, measured: the reverb against a plain model of it and by its
// damping, modulation and shimmer; the equaliser's whole response against the filter formulas;
// the delay's filtered feedback.

#include <gtest/gtest.h>

#include "common/AudioMeasure.h"
#include "effects/EffectTestSupport.h"
#include "effects/ReferenceShimmerReverb.h"
#include "engine/effects/ShimmerReverb.h"
#include "engine/effects/StereoDelay.h"
#include "engine/effects/ThreeBandEq.h"

#include <hwy/targets.h>

#include <complex>
#include <iostream>

using namespace AudioTest;
using namespace EffectTest;

namespace
{
struct ReverbSettings
{
    float size, damping, predelayMs, mix, modulation, shimmer;
};

void apply (ShimmerReverb& reverb, const ReverbSettings& s)
{
    reverb.setSize (s.size);
    reverb.setDamping (s.damping);
    reverb.setPredelay (s.predelayMs);
    reverb.setMix (s.mix);
    reverb.setModulation (s.modulation);
    reverb.setShimmer (s.shimmer);
}

/** Runs buffer through a freshly prepared reverb with settings s, block by block. */
juce::AudioBuffer<float> throughReverb (juce::AudioBuffer<float> buffer, double rate, const ReverbSettings& s)
{
    ShimmerReverb reverb;
    reverb.prepare (makeSpec (rate, buffer.getNumChannels()));
    runInBlocks (reverb, buffer, [&] (ShimmerReverb& r) { apply (r, s); });
    return buffer;
}

void apply (ReferenceShimmerReverb& model, const ReverbSettings& s)
{
    model.size = s.size;
    model.damping = s.damping;
    model.predelayMs = s.predelayMs;
    model.mix = s.mix;
    model.modulation = s.modulation;
    model.shimmer = s.shimmer;
}

/** Runs buffer through a freshly prepared plain model of the reverb with settings s. */
juce::AudioBuffer<float> throughModel (juce::AudioBuffer<float> buffer, double rate, const ReverbSettings& s)
{
    ReferenceShimmerReverb model;
    apply (model, s);
    model.prepare (makeSpec (rate));
    runInBlocks (model, buffer);
    return buffer;
}

struct LargestDifference
{
    double size = 0;
    int at = 0;
};

LargestDifference largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    LargestDifference largest;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const double d = std::abs ((double) a.getSample (channel, i) - b.getSample (channel, i));
            if (d > largest.size)
                largest = { d, i };
        }
    return largest;
}

juce::AudioBuffer<float> sine (double hz, double rate, int length, float amplitude, int channels = 2)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int i = 0; i < length; ++i)
        for (int channel = 0; channel < channels; ++channel)
            buffer.setSample (channel, i, amplitude * (float) std::sin (2.0 * pi * hz * i / rate));
    return buffer;
}

/** A seeded burst of noise, different on each side, then silence. */
juce::AudioBuffer<float> noiseBurst (int burstLength, int length, int seed)
{
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    juce::Random random (seed);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < burstLength; ++i)
            buffer.setSample (channel, i, random.nextFloat() * 1.6f - 0.8f);
    return buffer;
}

/** The signal through a band-pass (bandwidth about a third of an octave) centred on hz. */
std::vector<float> bandPassed (const float* x, int length, double hz, double rate)
{
    const double w = 2.0 * pi * hz / rate, alpha = std::sin (w) / (2.0 * 4.3);
    const double a0 = 1 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2 * std::cos (w) / a0, a2 = (1 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    std::vector<float> y ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        const double v = b0 * x[i] + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = v;
        y[(size_t) i] = (float) v;
    }
    return y;
}

/** Decay rate in dB per second of the band around hz between t1 and t2 seconds. */
double bandDecayRate (const juce::AudioBuffer<float>& buffer, double rate, double hz, double t1, double t2)
{
    const auto band = bandPassed (buffer.getReadPointer (0), buffer.getNumSamples(), hz, rate);
    const int window = (int) (0.05 * rate);
    const double l1 = toDecibels (rms (band.data() + (int) (t1 * rate), window));
    const double l2 = toDecibels (rms (band.data() + (int) (t2 * rate), window));
    return (l2 - l1) / (t2 - t1);
}

/** Power of x in [lo, hi] Hz, summed over a 1 Hz grid of Hann-windowed tone amplitudes. */
double bandPower (const float* x, int length, double lo, double hi, double rate, double* centroid = nullptr)
{
    double power = 0, moment = 0;
    for (double f = lo; f <= hi; f += 1.0)
    {
        const double a = toneAmplitude (x, length, f, rate);
        power += a * a;
        moment += f * a * a;
    }
    if (centroid != nullptr)
        *centroid = moment / power;
    return power;
}
} // namespace

//==============================================================================
// Shimmer reverb

TEST (ReverbAgainstModel, EverySettingRendersLikeThePlainModel)
{
    // clang-format off
    const ReverbSettings cases[] = {
        { 0.5f, 0.5f,   0.0f, 1.0f, 0.0f, 0.0f },
        { 0.0f, 0.0f,  12.3f, 0.7f, 0.0f, 0.0f },
        { 1.0f, 0.9f, 200.0f, 1.0f, 0.0f, 0.0f },
        { 0.7f, 0.3f,   5.0f, 1.0f, 1.0f, 0.0f },    // modulated lines
        { 0.6f, 0.2f,   0.0f, 1.0f, 0.3f, 0.8f },    // shimmer
        { 0.3f, 0.6f,  40.0f, 0.4f, 0.5f, 1.0f },
        { 0.0f, 0.3f,   0.0f, 1.0f, 1.0f, 0.5f },    // the shortest lines, swinging furthest
    };
    // clang-format on

    // At 8 kHz the shortest lines' reads come close enough to cut the reverb's stretches of
    // work below their usual length.
    for (double rate : { 8000.0, 44100.0, 48000.0, 96000.0 })
        for (const auto& s : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, size " << s.size << " damping " << s.damping << " predelay "
                                             << s.predelayMs << " mix " << s.mix << " modulation " << s.modulation
                                             << " shimmer " << s.shimmer);
            auto input = noiseBurst (300, (int) (0.8 * rate), 5);
            input.setSample (0, 1000, 1.0f); // lone impulses show each echo path
            input.setSample (1, 1500, -1.0f);

            const auto produced = throughReverb (input, rate, s);

            const auto expected = throughModel (input, rate, s);

            const auto largest = largestDifference (produced, expected);
            EXPECT_LT (largest.size, 2e-4) << "at sample " << largest.at;
            EXPECT_GT (rms (expected.getReadPointer (0) + 2000, expected.getNumSamples() - 2000), 1e-3) << "a tail to compare";
        }
}

TEST (ReverbAgainstModel, LowRatesRenderLikeThePlainModelThroughTheLinesDeepestSwing)
{
    // At low rates the shortest line, swung furthest by the slowest LFO, comes closest to the
    // reverb's stretches of work only once that LFO has passed half its period (sin < 0): the
    // render runs past three quarters of it, the deepest point, on a steady input.
    const ReverbSettings s { 0.0f, 0.3f, 0.0f, 1.0f, 1.0f, 0.0f };
    for (double rate : { 8000.0, 11025.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const double slowestLfoPeriod = 1.0 / 0.15;
        const int length = (int) (0.85 * slowestLfoPeriod * rate);

        juce::AudioBuffer<float> input (2, length);
        juce::Random random (21);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < length; ++i)
                input.setSample (channel, i, random.nextFloat() * 0.4f - 0.2f);

        ShimmerReverb reverb;
        reverb.prepare (makeSpec (rate));
        auto produced = input;
        runInBlocks (reverb, produced, [&] (ShimmerReverb& r) { apply (r, s); });
        ASSERT_GT (reverb.getLfoPhase (0), 0.75f) << "past the slowest LFO's deepest swing";

        const auto expected = throughModel (input, rate, s);
        const auto largest = largestDifference (produced, expected);
        EXPECT_LT (largest.size, 2e-4) << "at " << largest.at / rate << " s";
        EXPECT_GT (rms (expected.getReadPointer (0), length), 1e-2) << "a wet signal to compare";
    }
}

TEST (ReverbAgainstModel, EveryInstructionSetRendersLikeThePlainModel)
{
    // The reverb's kernel on every instruction set this machine offers (a host without AVX-512
    // runs the eight-lane, four-lane or one-lane versions), with every path busy: predelay,
    // modulated lines, shimmer; and once with the shimmer off, which the kernel renders by a
    // copy of its own.
    const double rate = 48000.0;
    const ReverbSettings cases[] = {
        { 0.4f, 0.5f, 7.7f, 0.9f, 0.8f, 0.9f },
        { 0.4f, 0.5f, 7.7f, 0.9f, 0.8f, 0.0f },
    };
    auto input = noiseBurst (300, (int) (0.6 * rate), 8);

    const auto targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE (targets.empty());
    for (const auto& s : cases)
    {
        SCOPED_TRACE ("shimmer " + std::to_string (s.shimmer));
        const auto expected = throughModel (input, rate, s);
        for (const auto target : targets)
        {
            hwy::SetSupportedTargetsForTest (target);
            SCOPED_TRACE (hwy::TargetName (target));
            std::cout << "Reverb kernel on " << hwy::TargetName (target) << ", shimmer " << s.shimmer << std::endl;
            const auto produced = throughReverb (input, rate, s);

            const auto largest = largestDifference (produced, expected);
            EXPECT_LT (largest.size, 2e-4) << "at sample " << largest.at;
        }
        hwy::SetSupportedTargetsForTest (0);

        EXPECT_GT (rms (expected.getReadPointer (0) + 2000, expected.getNumSamples() - 2000), 1e-3) << "a tail to compare";
    }
}

TEST (ReverbAgainstModel, MixGlidesToEachNewValueLikeThePlainModel)
{
    // The dry/wet gains glide over 50 ms to each new mix, from fully wet at the start; a mix
    // that changes again mid-glide turns the glide from where it stands. Noise all through, so
    // that the dry part counts in every sample.
    const double rate = 48000.0;
    const int numBlocks = 24;
    // clang-format off
    const std::vector<std::pair<int, float>> mixFromBlock {
        { 0, 0.3f }, { 3, 1.0f }, { 10, 0.0f }, { 16, 0.55f }, { 17, 0.8f }, { 22, 0.8f },
    };
    // clang-format on
    auto mixAt = [&] (int blockIndex) {
        float mix = 0.0f;
        for (auto [from, value] : mixFromBlock)
            if (blockIndex >= from)
                mix = value;
        return mix;
    };

    juce::AudioBuffer<float> input (2, numBlocks * blockSize);
    juce::Random random (17);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (channel, i, random.nextFloat() - 0.5f);

    int blockIndex = 0;
    auto produced = input;
    ShimmerReverb reverb;
    reverb.prepare (makeSpec (rate));
    auto settingsAt = [&] (int index) { return ReverbSettings { 0.5f, 0.5f, 20.0f, mixAt (index), 0.2f, 0.0f }; };
    runInBlocks (reverb, produced, [&] (ShimmerReverb& r) { apply (r, settingsAt (blockIndex++)); });

    blockIndex = 0;
    auto expected = input;
    ReferenceShimmerReverb model;
    apply (model, settingsAt (0));
    model.prepare (makeSpec (rate));
    runInBlocks (model, expected, [&] (ReferenceShimmerReverb& m) { apply (m, settingsAt (blockIndex++)); });

    const auto largest = largestDifference (produced, expected);
    EXPECT_LT (largest.size, 2e-4) << "at sample " << largest.at;
}

TEST (ReverbDamping, HighFrequenciesDieFasterTheMoreDamping)
{
    // Each pass round a line goes through the one-pole low-pass y = (1 − c)·x + c·y' with
    // c = 0.7 · damping. The tail's slowest modes live in the longest line (1499 samples at
    // size 0.5): damping adds the low-pass's loss at a frequency once per pass of that line to
    // the undamped decay there.
    const double rate = 48000.0, passSeconds = 1499.0 / 48000.0, lowHz = 250.0, highHz = 8000.0;

    auto onePoleDb = [&] (double c, double hz) {
        const auto z = std::polar (1.0, -2.0 * pi * hz / rate);
        return toDecibels (std::abs ((1.0 - c) / (1.0 - c * z)));
    };
    auto tailOf = [&] (float damping) {
        return throughReverb (noiseBurst (2400, (int) (1.2 * rate), 9), rate, { 0.5f, damping, 0.0f, 1.0f, 0.0f, 0.0f });
    };

    const auto undamped = tailOf (0.0f);
    for (float damping : { 0.3f, 0.5f })
    {
        SCOPED_TRACE (testing::Message() << "damping " << damping);
        const double c = 0.7 * damping;
        const double extraHigh = onePoleDb (c, highHz) / passSeconds;

        // Measure the high band over its first 40 dB of fall, before other bands leak through.
        const double t1 = 0.08, t2 = t1 + std::min (0.3, 40.0 / (std::abs (extraHigh) + 15.0));
        const auto damped = tailOf (damping);
        const double high = bandDecayRate (damped, rate, highHz, t1, t2) - bandDecayRate (undamped, rate, highHz, t1, t2);
        const double low = bandDecayRate (damped, rate, lowHz, 0.2, 0.8) - bandDecayRate (undamped, rate, lowHz, 0.2, 0.8);
        EXPECT_NEAR (high / extraHigh, 1.0, 0.25) << high << " dB/s faster at " << highHz << " Hz";
        EXPECT_NEAR (low, onePoleDb (c, lowHz) / passSeconds, 2.0) << "at " << lowHz << " Hz";
    }
}

TEST (ReverbModulation, ModulatedLinesSpreadASteadyToneAndUnmodulatedOnesDoNot)
{
    // Without modulation the reverb is a fixed linear filter: a steady sine comes out as the
    // same sine. The modulated delays spread it into sidebands.
    const double rate = 48000.0, hz = 1000.0;
    const int length = (int) (3.5 * rate), from = (int) (1.5 * rate), window = 2 * (int) rate;

    double spread[4] {};
    const float depths[4] { 0.0f, 0.02f, 0.05f, 0.2f };
    for (int k = 0; k < 4; ++k)
    {
        const auto out = throughReverb (sine (hz, rate, length, 0.2f), rate, { 0.2f, 0.0f, 0.0f, 1.0f, depths[k], 0.0f });
        const float* x = out.getReadPointer (0) + from;
        const double total = rms (x, window);
        const double tone = toneAmplitude (x, window, hz, rate) / std::sqrt (2.0);
        spread[k] = std::max (0.0, total * total - tone * tone) / (total * total);
    }
    // Small swings spread a share that grows with the square of the depth.
    EXPECT_LT (spread[0], 1e-4) << "unmodulated";
    EXPECT_GT (spread[1], 1e-3) << "modulation 0.02";
    EXPECT_GT (spread[2], 3.0 * spread[1]) << "modulation 0.05";
    EXPECT_GT (spread[3], 3.0 * spread[2]) << "modulation 0.2";
}

TEST (ReverbShimmer, ShiftsToThreeTimesTheFrequencyThroughATwoKilohertzHighPass)
{
    // Each side's wet output goes through grains read three times faster than written, then a
    // first-order high-pass at 2 kHz, back into the input. The shifted band is centred on three
    // times the input frequency; below the high-pass corner it is much weaker.
    const double rate = 48000.0;
    const int length = (int) (4.0 * rate), from = (int) (2.0 * rate), window = 2 * (int) rate;

    auto shiftedToInput = [&] (double hz, double* centroid) {
        const auto out = throughReverb (sine (hz, rate, length, 0.05f), rate, { 0.4f, 0.0f, 0.0f, 1.0f, 0.0f, 0.6f });
        const float* x = out.getReadPointer (0) + from;
        const double input = bandPower (x, window, hz - 5, hz + 5, rate);
        return bandPower (x, window, 2.5 * hz, 3.5 * hz, rate, centroid) / input;
    };

    double centroidLow = 0, centroidHigh = 0;
    const double low = shiftedToInput (100.0, &centroidLow);
    const double high = shiftedToInput (1500.0, &centroidHigh);
    EXPECT_NEAR (centroidLow / 300.0, 1.0, 0.05);
    EXPECT_NEAR (centroidHigh / 4500.0, 1.0, 0.03);

    // The high-pass passes 4.5 kHz nearly whole (−0.8 dB) and takes 16.6 dB off 300 Hz.
    auto highPass = [] (double hz) { const double r = hz / 2000.0; return r / std::sqrt (1.0 + r * r); };
    const double expectedDb = toDecibels (highPass (300.0) / highPass (4500.0));
    // The reverb's own response at each frequency scatters this by several dB.
    EXPECT_NEAR (10.0 * std::log10 (low / high), expectedDb, 9.0);
    EXPECT_LT (10.0 * std::log10 (low / high), -10.0);
}

//==============================================================================
// Three-band equaliser

namespace
{
/** Magnitude in dB at hz of the textbook biquad shelves and peak, each with its Q. */
struct BiquadModel
{
    double b0, b1, b2, a0, a1, a2;

    double gainDb (double hz, double rate) const
    {
        const auto z1 = std::polar (1.0, -2.0 * pi * hz / rate), z2 = z1 * z1;
        return toDecibels (std::abs ((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2)));
    }

    static BiquadModel shelf (bool low, double rate, double hz, double q, double db)
    {
        const double A = std::pow (10.0, db / 40.0), w = 2.0 * pi * hz / rate, cw = std::cos (w);
        const double beta = std::sin (w) * std::sqrt (A) / q; // 2·√A·α with α = sin w / (2Q)
        const double s = low ? 1.0 : -1.0;
        return { A * ((A + 1) - s * (A - 1) * cw + beta), s * 2 * A * ((A - 1) - s * (A + 1) * cw),
                 A * ((A + 1) - s * (A - 1) * cw - beta), (A + 1) + s * (A - 1) * cw + beta,
                 -s * 2 * ((A - 1) + s * (A + 1) * cw), (A + 1) + s * (A - 1) * cw - beta };
    }

    static BiquadModel peak (double rate, double hz, double q, double db)
    {
        const double A = std::pow (10.0, db / 40.0), w = 2.0 * pi * hz / rate, alpha = std::sin (w) / (2 * q);
        return { 1 + alpha * A, -2 * std::cos (w), 1 - alpha * A, 1 + alpha / A, -2 * std::cos (w), 1 - alpha / A };
    }
};

double measuredGainDb (ThreeBandEq& eq, double rate, double hz)
{
    eq.reset();
    const int n = (int) rate;
    auto buffer = sine (hz, rate, n, 0.25f);
    runInBlocks (eq, buffer);
    return toDecibels (toneAmplitude (buffer.getReadPointer (1) + n / 2, n / 2, hz, rate) / 0.25);
}
} // namespace

TEST (ThreeBandEqResponse, WholeResponseFollowsShelvesAtTwoHundredAndEightThousandHertzAndAPeakOfQOne)
{
    struct Case
    {
        double rate;
        float low, mid, midHz, high;
    };
    // clang-format off
    const Case cases[] = {
        { 48000.0,  12,   0, 1000,   0 },
        { 48000.0, -12,   0, 1000,   0 },
        { 48000.0,   0,  12,  500,   0 },
        { 44100.0,   0,  -9, 2500,   0 },
        { 48000.0,   0,   0, 1000,  12 },
        { 96000.0,   0,   0, 1000, -12 },
        { 48000.0,   6,  -6, 3000,   9 },
    };
    // clang-format on
    const double probes[] { 40, 100, 160, 200, 260, 400, 700, 1000, 1500, 2500, 4000, 6000, 8000, 10000, 14000, 18000 };

    for (const auto& c : cases)
    {
        ThreeBandEq eq;
        eq.setLowGain (c.low);
        eq.setMidGain (c.mid);
        eq.setMidFrequency (c.midHz);
        eq.setHighGain (c.high);
        eq.prepare (makeSpec (c.rate));

        const auto lowShelf = BiquadModel::shelf (true, c.rate, 200.0, 0.707, c.low);
        const auto peak = BiquadModel::peak (c.rate, c.midHz, 1.0, c.mid);
        const auto highShelf = BiquadModel::shelf (false, c.rate, 8000.0, 0.707, c.high);

        for (double hz : probes)
        {
            const double expected = lowShelf.gainDb (hz, c.rate) + peak.gainDb (hz, c.rate) + highShelf.gainDb (hz, c.rate);
            EXPECT_NEAR (measuredGainDb (eq, c.rate, hz), expected, 0.05)
                << c.rate << " Hz rate, probe " << hz << " Hz, gains " << c.low << "/" << c.mid << "@" << c.midHz << "/" << c.high;
        }
    }
}

//==============================================================================
// Stereo delay

TEST (DelayFeedback, EachRepeatPassesAnEightKilohertzLowPass)
{
    // The first echo is the line's own output; every later one has been through the feedback
    // low-pass once more: a second-order Butterworth at 8 kHz (bilinear, pre-warped).
    const double rate = 48000.0, feedback = 0.6;
    const int d = 2400;

    for (int mode : { 0, 1 })
    {
        StereoDelay delay;
        delay.prepare (makeSpec (rate));
        delay.setDelayTime ((float) d / (float) rate);
        delay.setFeedback ((float) feedback);
        delay.setMode (mode);
        delay.setMix (1.0f);
        juce::AudioBuffer<float> settle (2, 4800);
        settle.clear();
        runInBlocks (delay, settle);

        juce::AudioBuffer<float> buffer (2, 3 * d + 1000);
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        runInBlocks (delay, buffer);

        // Ping-pong sends the second echo to the right.
        const float* first = buffer.getReadPointer (0) + d - 600;
        const float* second = buffer.getReadPointer (mode == 0 ? 0 : 1) + 2 * d - 600;
        for (double hz : { 500.0, 4000.0, 8000.0, 12000.0, 16000.0 })
        {
            const double warped = std::tan (pi * hz / rate) / std::tan (pi * 8000.0 / rate);
            const double expected = feedback / std::sqrt (1.0 + std::pow (warped, 4.0));
            const double ratio = toneAmplitude (second, 1200, hz, rate) / toneAmplitude (first, 1200, hz, rate);
            EXPECT_NEAR (ratio / expected, 1.0, 0.02) << "mode " << mode << " at " << hz << " Hz";
        }
    }
}
