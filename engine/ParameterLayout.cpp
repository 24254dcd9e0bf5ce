/*
 * Builds the host's parameter layout from the flat ParameterSpecs table and supplies the text
 * functions that float parameters use to show and read values. createTindralParameterLayout walks
 * the specs in table order and sends each float spec to addFloat. addFloat picks a text pair from
 * the spec's ValueText, or for standard text derives a ValueUnit from the label so typed units
 * convert. Every reader goes through readNumberAndUnit, which gives NaN when it finds no digit.
 * FiniteFloatParameter's snap then turns any non-finite proposal into the value the parameter
 * already holds.
 */
#include "engine/ParameterLayout.h"

#include <cmath>
#include <limits>
#include <utility>

namespace
{
/** Rounds a single-precision value to the nearest integer, halves to the even one. */
int roundHalfToEven (float value)
{
    // std::nearbyint uses the current rounding mode, which by default rounds halves to even: 212.5
    // gives 212 and 213.5 gives 214.
    return (int) std::nearbyint (value);
}

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using ValueToText = std::function<juce::String (float, int)>;
using TextToValue = std::function<float (const juce::String&)>;

/** A float parameter that refuses values that are not finite numbers, whichever way they come
    (the host's automation, a typed text, a state, a preset, the page): it keeps the value it has.
    Every new value passes through the range's snap, so the snap is where the refusal sits: a
    NaN, or an infinity that a typed "1e400" gives, snaps to the value the parameter holds. */
class FiniteFloatParameter final : public juce::AudioParameterFloat
{
public:
    FiniteFloatParameter (const juce::ParameterID& id, const juce::String& parameterName, const juce::NormalisableRange<float>& legalRange,
                          float defaultValue, const juce::AudioParameterFloatAttributes& attributes)
        : juce::AudioParameterFloat (id, parameterName, legalRange, defaultValue, attributes)
    {
        // The range is rebuilt only to install a custom snap. Its convert functions are null, so
        // the interval, skew and symmetricSkew copied below keep normalisation the same as
        // legalRange's.
        range = juce::NormalisableRange<float> (legalRange.start, legalRange.end, nullptr, nullptr,
                                                [this, legalRange] (float, float, float proposed) {
                                                    // A finite proposal is clamped and snapped by
                                                    // legalRange, so 0.456 on the unit range becomes
                                                    // 0.46. NaN or infinity returns get(), the current
                                                    // value, so the parameter does not move.
                                                    return std::isfinite (proposed) ? legalRange.snapToLegalValue (proposed) : get();
                                                });
        range.interval = legalRange.interval;
        range.skew = legalRange.skew;
        range.symmetricSkew = legalRange.symmetricSkew;
    }
};

/** The parameter's unit as its text-to-value reader understands it, from its label. */
ValueUnit unitForLabel (const juce::String& label, const juce::NormalisableRange<float>& range)
{
    // A "%" label over a range ending at or below 1 marks a 0..1 fraction. Wider ranges, such as
    // brilliance's 0..100, read as plain percentages.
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
}

//==============================================================================
juce::String secondsText (float value, int)
{
    // 0.3 gives "300 ms" and 2.0 gives "2.0 s". The branch tests the value itself, so 0.9996 still
    // shows as "1000 ms".
    if (value < 1.0f)
        return juce::String (roundHalfToEven (value * 1000.0f)) + " ms";

    return juce::String (value, 1) + " s";
}

juce::String bloomText (float value, float msPerUnit, float msOffset)
{
    // For bloomMid at speed 0.5: 0.5 × 375 + 25 = 212.5, which rounds to even and shows as "212
    // ms".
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
    // Scanning stops at the first character outside this set, so "300ms" splits into the number
    // "300" and the unit "ms".
    const juce::String numberCharacters ("0123456789.-+eE");
    const auto trimmed = text.trim();
    int end = 0;

    while (end < trimmed.length() && numberCharacters.containsChar (trimmed[end]))
        ++end;

    const auto number = trimmed.substring (0, end);

    // A run with no digit, such as "-", "e" or nothing at all, gives NaN. Every reader passes that
    // NaN on, and the parameter refuses it.
    if (! number.containsAnyOf ("0123456789"))
        return { std::numeric_limits<float>::quiet_NaN(), {} };

    // The unit is lower-cased so that "KHz" or "MS" match the comparisons in valueFromText.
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
            // "300 ms" gives 0.3. Any other unit, or none, leaves the number unchanged.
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
    // "212 ms" with the mid timing gives (212 − 25) / 375 ≈ 0.499. "0.4 s" first becomes 400 ms
    // and then gives 1.0. Results outside 0..1 are clamped later by the parameter's snap.
    return (ms - msOffset) / msPerUnit;
}

juce::String cutoffText (float value, int)
{
    // 20000 shows as "20.0 kHz". Below 1000 the text is whole hertz, with halves rounding to even.
    if (value >= 1000.0f)
        return juce::String (value / 1000.0f, 1) + " kHz";

    return juce::String (roundHalfToEven (value)) + " Hz";
}

//==============================================================================
juce::StringArray ParameterSpecs::choicesOf (const ParameterSpec& spec)
{
    juce::StringArray choices;

    for (int i = 0; i < spec.numChoices; ++i)
        choices.add (spec.choices[i]);

    return choices;
}

namespace
{
void addFloat (Layout& layout, const ParameterSpec& spec)
{
    const auto range = ParameterSpecs::rangeOf (spec);
    ValueToText valueToText;
    TextToValue textToValue;

    // A bloom timing takes precedence over every other text kind. Only standard text falls through
    // to the label-derived unit, and that branch leaves valueToText empty.
    if (const auto* bloom = ParameterSpecs::bloomTimingOf (spec.text))
    {
        valueToText = bloomTextFunction (bloom->msPerUnit, bloom->msOffset);
        textToValue = bloomValueFunction (bloom->msPerUnit, bloom->msOffset);
    }
    else if (spec.text == ValueText::seconds)
    {
        valueToText = secondsText;
        textToValue = [] (const juce::String& text) { return valueFromText (text, ValueUnit::seconds); };
    }
    else if (spec.text == ValueText::cutoff)
    {
        valueToText = cutoffText;
        textToValue = [] (const juce::String& text) { return valueFromText (text, ValueUnit::hertz); };
    }
    else
    {
        const auto unit = unitForLabel (spec.label, range);
        textToValue = [unit] (const juce::String& text) { return valueFromText (text, unit); };
    }

    auto attributes = juce::AudioParameterFloatAttributes().withLabel (spec.label);

    // An empty valueToText leaves the framework's default text, with the label beside it.
    if (valueToText != nullptr)
        attributes = attributes.withStringFromValueFunction (std::move (valueToText));

    // A text without a finite number reads as NaN, which the parameter refuses (it keeps its value).
    attributes = attributes.withValueFromStringFunction (std::move (textToValue));

    layout.add (std::make_unique<FiniteFloatParameter> (juce::ParameterID { spec.id, 1 }, spec.name, range,
                                                        spec.defaultValue, attributes));
}
}

juce::AudioProcessorValueTreeState::ParameterLayout createTindralParameterLayout()
{
    Layout layout;

    // Specs are added in table order; the header's static_assert ties this order to ParamIDs::all.
    for (const auto& spec : ParameterSpecs::all)
    {
        const juce::ParameterID id { spec.id, 1 };

        switch (spec.kind)
        {
            case ParameterKind::floating:
                addFloat (layout, spec);
                break;
            case ParameterKind::integer:
                layout.add (std::make_unique<juce::AudioParameterInt> (id, spec.name, (int) spec.start, (int) spec.end,
                                                                       (int) spec.defaultValue));
                break;
            case ParameterKind::boolean:
                // A switch is on when its default is above 0.5. Every boolean spec sets 0, so
                // every switch starts off.
                layout.add (std::make_unique<juce::AudioParameterBool> (id, spec.name, spec.defaultValue > 0.5f));
                break;
            case ParameterKind::choice:
                layout.add (std::make_unique<juce::AudioParameterChoice> (id, spec.name, ParameterSpecs::choicesOf (spec),
                                                                          (int) spec.defaultValue));
                break;
        }
    }

    return layout;
}
