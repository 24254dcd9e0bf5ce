// The editor with a real web view: the processor's editor is opened under a private virtual
// display, its page is loaded through the resource provider, and the page's bridge is driven
// through evaluateJavascript. Every helper process the program starts is ended by process id.

#include "editor/TindralAudioProcessorEditor.h"
#include "engine/TindralAudioProcessor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

namespace
{
    //==============================================================================
    /** An Xvfb server of our own on a free display number, ended when this goes. */
    class VirtualDisplay
    {
    public:
        VirtualDisplay()
        {
            int fds[2];
            if (pipe (fds) != 0)
                return;

            pid = fork();

            if (pid == 0)
            {
                // The server ends with this program, even when it is killed.
                prctl (PR_SET_PDEATHSIG, SIGTERM);
                close (fds[0]);
                const auto fd = std::to_string (fds[1]);
                execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                        "-nolisten", "tcp", "-noreset", static_cast<char*> (nullptr));
                _exit (127);
            }

            close (fds[1]);
            std::string number;
            char c;

            while (read (fds[0], &c, 1) == 1 && c != '\n')
                number += c;

            close (fds[0]);

            if (! number.empty())
                setenv ("DISPLAY", (":" + number).c_str(), 1);
            else
                stop();
        }

        ~VirtualDisplay() { stop(); }

        bool isRunning() const { return pid > 0; }
        int getProcessId() const { return (int) pid; }

    private:
        void stop()
        {
            if (pid > 0)
            {
                kill (pid, SIGTERM);
                waitpid (pid, nullptr, 0);
            }

            pid = -1;
        }

        pid_t pid = -1;
    };

    //==============================================================================
    /** The virtual display's server, which is not one of the editor's helpers. */
    int displayServerId = -1;

    /** The process ids of every running process below this one, but for the display server. */
    std::set<int> findDescendants()
    {
        std::map<int, int> parentOf;

        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            const auto id = entry.getFileName().getIntValue();
            if (id <= 0)
                continue;

            // "pid (name) state ppid ...": the name may hold blanks, so read after the last ')'.
            const auto stat = entry.getChildFile ("stat").loadFileAsString();
            const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();

            if (afterName.startsWith ("Z"))     // ended, not yet collected: not running
                continue;

            parentOf[id] = juce::StringArray::fromTokens (afterName, " ", "")[1].getIntValue();
        }

        std::set<int> found { (int) getpid() };
        for (bool grew = true; grew;)
        {
            grew = false;
            for (const auto& [id, parent] : parentOf)
                if (found.count (parent) != 0 && found.insert (id).second)
                    grew = true;
        }

        found.erase ((int) getpid());
        found.erase (displayServerId);
        return found;
    }

    juce::String describe (const std::set<int>& ids)
    {
        juce::String text;
        for (auto id : ids)
            text << id << " " << juce::File ("/proc/" + juce::String (id) + "/stat").loadFileAsString().upToFirstOccurrenceOf (")", true, false)
                 << " " << juce::File ("/proc/" + juce::String (id) + "/cmdline").loadFileAsString().replaceCharacter (0, ' ') << "\n";
        return text;
    }

    bool isAlive (int id)
    {
        return juce::File ("/proc/" + juce::String (id)).isDirectory()
            && ! juce::File ("/proc/" + juce::String (id) + "/stat").loadFileAsString().fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
    }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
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

    void pumpFor (int ms)
    {
        pumpUntil ([] { return false; }, ms);
    }

    /** Runs a script in the page without waiting for it. */
    void run (juce::WebBrowserComponent& browser, const juce::String& script)
    {
        browser.evaluateJavascript (script);
    }

    /** Evaluates an expression without side effects in the page and waits for its value (void
        on an error or a timeout).

        The Linux web view answers every script it runs, also those run without a callback
        (the editor's timer runs about ninety a second), and hands each answer to the oldest
        waiting callback, dropping it when none waits. So the expression's value is tagged
        with a number, a burst of probe scripts keeps enough callbacks waiting for the answer
        to find one, every callback files what it receives under its tag, and the question is
        asked again when its answer was lost. */
    juce::var evaluate (juce::WebBrowserComponent& browser, const juce::String& expression, int timeoutMs = 5000)
    {
        static int lastId = 0;
        static auto results = std::make_shared<std::map<int, juce::var>>();

        const auto send = [&browser] (int id, const juce::String& body)
        {
            browser.evaluateJavascript ("(function(){ try { return JSON.stringify({ id: " + juce::String (id) + ", v: (" + body + ") }); }"
                                        " catch (e) { return JSON.stringify({ id: " + juce::String (id) + " }); } })()",
                                        [] (juce::WebBrowserComponent::EvaluationResult r)
                                        {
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
    juce::String awaitInPage (juce::WebBrowserComponent& browser, const juce::String& key, const juce::String& promiseBody)
    {
        run (browser,
             "window.__test = window.__test || {}; delete window.__test['" + key + "'];"
             "import('/js/juce/index.js').then(Juce => (" + promiseBody + "))"
             ".then(v => { window.__test['" + key + "'] = JSON.stringify({ value: v }); },"
             "      e => { window.__test['" + key + "'] = JSON.stringify({ error: String(e) }); });");

        juce::String answer;
        pumpUntil ([&]
        {
            const auto v = evaluate (browser, "(window.__test && window.__test['" + key + "']) || ''", 1000);
            answer = v.toString();
            return answer.isNotEmpty();
        }, 10000);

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
            return pumpUntil ([this]
            {
                return (bool) evaluate (browser(), "location.href === '" + juce::WebBrowserComponent::getResourceProviderRoot()
                                                       + "' && document.readyState === 'complete' && typeof window.__JUCE__ === 'object'", 1000);
            }, 20000);
        }

        juce::RangedAudioParameter& parameter (const char* id) { return *processor->apvts.getParameter (id); }

        std::unique_ptr<TindralAudioProcessor> processor;
        std::unique_ptr<TindralAudioProcessorEditor> editor;
    };
}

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
    EXPECT_DOUBLE_EQ (processor->tuningEngine.masterTune.load(), 442.5);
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
    EXPECT_TRUE (pumpUntil ([this]
    {
        return std::abs ((double) evaluate (browser(), "window.__damping ? window.__damping.getNormalisedValue() : -1", 1000) - 0.75) < 0.01;
    }, 5000));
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

    processor->meterLevelLeft = 0.5f;
    processor->meterLevelRight = 3.0f;

    // The page's keyboard plays a note through the native function.
    EXPECT_EQ (awaitInPage (browser(), "key", "Juce.getNativeFunction('sendMidiNote')(60, 0.8, true)"), "{\"value\":null}");
    EXPECT_NE (processor->heldNoteMask[0].load() & (std::uint64_t { 1 } << 60), 0u);

    const auto feed = [this] (const char* part) { return evaluate (browser(), juce::String ("JSON.stringify(window.__feed.") + part + ")", 1000).toString(); };

    EXPECT_TRUE (pumpUntil ([&] { return feed ("on") == "[60]"; }, 3000)) << feed ("on");
    EXPECT_TRUE (feed ("meters").contains ("[50,100]")) << feed ("meters");
    EXPECT_TRUE (pumpUntil ([&] { return feed ("held").contains ("[[60],[261.6256]]"); }, 3000)) << feed ("held").substring (0, 200);

    processor->noteOffFromUI (60);
    EXPECT_TRUE (pumpUntil ([&] { return feed ("off") == "[60]"; }, 3000)) << feed ("off");
    EXPECT_EQ (feed ("on"), "[60]") << "each change is reported once";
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

    const auto running = [&]
    {
        std::vector<int> alive;
        for (auto id : helpers)
            if (isAlive (id))
                alive.push_back (id);
        return alive;
    };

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
        const auto webContentRunning = [&]
        {
            for (auto id : findDescendants())
                if (juce::File ("/proc/" + juce::String (id) + "/cmdline").loadFileAsString().contains ("WebKitWebProcess"))
                    return true;
            return false;
        };

        EXPECT_TRUE (pumpUntil (webContentRunning, 20000)) << describe (findDescendants());
        EXPECT_GT (helperFiles(), helperFilesBefore);
        pumpFor (1000);

        for (auto id : findDescendants())
            helpers.insert (id);

        editor.reset();
    }

    instance.reset();

    const auto running = [&]
    {
        std::vector<int> alive;
        for (auto id : helpers)
            if (isAlive (id))
                alive.push_back (id);
        return alive;
    };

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

    ::testing::InitGoogleTest (&argc, argv);

    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    // Run as an application: the web view then starts its helper by running this program, and
    // X errors are logged instead of ending the process.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    VirtualDisplay display;
    if (! display.isRunning())
    {
        std::fprintf (stderr, "Xvfb could not be started\n");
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
