// The processor's cached parameter pointers and the copy of the voice settings before each block.
#include <gtest/gtest.h>

#include "engine/TindralAudioProcessor.h"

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
    juce::ScopedJuceInitialiser_GUI juce;
    TindralAudioProcessor processor;
};

TEST_F (ParameterCopy, EachNamedPointerIsItsParametersValue)
{
    // clang-format off
    const std::vector<std::pair<const char*, std::atomic<float>*>> named {
        { "strikePosition",           processor.strikePosition },
        { "malletHardness",           processor.malletHardness },
        { "damping",                  processor.damping },
        { "overtoneBrightness",       processor.overtoneBrightness },
        { "acousticBrightness",       processor.acousticBrightness },
        { "airAbsorption",            processor.airAbsorption },
        { "airAbsorptionTime",        processor.airAbsorptionTime },
        { "material",                 processor.material },
        { "inharmonicity",            processor.inharmonicity },
        { "bloomSpeed",               processor.bloomSpeed },
        { "bloomAmount",              processor.bloomAmount },
        { "bloomFineEnabled",         processor.bloomFineEnabled },
        { "bloomSpeedLow",            processor.bloomSpeedLow },
        { "bloomSpeedMid",            processor.bloomSpeedMid },
        { "bloomSpeedHigh",           processor.bloomSpeedHigh },
        { "bloomAmountLow",           processor.bloomAmountLow },
        { "bloomAmountMid",           processor.bloomAmountMid },
        { "bloomAmountHigh",          processor.bloomAmountHigh },
        { "shimmer",                  processor.shimmer },
        { "unisonCount",              processor.unisonCount },
        { "unisonDetune",             processor.unisonDetune },
        { "octaveBlendSub",           processor.octaveBlendSub },
        { "octaveBlendOct",           processor.octaveBlendOct },
        { "stereoSpread",             processor.stereoSpread },
        { "partialTuning",            processor.partialTuning },
        { "nonlinearEffects",         processor.nonlinearEffects },
        { "strikeNoiseChar",          processor.strikeNoiseChar },
        { "attackLevel",              processor.attackLevel },
        { "velocityCurve",            processor.velocityCurve },
        { "pitchEnvelope",            processor.pitchEnvelope },
        { "pitchEnvTime",             processor.pitchEnvTime },
        { "strikeTime",               processor.strikeTime },
        { "brilliance",               processor.brilliance },
        { "bodyTime",                 processor.bodyTime },
        { "humSustain",               processor.humSustain },
        { "humanize",                 processor.humanize },
        { "lpFilterEnabled",          processor.lpFilterEnabled },
        { "lpFilterCutoff",           processor.lpFilterCutoff },
        { "tuning_masterTune",        processor.tuning_masterTune },
        { "tuning_octaveStretch",     processor.tuning_octaveStretch },
        { "tuning_pitchBendRange",    processor.tuning_pitchBendRange },
        { "tuning_temperamentPreset", processor.tuning_temperamentPreset },
        { "highFidelity",             processor.highFidelity },
        { "chorusBypass",             processor.chorusBypass },
        { "chorusRate",               processor.chorusRate },
        { "chorusDepth",              processor.chorusDepth },
        { "chorusMix",                processor.chorusMix },
        { "delayBypass",              processor.delayBypass },
        { "delayTime",                processor.delayTime },
        { "delayFeedback",            processor.delayFeedback },
        { "delayMode",                processor.delayMode },
        { "delayMix",                 processor.delayMix },
        { "eqBypass",                 processor.eqBypass },
        { "eqLowGain",                processor.eqLowGain },
        { "eqMidGain",                processor.eqMidGain },
        { "eqMidFreq",                processor.eqMidFreq },
        { "eqHighGain",               processor.eqHighGain },
        { "reverbBypass",             processor.reverbBypass },
        { "reverbSize",               processor.reverbSize },
        { "reverbDamp",               processor.reverbDamp },
        { "reverbPredelay",           processor.reverbPredelay },
        { "reverbMix",                processor.reverbMix },
        { "reverbMod",                processor.reverbMod },
        { "reverbShimmer",            processor.reverbShimmer },
        { "outputGain",               processor.outputGain },
    };
    // clang-format on

    ASSERT_EQ (named.size(), 65u);
    std::set<std::atomic<float>*> distinct;

    for (const auto& [id, pointer] : named)
    {
        EXPECT_EQ (pointer, processor.apvts.getRawParameterValue (id)) << id;
        distinct.insert (pointer);
    }

    EXPECT_EQ (distinct.size(), 65u);
    EXPECT_EQ (distinct.count (nullptr), 0u);
}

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

    for (size_t i = 0; i < fields.size(); ++i)
    {
        auto* parameter = processor.apvts.getParameter (fields[i].first);
        ASSERT_NE (parameter, nullptr) << fields[i].first;
        const float normalised = 0.05f + 0.9f * (float) i / (float) fields.size();
        parameter->setValueNotifyingHost (i % 2 == 0 ? normalised : 1.0f - normalised);
        const float plain = processor.apvts.getRawParameterValue (fields[i].first)->load();
        expected.push_back (plain);
    }

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (int v = 0; v < processor.synth.getNumVoices(); ++v)
    {
        const auto* voice = dynamic_cast<BellVoice*> (processor.synth.getVoice (v));
        ASSERT_NE (voice, nullptr);

        for (size_t i = 0; i < fields.size(); ++i)
        {
            const juce::String id (fields[i].first);
            double want = expected[i];

            if (id == "bloomFineEnabled" || id == "highFidelity")
                want = want > 0.5 ? 1.0 : 0.0;
            else if (id == "material" || id == "unisonCount" || id == "strikeNoiseChar" || id == "velocityCurve")
                want = (double) (int) want;

            EXPECT_EQ (fields[i].second (*voice), want) << id << " in voice " << v;
        }
    }
}
} // namespace
