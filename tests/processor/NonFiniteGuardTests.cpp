// Values that are not numbers, or far out of range, reaching the engine past the parameters
// (which refuse them): no voice or effect may pass them to the host or keep them.
#include <gtest/gtest.h>

#include "engine/TindralAudioProcessor.h"
#include "tests/common/ProcessorTestAccess.h"

#include <cmath>
#include <limits>
#include <string>

namespace
{
// Fixture with a processor prepared at 48 kHz in 512-sample blocks; tests write raw values so bad
// numbers reach the engine without the parameter's range checks.
class NonFiniteGuard : public ::testing::Test
{
protected:
    void SetUp() override { processor.prepareToPlay (48000.0, 512); }

    // The raw atomic the engine reads; writing it skips the parameter's conversion and clamping,
    // so NaN and infinities get through.
    std::atomic<float>& value (const char* id) { return *processor.getParameterState().getRawParameterValue (id); }

    /** Renders blocks; answers the peak of both channels, or NaN when a sample was not finite. */
    float render (int blocks)
    {
        // Each block starts with an empty buffer and no MIDI, so any sound comes from notes
        // already started.
        float peak = 0.0f;
        for (int block = 0; block < blocks; ++block)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                {
                    // Stops at the first non-finite sample, so a NaN result means the output went
                    // bad somewhere.
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        return std::numeric_limits<float>::quiet_NaN();
                    peak = std::max (peak, std::abs (buffer.getSample (ch, i)));
                }
        }
        return peak;
    }

    // Counts the voices the synth reports active; a voice stuck on bad state would keep counting.
    int soundingVoices()
    {
        int count = 0;
        for (int i = 0; i < ProcessorTestAccess::synth (processor).getNumVoices(); ++i)
            count += ProcessorTestAccess::synth (processor).getVoice (i)->isVoiceActive() ? 1 : 0;
        return count;
    }

    // Declared before processor, so the framework is initialised before the processor is built and
    // shut down after it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    TindralAudioProcessor processor;
};
} // namespace

TEST_F (NonFiniteGuard, VoiceReleasedWithDampingNotANumberEndsAndLaterNotesSound)
{
    processor.noteOnFromUI (60, 1.0f);
    ASSERT_GT (render (4), 0.001f);

    // The release starts while the voices hold a damping that is not a number.
    value ("damping") = std::numeric_limits<float>::quiet_NaN();
    render (1);
    processor.noteOffFromUI (60);
    value ("damping") = 0.7f;

    EXPECT_TRUE (std::isfinite (render (4)));
    // The release must end within four blocks and free the voice.
    EXPECT_EQ (soundingVoices(), 0) << "the voice whose release went wrong still holds its place";

    processor.noteOnFromUI (64, 1.0f);
    const float later = render (8);
    EXPECT_TRUE (std::isfinite (later));
    EXPECT_GT (later, 0.001f) << "a later note is silent";
}

TEST_F (NonFiniteGuard, EffectSettingsOfAnyValueNeverReachTheOutputNorOutlastTheValue)
{
    const char* const settings[] = { "reverbSize", "reverbDamp", "reverbPredelay", "reverbMix", "reverbMod",
                                     "reverbShimmer", "delayTime", "delayFeedback", "delayMix", "chorusRate",
                                     "chorusDepth", "chorusMix", "eqLowGain", "eqMidGain", "eqMidFreq",
                                     "eqHighGain", "lpFilterCutoff" };
    // Not a number, both infinities, and finite values far outside any range.
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f };

    // Every effect in the chain, each audible.
    value ("reverbMix") = 0.5f;
    value ("reverbShimmer") = 0.5f;
    value ("delayMix") = 0.5f;
    value ("chorusMix") = 0.5f;
    value ("lpFilterEnabled") = 1.0f;
    value ("eqLowGain") = 6.0f;

    // 17 settings times 5 values gives 85 cases, each with a fresh note, a bad stretch and a
    // recovery.
    for (const char* id : settings)
        for (float bad : hostile)
        {
            SCOPED_TRACE (std::string (id) + " = " + std::to_string (bad));
            processor.noteOnFromUI (60, 1.0f);
            render (2);

            // The value held before, put back once the bad stretch is over.
            const float good = value (id).load();
            value (id) = bad;
            EXPECT_TRUE (std::isfinite (render (3))) << "while the value is bad";
            value (id) = good;
            EXPECT_TRUE (std::isfinite (render (3))) << "after the value returned";

            processor.noteOffFromUI (60);
            // A new note after the bad value is gone must still be heard, so no effect kept a
            // non-finite value in its state.
            processor.noteOnFromUI (67, 1.0f);
            const float later = render (4);
            EXPECT_TRUE (std::isfinite (later));
            EXPECT_GT (later, 0.001f) << "silent after the value returned";
            processor.noteOffFromUI (67);
        }
}
