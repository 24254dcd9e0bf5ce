// The processor's cached parameter pointers and the copy of the voice settings before each block.
#include <gtest/gtest.h>

#include "engine/TindralAudioProcessor.h"
#include "tests/common/ProcessorTestAccess.h"

#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace
{
// The factory presets go to the temporary home that ProcessorTests.cpp sets up for this program.
class ParameterCopy : public ::testing::Test
{
protected:
    // Declared first, so the framework is up before the processor is built and outlives it.
    juce::ScopedJuceInitialiser_GUI juce;
    // A fresh processor that never gets a prepareToPlay call; its parameters start at their
    // defaults.
    TindralAudioProcessor processor;
};

// Pairs each of the 65 parameter ids with the pointer the processor cached for it. It then checks
// that each pointer is the state's own atomic for that id, so a pointer cached under the wrong id
// shows.
TEST_F (ParameterCopy, EachCachedPointerIsItsParametersValue)
{
    // clang-format off
    const std::vector<std::pair<const char*, std::atomic<float>*>> named {
        { "strikePosition",           ProcessorTestAccess::cachedValue (processor, "strikePosition") },
        { "malletHardness",           ProcessorTestAccess::cachedValue (processor, "malletHardness") },
        { "damping",                  ProcessorTestAccess::cachedValue (processor, "damping") },
        { "overtoneBrightness",       ProcessorTestAccess::cachedValue (processor, "overtoneBrightness") },
        { "acousticBrightness",       ProcessorTestAccess::cachedValue (processor, "acousticBrightness") },
        { "airAbsorption",            ProcessorTestAccess::cachedValue (processor, "airAbsorption") },
        { "airAbsorptionTime",        ProcessorTestAccess::cachedValue (processor, "airAbsorptionTime") },
        { "material",                 ProcessorTestAccess::cachedValue (processor, "material") },
        { "inharmonicity",            ProcessorTestAccess::cachedValue (processor, "inharmonicity") },
        { "bloomSpeed",               ProcessorTestAccess::cachedValue (processor, "bloomSpeed") },
        { "bloomAmount",              ProcessorTestAccess::cachedValue (processor, "bloomAmount") },
        { "bloomFineEnabled",         ProcessorTestAccess::cachedValue (processor, "bloomFineEnabled") },
        { "bloomSpeedLow",            ProcessorTestAccess::cachedValue (processor, "bloomSpeedLow") },
        { "bloomSpeedMid",            ProcessorTestAccess::cachedValue (processor, "bloomSpeedMid") },
        { "bloomSpeedHigh",           ProcessorTestAccess::cachedValue (processor, "bloomSpeedHigh") },
        { "bloomAmountLow",           ProcessorTestAccess::cachedValue (processor, "bloomAmountLow") },
        { "bloomAmountMid",           ProcessorTestAccess::cachedValue (processor, "bloomAmountMid") },
        { "bloomAmountHigh",          ProcessorTestAccess::cachedValue (processor, "bloomAmountHigh") },
        { "shimmer",                  ProcessorTestAccess::cachedValue (processor, "shimmer") },
        { "unisonCount",              ProcessorTestAccess::cachedValue (processor, "unisonCount") },
        { "unisonDetune",             ProcessorTestAccess::cachedValue (processor, "unisonDetune") },
        { "octaveBlendSub",           ProcessorTestAccess::cachedValue (processor, "octaveBlendSub") },
        { "octaveBlendOct",           ProcessorTestAccess::cachedValue (processor, "octaveBlendOct") },
        { "stereoSpread",             ProcessorTestAccess::cachedValue (processor, "stereoSpread") },
        { "partialTuning",            ProcessorTestAccess::cachedValue (processor, "partialTuning") },
        { "nonlinearEffects",         ProcessorTestAccess::cachedValue (processor, "nonlinearEffects") },
        { "strikeNoiseChar",          ProcessorTestAccess::cachedValue (processor, "strikeNoiseChar") },
        { "attackLevel",              ProcessorTestAccess::cachedValue (processor, "attackLevel") },
        { "velocityCurve",            ProcessorTestAccess::cachedValue (processor, "velocityCurve") },
        { "pitchEnvelope",            ProcessorTestAccess::cachedValue (processor, "pitchEnvelope") },
        { "pitchEnvTime",             ProcessorTestAccess::cachedValue (processor, "pitchEnvTime") },
        { "strikeTime",               ProcessorTestAccess::cachedValue (processor, "strikeTime") },
        { "brilliance",               ProcessorTestAccess::cachedValue (processor, "brilliance") },
        { "bodyTime",                 ProcessorTestAccess::cachedValue (processor, "bodyTime") },
        { "humSustain",               ProcessorTestAccess::cachedValue (processor, "humSustain") },
        { "humanize",                 ProcessorTestAccess::cachedValue (processor, "humanize") },
        { "lpFilterEnabled",          ProcessorTestAccess::cachedValue (processor, "lpFilterEnabled") },
        { "lpFilterCutoff",           ProcessorTestAccess::cachedValue (processor, "lpFilterCutoff") },
        { "tuning_masterTune",        ProcessorTestAccess::cachedValue (processor, "tuning_masterTune") },
        { "tuning_octaveStretch",     ProcessorTestAccess::cachedValue (processor, "tuning_octaveStretch") },
        { "tuning_pitchBendRange",    ProcessorTestAccess::cachedValue (processor, "tuning_pitchBendRange") },
        { "tuning_temperamentPreset", ProcessorTestAccess::cachedValue (processor, "tuning_temperamentPreset") },
        { "highFidelity",             ProcessorTestAccess::cachedValue (processor, "highFidelity") },
        { "chorusBypass",             ProcessorTestAccess::cachedValue (processor, "chorusBypass") },
        { "chorusRate",               ProcessorTestAccess::cachedValue (processor, "chorusRate") },
        { "chorusDepth",              ProcessorTestAccess::cachedValue (processor, "chorusDepth") },
        { "chorusMix",                ProcessorTestAccess::cachedValue (processor, "chorusMix") },
        { "delayBypass",              ProcessorTestAccess::cachedValue (processor, "delayBypass") },
        { "delayTime",                ProcessorTestAccess::cachedValue (processor, "delayTime") },
        { "delayFeedback",            ProcessorTestAccess::cachedValue (processor, "delayFeedback") },
        { "delayMode",                ProcessorTestAccess::cachedValue (processor, "delayMode") },
        { "delayMix",                 ProcessorTestAccess::cachedValue (processor, "delayMix") },
        { "eqBypass",                 ProcessorTestAccess::cachedValue (processor, "eqBypass") },
        { "eqLowGain",                ProcessorTestAccess::cachedValue (processor, "eqLowGain") },
        { "eqMidGain",                ProcessorTestAccess::cachedValue (processor, "eqMidGain") },
        { "eqMidFreq",                ProcessorTestAccess::cachedValue (processor, "eqMidFreq") },
        { "eqHighGain",               ProcessorTestAccess::cachedValue (processor, "eqHighGain") },
        { "reverbBypass",             ProcessorTestAccess::cachedValue (processor, "reverbBypass") },
        { "reverbSize",               ProcessorTestAccess::cachedValue (processor, "reverbSize") },
        { "reverbDamp",               ProcessorTestAccess::cachedValue (processor, "reverbDamp") },
        { "reverbPredelay",           ProcessorTestAccess::cachedValue (processor, "reverbPredelay") },
        { "reverbMix",                ProcessorTestAccess::cachedValue (processor, "reverbMix") },
        { "reverbMod",                ProcessorTestAccess::cachedValue (processor, "reverbMod") },
        { "reverbShimmer",            ProcessorTestAccess::cachedValue (processor, "reverbShimmer") },
        { "outputGain",               ProcessorTestAccess::cachedValue (processor, "outputGain") },
    };
    // clang-format on

    ASSERT_EQ (named.size(), 65u);
    // Collects the pointers; a set smaller than the list would mean two names share one atomic.
    std::set<std::atomic<float>*> distinct;

    for (const auto& [id, pointer] : named)
    {
        // getRawParameterValue looks the id up in the state, so this checks the cached pointer
        // against a live lookup.
        EXPECT_EQ (pointer, processor.getParameterState().getRawParameterValue (id)) << id;
        distinct.insert (pointer);
    }

    // 65 distinct pointers: no two cached names alias the same parameter.
    EXPECT_EQ (distinct.size(), 65u);
    // Equality alone would pass when both the cache and the lookup are null for an unknown id;
    // this rules that out.
    EXPECT_EQ (distinct.count (nullptr), 0u);
}

// Gives each of the 38 voice settings its own parameter value, runs one block, and checks that
// every voice holds exactly that value in the field of the same name. Switches and whole-number
// settings are first converted the way the voice stores them.
TEST_F (ParameterCopy, EveryVoiceTakesEachOfItsSettingsFromTheParameterOfTheSameName)
{
    using Field = std::function<double (const BellVoice&)>;
    // clang-format off
    const std::vector<std::pair<const char*, Field>> fields {
        { "strikePosition",           [] (const BellVoice& v) { return (double) v.strikePosition; } },
        { "malletHardness",           [] (const BellVoice& v) { return (double) v.malletHardness; } },
        { "damping",                  [] (const BellVoice& v) { return (double) v.damping; } },
        { "overtoneBrightness",       [] (const BellVoice& v) { return (double) v.overtoneBrightness; } },
        { "acousticBrightness",       [] (const BellVoice& v) { return (double) v.acousticBrightness; } },
        { "airAbsorption",            [] (const BellVoice& v) { return (double) v.airAbsorption; } },
        { "airAbsorptionTime",        [] (const BellVoice& v) { return (double) v.airAbsorptionTime; } },
        { "material",                 [] (const BellVoice& v) { return (double) v.material; } },
        { "inharmonicity",            [] (const BellVoice& v) { return (double) v.inharmonicity; } },
        { "bloomSpeed",               [] (const BellVoice& v) { return (double) v.bloomSpeed; } },
        { "bloomAmount",              [] (const BellVoice& v) { return (double) v.bloomAmount; } },
        { "bloomFineEnabled",         [] (const BellVoice& v) { return (double) v.bloomFineEnabled; } },
        { "bloomSpeedLow",            [] (const BellVoice& v) { return (double) v.bloomSpeedLow; } },
        { "bloomSpeedMid",            [] (const BellVoice& v) { return (double) v.bloomSpeedMid; } },
        { "bloomSpeedHigh",           [] (const BellVoice& v) { return (double) v.bloomSpeedHigh; } },
        { "bloomAmountLow",           [] (const BellVoice& v) { return (double) v.bloomAmountLow; } },
        { "bloomAmountMid",           [] (const BellVoice& v) { return (double) v.bloomAmountMid; } },
        { "bloomAmountHigh",          [] (const BellVoice& v) { return (double) v.bloomAmountHigh; } },
        { "shimmer",                  [] (const BellVoice& v) { return (double) v.shimmer; } },
        { "unisonCount",              [] (const BellVoice& v) { return (double) v.unisonCount; } },
        { "unisonDetune",             [] (const BellVoice& v) { return (double) v.unisonDetune; } },
        { "octaveBlendSub",           [] (const BellVoice& v) { return (double) v.octaveBlendSub; } },
        { "octaveBlendOct",           [] (const BellVoice& v) { return (double) v.octaveBlendOct; } },
        { "stereoSpread",             [] (const BellVoice& v) { return (double) v.stereoSpread; } },
        { "partialTuning",            [] (const BellVoice& v) { return (double) v.partialTuning; } },
        { "nonlinearEffects",         [] (const BellVoice& v) { return (double) v.nonlinearEffects; } },
        { "strikeNoiseChar",          [] (const BellVoice& v) { return (double) v.strikeNoiseChar; } },
        { "attackLevel",              [] (const BellVoice& v) { return (double) v.attackLevel; } },
        { "velocityCurve",            [] (const BellVoice& v) { return (double) v.velocityCurve; } },
        { "pitchEnvelope",            [] (const BellVoice& v) { return (double) v.pitchEnvelope; } },
        { "pitchEnvTime",             [] (const BellVoice& v) { return (double) v.pitchEnvTime; } },
        { "strikeTime",               [] (const BellVoice& v) { return (double) v.strikeTime; } },
        { "brilliance",               [] (const BellVoice& v) { return (double) v.brilliance; } },
        { "bodyTime",                 [] (const BellVoice& v) { return (double) v.bodyTime; } },
        { "humSustain",               [] (const BellVoice& v) { return (double) v.humSustain; } },
        { "humanize",                 [] (const BellVoice& v) { return (double) v.humanize; } },
        { "highFidelity",             [] (const BellVoice& v) { return (double) v.highFidelity; } },
        { "outputGain",               [] (const BellVoice& v) { return (double) v.outputGain; } },
    };
    // clang-format on

    ASSERT_EQ (fields.size(), 38u);

    // A different normalised value for each parameter, so that two settings swapped in the copy show.
    std::vector<double> expected;

    // Sets each parameter through the host path and records the plain value the state then holds.
    for (size_t i = 0; i < fields.size(); ++i)
    {
        // Every listed id must exist in the state, or the rest of the loop would dereference null.
        auto* parameter = processor.getParameterState().getParameter (fields[i].first);
        ASSERT_NE (parameter, nullptr) << fields[i].first;
        // Spreads values over 0.05 to 0.95 by index: i = 0 gives 0.05, i = 1 about 0.074, i = 37
        // about 0.926.
        const float normalised = 0.05f + 0.9f * (float) i / (float) fields.size();
        // Odd indices are mirrored, so i = 1 becomes about 0.926 and neighbours in the list sit
        // far apart; two swapped fields would then differ clearly.
        parameter->setValueNotifyingHost (i % 2 == 0 ? normalised : 1.0f - normalised);
        // Reads the plain value back after conversion, so any snapping or rounding the parameter
        // applies is already in the expectation.
        const float plain = processor.getParameterState().getRawParameterValue (fields[i].first)->load();
        expected.push_back (plain);
    }

    // A 64-sample block with no MIDI: the copy into the voices has to happen even when no note
    // plays.
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    // Checks every voice, not just the first, so a copy that reaches only some voices fails.
    for (int v = 0; v < ProcessorTestAccess::synth (processor).getNumVoices(); ++v)
    {
        // Each voice must be a BellVoice; a failed cast gives null and stops the test here.
        const auto* voice = dynamic_cast<BellVoice*> (ProcessorTestAccess::synth (processor).getVoice (v));
        ASSERT_NE (voice, nullptr);

        for (size_t i = 0; i < fields.size(); ++i)
        {
            const juce::String id (fields[i].first);
            // Starts from the recorded plain value, then converts it the way the voice's field
            // stores it.
            double want = expected[i];

            // Switches count as on above 0.5, so a plain 0.7 becomes 1.0 and 0.3 becomes 0.0.
            // Choices and counts are truncated toward zero, so 2.6 would become 2.
            if (id == "bloomFineEnabled" || id == "highFidelity")
                want = want > 0.5 ? 1.0 : 0.0;
            else if (id == "material" || id == "unisonCount" || id == "strikeNoiseChar" || id == "velocityCurve")
                want = (double) (int) want;

            // Exact compare: any change to a copied value, a swap between two fields included,
            // fails.
            EXPECT_EQ (fields[i].second (*voice), want) << id << " in voice " << v;
        }
    }
}
} // namespace
