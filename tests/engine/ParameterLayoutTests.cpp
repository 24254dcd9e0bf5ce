/*
 * Checks the processor's 65 parameters against a hand-written table: order and IDs, flags, class,
 * range, skew, default, label and choice list. It then checks the texts each parameter shows and
 * reads back from typed input, and how normalised and out-of-range values land on the plain range.
 * The fixture builds a LayoutProcessor under a JUCE GUI initialiser and looks parameters up by ID
 * through its value tree state. The first test indexes the rows table by position, so its order
 * must follow ParamIDs::all and the processor's parameter list.
 */
#include "engine/ParameterLayout.h"
#include "common/LayoutProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace
{
class ParameterLayoutTest : public ::testing::Test
{
protected:
    // Declared before processor, and members are built in declaration order, so JUCE is
    // initialised before the processor is built and torn down only after it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    LayoutProcessor processor;
    // Bound only after processor is constructed, which the member order guarantees.
    juce::AudioProcessorValueTreeState& state = processor.getParameterState();

    juce::RangedAudioParameter& parameter (const char* id)
    {
        auto* p = state.getParameter (id);
        // Throwing turns a missing ID into a reported error for that test instead of a null
        // dereference.
        if (p == nullptr)
            throw std::runtime_error (std::string ("no parameter ") + id);
        return *p;
    }

    /** The text the host shows for a plain value. */
    juce::String textFor (const char* id, float plainValue)
    {
        auto& p = parameter (id);
        // The plain value is converted to 0..1 first because getText takes a normalised value.
        return p.getText (p.convertTo0to1 (plainValue), 0);
    }
};

// The JUCE parameter class each row expects, checked by dynamic_cast in
// EachParameterHasItsKindRangeDefaultAndLabel.
enum class Kind
{
    floating,
    integer,
    boolean,
    choice
};

// Expected state of one parameter: name, plain range with interval and skew as NormalisableRange
// holds them, default in plain units, unit label, and choice texts, which are empty unless kind is
// choice.
struct Row
{
    const char* id;
    const char* name;
    Kind kind;
    float start, end, interval, skew, defaultValue;
    const char* label;
    juce::StringArray choices;
};

// One row per parameter in layout order. Boolean rows span 0..1 with interval 1, and choice rows
// span 0 to the number of choices minus one. Only airAbsorptionTime, pitchEnvTime and eqMidFreq
// (skew 0.5) and lpFilterCutoff (skew 0.3) are skewed.
const Row rows[] = {
    { "strikePosition", "Strike", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "%", {} },
    { "malletHardness", "Mallet", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "%", {} },
    { "damping", "Damping", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.7f, "%", {} },
    { "overtoneBrightness", "Overtone", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "%", {} },
    { "acousticBrightness", "Acoustic", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.7f, "%", {} },
    { "airAbsorption", "Air", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "%", {} },
    { "airAbsorptionTime", "Air Time", Kind::floating, 0.1f, 10.0f, 0.1f, 0.5f, 2.0f, "", {} },
    { "material", "Material", Kind::choice, 0.0f, 4.0f, 1.0f, 1.0f, 0.0f, "", { "Bronze", "Brass", "Steel", "Aluminum", "Cast Iron" } },
    { "inharmonicity", "Inharm", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "%", {} },
    { "bloomSpeed", "Bloom Speed", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", {} },
    { "bloomAmount", "Bloom Amount", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "%", {} },
    { "bloomFineEnabled", "Bloom Fine Controls", Kind::boolean, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", {} },
    { "bloomSpeedLow", "Bloom Speed Low", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", {} },
    { "bloomSpeedMid", "Bloom Speed Mid", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", {} },
    { "bloomSpeedHigh", "Bloom Speed High", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", {} },
    { "bloomAmountLow", "Bloom Amount Low", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "%", {} },
    { "bloomAmountMid", "Bloom Amount Mid", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "%", {} },
    { "bloomAmountHigh", "Bloom Amount High", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "%", {} },
    { "shimmer", "Shimmer", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.2f, "%", {} },
    { "unisonCount", "Unison", Kind::integer, 1.0f, 4.0f, 1.0f, 1.0f, 1.0f, "", {} },
    { "unisonDetune", "Detune", Kind::floating, 0.0f, 50.0f, 0.1f, 1.0f, 10.0f, "cents", {} },
    { "octaveBlendSub", "Sub", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "%", {} },
    { "octaveBlendOct", "Oct", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "%", {} },
    { "stereoSpread", "Spread", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "%", {} },
    { "partialTuning", "Partial Tune", Kind::floating, -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, "cents", {} },
    { "nonlinearEffects", "Nonlinear", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "%", {} },
    { "strikeNoiseChar", "Noise", Kind::choice, 0.0f, 2.0f, 1.0f, 1.0f, 0.0f, "", { "Click", "Thud", "Ping" } },
    { "attackLevel", "Attack Amount", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "%", {} },
    { "velocityCurve", "Velocity", Kind::choice, 0.0f, 2.0f, 1.0f, 1.0f, 0.0f, "", { "Linear", "Exponential", "Logarithmic" } },
    { "pitchEnvelope", "Pitch Env", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "%", {} },
    { "pitchEnvTime", "P.Env Time", Kind::floating, 5.0f, 200.0f, 1.0f, 0.5f, 50.0f, "ms", {} },
    { "strikeTime", "Strike Time", Kind::floating, 5.0f, 100.0f, 0.1f, 1.0f, 30.0f, "ms", {} },
    { "brilliance", "Brilliance", Kind::floating, 0.0f, 100.0f, 0.1f, 1.0f, 50.0f, "%", {} },
    { "bodyTime", "Body Time", Kind::floating, 100.0f, 5000.0f, 1.0f, 1.0f, 1500.0f, "ms", {} },
    { "humSustain", "Hum Sustain", Kind::floating, 0.0f, 100.0f, 0.1f, 1.0f, 50.0f, "%", {} },
    { "humanize", "Humanize", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.3f, "%", {} },
    { "lpFilterEnabled", "LP Filter", Kind::boolean, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", {} },
    { "lpFilterCutoff", "LP Cutoff", Kind::floating, 200.0f, 20000.0f, 1.0f, 0.3f, 20000.0f, "", {} },
    { "tuning_masterTune", "Master Tune", Kind::floating, 400.0f, 480.0f, 0.1f, 1.0f, 440.0f, "Hz", {} },
    { "tuning_octaveStretch", "Octave Stretch", Kind::floating, 0.95f, 1.25f, 0.001f, 1.0f, 1.0f, "", {} },
    { "tuning_pitchBendRange", "Pitch Bend Range", Kind::floating, 1.0f, 48.0f, 1.0f, 1.0f, 2.0f, "st", {} },
    { "tuning_temperamentPreset", "Temperament", Kind::choice, 0.0f, 10.0f, 1.0f, 1.0f, 0.0f, "", { "Equal 12-TET", "Pythagorean", "Zarlino", "Meantone (1/4)", "Werckmeister III", "Kirnberger III", "Vallotti", "Well Tempered", "Just Intonation", "Bohlen-Pierce", "Custom" } },
    { "highFidelity", "High Fidelity", Kind::boolean, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", {} },
    { "chorusBypass", "Chorus Bypass", Kind::boolean, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", {} },
    { "chorusRate", "Chorus Rate", Kind::floating, 0.1f, 10.0f, 0.01f, 1.0f, 1.0f, "Hz", {} },
    { "chorusDepth", "Chorus Depth", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "%", {} },
    { "chorusMix", "Chorus Mix", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "%", {} },
    { "delayBypass", "Delay Bypass", Kind::boolean, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", {} },
    { "delayTime", "Delay Time", Kind::floating, 0.001f, 2.0f, 0.001f, 1.0f, 0.375f, "s", {} },
    { "delayFeedback", "Delay Feedback", Kind::floating, 0.0f, 0.95f, 0.01f, 1.0f, 0.3f, "%", {} },
    { "delayMode", "Delay Mode", Kind::choice, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", { "Normal", "PingPong" } },
    { "delayMix", "Delay Mix", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "%", {} },
    { "eqBypass", "EQ Bypass", Kind::boolean, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", {} },
    { "eqLowGain", "EQ Low", Kind::floating, -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB", {} },
    { "eqMidGain", "EQ Mid", Kind::floating, -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB", {} },
    { "eqMidFreq", "EQ Mid Freq", Kind::floating, 200.0f, 8000.0f, 1.0f, 0.5f, 1000.0f, "Hz", {} },
    { "eqHighGain", "EQ High", Kind::floating, -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB", {} },
    { "reverbBypass", "Reverb Bypass", Kind::boolean, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", {} },
    { "reverbSize", "Reverb Size", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "%", {} },
    { "reverbDamp", "Reverb Damp", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "%", {} },
    { "reverbPredelay", "Reverb Pre-delay", Kind::floating, 0.0f, 200.0f, 1.0f, 1.0f, 20.0f, "ms", {} },
    { "reverbMix", "Reverb Mix", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.3f, "%", {} },
    { "reverbMod", "Reverb Mod", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.2f, "%", {} },
    { "reverbShimmer", "Reverb Shimmer", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, "%", {} },
    { "outputGain", "Output", Kind::floating, -24.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB", {} },
};
}

TEST_F (ParameterLayoutTest, HoldsTheSixtyFiveParametersInOrder)
{
    const auto& parameters = processor.getParameters();
    // The processor's list is compared with a literal 65, and the next line ties the 65-row table
    // to ParamIDs::all, so the loop index stays in bounds for all three.
    ASSERT_EQ (parameters.size(), 65);
    ASSERT_EQ (std::size (rows), ParamIDs::all.size());

    std::set<juce::String> seen;

    for (int i = 0; i < parameters.size(); ++i)
    {
        // Every parameter must be ranged; ASSERT_NE ends the test at the first one that is not,
        // before p is used.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (p, nullptr) << i;

        EXPECT_EQ (p->getParameterID(), ParamIDs::all[(size_t) i]) << i;
        EXPECT_EQ (p->getParameterID(), rows[i].id) << i;
        EXPECT_EQ (p->getVersionHint(), 1) << rows[i].id;
        // insert reports false for an ID already in the set, which catches a repeated ID even if
        // it also matches ParamIDs::all at both places.
        EXPECT_TRUE (seen.insert (p->getParameterID()).second) << "duplicate " << rows[i].id;
        EXPECT_TRUE (p->isAutomatable()) << rows[i].id;
        EXPECT_FALSE (p->isMetaParameter()) << rows[i].id;
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter) << rows[i].id;
    }
}

TEST_F (ParameterLayoutTest, EachParameterHasItsKindRangeDefaultAndLabel)
{
    for (const auto& row : rows)
    {
        auto& p = parameter (row.id);
        const auto& range = p.getNormalisableRange();

        // A length limit of 100 lets the full name come back without shortening.
        EXPECT_EQ (p.getName (100), row.name) << row.id;
        EXPECT_EQ (p.getLabel(), row.label) << row.id;
        EXPECT_FLOAT_EQ (range.start, row.start) << row.id;
        EXPECT_FLOAT_EQ (range.end, row.end) << row.id;
        EXPECT_FLOAT_EQ (range.interval, row.interval) << row.id;
        EXPECT_FLOAT_EQ (range.skew, row.skew) << row.id;
        EXPECT_FALSE (range.symmetricSkew) << row.id;
        // getDefaultValue is normalised, so it is mapped back to plain units before comparing it
        // with the row.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (p.getDefaultValue()), row.defaultValue) << row.id;
        // The raw atomic value must also start at the plain default.
        EXPECT_FLOAT_EQ (state.getRawParameterValue (row.id)->load(), row.defaultValue) << row.id;

        switch (row.kind)
        {
            case Kind::floating: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (&p), nullptr) << row.id; break;
            case Kind::integer: EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (&p), nullptr) << row.id; break;
            case Kind::boolean: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (&p), nullptr) << row.id; break;
            // For choices, the texts must match in content and order, since the plain value
            // indexes them: material 4 is Cast Iron.
            case Kind::choice:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p);
                ASSERT_NE (choice, nullptr) << row.id;
                EXPECT_EQ (choice->choices, row.choices) << row.id;
                break;
            }
        }
    }
}

TEST_F (ParameterLayoutTest, ValueTexts)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // Times under a second show as whole milliseconds, and from a second up as seconds with one
    // decimal. Cutoffs under 1000 Hz show as whole hertz, and from 1000 Hz as kHz with one
    // decimal. Bloom speeds show milliseconds on each parameter's own span: 25 + 375 × 0.5 = 212.5
    // shows as 212, the low speed gives 15 + 235 × 0.5 = 132.5 shown as 132, and the high one
    // gives 50 + 750 × 0.5 = 425.
    const Case cases[] = {
        { ParamIDs::airAbsorptionTime, 0.1f, "100 ms" },
        { ParamIDs::airAbsorptionTime, 0.3f, "300 ms" },
        { ParamIDs::airAbsorptionTime, 0.9f, "900 ms" },
        { ParamIDs::airAbsorptionTime, 1.0f, "1.0 s" },
        { ParamIDs::airAbsorptionTime, 2.0f, "2.0 s" },
        { ParamIDs::airAbsorptionTime, 10.0f, "10.0 s" },
        { ParamIDs::lpFilterCutoff, 200.0f, "200 Hz" },
        { ParamIDs::lpFilterCutoff, 440.0f, "440 Hz" },
        { ParamIDs::lpFilterCutoff, 999.0f, "999 Hz" },
        { ParamIDs::lpFilterCutoff, 1000.0f, "1.0 kHz" },
        { ParamIDs::lpFilterCutoff, 20000.0f, "20.0 kHz" },
        { ParamIDs::bloomSpeed, 0.0f, "25 ms" },
        { ParamIDs::bloomSpeed, 0.5f, "212 ms" },
        { ParamIDs::bloomSpeed, 1.0f, "400 ms" },
        { ParamIDs::bloomSpeedMid, 0.5f, "212 ms" },
        { ParamIDs::bloomSpeedLow, 0.0f, "15 ms" },
        { ParamIDs::bloomSpeedLow, 0.5f, "132 ms" },
        { ParamIDs::bloomSpeedLow, 1.0f, "250 ms" },
        { ParamIDs::bloomSpeedHigh, 0.5f, "425 ms" },
        { ParamIDs::bloomSpeedHigh, 1.0f, "800 ms" },
        { ParamIDs::material, 4.0f, "Cast Iron" },
        { ParamIDs::delayMode, 1.0f, "PingPong" },
        { ParamIDs::tuning_temperamentPreset, 10.0f, "Custom" },
        { ParamIDs::tuning_temperamentPreset, 3.0f, "Meantone (1/4)" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (textFor (c.id, c.value), c.text) << c.id << " at " << c.value;

    // The functions themselves, as the page compares them.
    EXPECT_EQ (secondsText (0.3f, 0), "300 ms");
    EXPECT_EQ (cutoffText (440.0f, 0), "440 Hz");
    // The arguments fit minimum + span × value with span 375 and minimum 25, the same span as
    // bloomSpeed above.
    EXPECT_EQ (bloomText (0.5f, 375.0f, 25.0f), "212 ms");
    // bloomTextFunction binds span 750 and minimum 50 and returns a function of value and length,
    // here giving bloomSpeedHigh's 425 ms.
    EXPECT_EQ (bloomTextFunction (750.0f, 50.0f) (0.5f, 3), "425 ms");
}

TEST_F (ParameterLayoutTest, TypedTextsReadWithTheirUnits)
{
    // What a user types into a host's parameter field, and the plain value it names.
    struct Case
    {
        const char* id;
        const char* typed;
        float value;
    };
    // Units may be absent, unspaced, padded or lower-case, and a typed unit is converted to the
    // parameter's own: 2 s on bodyTime is 2000 ms, 2 kHz on eqMidFreq is 2000 Hz, and 0.4 s on
    // bloomSpeed is the 400 ms end of its span. On 0..1 percent parameters the cases read 50 and
    // 50 % as percent but 0.50 and 1 as fractions, while brilliance, spanning 0..100, takes 50 %
    // as 50.
    const Case cases[] = {
        { ParamIDs::airAbsorptionTime, "300 ms", 0.3f },
        { ParamIDs::airAbsorptionTime, "300ms", 0.3f },
        { ParamIDs::airAbsorptionTime, "2.0 s", 2.0f },
        { ParamIDs::airAbsorptionTime, "2.5", 2.5f },
        { ParamIDs::lpFilterCutoff, "1.0 kHz", 1000.0f },
        { ParamIDs::lpFilterCutoff, "20.0 kHz", 20000.0f },
        { ParamIDs::lpFilterCutoff, "440 Hz", 440.0f },
        { ParamIDs::lpFilterCutoff, "  999 hz ", 999.0f },
        { ParamIDs::bloomSpeed, "212 ms", 0.5f },
        { ParamIDs::bloomSpeed, "25 ms", 0.0f },
        { ParamIDs::bloomSpeed, "0.4 s", 1.0f },
        { ParamIDs::bloomSpeedLow, "132 ms", 0.5f },
        { ParamIDs::bloomSpeedHigh, "800 ms", 1.0f },
        { ParamIDs::strikePosition, "50", 0.5f },
        { ParamIDs::strikePosition, "50 %", 0.5f },
        { ParamIDs::strikePosition, "0.50", 0.5f },
        { ParamIDs::strikePosition, "1", 1.0f },
        { ParamIDs::delayFeedback, "30 %", 0.3f },
        { ParamIDs::brilliance, "50 %", 50.0f },
        { ParamIDs::bodyTime, "2 s", 2000.0f },
        { ParamIDs::bodyTime, "1500 ms", 1500.0f },
        { ParamIDs::delayTime, "300 ms", 0.3f },
        { ParamIDs::eqMidFreq, "2 kHz", 2000.0f },
        { ParamIDs::eqLowGain, "-3.5 dB", -3.5f },
        { ParamIDs::partialTuning, "-20 cents", -20.0f },
        { ParamIDs::tuning_masterTune, "442 Hz", 442.0f },
        // No number at all, or one that is not finite: the default, never NaN.
        { ParamIDs::lpFilterCutoff, "loud", 20000.0f },
        { ParamIDs::strikePosition, "", 0.5f },
        { ParamIDs::airAbsorptionTime, "1e400 s", 2.0f },
    };

    for (const auto& c : cases)
    {
        auto& p = parameter (c.id);
        // getValueForText returns a normalised value, which is compared below after mapping it
        // back to plain units.
        const float normalised = p.getValueForText (c.typed);
        // A non-finite result fails here and stops the whole test before the plain comparison.
        ASSERT_TRUE (std::isfinite (normalised)) << c.id << " \"" << c.typed << "\"";
        // The tolerance becomes relative above 1: 20000 Hz allows 20 Hz, while 0.3 s allows 0.001.
        EXPECT_NEAR (p.convertFrom0to1 (normalised), c.value, 1.0e-3f * std::max (1.0f, std::abs (c.value)))
            << c.id << " \"" << c.typed << "\"";
    }
}

TEST_F (ParameterLayoutTest, EveryDisplayedTextReadsBackToTheSameText)
{
    // A host shows the text and the user types it back: every parameter, several values each.
    for (auto* id : ParamIDs::all)
    {
        auto& p = parameter (id);

        // Seven positions per parameter, both ends included, so the lowest and highest display
        // texts are read back as well as interior ones.
        for (float normalised : { 0.0f, 0.07f, 0.25f, 0.5f, 0.731f, 0.9f, 1.0f })
        {
            const auto text = p.getText (normalised, 64);
            // The comparison is on texts, not values, so a value that is snapped or rounded on the
            // way passes as long as it shows the same way.
            EXPECT_EQ (p.getText (p.getValueForText (text), 64), text) << id << " at " << normalised;
        }
    }
}

TEST_F (ParameterLayoutTest, NormalisedValuesSnapToTheRange)
{
    struct Case
    {
        const char* id;
        float normalised;
        float plain;
    };
    // unisonCount spans 1..4, so 0.3 gives 1.9 and the expected 2, 0.55 gives 2.65 and 3, and 0.8
    // gives 3.4 and 3. octaveStretch gives 0.95 + 0.30 × 0.5 = 1.1. delayMode at 0.9 is expected
    // at 1, and temperament at 1.0 lands on the last index, 10.
    const Case cases[] = {
        { ParamIDs::pitchEnvTime, 0.5f, 54.0f },     // skew 0.5: 5 + 195 x 0.25 = 53.75
        { ParamIDs::eqMidFreq, 0.5f, 2150.0f },      // 200 + 7800 x 0.25
        { ParamIDs::lpFilterCutoff, 0.5f, 2164.0f }, // skew 0.3: 200 + 19800 x 0.5^(1/0.3)
        { ParamIDs::unisonCount, 0.0f, 1.0f },
        { ParamIDs::unisonCount, 0.3f, 2.0f },
        { ParamIDs::unisonCount, 0.55f, 3.0f },
        { ParamIDs::unisonCount, 0.8f, 3.0f },
        { ParamIDs::unisonCount, 1.0f, 4.0f },
        { ParamIDs::tuning_octaveStretch, 0.5f, 1.1f },
        { ParamIDs::delayMode, 0.9f, 1.0f },
        { ParamIDs::tuning_temperamentPreset, 1.0f, 10.0f },
    };

    for (const auto& c : cases)
    {
        auto& p = parameter (c.id);
        // setValueNotifyingHost takes a normalised value; the raw value read back is the plain one
        // after the range has snapped it.
        p.setValueNotifyingHost (c.normalised);
        EXPECT_NEAR (state.getRawParameterValue (c.id)->load(), c.plain, 1e-4f) << c.id << " at " << c.normalised;
    }

    // Plain values set from outside are snapped to the interval and clamped to the range.
    auto& unison = parameter (ParamIDs::unisonCount);
    for (float outside : { -3.0f, 0.0f, 9.0f })
    {
        // Each plain value goes through convertTo0to1 first; the check asks only for a whole
        // number inside 1..4, not a particular one.
        unison.setValueNotifyingHost (unison.convertTo0to1 (outside));
        const float value = state.getRawParameterValue (ParamIDs::unisonCount)->load();
        EXPECT_TRUE (value >= 1.0f && value <= 4.0f && value == std::round (value)) << outside;
    }
}
