#pragma once

// What the benchmark and the render hashes share: the hardest settings a voice can be given,
// the effect chain with every effect audible, and the choice of one of Highway's instruction sets
// by name.

#include "engine/effects/ShimmerReverb.h"
#include "engine/effects/StereoDelay.h"
#include "engine/effects/ThreeBandEq.h"
#include "engine/voice/BellVoice.h"
#include "engine/voice/BellVoiceKernel.h"

#include <hwy/targets.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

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

/** Chorus, delay, shimmer reverb and equaliser, all audible, in the processor's order. */
struct EffectChain
{
    juce::dsp::Chorus<float> chorus;
    StereoDelay delay;
    ShimmerReverb reverb;
    ThreeBandEq eq;

    EffectChain (double sampleRate, int blockSize)
    {
        const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };
        chorus.prepare (spec);
        chorus.setCentreDelay (7.0f);
        chorus.setFeedback (0.0f);
        delay.prepare (spec);
        reverb.prepare (spec);
        eq.prepare (spec);
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::dsp::AudioBlock<float> block (buffer);
        const juce::dsp::ProcessContextReplacing<float> context (block);

        chorus.setRate (1.5f);
        chorus.setDepth (0.5f);
        chorus.setMix (0.3f);
        chorus.process (context);

        delay.setDelayTime (0.375f);
        delay.setFeedback (0.5f);
        delay.setMode (1);
        delay.setMix (0.3f);
        delay.process (context);

        reverb.setSize (0.8f);
        reverb.setDamping (0.4f);
        reverb.setPredelay (20.0f);
        reverb.setMix (0.4f);
        reverb.setModulation (0.3f);
        reverb.setShimmer (0.5f);
        reverb.process (context);

        eq.setLowGain (3.0f);
        eq.setMidGain (-2.0f);
        eq.setMidFrequency (1200.0f);
        eq.setHighGain (4.0f);
        eq.process (context);
    }
};

/** The voice kernel's specialised loops by the names the tools take on their command line. */
inline const std::vector<std::pair<std::string, BellKernel::SpecialisedRun>>& specialisedRunNames()
{
    using S = BellKernel::SpecialisedRun;
    static const std::vector<std::pair<std::string, S>> names { { "no-swell", S::noSwell }, { "steady-swell", S::steadySwell }, { "looking-ahead", S::lookingAhead }, { "at-threshold", S::atThreshold }, { "tracked-ahead", S::trackedAhead }, { "shared-gains", S::sharedGains } };
    return names;
}

/** Turns off the kernel's specialised loops named in a comma-separated list ("all" for every
    one), so that their runs take the plain loop. Returns false, naming the choices, on a name it
    does not know. */
inline bool turnOffSpecialisedRuns (const std::string& list, const char* tool)
{
    size_t from = 0;
    while (from <= list.size())
    {
        const auto comma = std::min (list.find (',', from), list.size());
        const auto name = list.substr (from, comma - from);
        bool known = false;
        for (const auto& [runName, run] : specialisedRunNames())
            if (name == runName || name == "all")
            {
                BellKernel::allowSpecialisedRun (run, false);
                known = true;
            }
        if (! known)
        {
            std::fprintf (stderr, "%s: no specialised loop %s; there are:", tool, name.c_str());
            for (const auto& entry : specialisedRunNames())
                std::fprintf (stderr, " %s", entry.first.c_str());
            std::fprintf (stderr, " (or all)\n");
            return false;
        }
        from = comma + 1;
    }
    return true;
}

/** Highway's target of that name among those compiled in and supported here, or 0. */
inline int64_t findTarget (const std::string& name)
{
    for (const auto target : hwy::SupportedAndGeneratedTargets())
        if (name == hwy::TargetName (target))
            return target;
    return 0;
}
} // namespace BenchCases
