#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>
#include <map>
#include <vector>

#include "presets/FactoryPresets.h"
#include "presets/GuardedString.h"

/*  The preset store of one plug-in instance.

    Presets live below {home}/Library/{pluginName}/Presets: factory presets in
    Factory/{category}/{name}.json and user presets in User/{name}.json. Every listing reads the
    folders afresh; only presetNameCache, which the editor's next and previous buttons step
    through, is kept between calls. A preset is a regular file (or a link to one) whose name ends
    in ".json" exactly; hidden files and folders, FIFOs, devices and dangling links are never
    listed or read, so everything listed is what loading by name reads.

    Saving into a folder first removes the temporary files that an earlier write into it left
    behind when it was killed before it finished.

    A user preset holds every parameter's normalised value and the custom state (the tuning);
    a factory preset holds plain values and is marked "factory": true. The plug-in state is the
    parameter tree as XML with the current preset's name and the custom state.

    Names and categories are file names, never paths: anything that would put a file outside
    its folder is refused. Every file is written through writeTextFileAtomically, so a failed
    write leaves the old file as it was.
*/
class PresetManager
{
public:
    PresetManager (juce::AudioProcessorValueTreeState& parameterState, const juce::String& pluginNameToUse);

    /** Hands over the two functions that produce and apply the custom state (the tuning). */
    void setCustomStateCallbacks (std::function<juce::var()> getter,
                                  std::function<void (const juce::var&)> setter);

    /** Uses this folder in place of the user's home folder (tests, portable set-ups). An empty
        File goes back to the user's home folder. */
    void setHomeFolder (const juce::File& folder);

    //==============================================================================
    /** The preset root; it need not exist. An empty File when there is no usable home folder
        (none found, not a folder, or the file-system root): then nothing is listed or written. */
    juce::File getPresetsDirectory() const;

    bool hasFactoryPresets() const;
    bool isFactoryPreset (const juce::String& name) const;

    /** Factory and user preset names, sorted ignoring case. */
    juce::StringArray getAllPresetNames() const;
    void refreshPresetList();

    /** Category folder name (or "User") to its sorted preset names. */
    std::map<juce::String, juce::StringArray> getPresetsByCategory() const;

    //==============================================================================
    juce::var createPresetJson() const;
    bool applyPresetJson (const juce::var& json);

    /** Saves the current parameters and tuning as the user preset of that name. When it cannot,
        answers false and, when `whyNotSaved` is given, puts there why, as a clause that can
        follow the name: "a factory preset has this name", "the disk is full". */
    bool savePreset (const juce::String& name, juce::String* whyNotSaved = nullptr);
    bool loadPreset (const juce::String& name);
    bool loadFactoryPreset (const juce::String& category, const juce::String& name);
    bool loadPresetFromFile (const juce::File& file);

    /** Loads the neighbour of the current preset in presetNameCache and answers its name.
        A neighbour that no longer loads is skipped (the cache is refreshed from disk once, on
        the first failure), so stepping never sticks on a preset that was removed or broken. With no presets at all, answers the
        current name and loads nothing. */
    juce::String selectNextPreset();
    juce::String selectPreviousPreset();

    //==============================================================================
    void writeFactoryPresets (const std::vector<FactoryPreset>& rows);

    //==============================================================================
    /** The plug-in state: the parameter tree with "currentPreset" and a "CustomState" child. */
    std::unique_ptr<juce::XmlElement> createStateXml() const;

    /** Applies a state made by createStateXml: the parameter tree (when the root's tag is the
        parameter state's type), then the custom state, then the current preset's name. The tree
        taken is the state as the parameters play it (see stateAsPlayed), so the next state saved
        holds what plays. */
    void restoreStateXml (const juce::XmlElement& xml);

    /** Reads the host's state block into XML with the nesting and size checks of SafeParsing;
        null when the block is not a readable state. */
    static std::unique_ptr<juce::XmlElement> stateXmlFromBinary (const void* data, int sizeInBytes);

    /** True when the text can name a preset or a category: valid UTF-8, not empty, no control
        characters (line feed, tab, ...), no path separators, not starting with '.' (hidden
        files are never listed) or '~', not an absolute path. */
    static bool isUsableName (const juce::String& name);

    //==============================================================================
    juce::AudioProcessorValueTreeState* apvts;
    juce::String pluginName;

    /** Name of the preset last saved or loaded, or restored with the plug-in state. Read and
        written from the message thread and from the host's state threads, hence guarded. */
    GuardedString currentPresetName { "Default" };

    /** The list the editor's next and previous buttons step through (message thread only). */
    juce::StringArray presetNameCache;

    std::function<juce::var()> customStateGetter;
    std::function<void (const juce::var&)> customStateSetter;

private:
    juce::File getFactoryFolder() const;
    juce::File getUserFolder() const;
    juce::Array<juce::File> findCategoryFolders() const;
    bool loadPresetFileInto (const juce::File& file);
    juce::String selectAdjacentPreset (int direction);

    /** The state XML with exactly one PARAM element per parameter, each holding the legal value
        the parameter will play: out-of-range values clamped, a value that is no finite number
        replaced by the parameter's current value, a missing one by the default. The elements
        keep their order; missing ones follow in the order the parameter state adds them. */
    std::unique_ptr<juce::XmlElement> stateAsPlayed (const juce::XmlElement& xml) const;

    /** Sets every parameter whose normalised value differs from the value its state holds. The
        parameter state's restore skips a value that reads the same (a switch a host set to 0.43
        reads as off, like a stored 0), so the host would go on reading 0.43. The tree is then
        given the value each parameter holds. */
    void syncParametersWithState();

    juce::File homeFolderOverride;

    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};
