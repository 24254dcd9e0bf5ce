/*
 * Checks the relay table of 65 parameters and how ParameterRelays and makeEditorBrowserOptions are
 * built from it. Relay i follows table row i and holds exactly one control, of the row's kind. The
 * options list every relay in the initialisation data, ordered by the row's one-based
 * optionsPosition under the key for its kind, with one event listener and one lifetime listener
 * for each. They also pass on the given resource provider and native functions.
 */
#include "editor/BrowserOptions.h"
#include "editor/ParameterRelays.h"

#include <gtest/gtest.h>

#include <set>

TEST (RelayTable, HoldsEveryParameterOnceWithItsKind)
{
    const auto& table = getRelayTable();
    ASSERT_EQ (table.size(), 65u);

    std::set<juce::String> ids;
    // Sixty-five distinct positions running from 1 to 65 means every position from 1 through 65 is
    // used exactly once.
    std::set<int> positions;
    int sliders = 0, comboBoxes = 0, toggles = 0;

    for (const auto& row : table)
    {
        ids.insert (row.parameterId);
        positions.insert (row.optionsPosition);
        sliders += row.kind == RelayKind::slider ? 1 : 0;
        comboBoxes += row.kind == RelayKind::comboBox ? 1 : 0;
        toggles += row.kind == RelayKind::toggleButton ? 1 : 0;
    }

    EXPECT_EQ (ids.size(), 65u);
    EXPECT_EQ (positions.size(), 65u);
    EXPECT_EQ (*positions.begin(), 1);
    EXPECT_EQ (*positions.rbegin(), 65);
    // 56 + 5 + 4 = 65, so every row has one of the three kinds.
    EXPECT_EQ (sliders, 56);
    EXPECT_EQ (comboBoxes, 5);
    EXPECT_EQ (toggles, 4);

    // An unknown id records a failure and returns slider, so the remaining checks still run.
    const auto kindOf = [&] (const char* id) {
        for (const auto& row : table)
            if (juce::String (row.parameterId) == id)
                return row.kind;
        ADD_FAILURE() << id;
        return RelayKind::slider;
    };

    // Pins single ids to their kind, so a row that changes kind is caught even when the three
    // totals stay the same.
    for (auto id : { "bloomFineEnabled", "lpFilterEnabled", "highFidelity", "unisonCount" })
        EXPECT_EQ (kindOf (id), RelayKind::slider) << id;
    for (auto id : { "material", "strikeNoiseChar", "velocityCurve", "delayMode", "tuning_temperamentPreset" })
        EXPECT_EQ (kindOf (id), RelayKind::comboBox) << id;
    for (auto id : { "chorusBypass", "delayBypass", "eqBypass", "reverbBypass" })
        EXPECT_EQ (kindOf (id), RelayKind::toggleButton) << id;
}

TEST (BrowserOptions, RelaysGoInOptionsOrderAndNativeFunctionsAfter)
{
    ParameterRelays relays;
    ASSERT_EQ (relays.size(), 65);

    for (int i = 0; i < relays.size(); ++i)
    {
        const auto& spec = relays.getSpec (i);
        EXPECT_EQ (spec.parameterId, getRelayTable()[(size_t) i].parameterId);
        // Exactly one of the three getters is non-null for each relay, and it is the one matching
        // the spec's kind.
        EXPECT_EQ (relays.getSlider (i) != nullptr, spec.kind == RelayKind::slider);
        EXPECT_EQ (relays.getComboBox (i) != nullptr, spec.kind == RelayKind::comboBox);
        EXPECT_EQ (relays.getToggleButton (i) != nullptr, spec.kind == RelayKind::toggleButton);
    }

    int providerCalls = 0;
    // The provider counts its calls, and each native function completes with its own number so the
    // two can be told apart.
    const auto options = makeEditorBrowserOptions (relays,
                                                   [&] (const juce::String&) { ++providerCalls; return std::nullopt; },
                                                   { { "first", [] (const juce::Array<juce::var>&, auto complete) { complete (1); } },
                                                     { "second", [] (const juce::Array<juce::var>&, auto complete) { complete (2); } } });

    EXPECT_TRUE (options.getNativeIntegrationsEnabled());
    EXPECT_FALSE (options.getAllowedOrigin().has_value());
    ASSERT_TRUE (options.getResourceProvider() != nullptr);
    // A single call that raises the count shows the options keep the provider that was passed in.
    options.getResourceProvider() ("/");
    EXPECT_EQ (providerCalls, 1);

    // The page learns the relay names from the initialisation data, in options order.
    const auto& initialisation = options.getInitialisationData();
    ASSERT_EQ (initialisation.size(), 65u);
    const juce::StringArray expectedStart { "strikePosition", "malletHardness", "damping", "overtoneBrightness",
                                            "acousticBrightness", "airAbsorption", "airAbsorptionTime", "material",
                                            "inharmonicity" };
    for (int i = 0; i < expectedStart.size(); ++i)
        EXPECT_EQ (initialisation[(size_t) i].second.toString(), expectedStart[i]);

    const juce::StringArray expectedEnd { "humSustain", "strikeNoiseChar", "velocityCurve", "tuning_masterTune",
                                          "tuning_octaveStretch", "tuning_pitchBendRange", "tuning_temperamentPreset" };
    // The seven expected names sit at indices 58 to 64, which are the last seven of the 65
    // entries.
    for (int i = 0; i < expectedEnd.size(); ++i)
        EXPECT_EQ (initialisation[(size_t) (58 + i)].second.toString(), expectedEnd[i]);

    for (const auto& row : getRelayTable())
    {
        // optionsPosition is one-based, so position 1 reads index 0.
        const auto& entry = initialisation[(size_t) row.optionsPosition - 1];
        EXPECT_EQ (entry.second.toString(), row.parameterId);
        EXPECT_EQ (entry.first, row.kind == RelayKind::slider     ? "__juce__sliders"
                                : row.kind == RelayKind::comboBox ? "__juce__comboBoxes"
                                                                  : "__juce__toggles")
            << row.parameterId;
    }

    // One event listener and one lifetime listener for each of the 65 relays.
    EXPECT_EQ (options.getEventListeners().size(), 65u);
    EXPECT_EQ (options.getLifetimeListeners().size(), 65u);

    const auto& natives = options.getNativeFunctions();
    ASSERT_EQ (natives.size(), 2u);
    juce::var answer;
    // Calling "second" must deliver 2, which shows each name reaches its own function.
    natives.at ("second") ({}, [&] (juce::var v) { answer = v; });
    EXPECT_EQ ((int) answer, 2);
}
