// The vectorised kernel on every instruction set this machine offers (a host without AVX-512
// runs the eight- or four-lane versions): each agrees with the scalar reference.

#include <gtest/gtest.h>

#include "engine/voice/BellVoiceKernel.h"
#include "voice/VoiceTestSupport.h"

#include <hwy/targets.h>

#include <cmath>
#include <random>
#include <vector>

using namespace AudioTest;
using namespace VoiceTest;

TEST (VoiceKernelTargets, EveryInstructionSetAgreesWithTheReference)
{
    const double rate = 44100.0;
    const int length = (int) rate;

    // Three unison voices with both octave layers: 72 partials, so every vector width sees
    // full and partly filled vectors; a bloom and a pitch envelope keep every path busy.
    auto settings = steadySettings();
    settings.unisonCount = 3;
    settings.octaveBlendSub = 0.5f;
    settings.octaveBlendOct = 0.7f;
    settings.bloomAmount = 0.6f;
    settings.bloomSpeed = 0.2f;
    settings.pitchEnvelope = 1.0f;
    settings.inharmonicity = 0.7f;

    ReferenceBellVoice reference;
    startSeeded (reference, settings, rate, 81, 0.9f, 11);
    const auto expected = render (reference, length, 300);

    const auto targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE (targets.empty());
    for (const auto target : targets)
    {
        hwy::SetSupportedTargetsForTest (target);
        SCOPED_TRACE (BellKernel::selectedTargetName());
        std::cout << "Kernel on " << BellKernel::selectedTargetName() << std::endl;

        BellVoice voice;
        startSeeded (voice, settings, rate, 81, 0.9f, 11);
        const auto produced = render (voice, length, 300);

        double worst = 0;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < length; ++i)
                worst = std::max (worst, std::abs ((double) produced.getSample (channel, i) - expected.getSample (channel, i)));
        EXPECT_LT (worst, 1e-5);
    }
    hwy::SetSupportedTargetsForTest (0);

    EXPECT_GT (peak (expected.getReadPointer (0), length), 0.01f);
}

TEST (VoiceKernelTargets, ScaledOutputAddsTheProductRoundedAsWrittenOnEveryInstructionSet)
{
    // The voice's output goes out as out + (x · scale) · gain, each product rounded, whatever
    // the vector width: never fused into a multiply-add, which would round differently.
    std::mt19937 random (5);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    std::vector<float> input (300), start (300);
    for (size_t i = 0; i < input.size(); ++i)
    {
        input[i] = value (random);
        start[i] = value (random);
    }
    const float scale = 0.2f / std::sqrt (3.0f), gain = 0.7079458f;

    const auto targets = hwy::SupportedAndGeneratedTargets();
    for (const auto target : targets)
    {
        hwy::SetSupportedTargetsForTest (target);
        SCOPED_TRACE (BellKernel::selectedTargetName());
        for (int count : { 0, 1, 7, 16, 33, 256, 300 })
        {
            auto output = start;
            BellKernel::addScaled (input.data(), output.data(), count, scale, gain);
            int wrong = 0;
            for (size_t i = 0; i < output.size(); ++i)
            {
                volatile float product = input[i] * scale;
                volatile float scaled = product * gain;
                const float expected = (int) i < count ? start[i] + scaled : start[i];
                if (output[i] != expected)
                    ++wrong;
            }
            EXPECT_EQ (wrong, 0) << count << " values";
        }
    }
    hwy::SetSupportedTargetsForTest (0);
}
