#include "editor/TindralAudioProcessorEditor.h"

#include "editor/BrowserOptions.h"
#include "editor/PageResources.h"
#include "editor/ViewVisibility.h"
#include "engine/TindralAudioProcessor.h"

#include <cmath>
#include <csignal>
#include <cstdlib>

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

/** The page's background colour, which the placeholder shows until the page is there. */
const juce::Colour pageBackground { 0xff2a2a2a };

/** Asked of the page now and then: its answer says that the page has loaded and which tab it
    shows (no tab before the page has loaded). */
constexpr const char* tabQuestion = "(function () { const t = document.querySelector('.tab.active[data-tab]');"
                                    " return 'tindral-tab:' + (document.readyState === 'complete' && t ? t.dataset.tab : ''); })()";
const juce::String tabAnswerTag = "tindral-tab:";

/** The browser component, telling its owner when its view has ended. */
class PageBrowser final : public juce::WebBrowserComponent
{
public:
    PageBrowser (const Options& options, std::function<void (const juce::String&)> onEnded)
        : juce::WebBrowserComponent (options), onViewEnded (std::move (onEnded))
    {
    }

    void webViewEnded (const juce::String& reason) override { onViewEnded (reason); }

private:
    std::function<void (const juce::String&)> onViewEnded;
};
}

TindralAudioProcessorEditor::TindralAudioProcessorEditor (TindralAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      lastSeenTuningChangeCount (p.getTuningChangeCount())
{
    relays = std::make_unique<ParameterRelays>();
    attachments = std::make_unique<ParameterAttachments> (*relays, audioProcessor.getParameterState());

    addChildComponent (tryAgainButton);
    tryAgainButton.onClick = [this] { tryAgain(); };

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
    if (webView == nullptr && viewFailure.isEmpty() && getPeer() != nullptr)
        openPage();
}

double TindralAudioProcessorEditor::readViewStartLimitMs()
{
    const auto* text = std::getenv (viewStartLimitVariable);
    const auto limit = text != nullptr ? juce::String (text).getDoubleValue() : 0.0;
    return std::isfinite (limit) && limit > 0.0 ? limit : PageWatch::defaultStartLimitMs;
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

    // The view starts its helper and returns; its window appears when the helper has sent it.
    auto browser = std::make_unique<PageBrowser> (options, [safeThis = juce::Component::SafePointer (this)] (const juce::String& reason) {
        if (safeThis != nullptr)
            safeThis->viewEnded (reason);
    });
    webView = std::move (browser);
    addAndMakeVisible (*webView);
    resized();
    webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());

    // A new page reports every held note as new.
    lastSentHeldNoteMask = { 0, 0 };
    pageShown = false;
    shownTab = tabToRestore; // still the page's tab while it is being restored
    pageWatch = PageWatch (readViewStartLimitMs());
    pageWatch.restart (juce::Time::getMillisecondCounterHiRes());
}

void TindralAudioProcessorEditor::closePage()
{
    // An open dialog answers into the page that goes, so it goes first; the native functions
    // answer through the browser component that called them, so they go after it.
    fileDialogs.reset();
    webView.reset();
    nativeFunctions.reset();
}

void TindralAudioProcessorEditor::reopenPage()
{
    ++pageReopenCount;
    lastReopenMs = juce::Time::getMillisecondCounter();
    tabToRestore = shownTab;
    closePage();
    openPage();
}

void TindralAudioProcessorEditor::viewEnded (const juce::String& reason)
{
    // Told from within the browser component, which cannot go from there.
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer (this), browser = webView.get(), reason] {
        if (safeThis == nullptr || safeThis->webView.get() != browser || browser == nullptr)
            return;

        if (safeThis->pageWatch.hasAnswered() && safeThis->endsKeepFollowingReopens())
        {
            safeThis->showViewFailure ("its view ended " + juce::String (maxQuickViewEnds + 1)
                                       + " times in a row soon after it was opened (" + reason + ")");
        }
        else if (safeThis->pageWatch.hasAnswered())
        {
            juce::Logger::writeToLog ("Tindral: the page's view ended (" + reason + "); opening it again");
            safeThis->reopenPage();
        }
        else
        {
            safeThis->showViewFailure (reason);
        }
    });
}

bool TindralAudioProcessorEditor::endsKeepFollowingReopens()
{
    // A view that ends again soon after each reopening (a web process that fails on every page
    // load) is not reopened for ever: after a few such ends in a row the placeholder says so and
    // leaves the next try to the user.
    const bool soonAfterReopening = pageReopenCount > 0 && juce::Time::getMillisecondCounter() - lastReopenMs < quickViewEndMs;
    quickViewEnds = soonAfterReopening ? quickViewEnds + 1 : 0;
    return quickViewEnds >= maxQuickViewEnds;
}

void TindralAudioProcessorEditor::showViewFailure (const juce::String& reason)
{
    viewFailure = "The editor could not start its view: " + reason + ".";
    juce::Logger::writeToLog ("Tindral: " + viewFailure);
    tabToRestore = {};
    closePage();
    tryAgainButton.setVisible (true);
    resized();
    repaint();
}

void TindralAudioProcessorEditor::tryAgain()
{
    viewFailure = {};
    quickViewEnds = 0;
    tryAgainButton.setVisible (false);
    repaint();

    if (webView == nullptr && getPeer() != nullptr)
        openPage();
}

void TindralAudioProcessorEditor::paint (juce::Graphics& g)
{
    // What shows until the page is there (the view's window covers it then), or instead of a
    // view that could not start.
    g.fillAll (pageBackground);

    if (viewFailure.isNotEmpty())
    {
        g.setColour (juce::Colour (0xffe8e0d0));
        g.setFont (juce::FontOptions (15.0f));
        g.drawFittedText (viewFailure, getLocalBounds().reduced (24, 0).withTrimmedBottom (getHeight() / 2 - 10).withTrimmedTop (getHeight() / 2 - 40),
                          juce::Justification::centredBottom, 1, 0.8f);
    }
}

void TindralAudioProcessorEditor::resized()
{
    if (webView != nullptr)
        webView->setBounds (0, 0, getWidth(), getHeight());

    tryAgainButton.setBounds (getLocalBounds().withSizeKeepingCentre (120, 28).translated (0, 24));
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

    // Nothing goes to a page that cannot be seen; shown again, it is fed at the next tick. The
    // start limit counts only while the editor can be seen.
    const auto shown = isViewableOnScreen (*this);

    if (shown && ! pageShown)
        pageWatch.restart (juce::Time::getMillisecondCounterHiRes());

    pageShown = shown;

    if (! shown)
        return;

    if (pageWatch.hasAnswered())
        feedPage();

    watchPage();
}

void TindralAudioProcessorEditor::watchPage()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (pageWatch.failedToStart (now))
    {
        showViewFailure ("its helper did not answer within " + juce::String (juce::roundToInt (pageWatch.getStartLimitMs() / 1000.0)) + " s");
        return;
    }

    if (pageWatch.takeProbe (now))
    {
        webView->evaluateJavascript (tabQuestion, [safeThis = juce::Component::SafePointer<TindralAudioProcessorEditor> (this), browser = webView.get()] (juce::WebBrowserComponent::EvaluationResult result) {
            if (safeThis != nullptr && safeThis->webView.get() == browser && result.getResult() != nullptr)
                safeThis->pageAnswered (result.getResult()->toString());
        });
    }
}

void TindralAudioProcessorEditor::pageAnswered (const juce::String& answer)
{
    // Only the page itself, loaded, answers with a tab; the blank page before it answers with none.
    if (! answer.startsWith (tabAnswerTag) || answer.length() == tabAnswerTag.length())
        return;

    const auto tab = answer.substring (tabAnswerTag.length()).retainCharacters ("abcdefghijklmnopqrstuvwxyz");

    // While the tab shown before is being restored, that is still the page's tab.
    if (tabToRestore.isEmpty() || tab == tabToRestore)
    {
        shownTab = tab;
        tabToRestore = {};
    }

    if (pageWatch.hasAnswered())
        return;

    pageWatch.answered();

    // A page opened again after its view ended comes back on the tab it showed (clicked again
    // until the page's tabs take the click).
    if (tabToRestore.isNotEmpty())
        webView->evaluateJavascript ("(function show (attempts) { const tab = document.querySelector('.tab[data-tab=\"" + tabToRestore
                                     + "\"]'); if (tab) tab.click(); if (!(tab && tab.classList.contains('active')) && attempts > 0)"
                                       " setTimeout(() => show(attempts - 1), 100); })(100)");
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
