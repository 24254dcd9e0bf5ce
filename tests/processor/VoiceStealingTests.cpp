// Voice stealing as a musician hears it: with every voice sounding, four more notes take over
// the oldest voices. The stolen notes fade out; what shows a click is a burst of energy above
// 10 kHz right after the steal, measured against the same notes played where nothing is stolen.
#include <gtest/gtest.h>

#include "common/AudioMeasure.h"
#include "processor/ProcessorTestSupport.h"

#include <cmath>
#include <vector>

using namespace AudioTest;
using namespace ProcessorTest;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int stealAt = 72100; // 1.5 s in, inside a block, so that the steal falls between block edges

// Held throughout; the lowest and the highest of them are the notes stealing leaves alone. All
// the notes lie low enough for their partials to stay below 10 kHz: what sounds above it comes
// from the strikes and the steal.
const std::vector<int> keptNotes { 36, 40, 43, 45, 48, 50, 53, 55, 57, 59, 67, 72 };
// Struck first, so that they are the oldest and the ones stolen.
const std::vector<int> stolenNotes { 60, 62, 64, 65 };
// Struck at the steal.
const std::vector<int> newNotes { 61, 63, 66, 68 };

/** Left and right of the whole render: the notes to be stolen struck at sample 0, the kept ones
    a block later. */
juce::AudioBuffer<float> renderChord (const FactoryPreset* preset, bool withStolenNotes)
{
    TindralAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    if (preset != nullptr)
        applyFactoryPreset (processor, *preset);
    // The chorus, delay and reverb carry on what the stolen notes played before the steal,
    // which the render without them lacks: they stay out of the comparison.
    for (auto id : { "chorusBypass", "delayBypass", "reverbBypass" })
        setPlain (processor, id, 1.0f);
    BellVoice::seedNoiseForTesting (16);

    const int length = stealAt + (int) (0.1 * sampleRate);
    juce::AudioBuffer<float> out (2, length);
    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min (blockSize, length - start);
        juce::MidiBuffer midi;
        if (start == 0 && withStolenNotes)
            for (int note : stolenNotes)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
        if (start == blockSize)
        {
            // The kept and the new notes draw the same random values in both renders.
            BellVoice::seedNoiseForTesting (17);
            for (int note : keptNotes)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
        }
        if (stealAt >= start && stealAt < start + n)
            for (int note : newNotes)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), stealAt - start);

        juce::AudioBuffer<float> block (2, n);
        processor.processBlock (block, midi);
        for (int channel = 0; channel < 2; ++channel)
            out.copyFrom (channel, start, block, channel, 0, n);
    }
    return out;
}

/** Energy above 10 kHz (both channels) in the 5 ms from the steal: the render high-passed by
    four cascaded second-order sections at 10 kHz (24 dB per octave). */
double energyAbove10kHzAfterSteal (const juce::AudioBuffer<float>& render)
{
    const auto coefficients = juce::IIRCoefficients::makeHighPass (sampleRate, 10000.0);
    const int window = (int) (0.005 * sampleRate);
    double energy = 0;
    for (int channel = 0; channel < 2; ++channel)
    {
        juce::IIRFilter stages[4];
        for (auto& stage : stages)
            stage.setCoefficients (coefficients);
        std::vector<float> x (render.getReadPointer (channel), render.getReadPointer (channel) + stealAt + window);
        for (auto& stage : stages)
            stage.processSamples (x.data(), (int) x.size());
        for (int i = stealAt; i < stealAt + window; ++i)
            energy += (double) x[(size_t) i] * x[(size_t) i];
    }
    return energy;
}
} // namespace

TEST (VoiceStealing, StolenNotesFadeWithoutAClickInEveryFactoryPreset)
{
    static_assert (BellSynthesiser::maxVoices == 16, "sixteen notes fill every voice");

    const auto presets = createFactoryPresets();
    std::vector<const FactoryPreset*> cases { nullptr }; // the default parameters first
    for (const auto& preset : presets)
        cases.push_back (&preset);

    for (const auto* preset : cases)
    {
        const auto name = preset != nullptr ? preset->name : juce::String ("Default");
        SCOPED_TRACE (name);
        const auto stealing = renderChord (preset, true);
        const auto notStealing = renderChord (preset, false);

        const double excess = 10.0 * std::log10 (energyAbove10kHzAfterSteal (stealing) / energyAbove10kHzAfterSteal (notStealing));
        std::cout << name << ": " << excess << " dB above 10 kHz\n";
        EXPECT_LT (excess, 6.0);

        // The stolen notes sound up to the steal.
        std::vector<float> difference (2000);
        for (int i = 0; i < 2000; ++i)
            difference[(size_t) i] = stealing.getSample (0, stealAt - 2000 + i) - notStealing.getSample (0, stealAt - 2000 + i);
        EXPECT_GT (rms (difference.data(), 2000), 1.0e-3);
    }
}
