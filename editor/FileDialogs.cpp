#include "editor/FileDialogs.h"

#include "presets/PresetManager.h"
#include "presets/SafeFileWriter.h"
#include "tuning/TuningDocumentation.h"
#include "tuning/TuningEngine.h"

namespace
{
constexpr int openFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
constexpr int saveFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;

bool wasCancelled (const juce::File& chosen)
{
    return chosen.getFullPathName().isEmpty();
}
}

void SystemFileDialogLauncher::launch (juce::FileChooser& chooser, const FileDialogRequest& request, ResultCallback onClosed)
{
    chooser.launchAsync (request.flags, [onClosed = std::move (onClosed)] (const juce::FileChooser& closed) {
        onClosed (closed.getResult());
    });
}

EditorFileDialogs::EditorFileDialogs (NativeFunctionTargets targetsIn, std::unique_ptr<FileDialogLauncher> launcherIn)
    : targets (std::move (targetsIn)),
      launcher (std::move (launcherIn))
{
}

EditorFileDialogs::~EditorFileDialogs()
{
    // The choosers go first, closing any open dialog; the calls still waiting are dropped
    // unanswered because the page they would answer goes with the editor.
    tuningChooser.reset();
    presetChooser.reset();
    pendingTuningCall.reset();
    pendingPresetCall.reset();
}

juce::File EditorFileDialogs::getDocumentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

void EditorFileDialogs::startDialog (std::shared_ptr<juce::FileChooser>& chooser,
                                     std::shared_ptr<PendingCall>& pending,
                                     const FileDialogRequest& request,
                                     juce::var cancelAnswer,
                                     Completion completion,
                                     Work work)
{
    if (auto earlier = std::exchange (pending, nullptr))
        earlier->completion (earlier->cancelAnswer);

    auto call = std::make_shared<PendingCall>();
    call->completion = std::move (completion);
    call->cancelAnswer = std::move (cancelAnswer);
    pending = call;

    chooser = std::make_shared<juce::FileChooser> (request.title, request.startLocation, request.pattern, true);

    std::weak_ptr<PendingCall> weakCall = call;

    launcher->launch (*chooser, request,
                      [this, &pending, weakCall, work = std::move (work)] (const juce::File& chosen) {
                          // An expired call was answered already (a newer dialog replaced it)
                          // or its editor is gone.
                          auto thisCall = weakCall.lock();

                          if (thisCall == nullptr || pending != thisCall)
                              return;

                          pending.reset();
                          thisCall->completion (work (chosen));
                      });
}

void EditorFileDialogs::savePresetWithDialog (Completion completion)
{
    const FileDialogRequest request { "Save Preset",
                                      targets.presetManager.getPresetsDirectory().getChildFile ("User"),
                                      "*.json", saveFlags };

    startDialog (presetChooser, pendingPresetCall, request, juce::String(), std::move (completion),
                 [this] (const juce::File& chosen) -> juce::var {
                     if (wasCancelled (chosen))
                         return juce::String();

                     targets.presetManager.savePreset (chosen.getFileNameWithoutExtension());
                     return targets.presetManager.currentPresetName.get();
                 });
}

void EditorFileDialogs::loadPresetFromFile (Completion completion)
{
    const FileDialogRequest request { "Load Preset", targets.presetManager.getPresetsDirectory(), "*.json", openFlags };

    startDialog (presetChooser, pendingPresetCall, request, juce::String(), std::move (completion),
                 [this] (const juce::File& chosen) -> juce::var {
                     if (wasCancelled (chosen))
                         return juce::String();

                     targets.presetManager.loadPresetFromFile (chosen);
                     return targets.presetManager.currentPresetName.get();
                 });
}

void EditorFileDialogs::loadScalaFile (Completion completion)
{
    const FileDialogRequest request { "Load Scala File", getDocumentsFolder(), "*.scl", openFlags };

    startDialog (tuningChooser, pendingTuningCall, request, juce::var(), std::move (completion),
                 [this] (const juce::File& chosen) -> juce::var {
                     if (! chosen.existsAsFile() || ! targets.tuningEngine.readSclFile (chosen))
                         return {};

                     return targets.tuningEngine.getDisplayName();
                 });
}

void EditorFileDialogs::saveScalaFile (Completion completion)
{
    const FileDialogRequest request { "Save Scala File", getDocumentsFolder().getChildFile ("scale.scl"), "*.scl", saveFlags };

    startDialog (tuningChooser, pendingTuningCall, request, false, std::move (completion),
                 [this] (const juce::File& chosen) -> juce::var {
                     return wasCancelled (chosen) ? juce::var (false)
                                                  : saveTuningText (chosen, targets.tuningEngine.createSclText());
                 });
}

void EditorFileDialogs::loadKBMFile (Completion completion)
{
    const FileDialogRequest request { "Load Keyboard Mapping", getDocumentsFolder(), "*.kbm", openFlags };

    startDialog (tuningChooser, pendingTuningCall, request, false, std::move (completion),
                 [this] (const juce::File& chosen) -> juce::var {
                     return chosen.existsAsFile() && targets.tuningEngine.readKbmFile (chosen);
                 });
}

void EditorFileDialogs::saveKBMFile (Completion completion)
{
    const FileDialogRequest request { "Save Keyboard Mapping", getDocumentsFolder().getChildFile ("mapping.kbm"), "*.kbm", saveFlags };

    startDialog (tuningChooser, pendingTuningCall, request, false, std::move (completion),
                 [this] (const juce::File& chosen) -> juce::var {
                     return wasCancelled (chosen) ? juce::var (false)
                                                  : saveTuningText (chosen, targets.tuningEngine.createKbmText());
                 });
}

void EditorFileDialogs::exportTuningHTML (Completion completion)
{
    const FileDialogRequest request { "Export Tuning Documentation", getDocumentsFolder().getChildFile ("tuning-export.html"), "*.html", saveFlags };

    startDialog (tuningChooser, pendingTuningCall, request, false, std::move (completion),
                 [this] (const juce::File& chosen) -> juce::var {
                     return wasCancelled (chosen) ? juce::var (false)
                                                  : saveTuningText (chosen, buildTuningDocumentation (targets.tuningEngine, "Tindral"));
                 });
}

juce::var EditorFileDialogs::saveTuningText (const juce::File& chosen, const juce::String& text)
{
    return writeTextFileAtomically (chosen, text);
}
