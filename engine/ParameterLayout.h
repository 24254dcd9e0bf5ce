#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>

/** The IDs of the instrument's 65 parameters. Every part of the instrument (processor, voices,
    presets, state, editor and page) addresses parameters by these. */
namespace ParamIDs
{
    inline constexpr const char* strikePosition = "strikePosition";
    inline constexpr const char* malletHardness = "malletHardness";
    inline constexpr const char* damping = "damping";
    inline constexpr const char* overtoneBrightness = "overtoneBrightness";
    inline constexpr const char* acousticBrightness = "acousticBrightness";
    inline constexpr const char* airAbsorption = "airAbsorption";
    inline constexpr const char* airAbsorptionTime = "airAbsorptionTime";
    inline constexpr const char* material = "material";
    inline constexpr const char* inharmonicity = "inharmonicity";
    inline constexpr const char* bloomSpeed = "bloomSpeed";
    inline constexpr const char* bloomAmount = "bloomAmount";
    inline constexpr const char* bloomFineEnabled = "bloomFineEnabled";
    inline constexpr const char* bloomSpeedLow = "bloomSpeedLow";
    inline constexpr const char* bloomSpeedMid = "bloomSpeedMid";
    inline constexpr const char* bloomSpeedHigh = "bloomSpeedHigh";
    inline constexpr const char* bloomAmountLow = "bloomAmountLow";
    inline constexpr const char* bloomAmountMid = "bloomAmountMid";
    inline constexpr const char* bloomAmountHigh = "bloomAmountHigh";
    inline constexpr const char* shimmer = "shimmer";
    inline constexpr const char* unisonCount = "unisonCount";
    inline constexpr const char* unisonDetune = "unisonDetune";
    inline constexpr const char* octaveBlendSub = "octaveBlendSub";
    inline constexpr const char* octaveBlendOct = "octaveBlendOct";
    inline constexpr const char* stereoSpread = "stereoSpread";
    inline constexpr const char* partialTuning = "partialTuning";
    inline constexpr const char* nonlinearEffects = "nonlinearEffects";
    inline constexpr const char* strikeNoiseChar = "strikeNoiseChar";
    inline constexpr const char* attackLevel = "attackLevel";
    inline constexpr const char* velocityCurve = "velocityCurve";
    inline constexpr const char* pitchEnvelope = "pitchEnvelope";
    inline constexpr const char* pitchEnvTime = "pitchEnvTime";
    inline constexpr const char* strikeTime = "strikeTime";
    inline constexpr const char* brilliance = "brilliance";
    inline constexpr const char* bodyTime = "bodyTime";
    inline constexpr const char* humSustain = "humSustain";
    inline constexpr const char* humanize = "humanize";
    inline constexpr const char* lpFilterEnabled = "lpFilterEnabled";
    inline constexpr const char* lpFilterCutoff = "lpFilterCutoff";
    inline constexpr const char* tuning_masterTune = "tuning_masterTune";
    inline constexpr const char* tuning_octaveStretch = "tuning_octaveStretch";
    inline constexpr const char* tuning_pitchBendRange = "tuning_pitchBendRange";
    inline constexpr const char* tuning_temperamentPreset = "tuning_temperamentPreset";
    inline constexpr const char* highFidelity = "highFidelity";
    inline constexpr const char* chorusBypass = "chorusBypass";
    inline constexpr const char* chorusRate = "chorusRate";
    inline constexpr const char* chorusDepth = "chorusDepth";
    inline constexpr const char* chorusMix = "chorusMix";
    inline constexpr const char* delayBypass = "delayBypass";
    inline constexpr const char* delayTime = "delayTime";
    inline constexpr const char* delayFeedback = "delayFeedback";
    inline constexpr const char* delayMode = "delayMode";
    inline constexpr const char* delayMix = "delayMix";
    inline constexpr const char* eqBypass = "eqBypass";
    inline constexpr const char* eqLowGain = "eqLowGain";
    inline constexpr const char* eqMidGain = "eqMidGain";
    inline constexpr const char* eqMidFreq = "eqMidFreq";
    inline constexpr const char* eqHighGain = "eqHighGain";
    inline constexpr const char* reverbBypass = "reverbBypass";
    inline constexpr const char* reverbSize = "reverbSize";
    inline constexpr const char* reverbDamp = "reverbDamp";
    inline constexpr const char* reverbPredelay = "reverbPredelay";
    inline constexpr const char* reverbMix = "reverbMix";
    inline constexpr const char* reverbMod = "reverbMod";
    inline constexpr const char* reverbShimmer = "reverbShimmer";
    inline constexpr const char* outputGain = "outputGain";

    /** All 65 IDs in the order the layout adds them, which is the order the host lists them in. */
    inline constexpr std::array<const char*, 65> all {
        strikePosition,
        malletHardness,
        damping,
        overtoneBrightness,
        acousticBrightness,
        airAbsorption,
        airAbsorptionTime,
        material,
        inharmonicity,
        bloomSpeed,
        bloomAmount,
        bloomFineEnabled,
        bloomSpeedLow,
        bloomSpeedMid,
        bloomSpeedHigh,
        bloomAmountLow,
        bloomAmountMid,
        bloomAmountHigh,
        shimmer,
        unisonCount,
        unisonDetune,
        octaveBlendSub,
        octaveBlendOct,
        stereoSpread,
        partialTuning,
        nonlinearEffects,
        strikeNoiseChar,
        attackLevel,
        velocityCurve,
        pitchEnvelope,
        pitchEnvTime,
        strikeTime,
        brilliance,
        bodyTime,
        humSustain,
        humanize,
        lpFilterEnabled,
        lpFilterCutoff,
        tuning_masterTune,
        tuning_octaveStretch,
        tuning_pitchBendRange,
        tuning_temperamentPreset,
        highFidelity,
        chorusBypass,
        chorusRate,
        chorusDepth,
        chorusMix,
        delayBypass,
        delayTime,
        delayFeedback,
        delayMode,
        delayMix,
        eqBypass,
        eqLowGain,
        eqMidGain,
        eqMidFreq,
        eqHighGain,
        reverbBypass,
        reverbSize,
        reverbDamp,
        reverbPredelay,
        reverbMix,
        reverbMod,
        reverbShimmer,
        outputGain
    };
}

//==============================================================================
/** Value texts of the parameters whose unit is part of the text. The maximum length is ignored. */

/** `airAbsorptionTime`: below 1 s whole milliseconds ("300 ms"), else seconds with one decimal ("2.0 s"). */
juce::String secondsText (float value, int maximumLength);

/** The bloom speeds: value × msPerUnit + msOffset in whole milliseconds ("212 ms"); halves round to even. */
juce::String bloomText (float value, float msPerUnit, float msOffset);

/** `bloomText` with its scale and offset bound, in the framework's value-to-text shape. */
std::function<juce::String (float, int)> bloomTextFunction (float msPerUnit, float msOffset);

/** The inverse of bloomTextFunction, in the framework's text-to-value shape. */
std::function<float (const juce::String&)> bloomValueFunction (float msPerUnit, float msOffset);

/** `lpFilterCutoff`: from 1000 Hz kilohertz with one decimal ("20.0 kHz"), below it whole hertz ("440 Hz"). */
juce::String cutoffText (float value, int maximumLength);

//==============================================================================
/** Text-to-value readers: a host's parameter field hands back what the user typed, which is
    usually the displayed text. A number may carry a unit; the unit is converted to the
    parameter's own ("300 ms" is 0.3 for a value in seconds). Text without a number gives NaN;
    the layout's parameters then take their default value. */

/** Unit of a parameter's plain value, as its text-to-value reader understands typed units. */
enum class ValueUnit
{
    plain,          // no unit; a typed unit is ignored
    fraction,       // 0..1 shown with "%": "50" or "50 %" is 0.5, a number up to 1 is taken as it is
    percent,        // a plain percentage ("50 %" is 50)
    seconds,        // "300 ms" is 0.3
    milliseconds,   // "0.3 s" is 300
    hertz           // "1.0 kHz" is 1000
};

/** The value a typed text names for a parameter in this unit; NaN when it holds no number. */
float valueFromText (const juce::String& text, ValueUnit unit);

/** The bloom speed a typed time names ("212 ms", "0.4 s"): the inverse of bloomText. */
float bloomValueFromText (const juce::String& text, float msPerUnit, float msOffset);

//==============================================================================
/** The instrument's 65 parameters in one flat layout, in the order of ParamIDs::all, each with
    version hint 1. The processor's parameter state is built from it.
*/
juce::AudioProcessorValueTreeState::ParameterLayout createTindralParameterLayout();
