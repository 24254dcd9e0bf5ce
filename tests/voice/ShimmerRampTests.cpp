// The vibrato's depth ramps up over the strike and body stages. The voice reads the ramp only
// where its oscillators' segments start; while the ramp rises, every partial must still
// travel the phase the sample-by-sample reference travels.

#include <gtest/gtest.h>

#include "voice/VoiceTestSupport.h"

using namespace AudioTest;
using namespace VoiceTest;

TEST (VoiceAgainstReference, PartialPhasesFollowTheReferenceWhileTheVibratoRampRises)
{
    const double rate = 48000.0;

    auto settings = steadySettings();
    settings.shimmer = 1.0f;
    settings.unisonCount = 2;
    settings.octaveBlendOct = 0.5f;
    settings.strikeTime = 30.0f;
    settings.bodyTime = 1500.0f; // the ramp lasts 1.53 s
    settings.humSustain = 100.0f;

    BellVoice voice;
    ReferenceBellVoice reference;
    startSeeded (voice, settings, rate, 67, 1.0f, 17);
    startSeeded (reference, settings, rate, 67, 1.0f, 17);

    // Checkpoints inside the ramp, reached in blocks that cut segments anywhere.
    int rendered = 0;
    int compared = 0;
    for (const double seconds : { 0.05, 0.3, 0.7, 1.2 })
    {
        const int until = (int) (seconds * rate);
        SCOPED_TRACE (testing::Message() << "after " << seconds << " s");
        juce::AudioBuffer<float> scratch (2, until - rendered);
        scratch.clear();
        for (int start = 0; start < until - rendered; start += 301)
        {
            const int n = std::min (301, until - rendered - start);
            voice.renderNextBlock (scratch, start, n);
            reference.renderNextBlock (scratch, start, n);
        }
        rendered = until;
        ASSERT_TRUE (voice.isSounding());

        for (auto kind : { BellVoice::mainLayer, BellVoice::octaveLayer })
            for (int u = 0; u < 2; ++u)
                for (int j = 0; j < BellVoice::numPartials; ++j)
                {
                    const auto produced = voice.getPartialState (kind, u, j);
                    const auto& expected = reference.partial (kind, u, j);
                    ASSERT_EQ (produced.active, expected.active);
                    if (! expected.active)
                        continue;

                    EXPECT_LT (std::abs (phaseDriftCents (produced.phase, expected.phase, expected.phaseIncrement, until)), 0.01)
                        << "layer " << (int) kind << " unison " << u << " partial " << j;
                    ++compared;
                }
    }
    EXPECT_GT (compared, 60);
}
