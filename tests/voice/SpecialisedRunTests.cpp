// The voice kernel's specialised loops, each on the note it serves and on every instruction set
// this machine offers: each one runs there, and turned off (its runs taking the plain loop) the
// voice sounds the same, bit for bit, or within the rounding of a sum taken in another order.

#include <gtest/gtest.h>

#include "engine/voice/BellVoiceKernel.h"
#include "voice/VoiceTestSupport.h"

#include <hwy/targets.h>

#include <cmath>
#include <vector>

using namespace VoiceTest;
using BellKernel::SpecialisedRun;

namespace
{
struct SpecialisedCase
{
    const char* name;
    SpecialisedRun loop;
    BellVoiceSettings settings;
    int note;
    double seconds;
    double tolerance;             // largest difference allowed, as a fraction of the note's peak; 0: bit for bit
    bool onAvx512 = true;         // compiled for AVX-512 too
    bool lookingAheadOff = false; // the steps it would take wrap at the threshold instead
};

std::vector<SpecialisedCase> specialisedCases()
{
    // One layer, no pitch envelope and no bloom: the commonest note. Its phase increments are held through
    // each segment and below a fifth of a cycle, and its partials share one pan gain.
    const auto plain = steadySettings();

    // A bloom slow enough that it rises through many segments.
    auto blooming = plain;
    blooming.bloomAmount = 0.6f;
    blooming.bloomSpeed = 0.2f;

    // Three unison voices with both octave layers: 72 partials, several vector groups whose
    // phases are tracked side by side; a pitch envelope moves their steps.
    auto wide = plain;
    wide.unisonCount = 3;
    wide.octaveBlendSub = 0.5f;
    wide.octaveBlendOct = 0.7f;
    wide.pitchEnvelope = 1.0f;

    // A high note whose partials die away one by one (no brilliance spreads their tails apart):
    // on instruction sets of four lanes or one, the few partials left at the end fit one vector,
    // which alone renders its own phase in its loop; on the one-lane scalar target a single
    // partial sounds alone for a while, some 20 s after the strike (partials are switched off
    // only 100 dB down).
    auto fading = plain;
    fading.bodyTime = 100.0f;
    fading.humSustain = 0.0f;
    fading.brilliance = 0.0f;

    // The same with a pitch envelope, which moves the steps at first: then no held-step loop
    // may take them.
    auto fadingAfterGlide = fading;
    fadingAfterGlide.pitchEnvelope = 1.0f;

    // The sum of partials that share their gains is rounded before the gain, not after: the
    // two differ by a few roundings of the output.
    constexpr double sumRounding = 1.0e-6;

    return {
        { "no bloom in a plain note", SpecialisedRun::noBloom, plain, 60, 1.0, 0.0 },
        { "a bloom rising through whole runs", SpecialisedRun::steadyBloom, blooming, 60, 1.0, 0.0 },
        // AVX-512 has no loop looking ahead: there a held phase increment always wraps at the threshold.
        { "wrap looked ahead in a note dying away", SpecialisedRun::lookingAhead, fading, 106, 30.0, 0.0, false },
        { "wrap at the threshold in a note dying away after a glide", SpecialisedRun::atThreshold, fadingAfterGlide, 106, 30.0, 0.0, true, true },
        { "phases tracked ahead for 72 partials", SpecialisedRun::trackedAhead, wide, 57, 1.0, 0.0 },
        { "one gain for a single layer", SpecialisedRun::sharedGains, plain, 60, 1.0, sumRounding },
    };
}

/** Allows every specialised loop again, and stops counting, when a check ends, however it ends. */
struct EveryLoopAllowedAfter
{
    ~EveryLoopAllowedAfter()
    {
        for (int k = 0; k < BellKernel::numSpecialisedRuns; ++k)
            BellKernel::allowSpecialisedRun ((SpecialisedRun) k, true);
        BellKernel::countSpecialisedRuns (false);
        hwy::SetSupportedTargetsForTest (0);
    }
};

juce::AudioBuffer<float> renderNote (const SpecialisedCase& c, double rate)
{
    BellVoice voice;
    startSeeded (voice, c.settings, rate, c.note, 0.9f, 5);
    // An odd block size, so that runs are cut at the blocks' ends as well as at segments.
    return render (voice, (int) (rate * c.seconds), 300);
}
} // namespace

TEST (VoiceKernelSpecialisedRuns, EachRunsOnItsCaseAndSoundsAsThePlainLoop)
{
    const EveryLoopAllowedAfter restore;
    const double rate = 44100.0;
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest (target);
        const bool avx512 = target <= HWY_AVX3;
        for (const auto& c : specialisedCases())
        {
            SCOPED_TRACE (testing::Message() << c.name << " on " << BellKernel::selectedTargetName());
            BellKernel::allowSpecialisedRun (SpecialisedRun::lookingAhead, ! c.lookingAheadOff);

            BellKernel::allowSpecialisedRun (c.loop, true);
            BellKernel::countSpecialisedRuns (true);
            const auto specialised = renderNote (c, rate);
            if (avx512 && ! c.onAvx512)
            {
                EXPECT_EQ (BellKernel::specialisedRunCount (c.loop), 0u) << "a loop not compiled for this target ran";
                continue;
            }
            EXPECT_GT (BellKernel::specialisedRunCount (c.loop), 0u) << "the loop never ran on the case it serves";

            BellKernel::allowSpecialisedRun (c.loop, false);
            BellKernel::countSpecialisedRuns (true);
            const auto plain = renderNote (c, rate);
            EXPECT_EQ (BellKernel::specialisedRunCount (c.loop), 0u) << "the loop ran while turned off";
            BellKernel::allowSpecialisedRun (c.loop, true);
            BellKernel::allowSpecialisedRun (SpecialisedRun::lookingAhead, true);

            const int length = plain.getNumSamples();
            double peak = 0, worst = 0;
            int differing = 0;
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < length; ++i)
                {
                    const float a = specialised.getSample (channel, i), b = plain.getSample (channel, i);
                    peak = std::max (peak, (double) std::abs (b));
                    worst = std::max (worst, std::abs ((double) a - b));
                    differing += a != b ? 1 : 0;
                }
            ASSERT_GT (peak, 0.01) << "the note sounds";
            if (c.tolerance == 0.0)
                EXPECT_EQ (differing, 0) << "samples differ, by up to " << worst;
            else
                EXPECT_LE (worst, c.tolerance * peak);
        }
    }
}
