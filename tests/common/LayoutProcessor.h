#pragma once

// The smallest processor that owns the instrument's real parameter state, for tests and fuzz
// targets that need the parameters (and a preset manager over them) without the audio engine.

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/ParameterLayout.h"

class LayoutProcessor final : public juce::AudioProcessor
{
public:
    LayoutProcessor() : apvts (*this, nullptr, "Parameters", createTindralParameterLayout()) {}

    const juce::String getName() const override { return "Tindral"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    /** The same door to the parameters as the instrument's processor has. */
    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return apvts; }

    juce::AudioProcessorValueTreeState apvts;
};
