/*
 * Implements the seven dialog-backed native functions. Each builds a request and passes
 * startDialog the chooser and pending-call slots of its kind (preset or tuning), its cancel
 * answer, the page's completion and a work function that turns the chosen file into an answer.
 * startDialog first answers any earlier call still pending in that slot with its own cancel value,
 * then records the new call and launches the dialog. When the dialog closes, the work runs only if
 * that call is still the pending one, so each completion fires at most once. Failures become error
 * objects built by failure.
 */
#include "editor/FileDialogs.h"

#include "presets/PresetManager.h"
#include "presets/SafeFileWriter.h"
#include "tuning/TuningDocumentation.h"
#include "tuning/TuningEngine.h"

namespace
{
// Open dialogs pick an existing file; save dialogs name a file to write.
constexpr int openFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
constexpr int saveFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;

// A cancelled dialog reports an empty File, and its full path is empty.
bool wasCancelled (const juce::File& chosen)
{
    return chosen.getFullPathName().isEmpty();
}

/** The answer of a file action that failed: an object whose "error" is the message the page
    shows (plain text), with the file's name and the reason on their own. The page tells it from
    the answers of success (a text or true) and of a cancelled dialog (void, false or ""). */
juce::DynamicObject::Ptr failure (const juce::String& action, const juce::String& fileName, const juce::String& reason)
{
    // For example, action "load", file "a.scl" and reason "it holds no pitches" give the message:
    // Could not load "a.scl": it holds no pitches.
    auto answer = juce::DynamicObject::Ptr (new juce::DynamicObject());
    answer->setProperty ("error", "Could not " + action + " \"" + fileName + "\": " + reason + ".");
    answer->setProperty ("file", fileName);
    answer->setProperty ("reason", reason);
    return answer;
}

juce::var loadFailure (const juce::File& chosen, Scala::Problem problem)
{
    // The var takes its own reference to the object, so it outlives the local pointer.
    return failure ("load", chosen.getFileName(), Scala::describe (problem)).get();
}
}

void SystemFileDialogLauncher::launch (juce::FileChooser& chooser, const FileDialogRequest& request, ResultCallback onClosed)
{
    // The result is an empty File when the user cancelled, which wasCancelled relies on.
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
    // The user's documents folder.
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

void EditorFileDialogs::startDialog (std::shared_ptr<juce::FileChooser>& chooser,
                                     std::shared_ptr<PendingCall>& pending,
                                     const FileDialogRequest& request,
                                     juce::var cancelAnswer,
                                     Completion completion,
                                     Work work)
{
    // The slot is cleared before the earlier completion runs, so when that call's dialog later
    // closes, its callback finds it no longer pending and does not answer it a second time.
    if (auto earlier = std::exchange (pending, nullptr))
        earlier->completion (earlier->cancelAnswer);

    auto call = std::make_shared<PendingCall>();
    call->completion = std::move (completion);
    call->cancelAnswer = std::move (cancelAnswer);
    pending = call;

    // Replaces the slot's chooser, releasing the earlier one. The last argument asks for the
    // operating system's own dialog.
    chooser = std::make_shared<juce::FileChooser> (request.title, request.startLocation, request.pattern, true);

    // Once startDialog returns, only the pending slot keeps the call alive, so resetting the slot
    // or destroying this object makes the weak pointer expire.
    std::weak_ptr<PendingCall> weakCall = call;

    launcher->launch (*chooser, request,
                      [this, &pending, weakCall, work = std::move (work)] (const juce::File& chosen) {
                          // An expired call was answered already (a newer dialog replaced it)
                          // or its editor is gone.
                          auto thisCall = weakCall.lock();

                          // The expiry check runs first, so pending is never read once its owner
                          // is gone; the second test drops a call that a newer dialog has
                          // replaced.
                          if (thisCall == nullptr || pending != thisCall)
                              return;

                          // Cleared before the completion runs, so if the completion starts
                          // another dialog of this kind, it finds no pending call to cancel.
                          pending.reset();
                          thisCall->completion (work (chosen));
                      });
}

void EditorFileDialogs::savePresetWithDialog (Completion completion)
{
    // Presets are saved into the User subfolder of the presets directory.
    const FileDialogRequest request { "Save Preset",
                                      targets.presetManager.getPresetsDirectory().getChildFile ("User"),
                                      "*.json", saveFlags };

    startDialog (presetChooser, pendingPresetCall, request, juce::String(), std::move (completion),
                 [this] (const juce::File& chosen) -> juce::var {
                     if (wasCancelled (chosen))
                         return juce::String();

                     const auto name = chosen.getFileNameWithoutExtension();
                     juce::String whyNotSaved;

                     // On failure, savePreset writes the reason into whyNotSaved.
                     if (targets.presetManager.savePreset (name, &whyNotSaved))
                         return targets.presetManager.currentPresetName.get();

                     // The page shows the name that is still current beside the message.
                     auto answer = failure ("save preset", name, whyNotSaved);
                     answer->setProperty ("presetName", targets.presetManager.currentPresetName.get());
                     return answer.get();
                 });
}

void EditorFileDialogs::loadPresetFromFile (Completion completion)
{
    const FileDialogRequest request { "Load Preset", targets.presetManager.getPresetsDirectory(), "*.json", openFlags };

    startDialog (presetChooser, pendingPresetCall, request, juce::String(), std::move (completion),
                 [this] (const juce::File& chosen) -> juce::var {
                     if (wasCancelled (chosen))
                         return juce::String();

                     if (targets.presetManager.loadPresetFromFile (chosen))
                         return targets.presetManager.currentPresetName.get();

                     // An existing, readable file that was still refused is reported as not a
                     // preset; otherwise it cannot be read.
                     const auto readable = chosen.existsAsFile() && chosen.hasReadAccess();
                     auto answer = failure ("load", chosen.getFileName(),
                                            readable ? "it is not a preset file" : "it cannot be read");
                     answer->setProperty ("presetName", targets.presetManager.currentPresetName.get());
                     return answer.get();
                 });
}

void EditorFileDialogs::loadScalaFile (Completion completion)
{
    const FileDialogRequest request { "Load Scala File", getDocumentsFolder(), "*.scl", openFlags };

    // Cancelling a Scala load answers void, not false.
    startDialog (tuningChooser, pendingTuningCall, request, juce::var(), std::move (completion),
                 [this] (const juce::File& chosen) -> juce::var {
                     if (wasCancelled (chosen))
                         return {};

                     // A missing file never reaches readSclFile, so cannotRead is the problem
                     // reported for it.
                     auto problem = Scala::Problem::cannotRead;

                     if (! chosen.existsAsFile() || ! targets.tuningEngine.readSclFile (chosen, &problem))
                         return loadFailure (chosen, problem);

                     // On success the page receives the scale's display name.
                     return targets.tuningEngine.getDisplayName();
                 });
}

void EditorFileDialogs::saveScalaFile (Completion completion)
{
    const FileDialogRequest request { "Save Scala File", getDocumentsFolder().getChildFile ("scale.scl"), "*.scl", saveFlags };

    startDialog (tuningChooser, pendingTuningCall, request, false, std::move (completion),
                 [this] (const juce::File& chosen) -> juce::var {
                     // Writes the current scale as .scl text.
                     return wasCancelled (chosen) ? juce::var (false)
                                                  : saveTuningText (chosen, targets.tuningEngine.createSclText());
                 });
}

void EditorFileDialogs::loadKBMFile (Completion completion)
{
    const FileDialogRequest request { "Load Keyboard Mapping", getDocumentsFolder(), "*.kbm", openFlags };

    startDialog (tuningChooser, pendingTuningCall, request, false, std::move (completion),
                 [this] (const juce::File& chosen) -> juce::var {
                     if (wasCancelled (chosen))
                         return false;

                     // As for Scala files, a missing file is reported as cannotRead.
                     auto problem = Scala::Problem::cannotRead;

                     if (! chosen.existsAsFile() || ! targets.tuningEngine.readKbmFile (chosen, &problem))
                         return loadFailure (chosen, problem);

                     return true;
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
    // The documentation HTML is built from the tuning engine and written like the other tuning
    // files.
    const FileDialogRequest request { "Export Tuning Documentation", getDocumentsFolder().getChildFile ("tuning-export.html"), "*.html", saveFlags };

    startDialog (tuningChooser, pendingTuningCall, request, false, std::move (completion),
                 [this] (const juce::File& chosen) -> juce::var {
                     return wasCancelled (chosen) ? juce::var (false)
                                                  : saveTuningText (chosen, buildTuningDocumentation (targets.tuningEngine, "Tindral"));
                 });
}

juce::var EditorFileDialogs::saveTuningText (const juce::File& chosen, const juce::String& text)
{
    // Anything other than written becomes a failure object, with describe giving the reason text.
    const auto outcome = writeTextFileAtomicallyWithOutcome (chosen, text);

    if (outcome == WriteOutcome::written)
        return true;

    return failure ("save", chosen.getFileName(), describe (outcome)).get();
}
