#include "editor/ParameterRelays.h"

#include <algorithm>

const std::vector<RelaySpec>& getRelayTable()
{
    static const std::vector<RelaySpec> table {
        { "strikePosition",           RelayKind::slider,       1 },
        { "malletHardness",           RelayKind::slider,       2 },
        { "damping",                  RelayKind::slider,       3 },
        { "overtoneBrightness",       RelayKind::slider,       4 },
        { "acousticBrightness",       RelayKind::slider,       5 },
        { "airAbsorption",            RelayKind::slider,       6 },
        { "airAbsorptionTime",        RelayKind::slider,       7 },
        { "inharmonicity",            RelayKind::slider,       9 },
        { "bloomSpeed",               RelayKind::slider,      10 },
        { "bloomAmount",              RelayKind::slider,      11 },
        { "bloomFineEnabled",         RelayKind::slider,      12 },
        { "bloomSpeedLow",            RelayKind::slider,      13 },
        { "bloomSpeedMid",            RelayKind::slider,      14 },
        { "bloomSpeedHigh",           RelayKind::slider,      15 },
        { "bloomAmountLow",           RelayKind::slider,      16 },
        { "bloomAmountMid",           RelayKind::slider,      17 },
        { "bloomAmountHigh",          RelayKind::slider,      18 },
        { "shimmer",                  RelayKind::slider,      19 },
        { "unisonCount",              RelayKind::slider,      20 },
        { "unisonDetune",             RelayKind::slider,      21 },
        { "octaveBlendSub",           RelayKind::slider,      22 },
        { "octaveBlendOct",           RelayKind::slider,      23 },
        { "stereoSpread",             RelayKind::slider,      24 },
        { "partialTuning",            RelayKind::slider,      25 },
        { "pitchEnvelope",            RelayKind::slider,      26 },
        { "pitchEnvTime",             RelayKind::slider,      27 },
        { "nonlinearEffects",         RelayKind::slider,      28 },
        { "attackLevel",              RelayKind::slider,      29 },
        { "humanize",                 RelayKind::slider,      30 },
        { "lpFilterEnabled",          RelayKind::slider,      31 },
        { "lpFilterCutoff",           RelayKind::slider,      32 },
        { "highFidelity",             RelayKind::slider,      33 },
        { "outputGain",               RelayKind::slider,      34 },
        { "chorusRate",               RelayKind::slider,      35 },
        { "chorusDepth",              RelayKind::slider,      36 },
        { "chorusMix",                RelayKind::slider,      37 },
        { "delayTime",                RelayKind::slider,      38 },
        { "delayFeedback",            RelayKind::slider,      39 },
        { "delayMix",                 RelayKind::slider,      40 },
        { "eqLowGain",                RelayKind::slider,      41 },
        { "eqMidGain",                RelayKind::slider,      42 },
        { "eqMidFreq",                RelayKind::slider,      43 },
        { "eqHighGain",               RelayKind::slider,      44 },
        { "reverbSize",               RelayKind::slider,      45 },
        { "reverbDamp",               RelayKind::slider,      46 },
        { "reverbPredelay",           RelayKind::slider,      47 },
        { "reverbMix",                RelayKind::slider,      48 },
        { "reverbMod",                RelayKind::slider,      49 },
        { "reverbShimmer",            RelayKind::slider,      50 },
        { "delayMode",                RelayKind::comboBox,    51 },
        { "chorusBypass",             RelayKind::toggleButton, 52 },
        { "delayBypass",              RelayKind::toggleButton, 53 },
        { "eqBypass",                 RelayKind::toggleButton, 54 },
        { "reverbBypass",             RelayKind::toggleButton, 55 },
        { "strikeTime",               RelayKind::slider,      56 },
        { "brilliance",               RelayKind::slider,      57 },
        { "bodyTime",                 RelayKind::slider,      58 },
        { "humSustain",               RelayKind::slider,      59 },
        { "tuning_masterTune",        RelayKind::slider,      62 },
        { "tuning_octaveStretch",     RelayKind::slider,      63 },
        { "tuning_pitchBendRange",    RelayKind::slider,      64 },
        { "material",                 RelayKind::comboBox,     8 },
        { "strikeNoiseChar",          RelayKind::comboBox,    60 },
        { "velocityCurve",            RelayKind::comboBox,    61 },
        { "tuning_temperamentPreset", RelayKind::comboBox,    65 },
    };
    return table;
}

ParameterRelays::ParameterRelays()
{
    const auto& table = getRelayTable();
    relays.reserve (table.size());

    for (const auto& spec : table)
    {
        Relay relay { spec, {}, {}, {} };

        switch (spec.kind)
        {
            case RelayKind::slider:       relay.slider       = std::make_unique<juce::WebSliderRelay> (spec.parameterId); break;
            case RelayKind::comboBox:     relay.comboBox     = std::make_unique<juce::WebComboBoxRelay> (spec.parameterId); break;
            case RelayKind::toggleButton: relay.toggleButton = std::make_unique<juce::WebToggleButtonRelay> (spec.parameterId); break;
        }

        relays.push_back (std::move (relay));
    }
}

ParameterRelays::~ParameterRelays()
{
    while (! relays.empty())
        relays.pop_back();
}

juce::WebBrowserComponent::Options ParameterRelays::addTo (juce::WebBrowserComponent::Options options) const
{
    std::vector<const Relay*> inOptionsOrder;

    for (const auto& relay : relays)
        inOptionsOrder.push_back (&relay);

    std::sort (inOptionsOrder.begin(), inOptionsOrder.end(),
               [] (const Relay* a, const Relay* b) { return a->spec.optionsPosition < b->spec.optionsPosition; });

    for (const auto* relay : inOptionsOrder)
    {
        if (relay->slider != nullptr)
            options = options.withOptionsFrom (*relay->slider);
        else if (relay->comboBox != nullptr)
            options = options.withOptionsFrom (*relay->comboBox);
        else
            options = options.withOptionsFrom (*relay->toggleButton);
    }

    return options;
}
