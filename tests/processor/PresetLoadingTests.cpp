// User presets saved and loaded through the real processor: parameters and tuning together.
#include <gtest/gtest.h>

#include "engine/TindralAudioProcessor.h"
#include "tests/common/ProcessorTestAccess.h"

#include <vector>

namespace
{
// Each test gets a fresh processor whose preset manager reads and writes a temporary folder.
// Fields are built in declaration order: the JUCE initialiser first, then the folder, then the
// processor. They are destroyed in reverse, so the processor goes before the folder and the
// framework.
class PresetLoading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The temporary path is made into a directory so that savePreset has an existing folder to
        // write into.
        home.getFile().createDirectory();
        // Points the preset manager at the temporary folder. Presets saved and loaded by these
        // tests go there.
        ProcessorTestAccess::presetManager (processor).setHomeFolder (home.getFile());
    }

    // Converts a plain value, such as a temperament index or a position, to the parameter's
    // normalised 0..1 range before setting it. An unknown id fails the ASSERT, which only returns
    // from this helper.
    void set (const juce::String& id, float plainValue)
    {
        auto* p = processor.getParameterState().getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    // Reads the raw atomic value, which is in plain units. A temperament therefore reads as 4.0,
    // not as a normalised fraction.
    float get (const juce::String& id) { return processor.getParameterState().getRawParameterValue (id)->load(); }

    // Frequencies of all 128 MIDI notes. Equal tables mean the same intervals, tonic and reference
    // pitch are in effect.
    std::vector<double> frequencies()
    {
        std::vector<double> table;
        for (int note = 0; note < 128; ++note)
            table.push_back (ProcessorTestAccess::tuningEngine (processor).getFrequencyForNote (note));
        return table;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile home;
    TindralAudioProcessor processor;
};
}

// The temperament parameter and the engine's scale disagree here on purpose. The preset must bring
// back the user's scale as saved, not work out temperament 4 again from the restored parameter and
// overwrite that scale.
TEST_F (PresetLoading, OwnScaleSavedUnderATemperamentLoadsBackAsItsOwnScale)
{
    // The temperament parameter says Werckmeister III, but the user then set a scale of their own.
    set ("tuning_temperamentPreset", 4.0f);
    const std::vector<double> ownScale { 0.0, 230.0, 470.0, 710.0, 950.0, 1200.0 };
    ProcessorTestAccess::tuningEngine (processor).setScale (ownScale, "Five Steps");
    ProcessorTestAccess::tuningEngine (processor).setTonic (2);
    set ("strikePosition", 0.8f);

    // Taken after the tonic and the scale are set. Comparing all 128 frequencies later checks
    // scale, tonic and reference pitch together.
    const auto savedFrequencies = frequencies();
    ASSERT_TRUE (ProcessorTestAccess::presetManager (processor).savePreset ("Own Scale"));

    // Somewhere else entirely: another temperament, another strike position.
    set ("tuning_temperamentPreset", 1.0f);
    set ("strikePosition", 0.1f);
    // Guards the test. Moving the temperament to 1 must have replaced the scale, or the checks
    // after loading would pass without the load doing anything.
    ASSERT_NE (ProcessorTestAccess::tuningEngine (processor).getIntervals(), ownScale);

    ASSERT_TRUE (ProcessorTestAccess::presetManager (processor).loadPreset ("Own Scale"));

    EXPECT_FLOAT_EQ (get ("tuning_temperamentPreset"), 4.0f);
    EXPECT_NEAR (get ("strikePosition"), 0.8f, 1e-6f);
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getIntervals(), ownScale);
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getDisplayName(), "Five Steps");
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getTonic(), 2);
    EXPECT_EQ (frequencies(), savedFrequencies);
    // Loading a preset also makes its name the current preset name.
    EXPECT_EQ (ProcessorTestAccess::presetManager (processor).currentPresetName.get(), "Own Scale");
}

// The opposite case: the engine holds just what temperament 5 produces. Loading must give back
// that temperament's intervals and its display name, not a user scale.
TEST_F (PresetLoading, TemperamentSavedAsSuchLoadsBackAsTheTemperament)
{
    set ("tuning_temperamentPreset", 5.0f);
    const auto kirnberger = ProcessorTestAccess::tuningEngine (processor).getIntervals();
    const auto savedFrequencies = frequencies();
    ASSERT_TRUE (ProcessorTestAccess::presetManager (processor).savePreset ("Kirnberger"));

    set ("tuning_temperamentPreset", 0.0f);
    // The parameter and the scale are both moved away before loading, so each check below can only
    // pass through the preset.
    ProcessorTestAccess::tuningEngine (processor).setScale ({ 0.0, 400.0, 1200.0 }, "Other");

    ASSERT_TRUE (ProcessorTestAccess::presetManager (processor).loadPreset ("Kirnberger"));
    EXPECT_FLOAT_EQ (get ("tuning_temperamentPreset"), 5.0f);
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getIntervals(), kirnberger);
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getDisplayName(), "Kirnberger III");
    EXPECT_EQ (frequencies(), savedFrequencies);
}
