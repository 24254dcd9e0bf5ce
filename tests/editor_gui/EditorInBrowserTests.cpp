// The editor with a real web view: the processor's editor is opened under a private virtual
// display, its page is loaded through the resource provider, and the page's bridge is driven
// through evaluateJavascript. Every helper process the program starts is ended by process id.

#include "EditorFixture.h"
#include "tests/common/ProcessorTestAccess.h"
#include "tuning/TuningLibrary.h"
#include "common/AudioMeasure.h"
#include "common/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <set>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);
int runBundleEditorHost (int argc, char** argv);

using namespace EditorTest;
using namespace ProcessTree;
using TestDisplay::VirtualDisplay;

TEST_F (EditorInBrowser, ShowsThePageAtFixedSize)
{
    openEditor();
    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 600);
    EXPECT_EQ (browser().getBounds(), juce::Rectangle<int> (0, 0, 800, 600));
    EXPECT_FALSE (editor->isResizable());

    ASSERT_TRUE (waitForPage());
    EXPECT_EQ (evaluate (browser(), "location.href").toString(), juce::WebBrowserComponent::getResourceProviderRoot());
    EXPECT_GT ((int) evaluate (browser(), "document.documentElement.outerHTML.length"), 0);

    // The relays the page is told about are the 65 parameters.
    const auto relays = evaluate (browser(),
                                  "JSON.stringify([].concat(window.__JUCE__.initialisationData.__juce__sliders,"
                                  "window.__JUCE__.initialisationData.__juce__comboBoxes, window.__JUCE__.initialisationData.__juce__toggles))");
    const auto names = juce::JSON::parse (relays.toString());
    ASSERT_TRUE (names.isArray());
    EXPECT_EQ (names.size(), 65);
    EXPECT_TRUE (names.getArray()->contains ("material"));
}

TEST_F (EditorInBrowser, PageAndProcessorTalkBothWays)
{
    openEditor();
    ASSERT_TRUE (waitForPage());

    // A native call round trip, with and without arguments.
    EXPECT_EQ (awaitInPage (browser(), "name", "Juce.getNativeFunction('getTuningName')()"), "{\"value\":\"12-TET Standard\"}");
    EXPECT_EQ (awaitInPage (browser(), "tune", "Juce.getNativeFunction('setMasterTune')(442.5)"), "{\"value\":true}");
    EXPECT_DOUBLE_EQ (ProcessorTestAccess::tuningEngine (*processor).getMasterTune(), 442.5);
    EXPECT_EQ (awaitInPage (browser(), "bad", "Juce.getNativeFunction('setTonicNote')('Infinity')"), "{\"value\":false}");
    EXPECT_EQ (awaitInPage (browser(), "edo", "Juce.getNativeFunction('generateEDO')(3, 1200)"),
               "{\"value\":\"[0.000000,400.000000,800.000000,1200.000000]\"}");

    // A page-side relay change moves the parameter...
    run (browser(), "import('/js/juce/index.js').then(Juce => { window.__strike = Juce.getSliderState('strikePosition'); })");
    pumpFor (300);
    run (browser(), "window.__strike.setNormalisedValue(0.25)");
    EXPECT_TRUE (pumpUntil ([this] { return std::abs (parameter ("strikePosition").getValue() - 0.25f) < 0.01f; }, 5000))
        << parameter ("strikePosition").getValue();

    run (browser(), "import('/js/juce/index.js').then(Juce => Juce.getToggleState('reverbBypass').setValue(true))");
    EXPECT_TRUE (pumpUntil ([this] { return parameter ("reverbBypass").getValue() > 0.5f; }, 5000));

    // A slider state under a combo box's name reaches no parameter.
    const auto material = parameter ("material").getValue();
    run (browser(), "import('/js/juce/index.js').then(Juce => Juce.getSliderState('material').setNormalisedValue(1))");
    pumpFor (500);
    EXPECT_EQ (parameter ("material").getValue(), material);

    // ...and a host-side change reaches the page.
    run (browser(), "import('/js/juce/index.js').then(Juce => { window.__damping = Juce.getSliderState('damping'); })");
    pumpFor (300);
    parameter ("damping").setValueNotifyingHost (0.75f);
    EXPECT_TRUE (pumpUntil ([this] {
        return std::abs ((double) evaluate (browser(), "window.__damping ? window.__damping.getNormalisedValue() : -1", 1000) - 0.75) < 0.01;
    },
                            5000));
}

TEST_F (EditorInBrowser, TimerFeedsMetersAndNotesToThePage)
{
    openEditor();
    ASSERT_TRUE (waitForPage());

    // Record every call of the four page functions, also when the page (re)defines them later:
    // each becomes a property whose getter records the call and passes it on.
    run (browser(),
         "window.__feed = { meters: [], on: [], off: [], held: [] };"
         "[['updateMeterLevels', a => window.__feed.meters.push(a)],"
         " ['tuningNoteOn', a => window.__feed.on.push(a[0])],"
         " ['tuningNoteOff', a => window.__feed.off.push(a[0])],"
         " ['updateHeldNotes', a => window.__feed.held.push(a)]].forEach(([name, record]) => {"
         "  let inner = window[name];"
         "  Object.defineProperty(window, name, { configurable: true,"
         "    get: () => (...args) => { record(args); if (typeof inner === 'function') return inner(...args); },"
         "    set: f => { inner = f; } });"
         "});");

    ProcessorTestAccess::setMeterLevels (*processor, 0.5f, 3.0f);

    // The page's keyboard plays a note through the native function.
    EXPECT_EQ (awaitInPage (browser(), "key", "Juce.getNativeFunction('sendMidiNote')(60, 0.8, true)"), "{\"value\":null}");
    EXPECT_NE (processor->getHeldNoteMask()[0] & (std::uint64_t { 1 } << 60), 0u);

    const auto feed = [this] (const char* part) { return evaluate (browser(), juce::String ("JSON.stringify(window.__feed.") + part + ")", 1000).toString(); };

    EXPECT_TRUE (pumpUntil ([&] { return feed ("on") == "[60]"; }, 3000)) << feed ("on");
    EXPECT_TRUE (feed ("meters").contains ("[50,100]")) << feed ("meters");
    EXPECT_TRUE (pumpUntil ([&] { return feed ("held").contains ("[[60],[261.6256]]"); }, 3000)) << feed ("held").substring (0, 200);

    processor->noteOffFromUI (60);
    EXPECT_TRUE (pumpUntil ([&] { return feed ("off") == "[60]"; }, 3000)) << feed ("off");
    EXPECT_EQ (feed ("on"), "[60]") << "each change is reported once";
}

//==============================================================================
// The real page inside the editor, used the way a musician uses it.

TEST_F (EditorInBrowser, TheRealPageLoadsFromTheModule)
{
    openPage();

    const auto facts = juce::JSON::parse (evaluate (browser(), R"js(JSON.stringify({
        title: document.title,
        tabs: [...document.querySelectorAll('.tab-bar .tab')].map(t => t.textContent.trim()),
        activeTab: document.querySelector('.tab.active').dataset.tab,
        sliders: document.querySelectorAll('#instrument-tab [data-slider]').length,
        knobs: document.querySelectorAll('#effects-tab svg.knob').length,
        keys: document.querySelectorAll('#keyboard-viz [data-note]').length,
        library: document.querySelector('#tuning-container .tp-library .tp-collapsible-title').textContent,
        scaleName: document.querySelector('#tuning-container .tp-scale-name').textContent,
        intervalRows: document.querySelectorAll('#tuning-container input').length,
        panelStyle: [...document.styleSheets].some(s => (s.href || '').endsWith('/css/tuning-panel.css') && s.cssRules.length > 0),
        picture: document.getElementById('snail-illustration').naturalWidth + 'x' + document.getElementById('snail-illustration').naturalHeight
    }))js")
                                              .toString());

    ASSERT_TRUE (facts.isObject());
    EXPECT_EQ (facts["title"].toString(), "Veltrane Bells");
    EXPECT_EQ (juce::JSON::toString (facts["tabs"], true), "[\"Instrument\", \"Tuning\", \"Effects\"]");
    EXPECT_EQ (facts["activeTab"].toString(), "instrument");
    EXPECT_EQ ((int) facts["sliders"], 33); // the Instrument tab's sliders; the gain sits in the footer
    EXPECT_EQ ((int) facts["knobs"], 16);
    EXPECT_EQ ((int) facts["keys"], 24);
    EXPECT_EQ (facts["library"].toString(), "Tuning Library");
    EXPECT_EQ (facts["scaleName"].toString(), "12-TET Standard");
    EXPECT_GE ((int) facts["intervalRows"], 13);
    EXPECT_TRUE ((bool) facts["panelStyle"]) << "the tuning panel's style sheet is served and applied";
    EXPECT_EQ (facts["picture"].toString(), "472x876") << "the illustration is served from the module";
}

namespace
{
/** Records the host-side gestures (begin and end of a change) of the processor's parameters. */
struct GestureLog : juce::AudioProcessorListener
{
    explicit GestureLog (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~GestureLog() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { add ("begin ", index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { add ("end ", index); }

    void add (const char* what, int index)
    {
        if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]))
            events.add (what + p->paramID);
    }

    juce::AudioProcessor& processor;
    juce::StringArray events;
};
}

TEST_F (EditorInBrowser, PageControlsMoveTheParameters)
{
    openPage();
    GestureLog gestures (*processor);

    const auto near = [this] (const char* id, float expected) {
        return pumpUntil ([&] { return std::abs (parameter (id).getValue() - expected) < 0.005f; }, 5000);
    };
    const auto text = [this] (const juce::String& selector) {
        return evaluate (browser(), "document.querySelector('" + selector + "').textContent", 1000).toString();
    };
    // The page's messages reach the host one by one, so the end of one control's gesture can
    // arrive after the next control has been touched: each check waits for the end of its own
    // control's gesture and reads that control's gestures alone.
    const auto gestureEnded = [&] (const juce::String& id) {
        return pumpUntil ([&] { return gestures.events.contains ("end " + id); }, 5000);
    };
    const auto gesturesOf = [&] (const juce::String& id) {
        juce::StringArray own;
        for (const auto& event : gestures.events)
            if (event.fromFirstOccurrenceOf (" ", false, false) == id)
                own.add (event);
        return own.joinIntoString (", ");
    };

    // Instrument tab: a press a quarter of the way along the Damping track, then a drag to 60 %.
    user ("press('[data-slider=\"damping\"] .track', 0.25)");
    EXPECT_TRUE (near ("damping", 0.25f)) << parameter ("damping").getValue();
    run (browser(), "(() => { const box = document.querySelector('[data-slider=\"damping\"] .track').getBoundingClientRect();"
                    " window.__user.moveBy(0.35 * box.width, 5); window.__user.release(); })()");
    EXPECT_TRUE (near ("damping", 0.60f)) << parameter ("damping").getValue();
    EXPECT_TRUE (pumpUntil ([&] { return text ("[data-slider=\"damping\"] .value") == "60%"; }, 3000)) << text ("[data-slider=\"damping\"] .value");
    EXPECT_TRUE (gestureEnded ("damping"));
    EXPECT_EQ (gesturesOf ("damping"), "begin damping, end damping") << "the drag is one gesture of the host's";

    // Material, a choice drawn as a slider: near the right end is Cast Iron.
    user ("click('[data-material=\"material\"] .track')"); // the middle: Steel
    EXPECT_TRUE (near ("material", 0.5f)) << parameter ("material").getValue();
    EXPECT_TRUE (pumpUntil ([&] { return text ("[data-material=\"material\"] .value") == "Steel"; }, 3000));

    // A choice button and a switch.
    user ("click(document.querySelectorAll('[data-choice=\"strikeNoiseChar\"] .choice-btn')[2])");
    EXPECT_TRUE (near ("strikeNoiseChar", 1.0f)) << parameter ("strikeNoiseChar").getValue();
    const auto filterWasOn = parameter ("lpFilterEnabled").getValue() > 0.5f;
    gestures.events.clear();
    user ("click('[data-switch=\"lpFilterEnabled\"]')");
    EXPECT_TRUE (near ("lpFilterEnabled", filterWasOn ? 0.0f : 1.0f));
    EXPECT_TRUE (gestureEnded ("lpFilterEnabled"));
    EXPECT_EQ (gesturesOf ("lpFilterEnabled"), "begin lpFilterEnabled, end lpFilterEnabled");

    // The footer's gain: its left end is -24 dB.
    user ("press('[data-slider=\"outputGain\"] .track', 0.0)");
    user ("release()");
    EXPECT_TRUE (near ("outputGain", 0.0f)) << parameter ("outputGain").getValue();
    EXPECT_TRUE (pumpUntil ([&] { return text ("#outputGainValue") == "-24dB"; }, 3000)) << text ("#outputGainValue");

    // Effects tab: drag the delay time knob 40 px upwards, one whole gesture for the host.
    user ("click('.tab[data-tab=\"effects\"]')");
    EXPECT_TRUE (pumpUntil ([&] { return (bool) evaluate (browser(), "document.getElementById('effects-tab').getBoundingClientRect().height > 0", 1000); }, 3000));
    const auto timeBefore = parameter ("delayTime").getValue();
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (pageValueOf ("delayTime") - timeBefore) < 1.0e-3; }, 5000)) << "the page has the knob's value";
    gestures.events.clear();
    user ("press('#delayTimeKnob')");
    for (int step = 0; step < 4; ++step)
        user ("moveBy(0, -10)");
    user ("release()");
    EXPECT_TRUE (near ("delayTime", timeBefore + 0.2f)) << timeBefore << " -> " << parameter ("delayTime").getValue();
    EXPECT_TRUE (gestureEnded ("delayTime"));
    EXPECT_EQ (gesturesOf ("delayTime"), "begin delayTime, end delayTime");

    // The wheel over the reverb mix knob: one step up.
    const auto mixBefore = parameter ("reverbMix").getValue();
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (pageValueOf ("reverbMix") - mixBefore) < 1.0e-3; }, 5000));
    user ("wheelUp('#reverbMixKnob')");
    EXPECT_TRUE (near ("reverbMix", mixBefore + 0.02f)) << mixBefore << " -> " << parameter ("reverbMix").getValue();
    EXPECT_TRUE (gestureEnded ("reverbMix"));
    EXPECT_EQ (gesturesOf ("reverbMix"), "begin reverbMix, end reverbMix") << "a wheel step is one gesture";

    // A typed value: -20 dB into the Low knob's field is clamped to the bottom of its range.
    gestures.events.clear();
    user ("doubleClick('#eqLowGainValue')");
    EXPECT_TRUE (pumpUntil ([&] { return (bool) evaluate (browser(), "document.activeElement && document.activeElement.classList.contains('knob-edit')", 1000); }, 3000));
    user ("type('-20', 'Enter')");
    EXPECT_TRUE (near ("eqLowGain", 0.0f)) << parameter ("eqLowGain").getValue();
    EXPECT_TRUE (pumpUntil ([&] { return text ("#eqLowGainValue") == "-12.0 dB"; }, 3000)) << text ("#eqLowGainValue");
    EXPECT_TRUE (gestureEnded ("eqLowGain"));
    EXPECT_EQ (gesturesOf ("eqLowGain"), "begin eqLowGain, end eqLowGain");

    // The delay mode list and a bypass button.
    user ("click('#delayModeSelect')");
    user ("click('#delayModeList .mode-option[data-index=\"1\"]')");
    EXPECT_TRUE (near ("delayMode", 1.0f));
    const auto chorusWasBypassed = parameter ("chorusBypass").getValue() > 0.5f;
    user ("click('#chorusBypassBtn')");
    EXPECT_TRUE (near ("chorusBypass", chorusWasBypassed ? 0.0f : 1.0f));
    EXPECT_TRUE (pumpUntil ([&] { return text ("#chorusBypassBtn") == (chorusWasBypassed ? "On" : "Off"); }, 3000));
}

TEST_F (EditorInBrowser, PageKeyboardSoundsNotes)
{
    openPage();
    renderBlock();
    ASSERT_EQ (AudioTest::peak (renderBlock().getReadPointer (0), 512), 0.0f) << "silent before any note";

    // A mouse press on the key of middle C.
    user ("press('#keyboard-viz [data-note=\"60\"]')");
    ASSERT_TRUE (pumpUntil ([this] { return maskHolds (60); }, 5000)) << "the press reaches the processor";
    auto* voice = voicePlaying (60);
    ASSERT_NE (voice, nullptr) << "a voice plays the note";
    EXPECT_TRUE (voice->isKeyDown());
    EXPECT_TRUE (pumpUntil ([this] { return (bool) evaluate (browser(), "document.querySelector('#keyboard-viz [data-note=\"60\"]').classList.contains('active')", 1000); }, 3000));

    const auto sound = renderSeconds (0.1);
    EXPECT_TRUE (AudioTest::allFinite (sound.data(), (int) sound.size()));
    EXPECT_GT (AudioTest::peak (sound.data(), (int) sound.size()), 0.01f) << "the note is heard";
    EXPECT_GT (AudioTest::toneAmplitude (sound.data(), (int) sound.size(), 261.6256, 44100.0), 0.001) << "at middle C";

    // Releasing the button over the key ends it.
    user ("release()");
    EXPECT_TRUE (pumpUntil ([this] { return ! maskHolds (60); }, 5000));
    EXPECT_FALSE (voice->isVoiceActive() && voice->getCurrentlyPlayingNote() == 60 && voice->isKeyDown()) << "the voice was released";
    EXPECT_TRUE (pumpUntil ([this] { return ! (bool) evaluate (browser(), "document.querySelector('#keyboard-viz [data-note=\"60\"]').classList.contains('active')", 1000); }, 3000));
}

TEST_F (EditorInBrowser, ALibraryTuningFromThePanelRetunesTheEngine)
{
    openPage();
    makeSoundPlain();

    const auto* slendro = findEmbeddedTuning ("world/slendro");
    ASSERT_NE (slendro, nullptr);
    const int degrees = (int) slendro->intervals.size();

    // The frequency of a note in the library tuning: degree 0 on middle C (tonic C), the
    // period repeating below and above.
    const auto expectedFrequency = [&] (int note) {
        const double middleC = ProcessorTestAccess::tuningEngine (*processor).getMasterTune() * std::exp2 ((60 - 69) / 12.0);
        const int offset = note - 60;
        const int repeat = (int) std::floor ((double) offset / degrees);
        const int degree = offset - repeat * degrees;
        return middleC * std::exp2 ((repeat * slendro->period + slendro->intervals[(size_t) degree]) / 1200.0);
    };

    const double equalTempered61 = ProcessorTestAccess::tuningEngine (*processor).getFrequencyForNote (61);
    ASSERT_NEAR (equalTempered61, 277.1826, 0.001);

    // Open the Tuning tab and the library box, then click the entry.
    user ("click('.tab[data-tab=\"tuning\"]')");
    user ("click('#tuning-container .tp-library .tp-collapsible-header')");
    ASSERT_TRUE (pumpUntil ([this] {
        return (int) evaluate (browser(), "document.querySelectorAll('#tuning-container .tp-library-item').length", 1000)
               == (int) getEmbeddedTunings().size();
    },
                            5000))
        << "the library lists every entry";

    user ("clickLibraryEntry('Gamelan Slendro')");
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (ProcessorTestAccess::tuningEngine (*processor).getFrequencyForNote (61) - expectedFrequency (61)) < 1.0e-6; }, 5000))
        << ProcessorTestAccess::tuningEngine (*processor).getFrequencyForNote (61);

    EXPECT_EQ (ProcessorTestAccess::tuningEngine (*processor).getDisplayName(), "Gamelan Slendro");
    for (int note = 36; note <= 84; ++note)
        EXPECT_NEAR (ProcessorTestAccess::tuningEngine (*processor).getFrequencyForNote (note), expectedFrequency (note), 1.0e-6 * expectedFrequency (note)) << "note " << note;

    // The panel reads the new tuning back.
    EXPECT_TRUE (pumpUntil ([this] {
        return evaluate (browser(), "document.querySelector('#tuning-container .tp-scale-name').textContent", 1000).toString() == "Gamelan Slendro";
    },
                            5000));

    // A key of the page now sounds at the library's pitch: C#4 is the second degree, 240 cents over C.
    const double expected61 = expectedFrequency (61);
    ASSERT_NEAR (expected61, 300.5289, 0.001);
    user ("press('#keyboard-viz [data-note=\"61\"]')");
    ASSERT_TRUE (pumpUntil ([this] { return voicePlaying (61) != nullptr; }, 5000));

    renderSeconds (0.1); // past the strike
    const auto sound = renderSeconds (1.0);
    const auto n = (int) sound.size();
    const double measured = AudioTest::refinePeakFrequency (sound.data(), n, expected61, 8.0, 44100.0);
    EXPECT_NEAR (1200.0 * std::log2 (measured / expected61), 0.0, 1.0) << measured << " Hz";
    EXPECT_GT (AudioTest::toneAmplitude (sound.data(), n, expected61, 44100.0),
               20.0 * AudioTest::toneAmplitude (sound.data(), n, equalTempered61, 44100.0))
        << "not at its equal-tempered pitch";

    user ("release()");
    EXPECT_TRUE (pumpUntil ([this] { return ! maskHolds (61); }, 5000));
}

TEST_F (EditorInBrowser, OpeningAndClosingLeavesNothingRunning)
{
    std::set<int> helpers;

    for (int round = 0; round < 4; ++round)
    {
        openEditor();
        ASSERT_TRUE (waitForPage()) << round;

        if (round == 0)
        {
            // A dialog still open when the editor closes is dropped with it.
            run (browser(), "import('/js/juce/index.js').then(Juce => Juce.getNativeFunction('loadScalaFile')())");
            pumpFor (200);
        }

        for (auto id : findDescendants())
            helpers.insert (id);

        closeEditor();
    }

    EXPECT_FALSE (helpers.empty()) << "the web view runs in helper processes";

    const auto running = [&] { return stillAlive (helpers); };

    EXPECT_TRUE (pumpUntil ([&] { return running().empty(); }, 10000)) << running().size() << " helper processes still running";
    // Nothing else either (the windowing code's short display-scale queries end by themselves).
    EXPECT_TRUE (pumpUntil ([] { return findDescendants().empty(); }, 5000)) << describe (findDescendants());

    for (auto id : running())
        kill (id, SIGKILL);

    // Nothing stays registered with the parameters: changing them with no editor is harmless.
    for (auto* p : processor->getParameters())
        p->setValueNotifyingHost (0.5f);
    pumpFor (100);
    EXPECT_EQ (processor->getActiveEditor(), nullptr);
}

#ifdef TINDRAL_VST3_BUNDLE
//==============================================================================
// The same editor inside the built bundle, opened by a host: there the web view's helper is
// the small program the module writes to the temporary folder and runs.
TEST (BundleEditorInAHost, OpensAndEndsItsHelpers)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, TINDRAL_VST3_BUNDLE);
    ASSERT_EQ (found.size(), 1) << TINDRAL_VST3_BUNDLE;

    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto helperFiles = [&] { return temp.findChildFiles (juce::File::findFiles, false, "*_juce_linux_subprocess*").size(); };
    const auto helperFilesBefore = helperFiles();

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    std::set<int> helpers;

    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 800);
        EXPECT_EQ (editor->getHeight(), 600);
        editor->addToDesktop (0);
        editor->setVisible (true);

        // The page is shown by a web content process below the module's helper.
        const auto webContentRunning = [&] {
            for (auto id : findDescendants())
                if (juce::File ("/proc/" + juce::String (id) + "/cmdline").loadFileAsString().contains ("WebKitWebProcess"))
                    return true;
            return false;
        };

        EXPECT_TRUE (pumpUntil (webContentRunning, 20000)) << describe (findDescendants());

        // The helper runs from the program the module wrote to the temporary folder, and
        // removes that file as soon as it runs, so that nothing is left if the host dies.
        EXPECT_TRUE (describe (findDescendants()).contains ("_juce_linux_subprocess")) << describe (findDescendants());
        EXPECT_TRUE (pumpUntil ([&] { return helperFiles() == helperFilesBefore; }, 5000)) << "the helper removes its program file";
        pumpFor (1000);

        for (auto id : findDescendants())
            helpers.insert (id);

        editor.reset();
    }

    instance.reset();

    const auto running = [&] { return stillAlive (helpers); };

    EXPECT_TRUE (pumpUntil ([&] { return running().empty(); }, 10000)) << running().size() << " helper processes still running";

    for (auto id : running())
        kill (id, SIGKILL);

    EXPECT_EQ (helperFiles(), helperFilesBefore) << "the helper program written to the temporary folder is removed";
}
#endif

//==============================================================================
int main (int argc, char** argv)
{
    // The web view's helper runs this program again with this argument.
    if (argc > 1 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce_gtkWebkitMain (argc, argv);

    // The host tests run this program again as a plug-in host.
    if (argc > 1 && std::strcmp (argv[1], "--bundle-editor-host") == 0)
        return runBundleEditorHost (argc, argv);

    ::testing::InitGoogleTest (&argc, argv);

    // The web view's libraries start worker threads of their own once loaded. JUCE unloads them
    // when it shuts down, while those threads may still run, which now and then ended this
    // program with a crash after every test had passed: they stay loaded until the process ends.
    for (auto* name : { "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so", "libsoup-3.0.so", "libgtk-3.so", "libglib-2.0.so" })
        dlopen (name, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);

    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    // Run as an application: the web view then starts its helper by running this program, and
    // X errors are logged instead of ending the process.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };

    VirtualDisplay display;
    if (! display.isRunning())
    {
        std::fprintf (stderr, "Xvfb could not be started: %s\n", display.getFailure().c_str());
        return 1;
    }

    displayServerId = display.getProcessId();

    // A private home, so the processor's factory presets go to a temporary folder.
    const auto home = juce::File::createTempFile ("tindral-editor-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv ("LIBGL_ALWAYS_SOFTWARE", "1", 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}
