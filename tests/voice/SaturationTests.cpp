// The saturation without folding: the curve's anti-aliased form agrees with the same form
// worked out in double precision on every instruction set (large steps, tiny steps and no step
// at all included), and low and middle notes sound as through the plain curve.

#include <gtest/gtest.h>

#include "engine/voice/BellVoiceKernel.h"
#include "voice/VoiceTestSupport.h"

#include <hwy/targets.h>

#include <cmath>
#include <random>
#include <vector>

using namespace AudioTest;
using namespace VoiceTest;

namespace
{
/** The input plus the mean of two neighbouring residual means, the residual being
    tanh(kx)/k − x and its mean over a step the difference of its antiderivative
    log(cosh(kx))/k² − x²/2 over the difference of the inputs. */
std::vector<double> expectedSaturation (const std::vector<float>& input, double k)
{
    auto antiderivative = [k] (double x) { return std::log (std::cosh (k * x)) / (k * k) - 0.5 * x * x; };
    std::vector<double> output;
    double previous = 0, previousResidual = 0;
    for (float value : input)
    {
        const double x = value;
        double residual;
        if (std::abs (x - previous) < 1e-9)
            residual = std::tanh (k * x) / k - x;
        else
            residual = (antiderivative (x) - antiderivative (previous)) / (x - previous);
        output.push_back (x + 0.5 * (residual + previousResidual));
        previous = x;
        previousResidual = residual;
    }
    return output;
}
} // namespace

TEST (SaturationWithoutFolding, AgreesWithTheDoublePrecisionFormOnEveryInstructionSet)
{
    // Steps of every size: runs that hold still, crawl by a millionth, move by tenths, and jump
    // by whole units deep into the curve's flat ends.
    std::mt19937 random (21);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    const float stepSizes[] { 0.0f, 1.0e-6f, 1.0e-3f, 0.1f, 1.0f, 6.0f };
    std::vector<float> input;
    float x = 0.0f;
    for (int run = 0; run < 600; ++run)
    {
        const float step = stepSizes[run % 6];
        for (int i = 0; i < 37; ++i)
        {
            x = step >= 1.0f ? step * unit (random) : x + step * unit (random);
            input.push_back (x);
        }
    }

    for (float drive : { 1.06f, 1.36f, 3.0f })
    {
        const auto expected = expectedSaturation (input, drive);
        for (const auto target : hwy::SupportedAndGeneratedTargets())
        {
            hwy::SetSupportedTargetsForTest (target);
            SCOPED_TRACE (testing::Message() << BellKernel::selectedTargetName() << ", drive " << drive);

            // In chunks of changing length, the state carried between them.
            auto values = input;
            float previousInput = 0.0f, previousResidual = 0.0f;
            for (size_t start = 0, length = 1; start < values.size(); start += length, length = (length * 7 + 37) % 256 + 1)
                BellKernel::saturateWithoutFolding (values.data() + start, (int) std::min (length, values.size() - start),
                                                    drive, previousInput, previousResidual);

            double worst = 0;
            for (size_t i = 0; i < values.size(); ++i)
                worst = std::max (worst, std::abs ((double) values[i] - expected[i]) / std::max (1.0, std::abs (expected[i])));
            EXPECT_LT (worst, 2.0e-6);
        }
        hwy::SetSupportedTargetsForTest (0);
    }
}

TEST (SaturationWithoutFolding, LowAndMiddleNotesSoundAsThroughThePlainCurve)
{
    // The same note rendered without saturation, sent through tanh(kx)/k here, is what the
    // plain curve made of it: every partial of the voice's saturated note and the third
    // harmonic that the curve adds to the strongest one keep their levels, within a tenth of a
    // decibel at the factory presets' strongest saturation and within half a decibel at the
    // strongest there is (the anti-aliased residual comes a sample late, which shifts the
    // phase of its higher components against the note's own).
    struct Case
    {
        float nonlinear;
        double decibels;
    };
    const double rate = 48000.0;
    const int skip = 4800, window = 16384;
    for (const auto [nonlinear, tolerance] : { Case { 0.18f, 0.1 }, Case { 1.0f, 0.5 } })
        for (int note : { 36, 60, 76 })
        {
            SCOPED_TRACE (testing::Message() << "note " << note << ", nonlinear " << nonlinear);
            auto settings = steadySettings();
            settings.nonlinearEffects = nonlinear;
            const float k = 2.0f * settings.nonlinearEffects + 1.0f;
            const float scale = 0.2f;

            BellVoice saturated;
            startSeeded (saturated, settings, rate, note, 1.0f, 8);
            const auto produced = render (saturated, skip + window);

            auto clean = settings;
            clean.nonlinearEffects = 0.0f;
            BellVoice linear;
            startSeeded (linear, clean, rate, note, 1.0f, 8);
            auto expected = render (linear, skip + window);
            double strongest = 0;
            for (int i = 0; i < skip + window; ++i)
            {
                const float x = expected.getSample (0, i) / scale;
                strongest = std::max (strongest, (double) std::abs (k * x));
                expected.setSample (0, i, std::tanh (k * x) / k * scale);
            }
            ASSERT_GT (strongest, 0.5) << "the curve must bend the note";

            const double f0 = 440.0 * std::pow (2.0, (note - 69) / 12.0);
            std::vector<double> frequencies;
            for (float ratio : BellVoice::bellRatios)
                frequencies.push_back (ratio * f0);
            frequencies.push_back (3.0 * f0); // partial 1's third harmonic, made by the curve

            const double loudest = toneAmplitude (expected.getReadPointer (0, skip), window, f0, rate);
            int measured = 0;
            for (double hz : frequencies)
            {
                const double wanted = toneAmplitude (expected.getReadPointer (0, skip), window, hz, rate);
                if (wanted < 1.0e-3 * loudest)
                    continue;
                const double got = toneAmplitude (produced.getReadPointer (0, skip), window, hz, rate);
                EXPECT_NEAR (toDecibels (got / wanted), 0.0, tolerance) << hz << " Hz";
                ++measured;
            }
            EXPECT_GE (measured, 5);
        }
}
