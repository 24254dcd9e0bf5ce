/*
 * Checks the factory preset set that createFactoryPresets builds, and how the preset manager
 * installs, writes and loads it. The table tests fix the set's shape: 25 presets in five
 * categories, 26 parameters that every preset sets, and five optional groups that are set whole or
 * not at all. They also require values inside each parameter's range and a material index that
 * matches any metal named in a preset's name. The install tests run against the fixture's factory
 * folder. They check that a first install writes 25 files, that any remaining factory file stops a
 * reinstall while writer temp files don't, the exact one-line JSON format, loading by category and
 * by name, and refusal of a user save under a factory name.
 */
#include "PresetTestSupport.h"

#include <cmath>
#include <set>

using namespace PresetTest;

namespace
{
// The 26 IDs every factory preset must carry; together with the 13 IDs of optionalGroups they make
// up the 39 rows of each table.
const juce::StringArray everyRowSets { "strikePosition", "malletHardness", "damping", "overtoneBrightness",
                                       "acousticBrightness", "airAbsorption", "airAbsorptionTime", "material", "inharmonicity", "bloomSpeed",
                                       "bloomAmount", "shimmer", "unisonCount", "unisonDetune", "octaveBlendSub", "octaveBlendOct", "stereoSpread",
                                       "strikeNoiseChar", "attackLevel", "velocityCurve", "strikeTime", "brilliance", "bodyTime", "humSustain",
                                       "humanize", "reverbMix" };

// Parameters set together; a preset sets all of a group or none of it, and each group is counted
// under its first ID.
const std::vector<juce::StringArray> optionalGroups {
    { "bloomFineEnabled", "bloomSpeedLow", "bloomSpeedMid", "bloomSpeedHigh", "bloomAmountLow", "bloomAmountMid", "bloomAmountHigh" },
    { "pitchEnvelope", "pitchEnvTime" },
    { "lpFilterEnabled", "lpFilterCutoff" },
    { "nonlinearEffects" },
    { "partialTuning" }
};

// The material index each metal in a preset's name stands for.
int materialNamedIn (const juce::String& name)
{
    // The index paired with each metal is the material value its presets must hold, e.g. "Massive
    // Iron Bell" with material 4.0.
    const std::pair<const char*, int> metals[] = { { "Bronze", 0 }, { "Brass", 1 }, { "Steel", 2 }, { "Aluminum", 3 }, { "Iron", 4 } };
    // -1 means no metal is named; the caller then skips the material check, as for "Underwater
    // Bell".
    int found = -1;
    // Every metal is tried rather than returning at the first match, so a name with two metals
    // reaches the expectation below.
    for (const auto& [metal, index] : metals)
        if (name.contains (metal))
        {
            // Fails the calling test, not this helper, since gtest expectations record against the
            // running test.
            EXPECT_EQ (found, -1) << name << " names two metals";
            // With two metals, the later one in the list is returned after the failure is
            // recorded.
            found = index;
        }
    return found;
}

// Adds nothing to PresetManagerTest; the install tests run on its manager, processor and folders.
struct FactoryInstallTest : public PresetManagerTest
{
};
}

TEST (FactoryPresetTable, HoldsTwentyFivePresetsInFiveCategories)
{
    const auto presets = createFactoryPresets();
    ASSERT_EQ (presets.size(), 25u);

    const juce::StringArray categories { "Large Bells", "Bright Bells", "Warm Bells", "Metallic", "Ambient" };
    // The categories must come back in exactly this order, which is also the order of the built
    // presets.
    EXPECT_EQ (getFactoryCategories(), categories);

    std::set<juce::String> names;
    for (size_t i = 0; i < presets.size(); ++i)
    {
        // (int) i / 5 casts before dividing, so presets 0–4 belong to "Large Bells", 5–9 to
        // "Bright Bells", and preset 12 to "Warm Bells".
        EXPECT_EQ (presets[i].category, categories[(int) i / 5]) << presets[i].name;
        EXPECT_TRUE (presets[i].customState.isVoid());
        // Each name must pass the manager's own name check, since it becomes a file name on
        // install.
        EXPECT_TRUE (PresetManager::isUsableName (presets[i].name));
        names.insert (presets[i].name);
    }
    // A set of 25 means no two presets share a name, even across categories, which loading by name
    // alone relies on.
    EXPECT_EQ (names.size(), 25u);

    EXPECT_EQ (presets[0].name, "Deep Bronze Tower");
    EXPECT_EQ (presets[24].name, "Ethereal Chime Pad");
}

TEST (FactoryPresetTable, EveryRowSetsTheCommonParametersAndWholeOptionalGroups)
{
    std::map<juce::String, int> rowsPerGroup;

    for (const auto& preset : createFactoryPresets())
    {
        SCOPED_TRACE (preset.name.toStdString());
        // Starts at 26 and grows by each group's present count, so the final size check catches
        // any ID outside both lists.
        size_t expectedSize = (size_t) everyRowSets.size();

        for (const auto& id : everyRowSets)
            EXPECT_EQ (preset.parameters.count (id), 1u) << id;

        for (const auto& group : optionalGroups)
        {
            int present = 0;
            for (const auto& id : group)
                present += (int) preset.parameters.count (id);

            // A partial group, e.g. bloomSpeedLow without bloomFineEnabled, gives a count strictly
            // between 0 and the group size and fails under the group's first ID.
            EXPECT_TRUE (present == 0 || present == group.size()) << group[0];
            if (present > 0)
                ++rowsPerGroup[group[0]];
            // Adding present even for a partial group keeps the size check from failing a second
            // time for the same fault.
            expectedSize += (size_t) present;
        }

        EXPECT_EQ (preset.parameters.size(), expectedSize); // nothing else is named
    }

    // Counts read off the tables: the bloom fine group is set in 3 Large, 0 Bright, 2 Warm, 2
    // Metallic and 4 Ambient presets, 11 in all.
    EXPECT_EQ (rowsPerGroup["bloomFineEnabled"], 11);
    EXPECT_EQ (rowsPerGroup["pitchEnvelope"], 14);
    EXPECT_EQ (rowsPerGroup["lpFilterEnabled"], 10);
    EXPECT_EQ (rowsPerGroup["nonlinearEffects"], 10);
    EXPECT_EQ (rowsPerGroup["partialTuning"], 12);
}

TEST (FactoryPresetTable, EveryValueLiesInsideItsParametersRangeAndMaterialsMatchNames)
{
    // Supplies the parameter layout, used to find each ID's type and range.
    LayoutProcessor processor;

    for (const auto& preset : createFactoryPresets())
    {
        SCOPED_TRACE (preset.name.toStdString());

        for (const auto& [id, value] : preset.parameters)
        {
            auto* param = processor.getParameterState().getParameter (id);
            // ASSERT ends the test at an ID the layout lacks, before param is dereferenced.
            ASSERT_NE (param, nullptr) << id;
            // Keeps the `no` marker of the table file, or a NaN, out of every built preset.
            ASSERT_TRUE (std::isfinite (value)) << id;

            // Values the set stores as a normalised position, such as unisonCount, are checked
            // against 0..1 rather than against the plain range.
            if (factoryValueIsNormalised (id))
            {
                EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << id << " = " << value;
            }
            else
            {
                const auto& range = param->getNormalisableRange();
                EXPECT_TRUE (value >= range.start && value <= range.end) << id << " = " << value;

                // Choice and bool parameters take only whole values, so an enable flag of 1.0
                // passes and 0.5 would fail.
                if (dynamic_cast<juce::AudioParameterChoice*> (param) != nullptr
                    || dynamic_cast<juce::AudioParameterBool*> (param) != nullptr)
                    EXPECT_EQ (value, std::round (value)) << id;
            }
        }

        const auto metal = materialNamedIn (preset.name);
        if (metal >= 0)
            EXPECT_EQ (preset.parameters.at ("material"), (float) metal);
    }

    const auto presets = createFactoryPresets();
    auto find = [&] (const char* name) { return *std::find_if (presets.begin(), presets.end(), [&] (auto& p) { return p.name == name; }); };
    // Cavernous Brass leaves 12 of its 39 rows unset; Massive Iron Bell leaves out only
    // partialTuning.
    EXPECT_EQ (find ("Cavernous Brass").parameters.size(), 27u);
    EXPECT_EQ (find ("Massive Iron Bell").parameters.size(), 38u);
    EXPECT_EQ (find ("Deep Bronze Tower").parameters.at ("bodyTime"), 3200.0f);
    EXPECT_EQ (find ("Grand Cathedral Bell").parameters.at ("partialTuning"), -8.0f);
}

TEST_F (FactoryInstallTest, FirstStartWritesTheSetAndASecondStartWritesNothing)
{
    installFactoryPresets (manager);

    const auto byCategory = manager.getPresetsByCategory();
    ASSERT_EQ (byCategory.size(), 5u);
    for (const auto& category : getFactoryCategories())
    {
        // Both the manager's listing and the folder itself must show five files per category.
        EXPECT_EQ (byCategory.at (category).size(), 5) << category;
        EXPECT_EQ (factory().getChildFile (category).findChildFiles (juce::File::findFiles, false, "*").size(), 5);
    }

    const auto names = manager.getAllPresetNames();
    ASSERT_EQ (names.size(), 25);
    // Names come back sorted across all categories, from "Beating Bronze Gong" to "Warm Aluminum
    // Bars", and the manager's name cache holds the same list.
    EXPECT_EQ (names[0], "Beating Bronze Gong");
    EXPECT_EQ (names[24], "Warm Aluminum Bars");
    EXPECT_EQ (manager.presetNameCache, names);

    // Mark every file; a second instance must leave them all alone.
    for (const auto& f : factory().findChildFiles (juce::File::findFiles, true, "*.json"))
        f.replaceWithText ("{\"mark\": 1}");

    // A fresh processor and manager over the same folders act as a second start; installing again
    // must rewrite nothing, so every mark survives.
    LayoutProcessor second;
    PresetManager secondManager { second.getParameterState(), "Tindral" };
    installFactoryPresets (secondManager);
    for (const auto& f : factory().findChildFiles (juce::File::findFiles, true, "*"))
        EXPECT_EQ (f.loadFileAsString(), "{\"mark\": 1}") << f.getFullPathName();
}

TEST_F (FactoryInstallTest, OneRemainingFactoryFileStopsTheReinstall)
{
    // Removes every factory file except Distant Cathedral, leaving one survivor for the reinstall
    // to see.
    installFactoryPresets (manager);
    for (const auto& category : getFactoryCategories())
        for (const auto& f : factory().getChildFile (category).findChildFiles (juce::File::findFiles, false, "*"))
            if (f.getFileName() != "Distant Cathedral.json")
                f.deleteFile();

    installFactoryPresets (manager);
    // The survivor is enough to skip the install, so it is the only preset listed.
    EXPECT_EQ (manager.getAllPresetNames(), juce::StringArray ("Distant Cathedral"));
}

TEST_F (FactoryInstallTest, WriterLeftoversDoNotStopTheReinstall)
{
    // A dot-prefixed temp file with a broken body is the only content of the factory folder; the
    // install still writes all 25 files, so such files don't count as existing presets.
    writeFile (factory().getChildFile ("Ambient/.Distant Cathedral_temp5f3e.json"), "{");
    installFactoryPresets (manager);
    EXPECT_EQ (manager.getAllPresetNames().size(), 25);
}

TEST_F (FactoryInstallTest, FactoryFilesHaveTheirFormat)
{
    installFactoryPresets (manager);
    const auto file = factory().getChildFile ("Large Bells/Cavernous Brass.json");
    const auto text = file.loadFileAsString();

    // containsAnyOf tests each character separately, so neither a carriage return nor a newline
    // may appear: the file is a single line.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // Parameters come first, in key order starting with acousticBrightness, followed by the
    // metadata fields in a fixed order.
    EXPECT_TRUE (text.startsWith ("{\"parameters\": {\"acousticBrightness\": "));
    EXPECT_TRUE (text.endsWith ("}, \"version\": \"1.0.0\", \"plugin\": \"Tindral\", \"category\": \"Large Bells\", \"factory\": true}"))
        << text.getLastCharacters (120);

    const auto json = juce::JSON::parse (text);
    EXPECT_FALSE (json.hasProperty ("customState"));
    // 27 entries, the set cells of Cavernous Brass; bodyTime is stored as the plain 2800 rather
    // than as a normalised position.
    EXPECT_EQ (json["parameters"].getDynamicObject()->getProperties().size(), 27);
    EXPECT_EQ ((double) json["parameters"]["bodyTime"], 2800.0); // the table's plain value
    // unisonCount is stored as its table position 0.33, not as a voice count.
    EXPECT_EQ ((float) (double) json["parameters"]["unisonCount"], 0.33f);
}

TEST_F (FactoryInstallTest, LoadingAFactoryPresetGivesTheTablesPlainValues)
{
    installFactoryPresets (manager);
    // Counts calls to the tuning setters during the loads; checked once after the loop.
    FakeTuning tuning;
    tuning.connect (manager);

    juce::StringArray offGrid;

    for (const auto& preset : createFactoryPresets())
    {
        SCOPED_TRACE (preset.name.toStdString());

        // Every parameter the row leaves alone keeps a recognisable value of its own.
        std::map<juce::String, float> before;
        for (auto* id : ParamIDs::all)
        {
            auto& p = parameter (processor, id);
            // Pushes each parameter to the far side of its range, so any parameter the load
            // touches becomes visible.
            p.setValueNotifyingHost (p.getValue() < 0.5f ? 0.9f : 0.1f);
            // Records the read-back value, not 0.9 or 0.1, because a stepped parameter may snap
            // the value it is given.
            before[id] = p.getValue();
        }

        ASSERT_TRUE (manager.loadFactoryPreset (preset.category, preset.name));
        EXPECT_EQ (manager.currentPresetName.get(), preset.name);

        for (const auto& [id, value] : preset.parameters)
        {
            const auto loaded = plainValue (processor, id);

            if (id == "unisonCount")
            {
                // The table position maps onto 1..4 voices: 0.33 gives round(1.99) = 2, 0.67 gives
                // round(3.01) = 3, 1.0 gives 4, and 0.0 gives 1.
                EXPECT_EQ (loaded, (float) juce::roundToInt (1.0f + 3.0f * value)) << id;
                continue;
            }

            // A parameter holds values on its own grid; a table value between two steps
            // comes back as the nearest step.
            const auto& range = parameter (processor, id).getNormalisableRange();
            const auto onGrid = range.snapToLegalValue (value);
            // The tolerance is 1e-5 relative plus 1e-6 absolute, which allows for the round trip
            // through the normalised position.
            EXPECT_NEAR (loaded, onGrid, std::abs (value) * 1.0e-5f + 1.0e-6f) << id;

            // Values more than 1e-5 away from their snapped value are collected; each must lie
            // within half a step, so it lands on the nearest step.
            if (std::abs (onGrid - value) > 1.0e-5f)
            {
                // Gentle Hand Bell's pitchEnvelope of 0.015 is half a 0.01 step away from either
                // neighbour, which is exactly at this limit.
                EXPECT_LE (std::abs (onGrid - value), range.interval * 0.5f + 1.0e-6f) << id;
                offGrid.add (preset.name + ": " + id);
            }
        }

        // Parameters the preset leaves out must still hold the value recorded before the load.
        for (auto* id : ParamIDs::all)
            if (preset.parameters.count (id) == 0)
                EXPECT_EQ (parameter (processor, id).getValue(), before[id]) << id;
    }

    // Checked once after all 25 loads, so no single preset may change the tuning.
    EXPECT_EQ (tuning.setterCalls, 0); // factory presets never change the tuning

    // The one table value finer than its parameter's step of 0.01.
    EXPECT_EQ (offGrid, juce::StringArray ("Gentle Hand Bell: pitchEnvelope"));

    // By name too, with the values of the table (Brass stays Brass, 3200 ms stays 3200 ms).
    ASSERT_TRUE (manager.loadPreset ("Cavernous Brass"));
    // Loading by name alone also finds factory presets; Cavernous Brass brings material 1.
    EXPECT_EQ (plainValue (processor, "material"), 1.0f);
    ASSERT_TRUE (manager.loadPreset ("Deep Bronze Tower"));
    EXPECT_EQ (plainValue (processor, "bodyTime"), 3200.0f);
    // Deep Bronze Tower's unisonCount position of 0.33 becomes 2 voices.
    EXPECT_EQ (plainValue (processor, "unisonCount"), 2.0f);
    EXPECT_NEAR (plainValue (processor, "airAbsorptionTime"), 4.0f, 1.0e-5f);
}

TEST_F (FactoryInstallTest, AUserSaveUnderAFactoryNameIsRefused)
{
    installFactoryPresets (manager);
    CapturingLogger log;
    // The save is refused with one log line naming the preset, and no User folder is created.
    EXPECT_FALSE (manager.savePreset ("Underwater Bell"));
    EXPECT_EQ (log.lines, juce::StringArray ("[PresetManager] Cannot overwrite factory preset: Underwater Bell"));
    EXPECT_FALSE (home.presetRoot().getChildFile ("User").exists());
}
