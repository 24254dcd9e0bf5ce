/*
 * Unit tests for the stereo delay, the three-band equaliser and the shimmer reverb, driven through
 * runInBlocks with impulses, tones and seeded noise and judged with peak, rms and tone-amplitude
 * measurements. Several tests rebuild an effect from the framework's own delay lines,
 * state-variable filters or biquads and require sample-level agreement with it. The tests prepare
 * every effect before it processes. The delay fixture also runs silence after preparing so its mix
 * ramp has settled before anything is measured. A final test renders each effect in regular and
 * irregular block sizes and requires the same output from both.
 */
#include <gtest/gtest.h>

#include "common/AudioMeasure.h"
#include "effects/EffectTestSupport.h"
#include "engine/effects/ShimmerReverb.h"
#include "engine/effects/StereoDelay.h"
#include "engine/effects/ThreeBandEq.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <hwy/targets.h>

using namespace AudioTest;
using namespace EffectTest;

namespace
{
/** Index of the first sample at or after from whose magnitude exceeds threshold, or -1. */
int firstAbove (const float* x, int length, float threshold, int from = 0)
{
    for (int i = from; i < length; ++i)
        if (std::abs (x[i]) > threshold)
            return i;
    return -1;
}

// Index of the largest magnitude in [from, to); ties keep the earliest, and an empty range returns
// from.
int indexOfPeak (const float* x, int from, int to)
{
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::abs (x[i]) > std::abs (x[best]))
            best = i;
    return best;
}
} // namespace

//==============================================================================
// Stereo delay

struct DelayFixture : ::testing::Test
{
    // gtest builds a new fixture for each test, but tests that loop over rates or modes re-prepare
    // this one instance on each pass.
    StereoDelay delay;

    // glideSeconds defaults to 20 ms; the framework comparison passes 0 so that a new delay time
    // is taken up at once.
    void prepare (double sampleRate, float seconds, float feedback, int mode, float mix, float glideSeconds = 0.02f)
    {
        delay.setGlideSeconds (glideSeconds);
        delay.prepare (makeSpec (sampleRate));
        apply (seconds, feedback, mode, mix);
        // Let the mixer's 50 ms ramp settle on silence before measuring.
        juce::AudioBuffer<float> silence (2, (int) (0.1 * sampleRate));
        silence.clear();
        // 0.1 s of silence is 4800 samples at 48 kHz, run as nine full blocks and one of 192.
        runInBlocks (delay, silence);
    }

    void apply (float seconds, float feedback, int mode, float mix)
    {
        delay.setDelayTime (seconds);
        delay.setFeedback (feedback);
        delay.setMode (mode);
        delay.setMix (mix);
    }
};

// With zero feedback and full mix, an impulse on both sides must come back once, as a unit echo
// exactly 0.25 s later, at each rate.
TEST_F (DelayFixture, EchoArrivesAfterTheDelayTimeAtEveryRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        prepare (rate, 0.25f, 0.0f, 0, 1.0f);
        juce::AudioBuffer<float> buffer (2, (int) (0.5 * rate));
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        buffer.setSample (1, 0, 1.0f);
        runInBlocks (delay, buffer);

        // Rounded rather than truncated: 0.25 × 44100 = 11025 and 0.25 × 96000 = 24000.
        const int expected = (int) std::lround (0.25 * rate);
        for (int channel = 0; channel < 2; ++channel)
        {
            const float* x = buffer.getReadPointer (channel);
            EXPECT_EQ (indexOfPeak (x, 0, buffer.getNumSamples()), expected) << rate;
            EXPECT_NEAR (x[expected], 1.0f, 1e-4f);
            // Covers samples 0 to expected − 3, including the input impulse at sample 0, which
            // full wet mix removes from the output.
            EXPECT_LT (peak (x, expected - 2), 1e-6f) << "nothing before the echo";
        }
    }
}

// A left-only impulse with feedback 0.5: mode 0 must keep every echo on the left, while mode 1
// must put odd echoes on the left and even ones on the right.
TEST_F (DelayFixture, NormalModeKeepsEachSideAndPingPongAlternates)
{
    const double rate = 48000.0;
    const int d = 4800; // 0.1 s

    for (int mode : { 0, 1 })
    {
        prepare (rate, 0.1f, 0.5f, mode, 1.0f);
        juce::AudioBuffer<float> buffer (2, 5 * d + 100);
        buffer.clear();
        buffer.setSample (0, 0, 1.0f); // left only
        runInBlocks (delay, buffer);

        const float* left = buffer.getReadPointer (0);
        const float* right = buffer.getReadPointer (1);
        for (int echo = 1; echo <= 4; ++echo)
        {
            // The window runs from 20 samples before to 40 after each multiple of d, so echo 2
            // spans samples 9580 to 9640, leaving room for the filtered echo to spread.
            const int from = echo * d - 20, to = echo * d + 40;
            const float l = peak (left + from, to - from), r = peak (right + from, to - from);
            // Ping-pong alternates sides: echo 1 left, 2 right, 3 left, 4 right.
            const bool expectLeft = mode == 0 || (echo % 2) == 1;
            SCOPED_TRACE (testing::Message() << "mode " << mode << " echo " << echo);
            if (expectLeft)
            {
                // 0.02 is about a sixth of the fourth echo's unfiltered level, 0.5³ = 0.125.
                EXPECT_GT (l, 0.02f);
                EXPECT_LT (r, 1e-6f);
            }
            else
            {
                EXPECT_GT (r, 0.02f);
                EXPECT_LT (l, 1e-6f);
            }
        }
        // In mode 0 the right side receives nothing, so it must stay silent for the whole buffer.
        if (mode == 0)
            EXPECT_LT (peak (right, buffer.getNumSamples()), 1e-6f);
    }
}

// Ping-pong at 50 ms with feedback 0.95 on a 50 ms burst: the summed RMS of both sides must fall
// at each sampled second and end below 0.01.
TEST_F (DelayFixture, HighestFeedbackDecaysAndNeverGrows)
{
    const double rate = 48000.0;
    prepare (rate, 0.05f, 0.95f, 1, 1.0f);
    juce::AudioBuffer<float> buffer (2, (int) (20 * rate));
    buffer.clear();
    for (int i = 0; i < 2400; ++i) // a burst of broadband noise
    {
        buffer.setSample (0, i, (float) std::sin (i * 1.7) * 0.9f);
        buffer.setSample (1, i, (float) std::sin (i * 2.3) * 0.9f);
    }
    runInBlocks (delay, buffer);

    const int second = (int) rate;
    // Starts far above any real level so the first comparison always passes.
    double previous = 1e9;
    // Measures one-second windows starting at seconds 1, 4, 7, 10, 13, 16 and 19; the last window
    // ends exactly at the buffer's end, 20 × rate.
    for (int s = 1; s < 20; s += 3)
    {
        const double level = rms (buffer.getReadPointer (0) + s * second, second)
                             + rms (buffer.getReadPointer (1) + s * second, second);
        EXPECT_LT (level, previous) << "second " << s;
        previous = level;
    }
    EXPECT_LT (previous, 0.01);
    EXPECT_TRUE (allFinite (buffer.getReadPointer (0), buffer.getNumSamples()));
}

// 2 s at 96 kHz asks for exactly 192000 samples and 1.5 s at 192 kHz for 288000; both echoes must
// land at sample 192000, so the longer request is held there.
TEST_F (DelayFixture, LongestDelayIsHeldAtTheLineLength)
{
    struct Case
    {
        double rate;
        float seconds;
        int expected;
    };
    for (auto c : { Case { 96000.0, 2.0f, 192000 }, Case { 192000.0, 1.5f, 192000 } })
    {
        prepare (c.rate, c.seconds, 0.0f, 0, 1.0f);
        // 2000 samples of room past the expected echo, so a later peak would still be found.
        juce::AudioBuffer<float> buffer (2, c.expected + 2000);
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        runInBlocks (delay, buffer);
        EXPECT_EQ (indexOfPeak (buffer.getReadPointer (0), 0, buffer.getNumSamples()), c.expected) << c.rate;
    }
}

// A 10 ms delay puts the echo of the impulse at sample 10 on sample 490; the dry sample must scale
// by 1 − mix and the echo by mix, e.g. 0.75 and 0.25 at mix 0.25.
TEST_F (DelayFixture, MixBlendsDryAndWet)
{
    const double rate = 48000.0;
    for (float mix : { 0.0f, 0.25f, 1.0f })
    {
        prepare (rate, 0.01f, 0.0f, 0, mix);
        juce::AudioBuffer<float> buffer (2, 2000);
        buffer.clear();
        buffer.setSample (0, 10, 1.0f);
        runInBlocks (delay, buffer);
        const float* left = buffer.getReadPointer (0);
        EXPECT_NEAR (left[10], 1.0f - mix, 1e-5f) << mix;
        EXPECT_NEAR (left[10 + 480], mix, 1e-4f) << mix;
    }
}

// Feedback 0.5 leaves echoes circulating when reset comes; the 10 ms setting must survive the
// reset, and nothing earlier may reach the next 4000 samples.
TEST_F (DelayFixture, ResetClearsTheLinesAndKeepsTheControls)
{
    prepare (48000.0, 0.01f, 0.5f, 0, 1.0f);
    juce::AudioBuffer<float> buffer (2, 300);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    runInBlocks (delay, buffer);

    delay.reset();
    // 0.01 s × 48000 = 480 samples.
    EXPECT_FLOAT_EQ (delay.getDelayInSamples(), 480.0f);
    juce::AudioBuffer<float> after (2, 4000);
    after.clear();
    runInBlocks (delay, after);
    // Exactly zero, not merely small.
    EXPECT_EQ (peak (after.getReadPointer (0), after.getNumSamples()), 0.0f);
}

TEST_F (DelayFixture, ResetLeavesNothingToFeedBack)
{
    // Echoes circulate through the feedback low-pass when the reset comes: none of them, nor
    // the last sample fed back, may re-enter the cleared lines. Silence in, exact silence out.
    for (int mode : { 0, 1 })
    {
        SCOPED_TRACE (testing::Message() << "mode " << mode);
        prepare (48000.0, 0.01f, 0.9f, mode, 1.0f);
        juce::AudioBuffer<float> noise (2, 4800);
        // Seeded, so every run feeds the same noise.
        juce::Random random (5);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < noise.getNumSamples(); ++i)
                noise.setSample (ch, i, random.nextFloat() - 0.5f);
        runInBlocks (delay, noise);

        delay.reset();
        juce::AudioBuffer<float> after (2, 4000);
        after.clear();
        runInBlocks (delay, after);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (peak (after.getReadPointer (ch), after.getNumSamples()), 0.0f) << "channel " << ch;
    }
}

TEST_F (DelayFixture, MatchesTheFrameworksLagrangeDelayLineAndStateVariableFilter)
{
    // The same echo built from the framework's delay line with third-order Lagrange
    // interpolation and its state-variable low-pass, sample by sample, on noise: delays with
    // fractions, under one sample and at whole samples, in both modes, and a delay that moves
    // between blocks.
    struct Case
    {
        double rate;
        float seconds, secondsLater;
        float feedback;
        int mode;
    };
    const Case cases[] = {
        { 48000.0, 0.0123457f, 0.0100001f, 0.7f, 0 },
        { 44100.0, 0.0312f, 0.0377f, 0.9f, 1 },
        { 96000.0, 0.00002f, 0.004f, 0.5f, 0 },        // 1.92 samples, then 384
        { 48000.0, 0.5f / 48000.0f, 0.01f, 0.95f, 1 }, // half a sample, then 480 exactly
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.seconds << " s then " << c.secondsLater << " s, mode " << c.mode);
        // The delay taken up at once, as the framework's line does.
        prepare (c.rate, c.seconds, c.feedback, c.mode, 1.0f, 0.0f);

        using Line = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd>;
        // Both model lines are sized with StereoDelay::maximumDelaySamples, so they can hold the
        // same delays as the effect.
        Line lines[2] { Line (StereoDelay::maximumDelaySamples), Line (StereoDelay::maximumDelaySamples) };
        juce::dsp::StateVariableTPTFilter<float> filters[2];
        for (int side = 0; side < 2; ++side)
        {
            // Each model line and filter is mono, one per side, because in ping-pong the sides
            // cross and must stay separate objects.
            lines[side].prepare ({ c.rate, (juce::uint32) blockSize, 1 });
            filters[side].prepare ({ c.rate, (juce::uint32) blockSize, 1 });
            filters[side].setType (juce::dsp::StateVariableTPTFilterType::lowpass);
            // The model's feedback low-pass is at 8 kHz; the comparison passes only if the
            // effect's feedback filtering matches it sample by sample.
            filters[side].setCutoffFrequency (8000.0f);
        }

        const int length = 8 * blockSize;
        juce::AudioBuffer<float> buffer (2, length);
        juce::Random random (3);
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < length; ++i)
                buffer.setSample (side, i, random.nextFloat() - 0.5f);
        // A copy of the input, which the model overwrites in place with its own output, sample by
        // sample.
        auto expected = buffer;

        const int change = 3 * blockSize;
        // Runs before each block: the blocks starting at 0, 512 and 1024 use seconds, and from
        // start 1536 on they use secondsLater; start is a captured counter, made mutable so it
        // advances between calls.
        runInBlocks (delay, buffer, [&, start = 0] (StereoDelay& d) mutable {
            d.setDelayTime (start >= change ? c.secondsLater : c.seconds);
            start += blockSize;
        });

        // Each side's filtered output from the previous sample, which feeds the next push into the
        // lines.
        float fed[2] {};
        for (int i = 0; i < length; ++i)
        {
            const float delaySamples = (float) c.rate * (i >= change ? c.secondsLater : c.seconds);
            float out[2];
            for (int side = 0; side < 2; ++side)
            {
                // Mode 0 feeds a side back into itself; mode 1 takes the other side's output,
                // which makes the echoes cross.
                const float feedbackIn = fed[c.mode == 0 ? side : 1 - side];
                lines[side].setDelay (delaySamples);
                lines[side].pushSample (0, expected.getSample (side, i) + c.feedback * feedbackIn);
                out[side] = lines[side].popSample (0);
            }
            // The filters run in a second pass so that both sides read the previous sample's fed
            // values before either is updated; in ping-pong, side 1 would otherwise read side 0's
            // new value.
            for (int side = 0; side < 2; ++side)
            {
                fed[side] = filters[side].processSample (0, out[side]);
                expected.setSample (side, i, out[side]);
            }
        }

        double worst = 0;
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < length; ++i)
                worst = std::max (worst, (double) std::abs (buffer.getSample (side, i) - expected.getSample (side, i)));
        // 1e-6 on noise of ±0.5 leaves room for float rounding only.
        EXPECT_LT (worst, 1e-6);
        // Guards against both outputs being silent: after the change, the model's output must
        // carry noise with an RMS above 0.1.
        EXPECT_GT (rms (expected.getReadPointer (0) + change, length - change), 0.1) << "an echo to compare";
    }
}

//==============================================================================
// Three-band equaliser

namespace
{
/** The equaliser's four values, as a host sets them before each block. */
struct ThreeBandEqSettings
{
    // Gains in dB for the low shelf, the mid peak and the high shelf, plus the mid centre in Hz.
    float low, mid, midHz, high;

    void applyTo (ThreeBandEq& eq) const
    {
        eq.setLowGain (low);
        eq.setMidGain (mid);
        eq.setMidFrequency (midHz);
        eq.setHighGain (high);
    }
};

// Resets, plays a one-second 0.25-amplitude sine on both channels with whatever controls are set,
// and returns the amplitude at hz in the second half relative to 0.25, in dB; an output amplitude
// of 1.0, for example, gives +12.04 dB.
double eqGainDb (ThreeBandEq& eq, double rate, double hz)
{
    eq.reset();
    const int n = (int) rate; // one second: the filters settle in the first half
    juce::AudioBuffer<float> buffer (2, n);
    for (int i = 0; i < n; ++i)
    {
        const float s = 0.25f * (float) std::sin (2.0 * pi * hz * i / rate);
        buffer.setSample (0, i, s);
        buffer.setSample (1, i, s);
    }
    runInBlocks (eq, buffer);
    const int half = n / 2;
    return toDecibels (toneAmplitude (buffer.getReadPointer (0) + half, half, hz, rate) / 0.25);
}
} // namespace

// Probes sit at the mid centre, where the full gain is expected, or at a shelf's corner, 200 Hz or
// 8 kHz, where half the gain in dB is; tolerances widen where another band's skirt reaches the
// probe.
TEST (ThreeBandEq, GainsAtTheBandFrequencies)
{
    struct Case
    {
        double rate;
        float low, mid, midHz, high;
        double probeHz, expectedDb, toleranceDb;
    };
    // clang-format off
    const Case cases[] = {
        { 48000.0,   0,   0, 1000,   0,   100.0,   0.0, 0.01 },
        { 48000.0,   0,  12, 1000,   0,  1000.0,  12.0, 0.05 },
        { 44100.0,   0,  12, 3000,   0,  3000.0,  12.0, 0.05 },
        { 96000.0,   0, -12,  200,   0,   200.0, -12.0, 0.2 },  // the low shelf's skirt sits here too
        { 48000.0,   0,  12, 8000,   0,  8000.0,  12.0, 0.05 },
        { 48000.0,  12,   0, 1000,   0,    20.0,  12.0, 0.1 },
        { 48000.0, -12,   0, 1000,   0,   200.0,  -6.0, 0.2 },  // shelf corner: half the gain in dB
        { 48000.0,   0,   0, 1000,  12, 20000.0,  12.0, 0.3 },
        { 48000.0,   0,   0, 1000, -12,  8000.0,  -6.0, 0.2 },
        { 48000.0,  12,   0, 1000, -12,  1000.0,   0.0, 0.5 },  // mid band left nearly flat
    };
    // clang-format on

    for (const auto& c : cases)
    {
        ThreeBandEq eq;
        eq.setLowGain (c.low);
        eq.setMidGain (c.mid);
        eq.setMidFrequency (c.midHz);
        eq.setHighGain (c.high);
        eq.prepare (makeSpec (c.rate));
        EXPECT_NEAR (eqGainDb (eq, c.rate, c.probeHz), c.expectedDb, c.toleranceDb)
            << c.rate << " Hz rate, probe " << c.probeHz << " Hz, gains " << c.low << "/" << c.mid << "@" << c.midHz << "/" << c.high;
    }
}

TEST (ThreeBandEq, PreparedForANewRateEveryBandIsDesignedForIt)
{
    // The same values, prepared again at another rate: each band's gain at its frequencies is
    // that of an equaliser prepared at that rate from the start, without any value moving.
    struct Case
    {
        double first, second;
    };
    const ThreeBandEqSettings settings { 9.0f, -6.0f, 2000.0f, 6.0f };
    for (auto c : { Case { 44100.0, 96000.0 }, Case { 96000.0, 44100.0 }, Case { 48000.0, 32000.0 } })
    {
        SCOPED_TRACE (testing::Message() << c.first << " Hz, then " << c.second << " Hz");
        ThreeBandEq moved, fresh;
        settings.applyTo (moved);
        moved.prepare (makeSpec (c.first));
        // Runs at the first rate so the equaliser holds state from that rate before it is prepared
        // again.
        eqGainDb (moved, c.first, 1000.0);
        moved.prepare (makeSpec (c.second));

        settings.applyTo (fresh);
        fresh.prepare (makeSpec (c.second));
        // Probes the low shelf at 100 Hz, the mid centre at 2 kHz, and the high shelf at and above
        // its 8 kHz corner.
        for (double hz : { 100.0, 2000.0, 8000.0, 12000.0 })
            EXPECT_NEAR (eqGainDb (moved, c.second, hz), eqGainDb (fresh, c.second, hz), 0.01) << hz << " Hz";
    }
}

// Freshly prepared with default controls, the equaliser must return white noise within 2e-6 of the
// input; ASSERT stops at the first miss.
TEST (ThreeBandEq, FlatSettingsPassTheSignalUnchanged)
{
    ThreeBandEq eq;
    eq.prepare (makeSpec (48000.0));
    juce::AudioBuffer<float> buffer (2, 4096), original (2, 4096);
    juce::Random random (7);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 4096; ++i)
            buffer.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);
    original.makeCopyOf (buffer);
    runInBlocks (eq, buffer);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 4096; ++i)
            ASSERT_NEAR (buffer.getSample (channel, i), original.getSample (channel, i), 2e-6f);
}

// Controls change between measurements on one equaliser, and each eqGainDb call resets and runs a
// fresh second with the new values in force.
TEST (ThreeBandEq, ChangesBetweenBlocksTakeEffectAndMinusHundredDecibelsSilencesABand)
{
    ThreeBandEq eq;
    eq.prepare (makeSpec (48000.0));
    EXPECT_NEAR (eqGainDb (eq, 48000.0, 2000.0), 0.0, 0.01);

    eq.setMidFrequency (2000.0f);
    eq.setMidGain (12.0f);
    EXPECT_NEAR (eqGainDb (eq, 48000.0, 2000.0), 12.0, 0.05);

    eq.setMidFrequency (500.0f); // only the centre moves
    EXPECT_NEAR (eqGainDb (eq, 48000.0, 500.0), 12.0, 0.05);
    // With the centre moved to 500 Hz, 2 kHz is two octaves away and must lose more than half of
    // the 12 dB boost.
    EXPECT_LT (eqGainDb (eq, 48000.0, 2000.0), 6.0);

    // −100 dB must map to exactly zero rather than 1e-5, and −6 dB to 10^(−6/20) = 10^−0.3 ≈
    // 0.501.
    EXPECT_EQ (ThreeBandEq::decibelsToGain (-100.0f), 0.0f);
    EXPECT_FLOAT_EQ (ThreeBandEq::decibelsToGain (-6.0f), std::pow (10.0f, -0.3f));
}

TEST (ThreeBandEq, FollowsTheFrameworksFiltersOnceSettledAndPassesFlatGainsUntouched)
{
    // The framework's own biquads, three in a row per channel, with coefficients from the same
    // designs: loud noise through gains that go flat for a while and then move again. Both have
    // the same transfer functions but keep different memories, so they differ only while a
    // change settles (which the biquads do with a burst, and the equaliser without): from a few
    // blocks after each change on, the equaliser must match them sample by sample within the
    // rounding noise that the bands' resonances lift to some 1e-5. With flat gains it leaves
    // the samples as they were.
    struct Segment
    {
        float low, mid, midHz, high;
        int blocks;
    };
    const Segment segments[] = {
        { 9.0f, -6.0f, 300.0f, 6.0f, 20 },
        { 0.0f, 0.0f, 300.0f, 0.0f, 60 },   // flat: nothing to do
        { 0.0f, 0.0f, 2500.0f, 0.0f, 10 },  // the centre moves while flat: still nothing to do
        { -4.0f, 5.0f, 700.0f, -3.0f, 20 }, // picks up from rest
        { 9.0f, -6.0f, 3000.0f, 6.0f, 20 }, // every value moves at once
        { 0.0f, 0.0f, 700.0f, 0.0f, 2 },    // flat again straight after
    };
    const double rate = 48000.0;
    using Filter = juce::dsp::IIR::Filter<float>;
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    ThreeBandEq eq;
    eq.prepare (makeSpec (rate));
    eq.setGlideSeconds (0.0f); // each change taken at once, as the framework's filters take it
    Filter model[2][3];
    for (auto& channel : model)
        for (auto& band : channel)
            band.prepare ({ rate, (juce::uint32) blockSize, 1 });

    juce::Random random (11);
    double worst = 0;
    const int settlingBlocks = 5; // about 50 ms: the slowest band's memories fall by 1e-9
    for (const auto& segment : segments)
    {
        eq.setLowGain (segment.low);
        eq.setMidGain (segment.mid);
        eq.setMidFrequency (segment.midHz);
        eq.setHighGain (segment.high);
        // Reference designs: a low shelf at 200 Hz with Q 0.707, a peak of Q 1 at midHz, and a
        // high shelf at 8 kHz with Q 0.707, each with its linear gain.
        const Coefficients::Ptr designs[3] {
            new Coefficients (juce::dsp::IIR::ArrayCoefficients<float>::makeLowShelf (rate, 200.0f, 0.707f, ThreeBandEq::decibelsToGain (segment.low))),
            new Coefficients (juce::dsp::IIR::ArrayCoefficients<float>::makePeakFilter (rate, segment.midHz, 1.0f, ThreeBandEq::decibelsToGain (segment.mid))),
            new Coefficients (juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf (rate, 8000.0f, 0.707f, ThreeBandEq::decibelsToGain (segment.high))),
        };
        for (auto& channel : model)
            for (int band = 0; band < 3; ++band)
                *channel[band].coefficients = *designs[band];

        // Flat means all three gains are at 0 dB; midHz does not count, as the third segment
        // shows.
        const bool flat = segment.low == 0.0f && segment.mid == 0.0f && segment.high == 0.0f;
        for (int b = 0; b < segment.blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (channel, i, random.nextFloat() * 1.8f - 0.9f);
            auto expected = buffer;

            // Kept apart from expected, which the model overwrites, for the bit-exact flat check.
            const auto input = buffer;
            // A single 512-sample buffer, so runInBlocks makes exactly one process call.
            runInBlocks (eq, buffer);
            for (int channel = 0; channel < 2; ++channel)
            {
                // A one-channel block over this channel's samples in expected, through which the
                // three bands run in series.
                juce::dsp::AudioBlock<float> block (expected.getArrayOfWritePointers() + channel, 1, (size_t) blockSize);
                for (auto& band : model[channel])
                    band.process (juce::dsp::ProcessContextReplacing<float> (block));
                // Differences count only from block 5 of each segment on; the loop condition skips
                // the settling blocks entirely.
                for (int i = 0; b >= settlingBlocks && i < blockSize; ++i)
                    worst = std::max (worst, (double) std::abs (buffer.getSample (channel, i) - expected.getSample (channel, i)));
                // With flat gains the output must equal the input bit for bit, not just within
                // rounding.
                for (int i = 0; flat && i < blockSize; ++i)
                    ASSERT_EQ (buffer.getSample (channel, i), input.getSample (channel, i));
            }

            // Checked on every block, including the first block after a switch into or out of
            // flat, such as the two-block final segment.
            EXPECT_EQ (eq.lastBlockPassedThrough(), flat) << "gains " << segment.low << "/" << segment.mid << "/" << segment.high;
        }
    }
    // 1e-4 leaves a factor of ten over the rounding noise lifted by the resonances.
    EXPECT_LT (worst, 1e-4);
}

TEST (ThreeBandEq, JumpsOfAnyValueMoveTheOutputWithoutBursts)
{
    // A steady tone of five partials (the whole of it repeats every 100 ms) through the bands
    // boosted, while one value jumps across its whole range between two blocks: the output
    // right after the jump rises no more than 1 dB above the larger of the steady outputs before
    // and after it.
    struct Jump
    {
        const char* what;
        // A pointer to member, so each case can pick which of the four settings jumps.
        float ThreeBandEqSettings::*value;
        float from, to;
    };
    const Jump jumps[] = {
        { "mid frequency down", &ThreeBandEqSettings::midHz, 8000.0f, 206.0f },
        { "mid frequency up", &ThreeBandEqSettings::midHz, 200.0f, 8000.0f },
        { "low gain up", &ThreeBandEqSettings::low, -12.0f, 12.0f },
        { "low gain down", &ThreeBandEqSettings::low, 12.0f, -12.0f },
        { "mid gain up", &ThreeBandEqSettings::mid, -12.0f, 12.0f },
        { "mid gain down", &ThreeBandEqSettings::mid, 12.0f, -12.0f },
        { "high gain up", &ThreeBandEqSettings::high, -12.0f, 12.0f },
        { "high gain down", &ThreeBandEqSettings::high, 12.0f, -12.0f },
        { "low band from flat", &ThreeBandEqSettings::low, 0.0f, 12.0f }, // starts from rest
        { "mid band to flat", &ThreeBandEqSettings::mid, 12.0f, 0.0f },
    };
    // Partials spread across the low, mid and high regions; every one is a multiple of 10 Hz.
    const double partials[] { 110.0, 210.0, 1010.0, 2990.0, 7990.0 };

    for (double rate : { 44100.0, 48000.0 })
        for (const auto& jump : jumps)
        {
            // All bands boosted by 12 dB with the centre at 1 kHz; the jumping value is then set
            // to its starting point.
            ThreeBandEqSettings settings { 12.0f, 12.0f, 1000.0f, 12.0f };
            settings.*jump.value = jump.from;

            ThreeBandEq eq;
            eq.prepare (makeSpec (rate));
            // An absolute sample count kept across calls, so the tone continues with no phase
            // break from one call to the next.
            long long position = 0;
            // Renders seconds of the tone with the settings re-applied before each block, and
            // returns the peak magnitude over both channels.
            auto peakOver = [&] (double seconds) {
                const int n = (int) (seconds * rate);
                juce::AudioBuffer<float> buffer (2, n);
                for (int i = 0; i < n; ++i, ++position)
                {
                    double x = 0.0;
                    for (double hz : partials)
                        x += 0.1 * std::sin (2.0 * pi * hz * (double) position / rate);
                    buffer.setSample (0, i, (float) x);
                    buffer.setSample (1, i, (float) x);
                }
                // Settings are applied before every block, as a host would apply them, so a jump
                // takes effect at the first block of the next call.
                runInBlocks (eq, buffer, [&] (ThreeBandEq& e) { settings.applyTo (e); });
                return (double) buffer.getMagnitude (0, n);
            };

            // Order: 0.3 s to settle, 0.2 s measured before, the jump and 0.1 s measured, 0.2 s
            // skipped, then 0.2 s measured after.
            peakOver (0.3); // settles
            const double before = peakOver (0.2);
            settings.*jump.value = jump.to;
            const double atJump = peakOver (0.1);
            peakOver (0.2);
            const double after = peakOver (0.2);

            // 1 dB lets the peak at the jump exceed the louder steady peak by at most about 12%,
            // since 10^(1/20) ≈ 1.122.
            EXPECT_LE (toDecibels (atJump / std::max (before, after)), 1.0)
                << jump.what << " at " << rate << " Hz: peak " << atJump << " at the jump, " << before << " before, " << after << " after";
        }
}

//==============================================================================
// Shimmer reverb

namespace
{
// Sets all six controls in one fixed order; predelay is given in milliseconds.
void setReverb (ShimmerReverb& reverb, float size, float damping, float predelayMs, float mix, float modulation, float shimmer)
{
    reverb.setSize (size);
    reverb.setDamping (damping);
    reverb.setPredelay (predelayMs);
    reverb.setMix (mix);
    reverb.setModulation (modulation);
    reverb.setShimmer (shimmer);
}

// A unit impulse on both channels at sample 0, rendered for the given seconds with the reverb's
// current settings; the returned buffer holds the response.
juce::AudioBuffer<float> reverbImpulseResponse (ShimmerReverb& reverb, double rate, double seconds)
{
    juce::AudioBuffer<float> buffer (2, (int) (seconds * rate));
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    buffer.setSample (1, 0, 1.0f);
    runInBlocks (reverb, buffer);
    return buffer;
}
} // namespace

// Each size must give the same feedback gain at 44.1, 48 and 96 kHz, while the first line's length
// scales with the rate.
TEST (ShimmerReverb, FeedbackGainIsTheSameAtEveryRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        struct Case
        {
            float size;
            float gain;
        };
        for (auto c : { Case { 0.0f, 0.6688f }, Case { 0.5f, 0.9502f }, Case { 1.0f, 0.9801f } })
        {
            ShimmerReverb reverb;
            reverb.prepare (makeSpec (rate));
            setReverb (reverb, c.size, 0.5f, 0.0f, 0.5f, 0.2f, 0.0f);
            juce::AudioBuffer<float> buffer (2, 64);
            buffer.clear();
            runInBlocks (reverb, buffer);
            EXPECT_NEAR (reverb.getFeedbackGain(), c.gain, 2e-4f) << rate << " size " << c.size;
            // E.g. size 0.5 at 96 kHz expects 2 × 1.0 × 809 = 1618 samples.
            EXPECT_NEAR (reverb.getLineLength (0), (float) (rate / 48000.0) * (c.size + 0.5f) * 809.0f, 1e-3f);
        }
    }
}

// With no damping, modulation or shimmer, the decay slope must match −60 dB per t60 within 20%.
TEST (ShimmerReverb, TailDecaysSixtyDecibelsOverItsReverbTime)
{
    const double rate = 48000.0;
    for (float size : { 0.3f, 0.5f })
    {
        ShimmerReverb reverb;
        reverb.prepare (makeSpec (rate));
        setReverb (reverb, size, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
        auto ir = reverbImpulseResponse (reverb, rate, 2.0);

        // E.g. size 0.5 gives t60 = 11.8 × 0.25 + 0.2 = 3.15 s, hence an expected slope of about
        // −19 dB/s measured between 100 ms windows at 0.3 s and 0.9 s.
        const double t60 = 11.8 * size * size + 0.2;
        const int window = (int) (0.1 * rate);
        const double t1 = 0.3, t2 = 0.9;
        const double l1 = toDecibels (rms (ir.getReadPointer (0) + (int) (t1 * rate), window));
        const double l2 = toDecibels (rms (ir.getReadPointer (0) + (int) (t2 * rate), window));
        const double measuredSlope = (l2 - l1) / (t2 - t1);
        EXPECT_NEAR (measuredSlope, -60.0 / t60, 0.2 * 60.0 / t60) << "size " << size;
    }
}

// Six seconds of random full-scale ±1 noise, with size, mix, modulation and shimmer all at 1 and a
// 200 ms predelay, at four rates down to 22.05 kHz.
TEST (ShimmerReverb, StaysFiniteAndBoundedUnderFullScaleNoiseWithShimmer)
{
    for (double rate : { 22050.0, 32000.0, 48000.0, 96000.0 })
    {
        ShimmerReverb reverb;
        reverb.prepare (makeSpec (rate));
        setReverb (reverb, 1.0f, 0.0f, 200.0f, 1.0f, 1.0f, 1.0f);
        juce::AudioBuffer<float> buffer (2, (int) (6 * rate));
        juce::Random random (3);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, random.nextBool() ? 1.0f : -1.0f);
        runInBlocks (reverb, buffer);
        for (int channel = 0; channel < 2; ++channel)
        {
            EXPECT_TRUE (allFinite (buffer.getReadPointer (channel), buffer.getNumSamples())) << rate;
            // Every stored line value is held within ±2; a wet tap sums four mixed lines.
            EXPECT_LE (peak (buffer.getReadPointer (channel), buffer.getNumSamples()), 8.0f) << rate;
        }
    }
}

TEST (ShimmerReverb, ShimmerAddsPartialsAtThreeTimesTheInputFrequency)
{
    // The grains restart every 2048 samples with a phase jump, so the shifted tone appears as
    // lines a few tens of hertz around three times the input frequency: look for the
    // strongest line within ±60 Hz.
    const double rate = 48000.0, hz = 440.0;
    // Scans 121 frequencies in 1 Hz steps around centre and keeps the largest amplitude found.
    auto strongestNear = [rate] (const float* x, int n, double centre) {
        double best = 0;
        for (double f = centre - 60.0; f <= centre + 60.0; f += 1.0)
            best = std::max (best, toneAmplitude (x, n, f, rate));
        return best;
    };

    double third[2] {}, second[2] {};
    for (int on = 0; on < 2; ++on)
    {
        ShimmerReverb reverb;
        reverb.prepare (makeSpec (rate));
        // on only switches shimmer between 0.8 and 0; every other control, including zero
        // modulation, stays the same, so only shimmer can change the spectrum.
        setReverb (reverb, 0.6f, 0.0f, 0.0f, 1.0f, 0.0f, on ? 0.8f : 0.0f);
        juce::AudioBuffer<float> buffer (2, (int) (3 * rate));
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, i, 0.01f * (float) std::sin (2.0 * pi * hz * i / rate));
        runInBlocks (reverb, buffer);
        const int n = (int) rate;
        // Analyses the third second, samples 96000 to 143999, after the tail has built up, near
        // 1320 Hz and near 880 Hz.
        third[on] = strongestNear (buffer.getReadPointer (0) + 2 * n, n, 3 * hz);
        second[on] = strongestNear (buffer.getReadPointer (0) + 2 * n, n, 2 * hz);
    }
    // Shimmer must raise the 1320 Hz line a hundredfold over the same reverb without it, and put
    // it twenty times above its own 880 Hz line.
    EXPECT_GT (third[1], 100.0 * third[0]);
    EXPECT_GT (third[1], 20.0 * second[1]) << "the shift is not an octave";
}

// A 100 ms predelay at 48 kHz must move the first wet sample 4800 samples later, within one
// sample.
TEST (ShimmerReverb, PredelayPostponesTheWetSignal)
{
    const double rate = 48000.0;
    int onsets[2] {};
    const float predelays[2] { 0.0f, 100.0f };
    for (int k = 0; k < 2; ++k)
    {
        ShimmerReverb reverb;
        reverb.prepare (makeSpec (rate));
        setReverb (reverb, 0.5f, 0.5f, predelays[k], 1.0f, 0.0f, 0.0f);
        auto ir = reverbImpulseResponse (reverb, rate, 0.5);
        // The mixer's ramp lets a little dry impulse through at sample 0; look past it.
        onsets[k] = firstAbove (ir.getReadPointer (0), ir.getNumSamples(), 1e-4f, 1);
    }
    EXPECT_NEAR (onsets[1] - onsets[0], 4800, 1);
}

// Prepared for one channel: an impulse must leave a finite tail that is still audible in the
// second half, and after reset, silence in must give exact silence out.
TEST (ShimmerReverb, MonoBlockAndResetClearTheTail)
{
    ShimmerReverb reverb;
    reverb.prepare (makeSpec (48000.0, 1));
    setReverb (reverb, 0.8f, 0.2f, 10.0f, 1.0f, 0.5f, 0.5f);
    juce::AudioBuffer<float> mono (1, 24000);
    mono.clear();
    mono.setSample (0, 0, 1.0f);
    runInBlocks (reverb, mono);
    EXPECT_TRUE (allFinite (mono.getReadPointer (0), mono.getNumSamples()));
    // Samples 12000 to 23999, the second quarter-second, must still hold a tail.
    EXPECT_GT (rms (mono.getReadPointer (0) + 12000, 12000), 1e-4);

    reverb.reset();
    mono.clear();
    runInBlocks (reverb, mono);
    EXPECT_EQ (peak (mono.getReadPointer (0), mono.getNumSamples()), 0.0f);
}

TEST (ShimmerReverb, ModulationPhasesStepAsASumWrappedAtOneSampleBySampleWhetherRunOrIdleOnEveryInstructionSet)
{
    // Long enough at a low rate for every LFO (the slowest turns in 6.7 s) to wrap; blocks of
    // odd sizes, some of them skipped as the processor skips a silent reverb. The phases step in
    // the reverb's kernel, four side by side or one at a time as the instruction set allows.
    const double rate = 8000.0;
    const float rates[] { 0.15f, 0.33f, 0.57f, 0.97f };

    // Highway targets that are both compiled in and supported here; the test repeats for each one.
    const auto targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE (targets.empty());
    for (const auto target : targets)
    {
        // Restricts dispatch to this target for the reverb created next.
        hwy::SetSupportedTargetsForTest (target);
        SCOPED_TRACE (hwy::TargetName (target));

        ShimmerReverb reverb;
        reverb.prepare (makeSpec (rate));
        setReverb (reverb, 0.5f, 0.5f, 0.0f, 1.0f, 1.0f, 0.0f);

        float expected[4] {};
        juce::AudioBuffer<float> buffer (2, 333);
        int mismatches = 0, wraps = 0;
        // Blocks of 333 samples until 8 s at 8 kHz (64000 samples), which makes 193 blocks; every
        // third block (block % 3 == 2) advances the reverb as idle instead of processing it.
        for (int block = 0; block * 333 < (int) (8.0 * rate); ++block)
        {
            buffer.clear();
            buffer.setSample (0, 0, 0.5f);
            if (block % 3 == 2)
                reverb.advanceWhileIdle (333);
            else
                runInBlocks (reverb, buffer);

            // Expected phases step in float exactly as a running sum, adding the increment per
            // sample and subtracting 1 on reaching 1, so the comparison below can demand bit
            // equality.
            for (int lfo = 0; lfo < 4; ++lfo)
            {
                // E.g. 0.15 Hz at 8 kHz adds 1.875e-5 per sample.
                const float increment = rates[lfo] / (float) rate;
                for (int i = 0; i < 333; ++i)
                {
                    expected[lfo] = expected[lfo] + increment;
                    if (expected[lfo] >= 1.0f)
                    {
                        expected[lfo] = expected[lfo] - 1.0f;
                        ++wraps;
                    }
                }
                // Compared with != on floats; every mismatch is counted, but only the first three
                // are reported.
                if (reverb.getLfoPhase (lfo) != expected[lfo] && ++mismatches <= 3)
                    ADD_FAILURE() << "LFO " << lfo << " after block " << block << ": " << reverb.getLfoPhase (lfo)
                                  << ", expected " << expected[lfo];
            }
        }
        EXPECT_EQ (mismatches, 0);
        // Counted across all four LFOs over about 8 s, so at least four wraps show that the wrap
        // step ran.
        EXPECT_GE (wraps, 4);
    }
    // Restores the default target selection, so later tests are not held to the last target.
    hwy::SetSupportedTargetsForTest (0);
}

//==============================================================================
// All effects

namespace
{
/** Noise then silence through a freshly prepared effect, set up by setUp after prepare, in
    blocks of 512 samples or of the given sizes in turn. */
template <typename Effect, typename SetUp>
juce::AudioBuffer<float> renderInBlocks (SetUp&& setUp, double rate, int length, const std::vector<int>& sizes)
{
    // The first third is seeded noise and the rest is silence, so the tail after the input stops
    // is compared too.
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    juce::Random random (21);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < length / 3; ++i)
            buffer.setSample (channel, i, random.nextFloat() - 0.5f);

    Effect effect;
    effect.prepare (makeSpec (rate));
    setUp (effect);
    size_t next = 0;
    for (int start = 0; start < length;)
    {
        // Sizes cycle through the list, and the last block is cut to whatever remains.
        const int n = std::min (sizes[next++ % sizes.size()], length - start);
        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), 2, (size_t) start, (size_t) n);
        effect.process (juce::dsp::ProcessContextReplacing<float> (block));
        start += n;
    }
    return buffer;
}

// Renders 14400 samples twice with the same set-up, once in 512-sample blocks and once in cycling
// odd sizes, and requires agreement within 1e-6 and an output with RMS above 1e-3.
template <typename Effect, typename SetUp>
void expectSameInAnyBlocks (const char* name, SetUp&& setUp)
{
    const double rate = 48000.0;
    const int length = 3 * 4800;
    const auto regular = renderInBlocks<Effect> (setUp, rate, length, { blockSize });
    // The list includes single-sample blocks and a full 512 and sums to 985, so block boundaries
    // fall at shifting offsets.
    const auto irregular = renderInBlocks<Effect> (setUp, rate, length, { 1, 7, 64, 65, 100, 512, 33, 200, 3 });

    double worst = 0;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < length; ++i)
            worst = std::max (worst, (double) std::abs (regular.getSample (channel, i) - irregular.getSample (channel, i)));
    EXPECT_LT (worst, 1e-6) << name;
    EXPECT_GT (rms (regular.getReadPointer (0), length), 1e-3) << name << ": a sound to compare";
}
} // namespace

TEST (EffectBlocks, EachEffectRendersTheSameWhateverBlocksTheHostCutsTheSignalInto)
{
    // The effects work through a block in stretches of their own: blocks of a single sample,
    // of odd lengths and of the full prepared size must all give the sound of 512-sample blocks.
    expectSameInAnyBlocks<ShimmerReverb> ("reverb", [] (ShimmerReverb& reverb) {
        // Every reverb control is nonzero, including shimmer and an odd 13.3 ms predelay.
        setReverb (reverb, 0.7f, 0.4f, 13.3f, 0.8f, 0.6f, 0.7f);
    });
    expectSameInAnyBlocks<StereoDelay> ("delay", [] (StereoDelay& delay) {
        // 27.1 ms is 1300.8 samples at 48 kHz, a fractional delay, here with ping-pong feedback.
        delay.setDelayTime (0.0271f);
        delay.setFeedback (0.8f);
        delay.setMode (1);
        delay.setMix (0.6f);
    });
    expectSameInAnyBlocks<ThreeBandEq> ("equaliser", [] (ThreeBandEq& eq) {
        // All three gains are nonzero, so the gains are not flat.
        eq.setLowGain (6.0f);
        eq.setMidGain (-9.0f);
        eq.setMidFrequency (900.0f);
        eq.setHighGain (3.0f);
    });
}
