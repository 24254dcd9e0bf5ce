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
    Opening it only starts the helper; until the page answers, the editor shows a plain
    placeholder in the page's background colour. A page that has not answered within the start
    limit (`viewStartLimitVariable` in the environment can set it, in milliseconds), or whose
    view ended before it answered, gives way to a one-line message saying why, with a button to
    try again. A page whose view ended after it had answered (its web process or helper ended)
    is opened again at once, on the tab it showed. While the editor cannot be seen, nothing is
    sent to the page.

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

    /** How many times the page was opened anew after its view ended. */
    int getPageReopenCount() const noexcept { return pageReopenCount; }

    /** Whether the page of the current view has answered. */
    bool isPageStarted() const noexcept { return webView != nullptr && pageWatch.hasAnswered(); }

    /** The tab the page showed when it last answered (empty before it first answered). */
    juce::String getShownTab() const { return shownTab; }

    /** The one-line message shown in place of a view that could not start; empty otherwise. */
    juce::String getViewFailure() const { return viewFailure; }

    /** Opens the page again after its view could not start (the placeholder's button). */
    void tryAgain();

    /** The environment variable that sets the time a new page has to answer, in milliseconds. */
    static constexpr const char* viewStartLimitVariable = "TINDRAL_VIEW_START_LIMIT_MS";

    /** The file dialogs behind the page's file buttons (made with the browser component, so
        only once the editor has been on the screen). */
    EditorFileDialogs& getFileDialogs() const noexcept { return *fileDialogs; }

private:
    void timerCallback() override;
    void parentHierarchyChanged() override;

    void openPage();
    void closePage();
    void reopenPage();
    void feedPage();
    void watchPage();
    void pageAnswered (const juce::String& answer);
    void viewEnded (const juce::String& reason);
    void showViewFailure (const juce::String& reason);
    /** Counts a view's end that came soon after a reopening; true once too many came in a row. */
    bool endsKeepFollowingReopens();

    static double readViewStartLimitMs();

    TindralAudioProcessor& audioProcessor;
    std::unique_ptr<ParameterRelays> relays;
    std::unique_ptr<EditorNativeFunctions> nativeFunctions;
    std::unique_ptr<juce::WebBrowserComponent> webView;
    std::unique_ptr<ParameterAttachments> attachments;
    PageFeed::NoteMask lastSentHeldNoteMask { 0, 0 };
    std::uint32_t lastSeenTuningChangeCount = 0;
    bool pageShown = false;
    PageWatch pageWatch;
    juce::String shownTab;
    juce::String tabToRestore;
    juce::String viewFailure;
    juce::TextButton tryAgainButton { "Try again" };
    int pageReopenCount = 0;
    /** When the page was last opened again after its view ended, and how many ends in a row
        came within quickViewEndMs of a reopening; at maxQuickViewEnds the page is given up. */
    juce::uint32 lastReopenMs = 0;
    int quickViewEnds = 0;
    static constexpr juce::uint32 quickViewEndMs = 15000;
    static constexpr int maxQuickViewEnds = 3;
    std::unique_ptr<EditorFileDialogs> fileDialogs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TindralAudioProcessorEditor)
};
