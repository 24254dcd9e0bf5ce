#pragma once

#include <juce_core/juce_core.h>
#include <map>
#include <vector>

class PresetManager;

/** One preset of the factory set. */
struct FactoryPreset
{
    juce::String category;
    juce::String name;

    /** Parameter ID to value, ordered by ID. Values are plain values in each parameter's own
        unit (seconds, milliseconds, hertz, cents, choice indices), except the parameters for
        which factoryValueIsNormalised is true. */
    std::map<juce::String, float> parameters;

    juce::var customState;
};

/** The 25 factory presets, five categories of five, in the order in which they are written. */
std::vector<FactoryPreset> createFactoryPresets();

/** The five factory categories in table order. */
juce::StringArray getFactoryCategories();

/** True for the parameter whose factory value is already a normalised position (unisonCount:
    0, 0.33, 0.67 and 1 stand for one to four voices); every other factory value is plain. */
bool factoryValueIsNormalised (const juce::String& parameterID);

/** Writes the factory set through the manager when the preset folder holds no factory preset;
    does nothing otherwise. Called once when a plug-in instance is created. */
void installFactoryPresets (PresetManager& presetManager);
