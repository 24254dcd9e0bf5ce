// The processor on silence: the output low-pass reaches exact zeros, and the effects stop
// working once their input and tails are silent, then pick up again at once.
#include <gtest/gtest.h>

#include "engine/TindralAudioProcessor.h"
#include "tests/common/ProcessorTestAccess.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using Settings = std::vector<std::pair<const char*, float>>;

struct Rig
{
    juce::ScopedJuceInitialiser_GUI juce;
    TindralAudioProcessor processor;
    static constexpr int blockSize = 512;

    explicit Rig (const Settings& settings, double rate = 48000.0)
    {
        processor.prepareToPlay (rate, blockSize);
        for (auto [id, value] : settings)
        {
            auto* p = processor.getParameterState().getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (value));
        }
    }

    /** Renders numSamples with an optional MIDI message at the first sample, appended to out. */
    void render (int numSamples, std::vector<float>& out, const juce::MidiMessage* message = nullptr)
    {
        for (int done = 0; done < numSamples; done += blockSize)
        {
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            if (message != nullptr && done == 0)
                midi.addEvent (*message, 0);
            processor.processBlock (block, midi);
            for (int i = 0; i < blockSize; ++i)
            {
                out.push_back (block.getSample (0, i));
                out.push_back (block.getSample (1, i));
            }
        }
    }

    bool allEffectsIdle() const
    {
        return ProcessorTestAccess::effectChain (processor).allEffectsIdle();
    }
};

bool allExactZeros (const std::vector<float>& x, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (x[i] != 0.0f)
            return false;
    return true;
}

const auto noteOn = juce::MidiMessage::noteOn (1, 72, 1.0f);
const auto noteOff = juce::MidiMessage::noteOff (1, 72);
} // namespace

TEST (OutputLowPass, MemoryFromAnyLevelReachesExactZeroOnSilence)
{
    // Under flush-to-zero the filter's step on a tiny memory rounds to nothing; the memory must
    // still end at zero, whatever the cut-off.
    for (float cutoff : { 200.0f, 1000.0f, 5000.0f, 20000.0f })
        for (float start : { 1.0e-3f, 3.0e-30f, -2.0e-37f })
        {
            SCOPED_TRACE (testing::Message() << cutoff << " Hz from " << start);
            // clang-format off
            Rig rig ({ { "lpFilterEnabled", 1.0f }, { "lpFilterCutoff", cutoff }, { "chorusBypass", 1.0f },
                       { "delayBypass", 1.0f }, { "reverbBypass", 1.0f }, { "eqBypass", 1.0f } });
            // clang-format on
            ProcessorTestAccess::effectChain (rig.processor).setLowPassMemory (start, -start);

            std::vector<float> out;
            rig.render (48000, out);
            EXPECT_EQ (ProcessorTestAccess::effectChain (rig.processor).getLowPassMemory (0), 0.0f);
            EXPECT_EQ (ProcessorTestAccess::effectChain (rig.processor).getLowPassMemory (1), 0.0f);
            EXPECT_TRUE (allExactZeros (out, out.size() - 2 * Rig::blockSize, out.size()));
        }
}

TEST (OutputLowPass, ANoteThatEndsLeavesExactZerosBehindIt)
{
    for (float cutoff : { 200.0f, 2000.0f })
    {
        SCOPED_TRACE (cutoff);
        // clang-format off
        Rig rig ({ { "lpFilterEnabled", 1.0f }, { "lpFilterCutoff", cutoff }, { "damping", 1.0f },
                   { "chorusBypass", 1.0f }, { "delayBypass", 1.0f }, { "reverbBypass", 1.0f }, { "eqBypass", 1.0f } });
        // clang-format on
        std::vector<float> out;
        rig.render (24000, out, &noteOn);
        rig.render (48000 * 6, out, &noteOff);

        EXPECT_GT (*std::max_element (out.begin(), out.begin() + 48000), 0.02f) << "the note sounded";
        EXPECT_TRUE (allExactZeros (out, out.size() - 2 * 48000, out.size())) << "the last second is digital silence";
    }
}

//==============================================================================
namespace
{
// clang-format off
const Settings allEffectsOn { { "chorusMix", 0.4f }, { "delayMix", 0.3f }, { "delayFeedback", 0.5f }, { "delayTime", 0.25f },
                              { "reverbMix", 0.4f }, { "reverbSize", 0.2f }, { "reverbShimmer", 0.5f }, { "reverbPredelay", 30.0f },
                              { "eqLowGain", 4.0f }, { "eqMidGain", -3.0f }, { "eqHighGain", 6.0f }, { "damping", 1.0f } };
// clang-format on

Settings with (Settings s, std::initializer_list<std::pair<const char*, float>> more)
{
    s.insert (s.end(), more.begin(), more.end());
    return s;
}

/** A note, its release, silence until everything has died away, then a second note. */
struct NoteSilenceNote
{
    std::vector<float> out;
    size_t secondNoteAt = 0;
    bool idleBeforeSecondNote = false;
    bool runningAfterSecondNote = false;

    NoteSilenceNote (const Settings& settings, bool skipIdleEffects)
    {
        Rig rig (settings);
        ProcessorTestAccess::effectChain (rig.processor).setSkipIdleEffects (skipIdleEffects);
        BellVoice::seedNoiseForTesting (42);
        rig.render (24000, out, &noteOn);
        rig.render (48000 * 16, out, &noteOff);
        idleBeforeSecondNote = rig.allEffectsIdle();
        secondNoteAt = out.size();
        rig.render (48000, out, &noteOn);
        runningAfterSecondNote = ! ProcessorTestAccess::effectChain (rig.processor).isReverbIdle() && ! ProcessorTestAccess::effectChain (rig.processor).isEqIdle();
    }
};
} // namespace

TEST (IdleEffects, EffectsGoIdleOnSilenceAndResumeAsIfTheyHadRun)
{
    // Without the chorus, whose modulation does not move while it is skipped, the sound after
    // the idle stretch is the one a processor that never skips makes.
    const auto settings = with (allEffectsOn, { { "chorusMix", 0.0f }, { "chorusBypass", 1.0f } });
    const NoteSilenceNote skipping (settings, true), running (settings, false);

    ASSERT_FALSE (skipping.out.empty());
    EXPECT_TRUE (skipping.runningAfterSecondNote);
    EXPECT_FALSE (running.idleBeforeSecondNote);

    // The chorus is bypassed here, so its gate cannot have closed: check the others.
    Rig probe (settings);
    std::vector<float> silence;
    probe.render (48000 * 6, silence);
    EXPECT_TRUE (ProcessorTestAccess::effectChain (probe.processor).isDelayIdle() && ProcessorTestAccess::effectChain (probe.processor).isReverbIdle() && ProcessorTestAccess::effectChain (probe.processor).isEqIdle());

    float largest = 0.0f, loudest = 0.0f;
    for (size_t i = skipping.secondNoteAt; i < skipping.out.size(); ++i)
    {
        largest = std::max (largest, std::abs (skipping.out[i] - running.out[i]));
        loudest = std::max (loudest, std::abs (running.out[i]));
    }
    // What the skipped effects still held was below -144 dB; through the reverb's feedback it
    // changes only the rounding of the second note, far below anything audible.
    EXPECT_GT (loudest, 0.05f);
    EXPECT_LT (largest, 1.0e-5f) << "the second note after the idle stretch";

    // Before it the idle processor wrote digital silence.
    EXPECT_TRUE (allExactZeros (skipping.out, skipping.secondNoteAt - 2 * 48000, skipping.secondNoteAt));
}

TEST (IdleEffects, AllEffectsIncludingTheChorusIdleAndTheOnsetAfterIsClean)
{
    const NoteSilenceNote skipping (allEffectsOn, true), running (allEffectsOn, false);
    EXPECT_TRUE (skipping.idleBeforeSecondNote);
    EXPECT_TRUE (skipping.runningAfterSecondNote);

    // The chorus resumes with its modulation where it stopped, so the second note is not the
    // same waveform, but it comes in as smoothly and as loud as without skipping.
    auto largestStep = [] (const std::vector<float>& x, size_t from, size_t length) {
        float step = 0.0f;
        for (size_t i = from + 2; i < from + length; ++i)
            step = std::max (step, std::abs (x[i] - x[i - 2]));
        return step;
    };
    auto rmsOf = [] (const std::vector<float>& x, size_t from, size_t length) {
        double sum = 0;
        for (size_t i = from; i < from + length; ++i)
            sum += (double) x[i] * x[i];
        return std::sqrt (sum / (double) length);
    };

    const size_t onset = 2 * 2400; // the first 50 ms, both channels interleaved
    for (size_t i = skipping.secondNoteAt; i < skipping.out.size(); ++i)
        ASSERT_TRUE (std::isfinite (skipping.out[i]));
    EXPECT_LT (largestStep (skipping.out, skipping.secondNoteAt, onset), 1.25f * largestStep (running.out, running.secondNoteAt, onset));
    const double level = rmsOf (skipping.out, skipping.secondNoteAt, 2 * 24000);
    const double expected = rmsOf (running.out, running.secondNoteAt, 2 * 24000);
    // Where the chorus's modulation stopped sets how its comb colours the note's first half
    // second: by up to about 1.5 dB, whichever stretch of silence went before.
    EXPECT_NEAR (20.0 * std::log10 (level / expected), 0.0, 2.0);
}

TEST (IdleEffects, AQuietTailKeepsTheEffectsRunning)
{
    // A long reverb tail at -100 dB is still sound: nothing may be skipped while it lasts.
    Rig rig (with (allEffectsOn, { { "reverbSize", 1.0f }, { "reverbShimmer", 0.0f } }));
    std::vector<float> out;
    rig.render (24000, out, &noteOn);
    rig.render (48000 * 5, out, &noteOff);
    EXPECT_FALSE (ProcessorTestAccess::effectChain (rig.processor).isReverbIdle());
    EXPECT_GT (std::abs (out.back()) + std::abs (out[out.size() - 2]), 0.0f);
}

TEST (IdleEffects, EchoesOfAShortNoteArriveAfterItEndsAsIfTheDelayNeverPaused)
{
    // A note cut off after 50 ms, then seconds of silence from the voices while its echoes are
    // still on their way: the delay must keep running until the last of them has died away.
    struct Case
    {
        double rate;
        float seconds, feedback, mode;
    };
    for (auto c : { Case { 48000.0, 2.0f, 0.0f, 0.0f }, Case { 48000.0, 1.5f, 0.6f, 1.0f }, Case { 96000.0, 2.0f, 0.5f, 0.0f },
                    Case { 44100.0, 0.9f, 0.7f, 1.0f } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.seconds << " s, feedback " << c.feedback << ", mode " << c.mode);
        // clang-format off
        const Settings settings { { "chorusBypass", 1.0f }, { "reverbBypass", 1.0f }, { "eqBypass", 1.0f }, { "delayMix", 0.5f },
                                  { "delayTime", c.seconds }, { "delayFeedback", c.feedback }, { "delayMode", c.mode } };
        // clang-format on
        auto render = [&] (bool skipIdleEffects) {
            Rig rig (settings, c.rate);
            ProcessorTestAccess::effectChain (rig.processor).setSkipIdleEffects (skipIdleEffects);
            BellVoice::seedNoiseForTesting (3);
            std::vector<float> out;
            rig.render ((int) (0.05 * c.rate), out, &noteOn);
            ProcessorTestAccess::synth (rig.processor).allNotesOff (0, false);
            rig.render ((int) (9.0 * c.rate), out);
            return out;
        };
        const auto skipping = render (true), running = render (false);
        ASSERT_EQ (skipping.size(), running.size());

        // The first echo is there, a moment after the delay time.
        const auto echoFrom = (size_t) (2.0 * c.seconds * c.rate), echoTo = echoFrom + (size_t) (2.0 * 0.1 * c.rate);
        EXPECT_GT (*std::max_element (running.begin() + (long) echoFrom, running.begin() + (long) echoTo), 0.01f);

        float largest = 0.0f;
        size_t at = 0;
        for (size_t i = 0; i < running.size(); ++i)
            if (std::abs (skipping[i] - running[i]) > largest)
            {
                largest = std::abs (skipping[i] - running[i]);
                at = i;
            }
        EXPECT_LT (largest, 1.0e-6f) << "at " << (double) (at / 2) / c.rate << " s";
    }
}
