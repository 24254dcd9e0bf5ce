#pragma once

#include "editor/NativeFunctionTargets.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

/** What one file dialog asks for. */
struct FileDialogRequest
{
    juce::String title;
    juce::File startLocation;
    juce::String pattern;
    int flags = 0;
};

/** Shows a file dialog and reports, once, the chosen file (an empty File when cancelled).
    The editor uses the system's dialog; tests put in a launcher that chooses for them. */
class FileDialogLauncher
{
public:
    using ResultCallback = std::function<void (const juce::File& chosen)>;

    virtual ~FileDialogLauncher() = default;

    virtual void launch (juce::FileChooser& chooser, const FileDialogRequest& request, ResultCallback onClosed) = 0;
};

/** Launches the chooser asynchronously; the result arrives on the message thread. */
class SystemFileDialogLauncher final : public FileDialogLauncher
{
public:
    void launch (juce::FileChooser& chooser, const FileDialogRequest& request, ResultCallback onClosed) override;
};

/** The seven native functions that open a file dialog. Each opens its dialog and returns;
    the page's completion is answered once, when the dialog closes.

    The preset dialogs share one chooser handle, the Scala, keyboard-mapping and export dialogs
    the other. Starting a dialog while an earlier one of the same handle is still open answers
    the earlier call with its cancel value first, so every page call ends in exactly one answer.
    When this object goes (with the editor), open dialogs are dropped and their calls are never
    answered, since there is no page left to answer. */
class EditorFileDialogs
{
public:
    using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;

    EditorFileDialogs (NativeFunctionTargets targets,
                       std::unique_ptr<FileDialogLauncher> launcher = std::make_unique<SystemFileDialogLauncher>());
    ~EditorFileDialogs();

    /*  Every function answers in one of three ways: success (below), the cancel value when no
        file was chosen, or, when the chosen file could not be read or written, an object
        {"error", "file", "reason"}: "error" is the message for the user (plain text, naming the
        file and the reason), "reason" the reason alone ("it holds no pitches", "the disk is
        full"). A refused file changes nothing. */

    /** Text: the current preset name after saving under the chosen name; "" when cancelled;
        a failure object with "presetName" (the name still current) when the save failed. */
    void savePresetWithDialog (Completion completion);
    /** Text: the current preset name after loading the chosen file; "" when cancelled;
        a failure object with "presetName" when the file was not loaded. */
    void loadPresetFromFile (Completion completion);
    /** Text: the scale name after reading the chosen file; void when cancelled. */
    void loadScalaFile (Completion completion);
    /** Bool: true when the chosen file was written; false when cancelled. */
    void saveScalaFile (Completion completion);
    /** Bool: true when the chosen file was read; false when cancelled. */
    void loadKBMFile (Completion completion);
    /** Bool: true when the chosen file was written; false when cancelled. */
    void saveKBMFile (Completion completion);
    /** Bool: true when the chosen file was written; false when cancelled. */
    void exportTuningHTML (Completion completion);

    /** Replaces the launcher: a host test puts in one that chooses for it. */
    void setLauncher (std::unique_ptr<FileDialogLauncher> newLauncher) { launcher = std::move (newLauncher); }

    /** The latest chooser of each handle (kept until the next dialog of that kind). */
    std::shared_ptr<juce::FileChooser> getPresetChooser() const { return presetChooser; }
    std::shared_ptr<juce::FileChooser> getTuningChooser() const { return tuningChooser; }

    /** The folder the tuning dialogs start in. */
    static juce::File getDocumentsFolder();

private:
    struct PendingCall
    {
        Completion completion;
        juce::var cancelAnswer;
    };

    using Work = std::function<juce::var (const juce::File& chosen)>;

    void startDialog (std::shared_ptr<juce::FileChooser>& chooser,
                      std::shared_ptr<PendingCall>& pending,
                      const FileDialogRequest& request,
                      juce::var cancelAnswer,
                      Completion completion,
                      Work work);

    juce::var saveTuningText (const juce::File& chosen, const juce::String& text);

    NativeFunctionTargets targets;
    std::unique_ptr<FileDialogLauncher> launcher;

    std::shared_ptr<PendingCall> pendingPresetCall, pendingTuningCall;
    std::shared_ptr<juce::FileChooser> presetChooser, tuningChooser;

    JUCE_DECLARE_NON_COPYABLE (EditorFileDialogs)
};
