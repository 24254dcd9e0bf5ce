#pragma once

#include "engine/TindralAudioProcessor.h"
#include "presets/FactoryPresets.h"

#include <initializer_list>
#include <utility>
#include <vector>

namespace ProcessorTest
{
using Settings = std::vector<std::pair<const char*, float>>;

/** Sets the parameters a factory preset names, as loading it does; the others keep their values. */
inline void applyFactoryPreset (TindralAudioProcessor& processor, const FactoryPreset& preset)
{
    for (const auto& [id, value] : preset.parameters)
    {
        auto* p = processor.getParameterState().getParameter (id);
        p->setValueNotifyingHost (factoryValueIsNormalised (id) ? value : p->convertTo0to1 (value));
    }
}

/** Sets one parameter to a plain value. */
inline void setPlain (TindralAudioProcessor& processor, const char* id, float plainValue)
{
    auto* p = processor.getParameterState().getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

/** A fresh processor at 48 kHz playing the given notes, struck together from a seeded noise
        source, with the given parameters (plain values), rendered in blocks of blockSize samples. */
inline juce::AudioBuffer<float> renderSeededNotes (const Settings& settings, int numSamples,
                                                   std::initializer_list<int> notes, int seed,
                                                   int blockSize = 512)
{
    TindralAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    for (auto [id, value] : settings)
    {
        auto* p = processor.getParameterState().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    BellVoice::seedNoiseForTesting (seed);

    for (int note : notes)
        processor.noteOnFromUI (note, 1.0f);

    juce::AudioBuffer<float> out (2, numSamples);
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += blockSize)
    {
        juce::AudioBuffer<float> block (2, juce::jmin (blockSize, numSamples - start));
        processor.processBlock (block, midi);

        for (int channel = 0; channel < 2; ++channel)
            out.copyFrom (channel, start, block, channel, 0, block.getNumSamples());
    }

    return out;
}
}
