// The instrument's synthesiser steals voices in the framework's order: the same random playing,
// with keys, releases and the sustain pedal, gives the same voice for every note in both.
#include <gtest/gtest.h>

#include "engine/TindralAudioProcessor.h"

#include <random>
#include <vector>

namespace
{
struct AnySound : juce::SynthesiserSound
{
    bool appliesToNote (int) override { return true; }
    bool appliesToChannel (int) override { return true; }
};

/** A voice that holds its note until released; a release with tail-off keeps it sounding
    (released) until renderNextBlock ends it, so released voices exist to be stolen. */
struct HoldingVoice : juce::SynthesiserVoice
{
    bool canPlaySound (juce::SynthesiserSound*) override { return true; }
    void startNote (int, float, juce::SynthesiserSound*, int) override { tailBlocks = -1; }
    void stopNote (float, bool allowTailOff) override
    {
        if (allowTailOff)
            tailBlocks = 3;
        else
            clearCurrentNote();
    }
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}
    void renderNextBlock (juce::AudioBuffer<float>&, int, int) override
    {
        if (tailBlocks > 0 && --tailBlocks == 0)
            clearCurrentNote();
    }

    int tailBlocks = -1;
};

/** The framework's own synthesiser, for reference. */
struct FrameworkSynthesiser : juce::Synthesiser
{
};

template <typename Synth>
void fill (Synth& synth, int voices)
{
    for (int i = 0; i < voices; ++i)
        synth.addVoice (new HoldingVoice());
    synth.addSound (new AnySound());
    synth.setCurrentPlaybackSampleRate (48000.0);
}

template <typename Synth>
std::vector<int> notesPerVoice (Synth& synth)
{
    std::vector<int> notes;
    for (int i = 0; i < synth.getNumVoices(); ++i)
        notes.push_back (synth.getVoice (i)->getCurrentlyPlayingNote());
    return notes;
}
} // namespace

TEST (VoiceStealing, FollowsTheFrameworksOrder)
{
    for (int voices : { 1, 2, 5, BellSynthesiser::maxVoices })
    {
        SCOPED_TRACE ("voices " + std::to_string (voices));
        FrameworkSynthesiser reference;
        BellSynthesiser ours;
        fill (reference, voices);
        fill (ours, voices);

        std::mt19937 random ((unsigned) voices);
        juce::AudioBuffer<float> buffer (2, 16);
        juce::MidiBuffer midi;

        for (int step = 0; step < 3000; ++step)
        {
            midi.clear();
            const int kind = (int) (random() % 10);
            const int note = 30 + (int) (random() % 24);

            if (kind < 6)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
            else if (kind < 9)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
            else
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, (random() % 2) != 0 ? 127 : 0), 0);

            reference.renderNextBlock (buffer, midi, 0, 16);
            ours.renderNextBlock (buffer, midi, 0, 16);
            ASSERT_EQ (notesPerVoice (ours), notesPerVoice (reference)) << "step " << step;
        }
    }
}
