#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstddef>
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
/** How long a partial's bloom takes: speed × msPerUnit + msOffset milliseconds, for a speed in 0..1. */
struct BloomTiming
{
    float msPerUnit;
    float msOffset;
};

/** The bloom timings of the three partial groups (low, mid, high); the single bloom speed uses the mid one. */
inline constexpr std::array<BloomTiming, 3> bloomTimings { { { 235.0f, 15.0f },
                                                             { 375.0f, 25.0f },
                                                             { 750.0f, 50.0f } } };

//==============================================================================
enum class ParameterKind
{
    floating,
    integer,
    boolean,
    choice
};

/** A parameter's value-to-text function. */
enum class ValueText
{
    standard, // the framework's text for the kind, with the label beside it
    seconds,  // secondsText
    cutoff,   // cutoffText
    bloomLow, // bloomText with bloomTimings[0]
    bloomMid, // bloomText with bloomTimings[1]
    bloomHigh // bloomText with bloomTimings[2]
};

/** The kind of relay through which the editor's page moves a parameter. */
enum class RelayKind
{
    slider,
    comboBox,
    toggleButton
};

/** Everything the instrument states about one parameter. For an integer the range is minimum,
    maximum, 1, 1; for a switch 0, 1, 1, 1; for a choice 0, number of choices − 1, 1, 1. */
struct ParameterSpec
{
    const char* id;
    const char* name;
    ParameterKind kind;
    float start, end, interval, skew;
    float defaultValue;
    const char* label;
    ValueText text;
    const char* const* choices;
    int numChoices;
    RelayKind relay;
};

namespace ParameterSpecs
{
struct Range
{
    float start, end, interval, skew;
};

constexpr ParameterSpec floating (const char* id, const char* name, Range range, float defaultValue,
                                  const char* label, ValueText text = ValueText::standard)
{
    return { id, name, ParameterKind::floating, range.start, range.end, range.interval, range.skew,
             defaultValue, label, text, nullptr, 0, RelayKind::slider };
}

constexpr ParameterSpec integer (const char* id, const char* name, int minimum, int maximum, int defaultValue)
{
    return { id, name, ParameterKind::integer, (float) minimum, (float) maximum, 1.0f, 1.0f,
             (float) defaultValue, "", ValueText::standard, nullptr, 0, RelayKind::slider };
}

/** A switch, off by default; the page moves it with the given kind of relay. */
constexpr ParameterSpec boolean (const char* id, const char* name, RelayKind relay)
{
    return { id, name, ParameterKind::boolean, 0.0f, 1.0f, 1.0f, 1.0f,
             0.0f, "", ValueText::standard, nullptr, 0, relay };
}

template <size_t numChoices>
constexpr ParameterSpec choice (const char* id, const char* name, const char* const (&choices)[numChoices], int defaultIndex)
{
    return { id, name, ParameterKind::choice, 0.0f, (float) (numChoices - 1), 1.0f, 1.0f,
             (float) defaultIndex, "", ValueText::standard, choices, (int) numChoices, RelayKind::comboBox };
}

inline constexpr const char* materials[] { "Bronze", "Brass", "Steel", "Aluminum", "Cast Iron" };
inline constexpr const char* strikeNoises[] { "Click", "Thud", "Ping" };
inline constexpr const char* velocityCurves[] { "Linear", "Exponential", "Logarithmic" };
inline constexpr const char* temperaments[] { "Equal 12-TET", "Pythagorean", "Zarlino", "Meantone (1/4)",
                                              "Werckmeister III", "Kirnberger III", "Vallotti", "Well Tempered",
                                              "Just Intonation", "Bohlen-Pierce", "Custom" };
inline constexpr const char* delayModes[] { "Normal", "PingPong" };

inline constexpr Range unit { 0.0f, 1.0f, 0.01f, 1.0f };
inline constexpr Range bloomSpeedRange = unit;

/** The 65 parameters in the order the layout adds them, which is the order the host lists them in. */
inline constexpr std::array<ParameterSpec, 65> all {
    floating (ParamIDs::strikePosition, "Strike", unit, 0.5f, "%"),
    floating (ParamIDs::malletHardness, "Mallet", unit, 0.5f, "%"),
    floating (ParamIDs::damping, "Damping", unit, 0.7f, "%"),
    floating (ParamIDs::overtoneBrightness, "Overtone", unit, 0.5f, "%"),
    floating (ParamIDs::acousticBrightness, "Acoustic", unit, 0.7f, "%"),
    floating (ParamIDs::airAbsorption, "Air", unit, 0.0f, "%"),
    floating (ParamIDs::airAbsorptionTime, "Air Time", { 0.1f, 10.0f, 0.1f, 0.5f }, 2.0f, "", ValueText::seconds),
    choice (ParamIDs::material, "Material", materials, 0),
    floating (ParamIDs::inharmonicity, "Inharm", unit, 0.5f, "%"),
    floating (ParamIDs::bloomSpeed, "Bloom Speed", bloomSpeedRange, 0.5f, "", ValueText::bloomMid),
    floating (ParamIDs::bloomAmount, "Bloom Amount", unit, 0.0f, "%"),
    boolean (ParamIDs::bloomFineEnabled, "Bloom Fine Controls", RelayKind::slider),
    floating (ParamIDs::bloomSpeedLow, "Bloom Speed Low", bloomSpeedRange, 0.5f, "", ValueText::bloomLow),
    floating (ParamIDs::bloomSpeedMid, "Bloom Speed Mid", bloomSpeedRange, 0.5f, "", ValueText::bloomMid),
    floating (ParamIDs::bloomSpeedHigh, "Bloom Speed High", bloomSpeedRange, 0.5f, "", ValueText::bloomHigh),
    floating (ParamIDs::bloomAmountLow, "Bloom Amount Low", unit, 0.0f, "%"),
    floating (ParamIDs::bloomAmountMid, "Bloom Amount Mid", unit, 0.0f, "%"),
    floating (ParamIDs::bloomAmountHigh, "Bloom Amount High", unit, 0.0f, "%"),
    floating (ParamIDs::shimmer, "Shimmer", unit, 0.2f, "%"),
    integer (ParamIDs::unisonCount, "Unison", 1, 4, 1),
    floating (ParamIDs::unisonDetune, "Detune", { 0.0f, 50.0f, 0.1f, 1.0f }, 10.0f, "cents"),
    floating (ParamIDs::octaveBlendSub, "Sub", unit, 0.0f, "%"),
    floating (ParamIDs::octaveBlendOct, "Oct", unit, 0.0f, "%"),
    floating (ParamIDs::stereoSpread, "Spread", unit, 0.5f, "%"),
    floating (ParamIDs::partialTuning, "Partial Tune", { -100.0f, 100.0f, 0.1f, 1.0f }, 0.0f, "cents"),
    floating (ParamIDs::nonlinearEffects, "Nonlinear", unit, 0.0f, "%"),
    choice (ParamIDs::strikeNoiseChar, "Noise", strikeNoises, 0),
    floating (ParamIDs::attackLevel, "Attack Amount", unit, 0.5f, "%"),
    choice (ParamIDs::velocityCurve, "Velocity", velocityCurves, 0),
    floating (ParamIDs::pitchEnvelope, "Pitch Env", unit, 0.0f, "%"),
    floating (ParamIDs::pitchEnvTime, "P.Env Time", { 5.0f, 200.0f, 1.0f, 0.5f }, 50.0f, "ms"),
    floating (ParamIDs::strikeTime, "Strike Time", { 5.0f, 100.0f, 0.1f, 1.0f }, 30.0f, "ms"),
    floating (ParamIDs::brilliance, "Brilliance", { 0.0f, 100.0f, 0.1f, 1.0f }, 50.0f, "%"),
    floating (ParamIDs::bodyTime, "Body Time", { 100.0f, 5000.0f, 1.0f, 1.0f }, 1500.0f, "ms"),
    floating (ParamIDs::humSustain, "Hum Sustain", { 0.0f, 100.0f, 0.1f, 1.0f }, 50.0f, "%"),
    floating (ParamIDs::humanize, "Humanize", unit, 0.3f, "%"),
    boolean (ParamIDs::lpFilterEnabled, "LP Filter", RelayKind::slider),
    floating (ParamIDs::lpFilterCutoff, "LP Cutoff", { 200.0f, 20000.0f, 1.0f, 0.3f }, 20000.0f, "", ValueText::cutoff),
    floating (ParamIDs::tuning_masterTune, "Master Tune", { 400.0f, 480.0f, 0.1f, 1.0f }, 440.0f, "Hz"),
    floating (ParamIDs::tuning_octaveStretch, "Octave Stretch", { 0.95f, 1.25f, 0.001f, 1.0f }, 1.0f, ""),
    floating (ParamIDs::tuning_pitchBendRange, "Pitch Bend Range", { 1.0f, 48.0f, 1.0f, 1.0f }, 2.0f, "st"),
    choice (ParamIDs::tuning_temperamentPreset, "Temperament", temperaments, 0),
    boolean (ParamIDs::highFidelity, "High Fidelity", RelayKind::slider),
    boolean (ParamIDs::chorusBypass, "Chorus Bypass", RelayKind::toggleButton),
    floating (ParamIDs::chorusRate, "Chorus Rate", { 0.1f, 10.0f, 0.01f, 1.0f }, 1.0f, "Hz"),
    floating (ParamIDs::chorusDepth, "Chorus Depth", unit, 0.5f, "%"),
    floating (ParamIDs::chorusMix, "Chorus Mix", unit, 0.0f, "%"),
    boolean (ParamIDs::delayBypass, "Delay Bypass", RelayKind::toggleButton),
    floating (ParamIDs::delayTime, "Delay Time", { 0.001f, 2.0f, 0.001f, 1.0f }, 0.375f, "s"),
    floating (ParamIDs::delayFeedback, "Delay Feedback", { 0.0f, 0.95f, 0.01f, 1.0f }, 0.3f, "%"),
    choice (ParamIDs::delayMode, "Delay Mode", delayModes, 0),
    floating (ParamIDs::delayMix, "Delay Mix", unit, 0.0f, "%"),
    boolean (ParamIDs::eqBypass, "EQ Bypass", RelayKind::toggleButton),
    floating (ParamIDs::eqLowGain, "EQ Low", { -12.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB"),
    floating (ParamIDs::eqMidGain, "EQ Mid", { -12.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB"),
    floating (ParamIDs::eqMidFreq, "EQ Mid Freq", { 200.0f, 8000.0f, 1.0f, 0.5f }, 1000.0f, "Hz"),
    floating (ParamIDs::eqHighGain, "EQ High", { -12.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB"),
    boolean (ParamIDs::reverbBypass, "Reverb Bypass", RelayKind::toggleButton),
    floating (ParamIDs::reverbSize, "Reverb Size", unit, 0.5f, "%"),
    floating (ParamIDs::reverbDamp, "Reverb Damp", unit, 0.5f, "%"),
    floating (ParamIDs::reverbPredelay, "Reverb Pre-delay", { 0.0f, 200.0f, 1.0f, 1.0f }, 20.0f, "ms"),
    floating (ParamIDs::reverbMix, "Reverb Mix", unit, 0.3f, "%"),
    floating (ParamIDs::reverbMod, "Reverb Mod", unit, 0.2f, "%"),
    floating (ParamIDs::reverbShimmer, "Reverb Shimmer", unit, 0.0f, "%"),
    floating (ParamIDs::outputGain, "Output", { -24.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB")
};

constexpr bool sameText (const char* a, const char* b)
{
    while (*a != 0 && *a == *b)
    {
        ++a;
        ++b;
    }

    return *a == *b;
}

constexpr bool inIdOrder()
{
    for (size_t i = 0; i < all.size(); ++i)
        if (! sameText (all[i].id, ParamIDs::all[i]))
            return false;

    return true;
}

static_assert (all.size() == ParamIDs::all.size());
static_assert (inIdOrder(), "the parameters are declared in the order of ParamIDs::all");

/** The declaration of a parameter by ID; nullptr for an unknown ID. */
constexpr const ParameterSpec* find (const char* id)
{
    for (const auto& spec : all)
        if (sameText (spec.id, id))
            return &spec;

    return nullptr;
}

/** The bloom timing of a bloom text; nullptr for any other value text. */
constexpr const BloomTiming* bloomTimingOf (ValueText text)
{
    switch (text)
    {
        case ValueText::bloomLow: return &bloomTimings[0];
        case ValueText::bloomMid: return &bloomTimings[1];
        case ValueText::bloomHigh: return &bloomTimings[2];
        case ValueText::standard:
        case ValueText::seconds:
        case ValueText::cutoff: break;
    }

    return nullptr;
}

/** A parameter's range as the framework's range object. */
inline juce::NormalisableRange<float> rangeOf (const ParameterSpec& spec)
{
    return { spec.start, spec.end, spec.interval, spec.skew };
}

/** A choice parameter's choices; empty for the other kinds. */
juce::StringArray choicesOf (const ParameterSpec& spec);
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
    the layout's float parameters refuse it and keep their value. */

/** Unit of a parameter's plain value, as its text-to-value reader understands typed units. */
enum class ValueUnit
{
    plain,        // no unit; a typed unit is ignored
    fraction,     // 0..1 shown with "%": "50" or "50 %" is 0.5, a number up to 1 is taken as it is
    percent,      // a plain percentage ("50 %" is 50)
    seconds,      // "300 ms" is 0.3
    milliseconds, // "0.3 s" is 300
    hertz         // "1.0 kHz" is 1000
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
