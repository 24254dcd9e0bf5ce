/*
 * Lists the editor's relays, one per parameter, and builds them. relayRows pairs each parameter ID
 * with a browser-options position, and getRelayTable adds each parameter's relay kind from
 * ParameterSpecs once. ParameterRelays then makes one relay of that kind per row, and addTo hands
 * them to the browser options sorted by position. Two orders therefore exist: table order governs
 * creation, attachment and destruction, while optionsPosition governs only the order of the
 * withOptionsFrom calls.
 */
#include "editor/ParameterRelays.h"

#include <algorithm>
#include <iterator>

namespace
{
/** A relay's parameter and its position (1-based) in the browser options. */
struct RelayRow
{
    const char* parameterId;
    // Each value from 1 to 65 is used exactly once, but not in row order: positions 8, 60, 61 and
    // 65 belong to the last four rows.
    int optionsPosition;
};

/** The relays in member order, which is also the order of creation and of the attachments. */
// clang-format off
constexpr RelayRow relayRows[] {
    { ParamIDs::strikePosition,            1 },
    { ParamIDs::malletHardness,            2 },
    { ParamIDs::damping,                   3 },
    { ParamIDs::overtoneBrightness,        4 },
    { ParamIDs::acousticBrightness,        5 },
    { ParamIDs::airAbsorption,             6 },
    { ParamIDs::airAbsorptionTime,         7 },
    { ParamIDs::inharmonicity,             9 },
    { ParamIDs::bloomSpeed,               10 },
    { ParamIDs::bloomAmount,              11 },
    { ParamIDs::bloomFineEnabled,         12 },
    { ParamIDs::bloomSpeedLow,            13 },
    { ParamIDs::bloomSpeedMid,            14 },
    { ParamIDs::bloomSpeedHigh,           15 },
    { ParamIDs::bloomAmountLow,           16 },
    { ParamIDs::bloomAmountMid,           17 },
    { ParamIDs::bloomAmountHigh,          18 },
    { ParamIDs::shimmer,                  19 },
    { ParamIDs::unisonCount,              20 },
    { ParamIDs::unisonDetune,             21 },
    { ParamIDs::octaveBlendSub,           22 },
    { ParamIDs::octaveBlendOct,           23 },
    { ParamIDs::stereoSpread,             24 },
    { ParamIDs::partialTuning,            25 },
    { ParamIDs::pitchEnvelope,            26 },
    { ParamIDs::pitchEnvTime,             27 },
    { ParamIDs::nonlinearEffects,         28 },
    { ParamIDs::attackLevel,              29 },
    { ParamIDs::humanize,                 30 },
    { ParamIDs::lpFilterEnabled,          31 },
    { ParamIDs::lpFilterCutoff,           32 },
    { ParamIDs::highFidelity,             33 },
    { ParamIDs::outputGain,               34 },
    { ParamIDs::chorusRate,               35 },
    { ParamIDs::chorusDepth,              36 },
    { ParamIDs::chorusMix,                37 },
    { ParamIDs::delayTime,                38 },
    { ParamIDs::delayFeedback,            39 },
    { ParamIDs::delayMix,                 40 },
    { ParamIDs::eqLowGain,                41 },
    { ParamIDs::eqMidGain,                42 },
    { ParamIDs::eqMidFreq,                43 },
    { ParamIDs::eqHighGain,               44 },
    { ParamIDs::reverbSize,               45 },
    { ParamIDs::reverbDamp,               46 },
    { ParamIDs::reverbPredelay,           47 },
    { ParamIDs::reverbMix,                48 },
    { ParamIDs::reverbMod,                49 },
    { ParamIDs::reverbShimmer,            50 },
    { ParamIDs::delayMode,                51 },
    { ParamIDs::chorusBypass,             52 },
    { ParamIDs::delayBypass,              53 },
    { ParamIDs::eqBypass,                 54 },
    { ParamIDs::reverbBypass,             55 },
    { ParamIDs::strikeTime,               56 },
    { ParamIDs::brilliance,               57 },
    { ParamIDs::bodyTime,                 58 },
    { ParamIDs::humSustain,               59 },
    { ParamIDs::tuning_masterTune,        62 },
    { ParamIDs::tuning_octaveStretch,     63 },
    { ParamIDs::tuning_pitchBendRange,    64 },
    { ParamIDs::material,                  8 },
    { ParamIDs::strikeNoiseChar,          60 },
    { ParamIDs::velocityCurve,            61 },
    { ParamIDs::tuning_temperamentPreset, 65 },
};
// clang-format on

static_assert (std::size (relayRows) == ParamIDs::all.size(), "one relay per parameter");
}

// The immediately invoked lambda runs on the first call only; the function-local static is
// initialised once, even across threads, and every later call returns that same vector.
const std::vector<RelaySpec>& getRelayTable()
{
    // The kind of each relay is part of its parameter's declaration.
    static const std::vector<RelaySpec> table = [] {
        std::vector<RelaySpec> rows;

        for (const auto& row : relayRows)
        {
            const auto* parameter = ParameterSpecs::find (row.parameterId);
            jassert (parameter != nullptr);
            // A parameter missing from ParameterSpecs trips the assertion in debug builds;
            // otherwise its row falls back to a slider relay.
            rows.push_back ({ row.parameterId, parameter != nullptr ? parameter->relay : RelayKind::slider, row.optionsPosition });
        }

        return rows;
    }();

    return table;
}

// Each Relay starts with all three pointers empty, and the switch fills the one matching the row's
// kind; the getters and addTo rely on that.
ParameterRelays::ParameterRelays()
{
    const auto& table = getRelayTable();
    relays.reserve (table.size());

    for (const auto& spec : table)
    {
        Relay relay { spec, {}, {}, {} };

        // clang-format off
        switch (spec.kind)
        {
            // The parameter ID becomes the relay's name, so the page reaches each control under
            // the same ID the parameter has.
            case RelayKind::slider:       relay.slider       = std::make_unique<juce::WebSliderRelay> (spec.parameterId); break;
            case RelayKind::comboBox:     relay.comboBox     = std::make_unique<juce::WebComboBoxRelay> (spec.parameterId); break;
            case RelayKind::toggleButton: relay.toggleButton = std::make_unique<juce::WebToggleButtonRelay> (spec.parameterId); break;
        }
        // clang-format on

        relays.push_back (std::move (relay));
    }
}

ParameterRelays::~ParameterRelays()
{
    // Popping from the back destroys the relays last to first, the reverse of table order.
    while (! relays.empty())
        relays.pop_back();
}

juce::WebBrowserComponent::Options ParameterRelays::addTo (juce::WebBrowserComponent::Options options) const
{
    // Sorts pointers rather than the relays themselves, so this const method leaves the member
    // vector in table order.
    std::vector<const Relay*> inOptionsOrder;

    for (const auto& relay : relays)
        inOptionsOrder.push_back (&relay);

    // For example, material sits at table index 61 with position 8, so it is added eighth, after
    // airAbsorptionTime (7) and before inharmonicity (9).
    std::sort (inOptionsOrder.begin(), inOptionsOrder.end(),
               [] (const Relay* a, const Relay* b) { return a->spec.optionsPosition < b->spec.optionsPosition; });

    for (const auto* relay : inOptionsOrder)
    {
        // The constructor set only the pointer matching the row's kind, so the first non-null one
        // is the relay to add.
        if (relay->slider != nullptr)
            options = options.withOptionsFrom (*relay->slider);
        else if (relay->comboBox != nullptr)
            options = options.withOptionsFrom (*relay->comboBox);
        else
            options = options.withOptionsFrom (*relay->toggleButton);
    }

    return options;
}
