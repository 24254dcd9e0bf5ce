// User presets saved and loaded through the real processor: parameters and tuning together.
#include <gtest/gtest.h>

#include "engine/TindralAudioProcessor.h"

#include <vector>

namespace
{
class PresetLoading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home.getFile().createDirectory();
        processor.presetManager.setHomeFolder (home.getFile());
    }

    void set (const juce::String& id, float plainValue)
    {
        auto* p = processor.apvts.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    float get (const juce::String& id) { return processor.apvts.getRawParameterValue (id)->load(); }

    std::vector<double> frequencies()
    {
        std::vector<double> table;
        for (int note = 0; note < 128; ++note)
            table.push_back (processor.tuningEngine.getFrequencyForNote (note));
        return table;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile home;
    TindralAudioProcessor processor;
};
}

TEST_F (PresetLoading, OwnScaleSavedUnderATemperamentLoadsBackAsItsOwnScale)
{
    // The temperament parameter says Werckmeister III, but the user then set a scale of their own.
    set ("tuning_temperamentPreset", 4.0f);
    const std::vector<double> ownScale { 0.0, 230.0, 470.0, 710.0, 950.0, 1200.0 };
    processor.tuningEngine.setScale (ownScale, "Five Steps");
    processor.tuningEngine.setTonic (2);
    set ("strikePosition", 0.8f);

    const auto savedFrequencies = frequencies();
    ASSERT_TRUE (processor.presetManager.savePreset ("Own Scale"));

    // Somewhere else entirely: another temperament, another strike position.
    set ("tuning_temperamentPreset", 1.0f);
    set ("strikePosition", 0.1f);
    ASSERT_NE (processor.tuningEngine.getIntervals(), ownScale);

    ASSERT_TRUE (processor.presetManager.loadPreset ("Own Scale"));

    EXPECT_FLOAT_EQ (get ("tuning_temperamentPreset"), 4.0f);
    EXPECT_NEAR (get ("strikePosition"), 0.8f, 1e-6f);
    EXPECT_EQ (processor.tuningEngine.getIntervals(), ownScale);
    EXPECT_EQ (processor.tuningEngine.getDisplayName(), "Five Steps");
    EXPECT_EQ (processor.tuningEngine.getTonic(), 2);
    EXPECT_EQ (frequencies(), savedFrequencies);
    EXPECT_EQ (processor.presetManager.currentPresetName.get(), "Own Scale");
}

TEST_F (PresetLoading, TemperamentSavedAsSuchLoadsBackAsTheTemperament)
{
    set ("tuning_temperamentPreset", 5.0f);
    const auto kirnberger = processor.tuningEngine.getIntervals();
    const auto savedFrequencies = frequencies();
    ASSERT_TRUE (processor.presetManager.savePreset ("Kirnberger"));

    set ("tuning_temperamentPreset", 0.0f);
    processor.tuningEngine.setScale ({ 0.0, 400.0, 1200.0 }, "Other");

    ASSERT_TRUE (processor.presetManager.loadPreset ("Kirnberger"));
    EXPECT_FLOAT_EQ (get ("tuning_temperamentPreset"), 5.0f);
    EXPECT_EQ (processor.tuningEngine.getIntervals(), kirnberger);
    EXPECT_EQ (processor.tuningEngine.getDisplayName(), "Kirnberger III");
    EXPECT_EQ (frequencies(), savedFrequencies);
}
