#pragma once

#include "editor/FileDialogs.h"
#include "editor/NativeFunctions.h"
#include "editor/PageFeed.h"
#include "editor/PageWatch.h"
#include "editor/ParameterAttachments.h"
#include "editor/ParameterRelays.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

class TindralAudioProcessor;

/** The plug-in's editor: a fixed 800 x 600 browser component showing the page held in the
    module, joined to the processor by 65 parameter relays, 36 native functions and a 33 ms
    timer that feeds meters and notes to the page.

    The browser component (and with it the web view's helper process) is made once the editor is
    on the screen: a host may make an editor only to see that there is one and delete it at once.
    While the editor cannot be seen, nothing is sent to the page. When the page stops answering
    (its web process crashed or its helper was ended), a new browser component opens it again.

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

    /** The browser component showing the page; nullptr until the editor is first on the screen. */
    juce::WebBrowserComponent* getBrowser() const noexcept { return webView.get(); }

    /** How many times the page was opened anew after it stopped answering. */
    int getPageReopenCount() const noexcept { return pageReopenCount; }

    /** The file dialogs behind the page's file buttons (made with the browser component, so
        only once the editor has been on the screen). */
    EditorFileDialogs& getFileDialogs() const noexcept { return *fileDialogs; }

private:
    void timerCallback() override;
    void parentHierarchyChanged() override;

    void openPage();
    void reopenPage();
    void feedPage();
    void watchPage();

    TindralAudioProcessor& audioProcessor;
    std::unique_ptr<ParameterRelays> relays;
    std::unique_ptr<EditorNativeFunctions> nativeFunctions;
    std::unique_ptr<juce::WebBrowserComponent> webView;
    std::unique_ptr<ParameterAttachments> attachments;
    PageFeed::NoteMask lastSentHeldNoteMask { 0, 0 };
    std::uint32_t lastSeenTuningChangeCount = 0;
    bool pageShown = false;
    PageWatch pageWatch;
    bool pageAnswered = false;
    static constexpr int maxOpeningsNeverAnswered = 3;
    int openingsNeverAnswered = 0;
    int pageReopenCount = 0;
    std::unique_ptr<EditorFileDialogs> fileDialogs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TindralAudioProcessorEditor)
};
