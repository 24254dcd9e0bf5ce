#pragma once

#include "engine/TindralAudioProcessor.h"

/** The tests' one door into the processor's parts, which its public interface keeps to itself:
    the synthesiser and its voices, the effect chain, the tuning engine, the preset manager, the
    cached parameter values, the sample rate and the meters. Code outside the tests never uses it. */
struct ProcessorTestAccess
{
    static BellSynthesiser& synth (TindralAudioProcessor& p) { return p.synth; }
    static EffectChain& effectChain (TindralAudioProcessor& p) { return p.effectChain; }
    static const EffectChain& effectChain (const TindralAudioProcessor& p) { return p.effectChain; }
    static TuningEngine& tuningEngine (TindralAudioProcessor& p) { return p.tuningEngine; }
    static PresetManager& presetManager (TindralAudioProcessor& p) { return p.presetManager; }
    static double sampleRate (const TindralAudioProcessor& p) { return p.currentSampleRate; }

    /** The value pointer the audio thread reads a parameter through. */
    static std::atomic<float>* cachedValue (const TindralAudioProcessor& p, const char* id)
    {
        for (size_t i = 0; i < ParamIDs::all.size(); ++i)
            if (juce::String (ParamIDs::all[i]) == id)
                return p.parameterValues[i];

        return nullptr;
    }

    static void setMeterLevels (TindralAudioProcessor& p, float left, float right)
    {
        p.meterLevelLeft = left;
        p.meterLevelRight = right;
    }
};
