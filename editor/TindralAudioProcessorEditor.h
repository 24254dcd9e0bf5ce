#pragma once

#include "editor/FileDialogs.h"
#include "editor/NativeFunctions.h"
#include "editor/PageFeed.h"
#include "editor/ParameterAttachments.h"
#include "editor/ParameterRelays.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

class TindralAudioProcessor;

/** The plug-in's editor: a fixed 800 x 600 browser component showing the page held in the
    module, joined to the processor by 65 parameter relays, 36 native functions and a 33 ms
    timer that feeds meters and notes to the page.

    Members are declared so that they go in this order when the view closes: the file dialogs
    (with any open dialog, whose page call is then never answered), the attachments, the
    browser component, the native functions and the relays. */
class TindralAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                          private juce::Timer
{
public:
    explicit TindralAudioProcessorEditor (TindralAudioProcessor& processor);
    ~TindralAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The resource provider: the embedded page file for a served path, else nothing. */
    std::optional<juce::WebBrowserComponent::Resource> getResource (const juce::String& path);

    /** The browser component showing the page. */
    juce::WebBrowserComponent* getBrowser() const noexcept { return webView.get(); }

    /** The file dialogs behind the page's file buttons. */
    EditorFileDialogs& getFileDialogs() const noexcept { return *fileDialogs; }

private:
    void timerCallback() override;

    static NativeFunctionTargets makeTargets (TindralAudioProcessor& processor);

    TindralAudioProcessor& audioProcessor;
    std::unique_ptr<ParameterRelays> relays;
    std::unique_ptr<EditorNativeFunctions> nativeFunctions;
    std::unique_ptr<juce::WebBrowserComponent> webView;
    std::unique_ptr<ParameterAttachments> attachments;
    PageFeed::NoteMask lastSentHeldNoteMask { 0, 0 };
    std::uint32_t lastSeenTuningChangeCount = 0;
    std::unique_ptr<EditorFileDialogs> fileDialogs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TindralAudioProcessorEditor)
};
