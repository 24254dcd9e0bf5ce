#pragma once

// The processor's editor with its real web view under a private virtual display, and the means
// to drive its page: scripts run through evaluateJavascript, and mouse events as a hand makes them.

#include "editor/TindralAudioProcessorEditor.h"
#include "engine/TindralAudioProcessor.h"
#include "tests/common/ProcessorTestAccess.h"
#include "common/ProcessTree.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace EditorTest
{
using namespace ProcessTree;

inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < end)
    {
        if (condition())
            return true;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return condition();
}

inline void pumpFor (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

/** Runs a script in the page without waiting for it. */
inline void run (juce::WebBrowserComponent& browser, const juce::String& script)
{
    browser.evaluateJavascript (script);
}

/** Evaluates an expression without side effects in the page and waits for its value (void
        on an error or a timeout).

        The expression's value is tagged with a number and every callback files what it
        receives under its tag, so that an answer reaching another callback than its own is
        still found; the question is asked again when its answer was lost (a script sent while
        the page changes is never answered). The burst of probe scripts dates from a view that
        handed each answer to the oldest waiting callback; it does no harm. */
inline juce::var evaluate (juce::WebBrowserComponent& browser, const juce::String& expression, int timeoutMs = 5000)
{
    static int lastId = 0;
    static auto results = std::make_shared<std::map<int, juce::var>>();

    const auto send = [&browser] (int id, const juce::String& body) {
        browser.evaluateJavascript ("(function(){ try { return JSON.stringify({ id: " + juce::String (id) + ", v: (" + body + ") }); }"
                                                                                                                              " catch (e) { return JSON.stringify({ id: "
                                        + juce::String (id) + " }); } })()",
                                    [] (juce::WebBrowserComponent::EvaluationResult r) {
                                        if (const auto* value = r.getResult())
                                        {
                                            const auto tagged = juce::JSON::parse (value->toString());
                                            if (tagged.isObject())
                                                (*results)[(int) tagged["id"]] = tagged["v"];
                                        }
                                    });
    };

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < end)
    {
        const auto id = ++lastId;
        send (id, expression);

        for (int probe = 0; probe < 24; ++probe)
            send (++lastId, "null");

        if (pumpUntil ([&] { return results->count (id) != 0; }, 1000))
            return (*results)[id];
    }

    return {};
}

/** Starts an asynchronous piece of page script whose promise result is stored under the
        key, then waits for it; answers the JSON text of { value } or { error }. */
inline juce::String awaitInPage (juce::WebBrowserComponent& browser, const juce::String& key, const juce::String& promiseBody)
{
    run (browser,
         "window.__test = window.__test || {}; delete window.__test['" + key + "'];"
                                                                               "import('/js/juce/index.js').then(Juce => ("
             + promiseBody + "))"
                             ".then(v => { window.__test['"
             + key + "'] = JSON.stringify({ value: v }); },"
                     "      e => { window.__test['"
             + key + "'] = JSON.stringify({ error: String(e) }); });");

    juce::String answer;
    pumpUntil ([&] {
        const auto v = evaluate (browser, "(window.__test && window.__test['" + key + "']) || ''", 1000);
        answer = v.toString();
        return answer.isNotEmpty();
    },
               10000);

    return answer;
}

//==============================================================================
class EditorInBrowser : public ::testing::Test
{
protected:
    EditorInBrowser()
    {
        processor = std::make_unique<TindralAudioProcessor>();
        processor->prepareToPlay (44100.0, 512);
    }

    ~EditorInBrowser() override
    {
        closeEditor();
        processor.reset();
    }

    void openEditor()
    {
        editor.reset (dynamic_cast<TindralAudioProcessorEditor*> (processor->createEditorIfNeeded()));
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    void closeEditor()
    {
        editor.reset();
    }

    juce::WebBrowserComponent& browser() { return *editor->getBrowser(); }

    bool waitForPage()
    {
        return pumpUntil ([this] {
            return (bool) evaluate (browser(), "location.href === '" + juce::WebBrowserComponent::getResourceProviderRoot() + "' && document.readyState === 'complete' && typeof window.__JUCE__ === 'object'", 1000);
        },
                          20000);
    }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor->getParameterState().getParameter (id); }

    /** Opens the editor and waits until its page has started, its tuning panel included, and
            gives the page the small set of user gestures below. */
    void openPage()
    {
        openEditor();
        ASSERT_TRUE (waitForPage());
        ASSERT_TRUE (pumpUntil ([this] { return (bool) evaluate (browser(), "typeof window.tuningNoteOn === 'function'", 1000); }, 20000))
            << "the tuning panel did not start";
        run (browser(), userGestures);
        run (browser(), "import('/js/juce/index.js').then(Juce => { window.__juce = Juce; })");
        ASSERT_TRUE (pumpUntil ([this] { return (bool) evaluate (browser(), "typeof window.__user === 'object' && typeof window.__juce === 'object'", 1000); }, 5000));
    }

    /** Runs one of the gestures of `userGestures`, e.g. user ("click('#preset-save')"). */
    void user (const juce::String& gesture) { run (browser(), "window.__user." + gesture); }

    /** Mouse events as a user's hand makes them: each goes to the element under the pointer
            and bubbles from there; positions are fractions of the element's box. */
    static constexpr const char* userGestures = R"js(
            window.__user = {
              find(target) {
                if (typeof target !== 'string') return target;
                const element = document.querySelector(target);
                if (!element) throw new Error('no element ' + target);
                return element;
              },
              send(type, element, x, y, buttons) {
                element.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, composed: true, view: window,
                                                             clientX: x, clientY: y, button: 0, buttons, detail: 1 }));
              },
              under(x, y) { return document.elementFromPoint(x, y) || document.body; },
              press(target, fx = 0.5, fy = 0.5) {
                const element = this.find(target);
                const box = element.getBoundingClientRect();
                this.x = box.left + fx * box.width;
                this.y = box.top + fy * box.height;
                this.pressed = element;
                this.send('mousedown', element, this.x, this.y, 1);
              },
              moveBy(dx, dy) {
                this.x += dx; this.y += dy;
                this.send('mousemove', this.under(this.x, this.y), this.x, this.y, 1);
              },
              release() {
                const over = this.pressed && this.pressed.isConnected ? this.pressed : this.under(this.x, this.y);
                this.send('mouseup', over, this.x, this.y, 0);
                this.pressed = null;
              },
              click(target) {
                const element = this.find(target);
                this.press(element);
                this.release();
                this.send('click', element, this.x, this.y, 0);
              },
              doubleClick(target) {
                const element = this.find(target);
                this.click(element);
                this.click(element);
                this.send('dblclick', element, this.x, this.y, 0);
              },
              wheelUp(target) {
                const element = this.find(target);
                const box = element.getBoundingClientRect();
                element.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, view: window,
                    clientX: box.left + box.width / 2, clientY: box.top + box.height / 2, deltaY: -100, deltaMode: 0 }));
              },
              type(text, key) {
                const field = document.activeElement;
                field.value = text;
                field.dispatchEvent(new Event('input', { bubbles: true }));
                field.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
                field.dispatchEvent(new KeyboardEvent('keyup', { key, bubbles: true, cancelable: true }));
              },
              clickLibraryEntry(name) {
                const items = [...document.querySelectorAll('#tuning-container .tp-library-item')];
                const item = items.find(i => i.querySelector('.tp-library-name').textContent === name);
                if (!item) throw new Error('no library entry ' + name);
                this.click(item);
              },
            };)js";

    /** The page's own view of a relay's value, through the same state object its controls use. */
    double pageValueOf (const char* id)
    {
        return (double) evaluate (browser(), "window.__juce.getSliderState('" + juce::String (id) + "').getNormalisedValue()", 1000);
    }

    /** Renders one block of the processor with no MIDI, as the host's audio thread would. */
    juce::AudioBuffer<float> renderBlock()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        return buffer;
    }

    /** The left channel of the next `seconds` of output. */
    std::vector<float> renderSeconds (double seconds)
    {
        std::vector<float> left;
        while ((double) left.size() < seconds * 44100.0)
        {
            const auto block = renderBlock();
            left.insert (left.end(), block.getReadPointer (0), block.getReadPointer (0) + block.getNumSamples());
        }
        return left;
    }

    /** Switches off what blurs the pitch of a note: effects, layers, vibrato and envelopes of pitch. */
    void makeSoundPlain()
    {
        for (auto id : { "shimmer", "pitchEnvelope", "humanize", "nonlinearEffects", "octaveBlendSub", "octaveBlendOct",
                         "airAbsorption", "chorusMix", "delayMix", "reverbMix" })
            parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (0.0f));

        parameter ("partialTuning").setValueNotifyingHost (0.5f);
        parameter ("unisonCount").setValueNotifyingHost (parameter ("unisonCount").convertTo0to1 (1.0f));
        renderBlock(); // the voices take the settings at the next block
    }

    /** The voice sounding the note, or nullptr. */
    juce::SynthesiserVoice* voicePlaying (int note)
    {
        for (int i = 0; i < ProcessorTestAccess::synth (*processor).getNumVoices(); ++i)
            if (auto* voice = ProcessorTestAccess::synth (*processor).getVoice (i); voice->isVoiceActive() && voice->getCurrentlyPlayingNote() == note)
                return voice;
        return nullptr;
    }

    bool maskHolds (int note) const
    {
        return (processor->getHeldNoteMask()[(size_t) note / 64] & (std::uint64_t { 1 } << (note % 64))) != 0;
    }

    std::unique_ptr<TindralAudioProcessor> processor;
    std::unique_ptr<TindralAudioProcessorEditor> editor;
};
}
