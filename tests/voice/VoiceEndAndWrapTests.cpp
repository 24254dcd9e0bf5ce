// Where a voice ends, sample by sample, and where an oscillator's phase wraps: both are decided
// for whole runs of samples at once, and must land exactly where a sample-by-sample voice
// would put them.

#include <gtest/gtest.h>

#include "engine/voice/BellVoiceKernel.h"
#include "voice/VoiceTestSupport.h"

#include <cmath>
#include <random>

using namespace AudioTest;
using namespace VoiceTest;

TEST (VoiceOscillatorWrap, ThresholdIsTheFirstPhaseFromWhichTheRoundedSumReachesOne)
{
    // Steps from the lowest partial of a low note to the frequency limit, spread over every
    // binade, plus steps whose low bits make ties and exact sums.
    std::vector<float> steps { 0.5f, 0.25f, 0.125f, 0.45f, 1.0f / 3.0f, 0x1p-20f, 0x1p-24f, 0.5f - 0x1p-25f,
                               0.25f + 0x1p-26f, 0.1f + 0x1p-27f, 0x1.000002p-2f, 0x1.fffffep-3f };
    std::mt19937 random (7);
    std::uniform_real_distribution<float> exponent (-20.0f, -1.0f);
    while (steps.size() < 200000)
        steps.push_back (std::exp2 (exponent (random)));

    std::vector<float> thresholds (steps.size());
    BellKernel::wrapThresholds (steps.data(), thresholds.data(), (int) steps.size());

    int wrong = 0;
    for (size_t k = 0; k < steps.size(); ++k)
    {
        const float step = steps[k], from = thresholds[k];
        const float below = std::nextafter (from, 0.0f);
        // The sums are rounded to float as the oscillator rounds them.
        const volatile float sumFrom = from + step;
        const volatile float sumBelow = below + step;
        if (! (from > 0.0f && from < 1.0f && sumFrom >= 1.0f && sumBelow < 1.0f))
            if (++wrong <= 5)
                ADD_FAILURE() << "step " << step << " (" << std::hexfloat << step << "): threshold " << from << std::defaultfloat;
    }
    EXPECT_EQ (wrong, 0);
}

TEST (VoiceOscillatorWrap, LookAheadThresholdsAreTheFirstPhasesFromWhichTheSumsReachTheirTargets)
{
    // Steps below the look-ahead limit, over every binade down to the lowest partials, with the
    // edges of the range and low bits that make ties.
    const float limit = BellKernel::lookAheadStepLimit;
    std::vector<float> steps { std::nextafter (limit, 0.0f), limit * 0.5f, 0.125f, 0x1.000002p-3f, 0x1.fffffep-4f, 0.1f,
                               1.0f / 6.0f, 0x1p-20f, 0x1p-24f, 0.1f + 0x1p-27f, 0.0f, 0.0625f + 0x1p-28f };
    std::mt19937 random (11);
    std::uniform_real_distribution<float> exponent (-20.0f, std::log2 (limit));
    while (steps.size() < 200000)
    {
        const float step = std::exp2 (exponent (random));
        if (step < limit)
            steps.push_back (step);
    }

    std::vector<float> wrapFrom (steps.size()), ahead (steps.size()), expectedWrapFrom (steps.size());
    BellKernel::lookAheadWrapThresholds (steps.data(), wrapFrom.data(), ahead.data(), (int) steps.size());
    BellKernel::wrapThresholds (steps.data(), expectedWrapFrom.data(), (int) steps.size());

    int wrong = 0;
    for (size_t k = 0; k < steps.size(); ++k)
    {
        const float step = steps[k], from = ahead[k], target = wrapFrom[k];
        const float below = std::nextafter (from, 0.0f);
        // The sums are rounded to float as the oscillator rounds them.
        const volatile float sumFrom = from + step;
        const volatile float sumBelow = below + step;
        if (! (target == expectedWrapFrom[k] && from >= 0.0f && from <= target && sumFrom >= target && sumBelow < target))
            if (++wrong <= 5)
                ADD_FAILURE() << "step " << step << " (" << std::hexfloat << step << "): thresholds " << target << ", " << from << std::defaultfloat;
    }
    EXPECT_EQ (wrong, 0);
}

TEST (VoiceOscillatorWrap, EveryPartialPhaseIsTheSampleBySampleSumInAnyBlockSize)
{
    // Without vibrato, pitch envelope or bend each partial's phase is the plain float sum of its
    // increment, wrapped at 1, sample by sample: the reference's phase to the last bit. Notes
    // from low to the highest partials the voice keeps (steps up to its frequency limit, where
    // the wrap is decided without looking ahead), one layer and two with octave layers (eight
    // and sixteen lanes).
    const double rate = 48000.0;
    struct Case
    {
        int note, unison;
        float inharmonicity;
    };
    const Case cases[] { { 24, 1, 0.5f }, { 45, 1, 0.0f }, { 60, 1, 0.8f }, { 81, 1, 0.5f }, { 96, 1, 1.0f }, { 105, 1, 0.5f }, { 52, 2, 0.6f }, { 90, 2, 0.3f } };

    for (const auto& c : cases)
        for (int blockSize : { 512, 37 })
        {
            SCOPED_TRACE (testing::Message() << "note " << c.note << ", unison " << c.unison << ", blocks of " << blockSize);
            auto settings = steadySettings();
            settings.unisonCount = c.unison;
            settings.octaveBlendSub = c.unison > 1 ? 0.5f : 0.0f;
            settings.octaveBlendOct = c.unison > 1 ? 0.5f : 0.0f;
            settings.inharmonicity = c.inharmonicity;
            settings.bodyTime = 5000.0f;

            BellVoice voice;
            ReferenceBellVoice reference;
            startSeeded (voice, settings, rate, c.note, 1.0f, 5);
            startSeeded (reference, settings, rate, c.note, 1.0f, 5);

            juce::AudioBuffer<float> buffer (2, blockSize);
            int mismatches = 0, compared = 0;
            for (int done = 0; done < (int) rate && mismatches == 0; done += blockSize)
            {
                voice.renderNextBlock (buffer, 0, blockSize);
                reference.renderNextBlock (buffer, 0, blockSize);

                for (auto kind : { BellVoice::mainLayer, BellVoice::subOctaveLayer, BellVoice::octaveLayer })
                    for (int u = 0; u < c.unison; ++u)
                        for (int j = 0; j < BellVoice::numPartials; ++j)
                        {
                            const auto& expected = reference.partial (kind, u, j);
                            const auto produced = voice.getPartialState (kind, u, j);
                            if (! expected.active || ! produced.active)
                                continue;
                            ++compared;
                            if (produced.phase != expected.phase && ++mismatches <= 3)
                                ADD_FAILURE() << "layer " << (int) kind << " unison " << u << " partial " << j << " after "
                                              << done + blockSize << " samples: phase " << produced.phase << ", expected " << expected.phase;
                        }
            }
            EXPECT_EQ (mismatches, 0);
            EXPECT_GT (compared, 0);
        }
}

namespace
{
struct EndCase
{
    const char* name;
    BellVoiceSettings settings;
    int releaseAt; // -1: never released
    bool tailOff;
};

/** Renders a note in blocks of the given size until it ends, and returns the output. */
template <typename Voice>
juce::AudioBuffer<float> renderToEnd (Voice& voice, const EndCase& c, int length, int blockSize)
{
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    for (int start = 0; start < length && voice.isSounding(); start += blockSize)
    {
        const int n = std::min (blockSize, length - start);
        if (c.releaseAt >= start && c.releaseAt < start + n)
        {
            // The release lands at its own sample, whatever the block size.
            voice.renderNextBlock (buffer, start, c.releaseAt - start);
            voice.stopNote (0.0f, c.tailOff);
            voice.renderNextBlock (buffer, c.releaseAt, start + n - c.releaseAt);
        }
        else
        {
            voice.renderNextBlock (buffer, start, n);
        }
    }
    return buffer;
}

int lastNonZeroSample (const juce::AudioBuffer<float>& buffer)
{
    for (int i = buffer.getNumSamples(); --i >= 0;)
        if (buffer.getSample (0, i) != 0.0f || buffer.getSample (1, i) != 0.0f)
            return i;
    return -1;
}
} // namespace

TEST (BellVoiceEnd, EveryWayOfEndingLandsOnTheReferenceSampleInAnyBlockSize)
{
    const double rate = 48000.0;
    // A note ends 90 dB below its peak (100 dB below its velocity gain with high fidelity):
    // with the quickly fading material below that takes some fifteen seconds.
    const int length = (int) (24.0 * rate);

    // Short stages of a quickly fading material, at a low velocity.
    auto quick = steadySettings();
    quick.strikeTime = 10.0f;
    quick.bodyTime = 200.0f;
    quick.humSustain = 0.0f;
    quick.brilliance = 0.0f;
    quick.damping = 1.0f;
    quick.material = 3;

    std::vector<EndCase> cases;
    auto quiet = quick;
    quiet.highFidelity = false;
    cases.push_back ({ "a quiet run ends it", quiet, -1, true });

    auto inactive = quick;
    inactive.highFidelity = true;
    cases.push_back ({ "every partial and the transient below their thresholds", inactive, -1, true });

    // A release of half a second's time constant.
    auto released = steadySettings();
    released.highFidelity = true;
    released.damping = 1.0f;
    cases.push_back ({ "the release fades out", released, 5000, true });
    cases.push_back ({ "a release without tail-off", released, 7001, false });

    auto quietRelease = released;
    quietRelease.highFidelity = false;
    quietRelease.outputGain = -12.0f;
    cases.push_back ({ "a quiet run inside a release", quietRelease, 3000, true });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReferenceBellVoice reference;
        startSeeded (reference, c.settings, rate, 84, 0.3f, 21);
        const auto expected = renderToEnd (reference, c, length, 1);
        ASSERT_FALSE (reference.isSounding()) << "the case must end within its length";
        const int expectedEnd = lastNonZeroSample (expected);
        ASSERT_GT (expectedEnd, std::max (1000, c.releaseAt));

        for (int blockSize : { 1, 37, 300, 512 })
        {
            SCOPED_TRACE (blockSize);
            BellVoice voice;
            startSeeded (voice, c.settings, rate, 84, 0.3f, 21);
            const auto produced = renderToEnd (voice, c, length, blockSize);
            EXPECT_FALSE (voice.isSounding());
            EXPECT_EQ (lastNonZeroSample (produced), expectedEnd);
        }
    }
}
