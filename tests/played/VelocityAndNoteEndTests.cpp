// Notes played through the processor as a musician plays them, at every velocity, and left to
// ring out: a soft note is the same bell as a loud one, quieter and as long, whatever the
// Output knob says; and a note that has rung out ends far below its own peak, without a step.
// The effects are bypassed so that the voices themselves are measured.

#include <gtest/gtest.h>
#include "tests/common/ProcessorTestAccess.h"

#include "common/AudioMeasure.h"
#include "processor/ProcessorTestSupport.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace AudioTest;
using namespace ProcessorTest;

namespace
{
constexpr double rate = 48000.0;
constexpr int window = 480; // 10 ms: the processor renders one window per block
constexpr int note = 60;

/** A fresh processor with a factory preset (or the defaults), its effects bypassed, and the
    changes given on top, playing one held note. */
struct PlayedNote
{
    juce::ScopedJuceInitialiser_GUI juce;
    TindralAudioProcessor processor;

    PlayedNote (const FactoryPreset* preset, const Settings& changes, int velocity, juce::int64 seed)
    {
        processor.prepareToPlay (rate, 512);
        if (preset != nullptr)
            applyFactoryPreset (processor, *preset);
        for (const char* bypass : { "chorusBypass", "delayBypass", "reverbBypass", "eqBypass" })
            setPlain (processor, bypass, 1.0f);
        setPlain (processor, "lpFilterEnabled", 0.0f);
        for (auto [id, value] : changes)
            setPlain (processor, id, value);

        // Silence first, so that any setting that glides to its value has arrived there.
        block = juce::AudioBuffer<float> (2, window);
        for (int w = 0; w < 20; ++w)
        {
            juce::MidiBuffer none;
            processor.processBlock (block, none);
        }

        BellVoice::seedNoiseForTesting (seed);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), 0);
        processor.processBlock (block, midi);
    }

    /** Renders the next 10 ms into `block`; returns its RMS over both channels. */
    double next()
    {
        if (rendered > 0)
        {
            juce::MidiBuffer none;
            processor.processBlock (block, none);
        }
        ++rendered;
        return std::sqrt (0.5 * (std::pow (rms (block.getReadPointer (0), window), 2) + std::pow (rms (block.getReadPointer (1), window), 2)));
    }

    bool anyVoiceSounding()
    {
        for (int v = 0; v < ProcessorTestAccess::synth (processor).getNumVoices(); ++v)
            if (ProcessorTestAccess::synth (processor).getVoice (v)->isVoiceActive())
                return true;
        return false;
    }

    juce::AudioBuffer<float> block;
    int rendered = 0;
};

/** The first 0.25 s of a note: its RMS. */
double onsetLevel (const FactoryPreset* preset, const Settings& changes, int velocity)
{
    PlayedNote played (preset, changes, velocity, 11);
    double sum = 0.0;
    for (int w = 0; w < 25; ++w)
        sum += std::pow (played.next(), 2);
    return std::sqrt (sum / 25.0);
}

/** Seconds from the note's start until its 10 ms level has fallen 60 dB below its loudest
    10 ms (a note that stops sooner falls there when it stops). */
double secondsToFall60dB (const FactoryPreset* preset, const Settings& changes, int velocity)
{
    PlayedNote played (preset, changes, velocity, 11);
    double loudest = 0.0;
    const int limit = (int) (120.0 * rate / window);
    for (int w = 0; w < limit; ++w)
    {
        const double level = played.next();
        loudest = std::max (loudest, level);
        if (loudest > 0.0 && level <= loudest * 1.0e-3)
            return (double) (w + 1) * window / rate;
    }
    return 120.0;
}

std::vector<FactoryPreset> presetsNamed (std::initializer_list<const char*> names)
{
    std::vector<FactoryPreset> found;
    for (const auto& preset : createFactoryPresets())
        for (const char* name : names)
            if ((preset.category + "/" + preset.name) == juce::String (name))
                found.push_back (preset);
    return found;
}

struct PresetCase
{
    std::string name;
    std::optional<FactoryPreset> preset;
};

std::vector<PresetCase> sweepCases()
{
    std::vector<PresetCase> cases { { "defaults", std::nullopt } };
    for (const auto& preset : presetsNamed ({ "Large Bells/Deep Bronze Tower", "Warm Bells/Soft Mallet Bronze", "Metallic/Dense Bronze Gamelan" }))
        cases.push_back ({ (preset.category + "/" + preset.name).toStdString(), preset });
    return cases;
}

/** The velocity gain of a curve: the curved velocity, squared. */
double curveGain (int curve, int velocity)
{
    const double v = velocity / 127.0;
    const double curved = curve == 1 ? v * v : (curve == 2 ? std::sqrt (v) : v);
    return curved * curved;
}
} // namespace

TEST (PlayedVelocity, EveryVelocityPlaysTheSameBellQuieterAndAsLong)
{
    const auto cases = sweepCases();
    ASSERT_EQ (cases.size(), 4u) << "the presets measured must exist";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const FactoryPreset* preset = c.preset ? &*c.preset : nullptr;
        const int curve = [&] {
            PlayedNote played (preset, {}, 1, 11);
            return (int) played.processor.getParameterState().getRawParameterValue ("velocityCurve")->load();
        }();

        // Every velocity sounds, at the level its curve gives it, the louder ones allowing for
        // the saturation that some presets add.
        const double full = onsetLevel (preset, {}, 127);
        ASSERT_GT (full, 1.0e-3);
        for (int velocity = 1; velocity <= 127; ++velocity)
        {
            const double relative = toDecibels (onsetLevel (preset, {}, velocity) / full);
            const double expected = toDecibels (curveGain (curve, velocity));
            EXPECT_NEAR (relative, expected, 6.0) << "velocity " << velocity;
        }

        // As long at every velocity: the time to fall 60 dB below its own peak.
        const double reference = secondsToFall60dB (preset, {}, 100);
        ASSERT_GT (reference, 0.5);
        for (int velocity : { 1, 2, 3, 4, 5, 8, 10, 12, 16, 20, 24, 32, 40, 48, 56, 64, 80, 96, 112, 127 })
            EXPECT_NEAR (secondsToFall60dB (preset, {}, velocity), reference, 0.2 * reference) << "velocity " << velocity;

        // The Output knob changes the level, never the length.
        for (int velocity : { 40, 100 })
            EXPECT_NEAR (secondsToFall60dB (preset, { { "outputGain", -24.0f } }, velocity), secondsToFall60dB (preset, {}, velocity),
                         0.2 * reference)
                << "velocity " << velocity << " at Output -24 dB";
    }
}

TEST (PlayedVelocity, VelocityOneSoundsOnEveryCurve)
{
    // The curves keep their shapes: velocity 1 is 84 dB below velocity 127 on the linear
    // curve, 168 dB on the exponential one and 42 dB on the logarithmic one, and sounds.
    for (int curve : { 0, 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << "curve " << curve);
        const Settings settings { { "velocityCurve", (float) curve } };
        const double full = onsetLevel (nullptr, settings, 127);
        const double softest = onsetLevel (nullptr, settings, 1);
        ASSERT_GT (softest, 0.0);
        EXPECT_NEAR (toDecibels (softest / full), toDecibels (curveGain (curve, 1)), 1.0);
    }
}

namespace
{
/** How a held note ends once it has rung out. */
struct NoteEnd
{
    bool ended = false;
    double seconds = 0.0; // from the strike to the last sample that is not silent
    float loudest = 0.0f; // the note's peak sample
    double lastLevel = 0; // RMS of its last 10 ms
    float lastSample = 0; // its last sample, from which the output steps to silence
};

NoteEnd ringOut (const FactoryPreset* preset, const Settings& changes, int velocity)
{
    PlayedNote played (preset, changes, velocity, 13);

    // Keep the last two windows that were not silent.
    NoteEnd end;
    std::vector<float> lastTwo (4 * window, 0.0f); // the window before, then the latest; interleaved
    const int limit = (int) (600.0 * rate / window);
    int lastSounding = 0;
    for (int w = 0; w < limit; ++w)
    {
        played.next();
        const float blockPeak = std::max (peak (played.block.getReadPointer (0), window), peak (played.block.getReadPointer (1), window));
        end.loudest = std::max (end.loudest, blockPeak);
        if (blockPeak == 0.0f && ! played.anyVoiceSounding())
        {
            end.ended = true;
            break;
        }
        lastSounding = w;
        std::copy (lastTwo.begin() + 2 * window, lastTwo.end(), lastTwo.begin());
        for (int i = 0; i < window; ++i)
        {
            lastTwo[(size_t) (2 * window + 2 * i)] = played.block.getSample (0, i);
            lastTwo[(size_t) (2 * window + 2 * i + 1)] = played.block.getSample (1, i);
        }
    }

    int last = (int) lastTwo.size() - 1;
    while (last > 0 && lastTwo[(size_t) last] == 0.0f)
        --last;
    const int lastFrame = std::max (window - 1, last / 2);
    end.seconds = (double) (lastSounding * window + lastFrame - window + 1) / rate;

    double sum = 0.0;
    for (int i = 2 * (lastFrame - window + 1); i <= 2 * lastFrame + 1; ++i)
        sum += (double) lastTwo[(size_t) i] * lastTwo[(size_t) i];
    end.lastLevel = std::sqrt (sum / (2.0 * window));
    end.lastSample = std::max (std::abs (lastTwo[(size_t) (2 * lastFrame)]), std::abs (lastTwo[(size_t) (2 * lastFrame + 1)]));
    return end;
}
} // namespace

TEST (PlayedNoteEnd, EveryPresetsNoteEndsFarBelowItsPeakWithoutAStep)
{
    for (const auto& preset : createFactoryPresets())
    {
        SCOPED_TRACE ((preset.category + "/" + preset.name).toStdString());
        const auto end = ringOut (&preset, { { "highFidelity", 0.0f } }, 100);
        ASSERT_TRUE (end.ended) << "the note must end";
        ASSERT_GT (end.loudest, 1.0e-3f);
        EXPECT_LT (toDecibels (end.lastLevel / end.loudest), -90.0);
        EXPECT_LT (toDecibels (end.lastSample / end.loudest), -90.0);
    }
}

TEST (PlayedNoteEnd, HighFidelityNeverEndsANoteEarly)
{
    // With High Fidelity a note rings on until nothing of it is left: at least as long as
    // without, and as far below its peak, soft or loud.
    for (int velocity : { 10, 100 })
    {
        SCOPED_TRACE (testing::Message() << "velocity " << velocity);
        const auto quietEnd = ringOut (nullptr, { { "highFidelity", 0.0f } }, velocity);
        const auto faithful = ringOut (nullptr, { { "highFidelity", 1.0f } }, velocity);
        ASSERT_TRUE (quietEnd.ended && faithful.ended) << "the notes must end";
        EXPECT_GE (faithful.seconds, quietEnd.seconds);
        EXPECT_LT (toDecibels (faithful.lastLevel / faithful.loudest), -90.0);
        EXPECT_LT (toDecibels (faithful.lastSample / faithful.loudest), -90.0);
    }
}
