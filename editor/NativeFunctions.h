#pragma once

#include "editor/BrowserOptions.h"
#include "editor/FileDialogs.h"
#include "editor/NativeFunctionTargets.h"

#include <vector>

/** The 36 native functions the editor offers the page, as plain handlers: each takes the
    page's argument list and a completion, and calls the completion exactly once (the seven
    dialog functions when their dialog closes, all others before they return).

    Arguments are read by position; missing ones, ones of the wrong kind and numbers that are
    not finite are refused with the function's failure answer (void, false or ""), and
    integers are clamped before conversion. */
class EditorNativeFunctions
{
public:
    using Arguments = juce::Array<juce::var>;
    using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;

    EditorNativeFunctions (NativeFunctionTargets targets, EditorFileDialogs& fileDialogs);

    /** The 36 functions in registration order. The handlers refer to this object (except the
        generators and the library listings, which need nothing), so it must outlive any call. */
    std::vector<NamedNativeFunction> getFunctions();

    // Keyboard and presets
    void sendMidiNote (const Arguments&, Completion);
    void getPresetList (const Arguments&, Completion);
    void getPresetListWithCategories (const Arguments&, Completion);
    void getCurrentPreset (const Arguments&, Completion);
    void loadPreset (const Arguments&, Completion);
    void loadPresetFromCategory (const Arguments&, Completion);
    void savePreset (const Arguments&, Completion);
    void selectNextPreset (const Arguments&, Completion);
    void selectPreviousPreset (const Arguments&, Completion);

    // Tuning
    void getTuningIntervals (const Arguments&, Completion);
    void setTuningIntervals (const Arguments&, Completion);
    void getTuningName (const Arguments&, Completion);
    void setSingleInterval (const Arguments&, Completion);
    void setTonicNote (const Arguments&, Completion);
    void getTonicNote (const Arguments&, Completion);
    void getKeyboardMapping (const Arguments&, Completion);
    void getOctaveStretch (const Arguments&, Completion);
    void setOctaveStretch (const Arguments&, Completion);
    void getMasterTune (const Arguments&, Completion);
    void setMasterTune (const Arguments&, Completion);
    void setTemperamentPreset (const Arguments&, Completion);
    void getTemperamentPreset (const Arguments&, Completion);
    void applyGeneratedScale (const Arguments&, Completion);
    void loadEmbeddedTuning (const Arguments&, Completion);

    static void generateEDO (const Arguments&, Completion);
    static void generateHarmonicSeries (const Arguments&, Completion);
    static void generateRank2 (const Arguments&, Completion);
    static void getEmbeddedTuningList (const Arguments&, Completion);
    static void getEmbeddedTuningCategories (const Arguments&, Completion);

    /** A list of cents as the page reads it: "[0.000000,100.000000]", six decimals, no blanks. */
    static juce::String toIntervalListText (const std::vector<double>& cents);

private:
    NativeFunctionTargets targets;
    EditorFileDialogs& fileDialogs;

    JUCE_DECLARE_NON_COPYABLE (EditorNativeFunctions)
};
