#include "editor/TindralAudioProcessorEditor.h"

#include "editor/BrowserOptions.h"
#include "editor/PageResources.h"
#include "engine/TindralAudioProcessor.h"

TindralAudioProcessorEditor::TindralAudioProcessorEditor (TindralAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      lastSeenTuningChangeCount (p.tuningChangeCount.load())
{
    relays = std::make_unique<ParameterRelays>();

    // The dialogs are made before the functions that open them, but declared last so that
    // they (and any open dialog) go first when the editor closes.
    fileDialogs = std::make_unique<EditorFileDialogs> (makeTargets (audioProcessor));
    nativeFunctions = std::make_unique<EditorNativeFunctions> (makeTargets (audioProcessor), *fileDialogs);

    const auto options = makeEditorBrowserOptions (*relays,
                                                   [this] (const juce::String& path) { return getResource (path); },
                                                   nativeFunctions->getFunctions());

    webView = std::make_unique<juce::WebBrowserComponent> (options);
    attachments = std::make_unique<ParameterAttachments> (*relays, audioProcessor.apvts);

    addAndMakeVisible (*webView);
    webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());

    setSize (800, 600);
    startTimer (33);
}

TindralAudioProcessorEditor::~TindralAudioProcessorEditor()
{
    stopTimer();
}

NativeFunctionTargets TindralAudioProcessorEditor::makeTargets (TindralAudioProcessor& processor)
{
    return { processor.tuningEngine,
             processor.presetManager,
             [&processor] (int note, float velocity) { processor.noteOnFromUI (note, velocity); },
             [&processor] (int note) { processor.noteOffFromUI (note); } };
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
    const auto levelLeft = audioProcessor.meterLevelLeft.load();
    const auto levelRight = audioProcessor.meterLevelRight.load();

    const PageFeed::NoteMask heldNotes { audioProcessor.heldNoteMask[0].load(), audioProcessor.heldNoteMask[1].load() };

    std::vector<int> notes;
    std::vector<double> frequencies;
    audioProcessor.getActiveNotesAndFrequencies (notes, frequencies);

    for (const auto& script : PageFeed::makeTickScripts (levelLeft, levelRight, lastSentHeldNoteMask, heldNotes, notes, frequencies))
        webView->evaluateJavascript (script);

    const auto tuningChanges = audioProcessor.tuningChangeCount.load();

    if (tuningChanges != lastSeenTuningChangeCount)
    {
        lastSeenTuningChangeCount = tuningChanges;
        webView->evaluateJavascript (PageFeed::tuningChangedScript);
    }
}
