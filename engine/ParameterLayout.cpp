#include "engine/ParameterLayout.h"

#include <cmath>
#include <limits>
#include <utility>

namespace
{
    /** Rounds a single-precision value to the nearest integer, halves to the even one. */
    int roundHalfToEven (float value)
    {
        return (int) std::nearbyint (value);
    }

    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
    using ValueToText = std::function<juce::String (float, int)>;
    using TextToValue = std::function<float (const juce::String&)>;

    /** A text-to-value function that keeps a text without a number from reaching the
        parameter as NaN: such a text gives the default value. */
    TextToValue guarded (std::function<float (const juce::String&)> read, float defaultValue)
    {
        return [read = std::move (read), defaultValue] (const juce::String& text)
        {
            const float value = read (text);
            return std::isfinite (value) ? value : defaultValue;
        };
    }

    /** The parameter's unit as its text-to-value reader understands it, from its label. */
    ValueUnit unitForLabel (const juce::String& label, const juce::NormalisableRange<float>& range)
    {
        if (label == "%")
            return range.end <= 1.0f ? ValueUnit::fraction : ValueUnit::percent;
        if (label == "s")
            return ValueUnit::seconds;
        if (label == "ms")
            return ValueUnit::milliseconds;
        if (label == "Hz")
            return ValueUnit::hertz;

        return ValueUnit::plain;
    }

    void addFloat (Layout& layout, const char* id, const char* name, juce::NormalisableRange<float> range,
                   float defaultValue, const char* label, ValueToText valueToText = nullptr,
                   TextToValue textToValue = nullptr)
    {
        auto attributes = juce::AudioParameterFloatAttributes().withLabel (label);

        if (valueToText != nullptr)
            attributes = attributes.withStringFromValueFunction (std::move (valueToText));

        if (textToValue == nullptr)
        {
            const auto unit = unitForLabel (label, range);
            textToValue = [unit] (const juce::String& text) { return valueFromText (text, unit); };
        }

        attributes = attributes.withValueFromStringFunction (guarded (std::move (textToValue), defaultValue));

        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue, attributes));
    }

    void addInt (Layout& layout, const char* id, const char* name, int minimum, int maximum, int defaultValue)
    {
        layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { id, 1 }, name, minimum, maximum, defaultValue));
    }

    void addBool (Layout& layout, const char* id, const char* name)
    {
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false));
    }

    void addChoice (Layout& layout, const char* id, const char* name, const juce::StringArray& choices, int defaultIndex)
    {
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex));
    }
}

//==============================================================================
juce::String secondsText (float value, int)
{
    if (value < 1.0f)
        return juce::String (roundHalfToEven (value * 1000.0f)) + " ms";

    return juce::String (value, 1) + " s";
}

juce::String bloomText (float value, float msPerUnit, float msOffset)
{
    return juce::String (roundHalfToEven (value * msPerUnit + msOffset)) + " ms";
}

std::function<juce::String (float, int)> bloomTextFunction (float msPerUnit, float msOffset)
{
    return [msPerUnit, msOffset] (float value, int) { return bloomText (value, msPerUnit, msOffset); };
}

std::function<float (const juce::String&)> bloomValueFunction (float msPerUnit, float msOffset)
{
    return [msPerUnit, msOffset] (const juce::String& text) { return bloomValueFromText (text, msPerUnit, msOffset); };
}

namespace
{
    /** The number at the start of a text and the (lower-case) unit after it; NaN without a number. */
    std::pair<float, juce::String> readNumberAndUnit (const juce::String& text)
    {
        const juce::String numberCharacters ("0123456789.-+eE");
        const auto trimmed = text.trim();
        int end = 0;

        while (end < trimmed.length() && numberCharacters.containsChar (trimmed[end]))
            ++end;

        const auto number = trimmed.substring (0, end);

        if (! number.containsAnyOf ("0123456789"))
            return { std::numeric_limits<float>::quiet_NaN(), {} };

        return { (float) number.getDoubleValue(), trimmed.substring (end).trim().toLowerCase() };
    }
}

float valueFromText (const juce::String& text, ValueUnit unit)
{
    const auto [number, typedUnit] = readNumberAndUnit (text);

    switch (unit)
    {
        case ValueUnit::fraction:
            // Shown as "0.50" beside "%": a number above 1 can only be a percentage.
            return number > 1.0f ? number / 100.0f : number;
        case ValueUnit::seconds:
            return typedUnit == "ms" ? number / 1000.0f : number;
        case ValueUnit::milliseconds:
            return typedUnit == "s" ? number * 1000.0f : number;
        case ValueUnit::hertz:
            return typedUnit == "khz" ? number * 1000.0f : number;
        case ValueUnit::percent:
        case ValueUnit::plain:
            break;
    }

    return number;
}

float bloomValueFromText (const juce::String& text, float msPerUnit, float msOffset)
{
    const float ms = valueFromText (text, ValueUnit::milliseconds);
    return (ms - msOffset) / msPerUnit;
}

juce::String cutoffText (float value, int)
{
    if (value >= 1000.0f)
        return juce::String (value / 1000.0f, 1) + " kHz";

    return juce::String (roundHalfToEven (value)) + " Hz";
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout createTindralParameterLayout()
{
    Layout layout;

    // A bloom speed is shown as a time: value × msPerUnit + msOffset.
    auto addBloomSpeed = [&layout] (const char* id, const char* name, float msPerUnit, float msOffset)
    {
        addFloat (layout, id, name, { 0.0f, 1.0f, 0.01f, 1.0f }, 0.5f, "",
                  bloomTextFunction (msPerUnit, msOffset), bloomValueFunction (msPerUnit, msOffset));
    };

    addFloat (layout, ParamIDs::strikePosition, "Strike", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.5f, "%");
    addFloat (layout, ParamIDs::malletHardness, "Mallet", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.5f, "%");
    addFloat (layout, ParamIDs::damping, "Damping", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.7f, "%");
    addFloat (layout, ParamIDs::overtoneBrightness, "Overtone", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.5f, "%");
    addFloat (layout, ParamIDs::acousticBrightness, "Acoustic", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.7f, "%");
    addFloat (layout, ParamIDs::airAbsorption, "Air", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.0f, "%");
    addFloat (layout, ParamIDs::airAbsorptionTime, "Air Time", { 0.1f, 10.0f, 0.1f, 0.5f }, 2.0f, "", secondsText,
              [] (const juce::String& text) { return valueFromText (text, ValueUnit::seconds); });
    addChoice (layout, ParamIDs::material, "Material",
               { "Bronze", "Brass", "Steel", "Aluminum", "Cast Iron" }, 0);
    addFloat (layout, ParamIDs::inharmonicity, "Inharm", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.5f, "%");
    addBloomSpeed (ParamIDs::bloomSpeed, "Bloom Speed", 375.0f, 25.0f);
    addFloat (layout, ParamIDs::bloomAmount, "Bloom Amount", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.0f, "%");
    addBool (layout, ParamIDs::bloomFineEnabled, "Bloom Fine Controls");
    addBloomSpeed (ParamIDs::bloomSpeedLow, "Bloom Speed Low", 235.0f, 15.0f);
    addBloomSpeed (ParamIDs::bloomSpeedMid, "Bloom Speed Mid", 375.0f, 25.0f);
    addBloomSpeed (ParamIDs::bloomSpeedHigh, "Bloom Speed High", 750.0f, 50.0f);
    addFloat (layout, ParamIDs::bloomAmountLow, "Bloom Amount Low", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.0f, "%");
    addFloat (layout, ParamIDs::bloomAmountMid, "Bloom Amount Mid", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.0f, "%");
    addFloat (layout, ParamIDs::bloomAmountHigh, "Bloom Amount High", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.0f, "%");
    addFloat (layout, ParamIDs::shimmer, "Shimmer", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.2f, "%");
    addInt (layout, ParamIDs::unisonCount, "Unison", 1, 4, 1);
    addFloat (layout, ParamIDs::unisonDetune, "Detune", { 0.0f, 50.0f, 0.1f, 1.0f }, 10.0f, "cents");
    addFloat (layout, ParamIDs::octaveBlendSub, "Sub", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.0f, "%");
    addFloat (layout, ParamIDs::octaveBlendOct, "Oct", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.0f, "%");
    addFloat (layout, ParamIDs::stereoSpread, "Spread", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.5f, "%");
    addFloat (layout, ParamIDs::partialTuning, "Partial Tune", { -100.0f, 100.0f, 0.1f, 1.0f }, 0.0f, "cents");
    addFloat (layout, ParamIDs::nonlinearEffects, "Nonlinear", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.0f, "%");
    addChoice (layout, ParamIDs::strikeNoiseChar, "Noise",
               { "Click", "Thud", "Ping" }, 0);
    addFloat (layout, ParamIDs::attackLevel, "Attack Amount", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.5f, "%");
    addChoice (layout, ParamIDs::velocityCurve, "Velocity",
               { "Linear", "Exponential", "Logarithmic" }, 0);
    addFloat (layout, ParamIDs::pitchEnvelope, "Pitch Env", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.0f, "%");
    addFloat (layout, ParamIDs::pitchEnvTime, "P.Env Time", { 5.0f, 200.0f, 1.0f, 0.5f }, 50.0f, "ms");
    addFloat (layout, ParamIDs::strikeTime, "Strike Time", { 5.0f, 100.0f, 0.1f, 1.0f }, 30.0f, "ms");
    addFloat (layout, ParamIDs::brilliance, "Brilliance", { 0.0f, 100.0f, 0.1f, 1.0f }, 50.0f, "%");
    addFloat (layout, ParamIDs::bodyTime, "Body Time", { 100.0f, 5000.0f, 1.0f, 1.0f }, 1500.0f, "ms");
    addFloat (layout, ParamIDs::humSustain, "Hum Sustain", { 0.0f, 100.0f, 0.1f, 1.0f }, 50.0f, "%");
    addFloat (layout, ParamIDs::humanize, "Humanize", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.3f, "%");
    addBool (layout, ParamIDs::lpFilterEnabled, "LP Filter");
    addFloat (layout, ParamIDs::lpFilterCutoff, "LP Cutoff", { 200.0f, 20000.0f, 1.0f, 0.3f }, 20000.0f, "", cutoffText,
              [] (const juce::String& text) { return valueFromText (text, ValueUnit::hertz); });
    addFloat (layout, ParamIDs::tuning_masterTune, "Master Tune", { 400.0f, 480.0f, 0.1f, 1.0f }, 440.0f, "Hz");
    addFloat (layout, ParamIDs::tuning_octaveStretch, "Octave Stretch", { 0.95f, 1.25f, 0.001f, 1.0f }, 1.0f, "");
    addFloat (layout, ParamIDs::tuning_pitchBendRange, "Pitch Bend Range", { 1.0f, 48.0f, 1.0f, 1.0f }, 2.0f, "st");
    addChoice (layout, ParamIDs::tuning_temperamentPreset, "Temperament",
               { "Equal 12-TET", "Pythagorean", "Zarlino", "Meantone (1/4)", "Werckmeister III", "Kirnberger III", "Vallotti", "Well Tempered", "Just Intonation", "Bohlen-Pierce", "Custom" }, 0);
    addBool (layout, ParamIDs::highFidelity, "High Fidelity");
    addBool (layout, ParamIDs::chorusBypass, "Chorus Bypass");
    addFloat (layout, ParamIDs::chorusRate, "Chorus Rate", { 0.1f, 10.0f, 0.01f, 1.0f }, 1.0f, "Hz");
    addFloat (layout, ParamIDs::chorusDepth, "Chorus Depth", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.5f, "%");
    addFloat (layout, ParamIDs::chorusMix, "Chorus Mix", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.0f, "%");
    addBool (layout, ParamIDs::delayBypass, "Delay Bypass");
    addFloat (layout, ParamIDs::delayTime, "Delay Time", { 0.001f, 2.0f, 0.001f, 1.0f }, 0.375f, "s");
    addFloat (layout, ParamIDs::delayFeedback, "Delay Feedback", { 0.0f, 0.95f, 0.01f, 1.0f }, 0.3f, "%");
    addChoice (layout, ParamIDs::delayMode, "Delay Mode",
               { "Normal", "PingPong" }, 0);
    addFloat (layout, ParamIDs::delayMix, "Delay Mix", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.0f, "%");
    addBool (layout, ParamIDs::eqBypass, "EQ Bypass");
    addFloat (layout, ParamIDs::eqLowGain, "EQ Low", { -12.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB");
    addFloat (layout, ParamIDs::eqMidGain, "EQ Mid", { -12.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB");
    addFloat (layout, ParamIDs::eqMidFreq, "EQ Mid Freq", { 200.0f, 8000.0f, 1.0f, 0.5f }, 1000.0f, "Hz");
    addFloat (layout, ParamIDs::eqHighGain, "EQ High", { -12.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB");
    addBool (layout, ParamIDs::reverbBypass, "Reverb Bypass");
    addFloat (layout, ParamIDs::reverbSize, "Reverb Size", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.5f, "%");
    addFloat (layout, ParamIDs::reverbDamp, "Reverb Damp", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.5f, "%");
    addFloat (layout, ParamIDs::reverbPredelay, "Reverb Pre-delay", { 0.0f, 200.0f, 1.0f, 1.0f }, 20.0f, "ms");
    addFloat (layout, ParamIDs::reverbMix, "Reverb Mix", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.3f, "%");
    addFloat (layout, ParamIDs::reverbMod, "Reverb Mod", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.2f, "%");
    addFloat (layout, ParamIDs::reverbShimmer, "Reverb Shimmer", { 0.0f, 1.0f, 0.01f, 1.0f }, 0.0f, "%");
    addFloat (layout, ParamIDs::outputGain, "Output", { -24.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB");

    return layout;
}
