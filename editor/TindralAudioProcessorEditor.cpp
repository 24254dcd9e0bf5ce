#include "editor/TindralAudioProcessorEditor.h"

#include "editor/BrowserOptions.h"
#include "editor/PageResources.h"
#include "editor/ViewVisibility.h"
#include "engine/TindralAudioProcessor.h"

#include <csignal>

namespace
{
/** The web view talks to its helper process through pipes, and the helper can end at any time
        (an X error on a window a host destroyed ends it). A write into its closed pipe raises
        SIGPIPE, whose default action would end the whole host; where the host left that default,
        the signal is ignored, so such a write only fails. A host's own handler is left alone. */
void keepBrokenPipesFromEndingTheHost()
{
    struct sigaction current = {};

    if (sigaction (SIGPIPE, nullptr, &current) != 0
        || (current.sa_flags & SA_SIGINFO) != 0
        || current.sa_handler != SIG_DFL)
        return;

    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    sigaction (SIGPIPE, &ignore, nullptr);
}
}

TindralAudioProcessorEditor::TindralAudioProcessorEditor (TindralAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      lastSeenTuningChangeCount (p.getTuningChangeCount())
{
    relays = std::make_unique<ParameterRelays>();
    attachments = std::make_unique<ParameterAttachments> (*relays, audioProcessor.getParameterState());

    setSize (800, 600);
    startTimer (33);
}

TindralAudioProcessorEditor::~TindralAudioProcessorEditor()
{
    stopTimer();
    // The page's key releases can no longer come.
    audioProcessor.endNotesFromUI();
}

void TindralAudioProcessorEditor::parentHierarchyChanged()
{
    if (webView == nullptr && getPeer() != nullptr)
        openPage();
}

void TindralAudioProcessorEditor::openPage()
{
    // A new page knows nothing of the notes an earlier one left held.
    audioProcessor.endNotesFromUI();

    // The dialogs are made before the functions that open them, but declared last so that
    // they (and any open dialog) go first when the editor closes.
    fileDialogs = std::make_unique<EditorFileDialogs> (audioProcessor.getNativeFunctionTargets());
    nativeFunctions = std::make_unique<EditorNativeFunctions> (audioProcessor.getNativeFunctionTargets(), *fileDialogs);

    const auto options = makeEditorBrowserOptions (
        *relays,
        [this] (const juce::String& path) { return getResource (path); },
        nativeFunctions->getFunctions());

    keepBrokenPipesFromEndingTheHost();
    webView = std::make_unique<juce::WebBrowserComponent> (options);
    addAndMakeVisible (*webView);
    resized();
    webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());

    // A new page reports every held note as new.
    lastSentHeldNoteMask = { 0, 0 };
    pageShown = false;
    pageAnswered = false;
}

void TindralAudioProcessorEditor::reopenPage()
{
    ++pageReopenCount;

    // An open dialog answers into the page that went, so it goes first; the native functions
    // answer through the browser component that called them, so they go after it.
    fileDialogs.reset();
    webView.reset();
    nativeFunctions.reset();
    openPage();
}

void TindralAudioProcessorEditor::paint (juce::Graphics&)
{
}

void TindralAudioProcessorEditor::resized()
{
    if (webView != nullptr)
        webView->setBounds (0, 0, getWidth(), getHeight());
}

std::optional<juce::WebBrowserComponent::Resource> TindralAudioProcessorEditor::getResource (const juce::String& path)
{
    return getPageResource (path);
}

void TindralAudioProcessorEditor::timerCallback()
{
    if (webView == nullptr)
    {
        parentHierarchyChanged();
        return;
    }

    // Nothing goes to a page that cannot be seen; shown again, it is fed at the next tick.
    const auto shown = isViewableOnScreen (*this);

    if (shown && ! pageShown)
        pageWatch.restart (juce::Time::getMillisecondCounterHiRes());

    pageShown = shown;

    if (! shown)
        return;

    feedPage();
    watchPage();
}

void TindralAudioProcessorEditor::watchPage()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (pageWatch.isSilent (now))
    {
        if (openingsNeverAnswered >= maxOpeningsNeverAnswered)
            return;

        // A view that cannot start at all (no web engine on the machine) never answers: after a
        // few such openings it is left as it is.
        openingsNeverAnswered = pageAnswered ? 0 : openingsNeverAnswered + 1;

        if (openingsNeverAnswered >= maxOpeningsNeverAnswered)
        {
            juce::Logger::writeToLog ("Tindral: the page never answered after being opened " + juce::String (openingsNeverAnswered)
                                      + " times; it is not opened again");
            return;
        }

        juce::Logger::writeToLog ("Tindral: the page stopped answering (its web process or helper ended); opening it again");
        reopenPage();
        return;
    }

    if (pageWatch.takeProbe (now))
    {
        // The view hands an answer to the oldest callback waiting, whichever script it came
        // from: any value at all shows that the page is there.
        webView->evaluateJavascript ("0", [safeThis = juce::Component::SafePointer<TindralAudioProcessorEditor> (this)] (juce::WebBrowserComponent::EvaluationResult result) {
            if (safeThis != nullptr && result.getResult() != nullptr)
            {
                safeThis->pageAnswered = true;
                safeThis->pageWatch.answered (juce::Time::getMillisecondCounterHiRes());
            }
        });
    }
}

void TindralAudioProcessorEditor::feedPage()
{
    const auto levelLeft = audioProcessor.getMeterLevel (0);
    const auto levelRight = audioProcessor.getMeterLevel (1);

    const PageFeed::NoteMask heldNotes = audioProcessor.getHeldNoteMask();

    std::vector<int> notes;
    std::vector<double> frequencies;
    audioProcessor.getActiveNotesAndFrequencies (notes, frequencies);

    for (const auto& script : PageFeed::makeTickScripts (levelLeft, levelRight, lastSentHeldNoteMask, heldNotes, notes, frequencies))
        webView->evaluateJavascript (script);

    const auto tuningChanges = audioProcessor.getTuningChangeCount();

    if (tuningChanges != lastSeenTuningChangeCount)
    {
        lastSeenTuningChangeCount = tuningChanges;
        webView->evaluateJavascript (PageFeed::tuningChangedScript);
    }
}
