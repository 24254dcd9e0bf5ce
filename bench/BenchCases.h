#pragma once

// What the benchmarks, the render hashes and the real-time tests share: the hardest settings a
// voice can be given (as a voice's settings and as the processor's parameters), a chord on every
// voice, the processor's effect chain with every effect audible, and the choice of one of Highway's
// instruction sets by name.

#include "engine/effects/EffectChain.h"
#include "engine/voice/BellVoice.h"
#include "engine/ParameterLayout.h"

#include <hwy/targets.h>

#include <cstdint>
#include <string>

namespace BenchCases
{
/** The settings that make a voice cost the most: four unison voices with sub-octave and octave layers,
    shimmer, saturation, pitch envelope, air absorption and fine bloom. */
inline BellVoiceSettings hardestSettings()
{
    BellVoiceSettings s;
    s.unisonCount = 4;
    s.unisonDetune = 20.0f;
    s.stereoSpread = 1.0f;
    s.octaveBlendSub = 0.6f;
    s.octaveBlendOct = 0.4f;
    s.shimmer = 1.0f;
    s.nonlinearEffects = 0.6f;
    s.pitchEnvelope = 1.0f;
    s.pitchEnvTime = 500.0f;
    s.airAbsorption = 0.5f;
    s.airAbsorptionTime = 10.0f;
    s.bloomFineEnabled = true;
    s.bloomSpeedLow = s.bloomSpeedMid = s.bloomSpeedHigh = 1.0f;
    s.bloomAmountLow = s.bloomAmountMid = s.bloomAmountHigh = 1.0f;
    s.bodyTime = 5000.0f;
    s.humSustain = 100.0f;
    s.brilliance = 100.0f;
    s.highFidelity = true;
    return s;
}

/** The hardest settings as the processor's parameters (plain values), with the low-pass and
    every effect audible and the delay at its longest, so that all of its line is in use. */
inline std::vector<std::pair<const char*, float>> hardestParameters()
{
    const auto s = hardestSettings();
    return {
        { ParamIDs::unisonCount, (float) s.unisonCount },
        { ParamIDs::unisonDetune, s.unisonDetune },
        { ParamIDs::stereoSpread, s.stereoSpread },
        { ParamIDs::octaveBlendSub, s.octaveBlendSub },
        { ParamIDs::octaveBlendOct, s.octaveBlendOct },
        { ParamIDs::shimmer, s.shimmer },
        { ParamIDs::nonlinearEffects, s.nonlinearEffects },
        { ParamIDs::pitchEnvelope, s.pitchEnvelope },
        { ParamIDs::pitchEnvTime, s.pitchEnvTime },
        { ParamIDs::airAbsorption, s.airAbsorption },
        { ParamIDs::airAbsorptionTime, s.airAbsorptionTime },
        { ParamIDs::bloomFineEnabled, s.bloomFineEnabled ? 1.0f : 0.0f },
        { ParamIDs::bloomSpeedLow, s.bloomSpeedLow },
        { ParamIDs::bloomSpeedMid, s.bloomSpeedMid },
        { ParamIDs::bloomSpeedHigh, s.bloomSpeedHigh },
        { ParamIDs::bloomAmountLow, s.bloomAmountLow },
        { ParamIDs::bloomAmountMid, s.bloomAmountMid },
        { ParamIDs::bloomAmountHigh, s.bloomAmountHigh },
        { ParamIDs::bodyTime, s.bodyTime },
        { ParamIDs::humSustain, s.humSustain },
        { ParamIDs::brilliance, s.brilliance },
        { ParamIDs::highFidelity, s.highFidelity ? 1.0f : 0.0f },
        { ParamIDs::lpFilterEnabled, 1.0f },
        { ParamIDs::chorusBypass, 0.0f },
        { ParamIDs::chorusMix, 0.3f },
        { ParamIDs::delayBypass, 0.0f },
        { ParamIDs::delayTime, 2.0f },
        { ParamIDs::delayFeedback, 0.5f },
        { ParamIDs::delayMode, 1.0f },
        { ParamIDs::delayMix, 0.3f },
        { ParamIDs::reverbBypass, 0.0f },
        { ParamIDs::reverbSize, 1.0f },
        { ParamIDs::reverbPredelay, 100.0f },
        { ParamIDs::reverbMix, 0.4f },
        { ParamIDs::reverbMod, 0.5f },
        { ParamIDs::reverbShimmer, 0.5f },
        { ParamIDs::eqBypass, 0.0f },
    };
}

/** A chord on every voice at once, struck at the block's start. */
inline juce::MidiBuffer chordOnEveryVoice (int lowestNote, int numVoices)
{
    juce::MidiBuffer chord;
    for (int n = 0; n < numVoices; ++n)
        chord.addEvent (juce::MidiMessage::noteOn (1, lowestNote + 3 * n, 0.9f), 0);
    return chord;
}

/** The chain's settings with chorus, delay, shimmer reverb and equaliser all audible (the
    low-pass off). */
inline EffectChain::Settings audibleEffects()
{
    EffectChain::Settings s;
    s.chorusRate = 1.5f;
    s.chorusDepth = 0.5f;
    s.chorusMix = 0.3f;
    s.delayTime = 0.375f;
    s.delayFeedback = 0.5f;
    s.delayMode = 1.0f;
    s.delayMix = 0.3f;
    s.reverbSize = 0.8f;
    s.reverbDamp = 0.4f;
    s.reverbPredelay = 20.0f;
    s.reverbMix = 0.4f;
    s.reverbMod = 0.3f;
    s.reverbShimmer = 0.5f;
    s.eqLowGain = 3.0f;
    s.eqMidGain = -2.0f;
    s.eqMidFreq = 1200.0f;
    s.eqHighGain = 4.0f;
    return s;
}

/** The processor's effect chain with every effect audible and running in every block (none
    skipped as idle, so that its whole cost is measured). */
struct AudibleEffectChain
{
    EffectChain chain;
    EffectChain::Settings settings = audibleEffects();

    AudibleEffectChain (double sampleRate, int blockSize)
    {
        chain.prepare (sampleRate, blockSize);
        chain.setSkipIdleEffects (false);
    }

    void process (juce::AudioBuffer<float>& buffer) { chain.process (buffer, settings); }
};

/** Highway's target of that name among those compiled in and supported here, or 0. */
inline int64_t findTarget (const std::string& name)
{
    for (const auto target : hwy::SupportedAndGeneratedTargets())
        if (name == hwy::TargetName (target))
            return target;
    return 0;
}
} // namespace BenchCases
