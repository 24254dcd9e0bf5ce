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

struct KernelCase
{
    const char* name;
    BellVoiceSettings settings;
    int note;
    double seconds;
};

std::vector<KernelCase> kernelCases()
{
    // Three unison voices with both octave layers: 72 partials, so every vector width sees
    // full and partly filled vectors; a bloom and a pitch envelope keep every path busy.
    auto wide = steadySettings();
    wide.unisonCount = 3;
    wide.octaveBlendSub = 0.5f;
    wide.octaveBlendOct = 0.7f;
    wide.bloomAmount = 0.6f;
    wide.bloomSpeed = 0.2f;
    wide.pitchEnvelope = 1.0f;
    wide.inharmonicity = 0.7f;

    // One layer with no pitch envelope, the common voice: its steps are held through each
    // segment, and once the faster partials have died away the few left fill one vector of
    // every width, where the phase wrap is known a sample ahead. A high note with no
    // brilliance spreads the partials' tails apart, so that on the one-lane scalar target a
    // single partial sounds alone for a while too. A bloom rises meanwhile.
    auto single = steadySettings();
    single.bloomAmount = 0.6f;
    single.bloomSpeed = 0.2f;
    single.bodyTime = 100.0f;
    single.humSustain = 0.0f;
    single.brilliance = 0.0f;

    return { { "72 partials with pitch envelope", wide, 81, 1.0 }, { "one layer down to its last partial", single, 106, 12.0 } };
}

TEST (VoiceKernelTargets, EveryInstructionSetAgreesWithTheReference)
{
    const double rate = 44100.0;
    for (const auto& kernelCase : kernelCases())
    {
        SCOPED_TRACE (kernelCase.name);
        const int length = (int) (rate * kernelCase.seconds);

        ReferenceBellVoice reference;
        startSeeded (reference, kernelCase.settings, rate, kernelCase.note, 0.9f, 11);
        const auto expected = render (reference, length, 300);
        EXPECT_GT (peak (expected.getReadPointer (0), length), 0.01f);

        const auto targets = hwy::SupportedAndGeneratedTargets();
        ASSERT_FALSE (targets.empty());
        for (const auto target : targets)
        {
            hwy::SetSupportedTargetsForTest (target);
            SCOPED_TRACE (BellKernel::selectedTargetName());
            std::cout << kernelCase.name << ": kernel on " << BellKernel::selectedTargetName() << std::endl;

            BellVoice voice;
            startSeeded (voice, kernelCase.settings, rate, kernelCase.note, 0.9f, 11);
            const auto produced = render (voice, length, 300);

            double worst = 0;
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < length; ++i)
                    worst = std::max (worst, std::abs ((double) produced.getSample (channel, i) - expected.getSample (channel, i)));
            EXPECT_LT (worst, 1e-5);
        }
        hwy::SetSupportedTargetsForTest (0);
    }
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
