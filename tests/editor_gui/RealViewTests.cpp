// What a person sees and does in the real editor: the page read as UTF-8 with its own serif
// face, screenshots of every tab and tuning view (kept in page-artefacts/real-view), no text
// that wraps or is cut off, and keys given to the web view as real X input.

#include "EditorFixture.h"
#include "tests/common/ProcessorTestAccess.h"
#include "XDisplayAccess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

using namespace EditorTest;

namespace
{
const juce::File artefactFolder = juce::File (TINDRAL_PAGE_ARTEFACTS).getChildFile ("real-view");

const char* const tuningViews[] { "circle", "polar", "matrix", "truekeys", "rotation" };

/** How long a wait for the page's progress may last before the test gives up: long, because a
    busy machine slows the view's processes, and waiting it out costs a passing test nothing. */
constexpr int pageProgressLimitMs = 60000;

class RealView : public EditorInBrowser
{
protected:
    /** Opens the page and waits for its fonts and a first paint. */
    void openAndSettle()
    {
        openPage();
        ASSERT_TRUE (pumpUntil ([this] { return evaluate (browser(), "document.fonts.status", 1000).toString() == "loaded"; }, 10000));
        pumpFor (300);
    }

    /** The editor's pixels on the screen, saved under the name as a PNG. */
    juce::Image screenshot (const juce::String& name)
    {
        pumpFor (400); // the view paints in its own process
        XAccess::sync();
        const auto image = XAccess::captureScreen (editor->getScreenBounds());

        artefactFolder.createDirectory();
        const auto file = artefactFolder.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
        return image;
    }

    void showTab (const char* tab)
    {
        user ("click('.tab[data-tab=\"" + juce::String (tab) + "\"]')");
        ASSERT_TRUE (pumpUntil ([&] {
            return (bool) evaluate (browser(), "document.getElementById('" + juce::String (tab) + "-tab').getBoundingClientRect().height > 0", 1000);
        },
                                pageProgressLimitMs))
            << tab;
    }

    void showView (const char* view)
    {
        user ("click('#tuning-container .tp-view-btn[data-mode=\"" + juce::String (view) + "\"]')");
        ASSERT_TRUE (pumpUntil ([&] {
            return (bool) evaluate (browser(), "document.querySelector('#tuning-container .tp-view-btn[data-mode=\"" + juce::String (view) + "\"]').classList.contains('active')", 1000);
        },
                                pageProgressLimitMs))
            << view;
    }

    /** The texts of the page that wrap or are cut off, as the page tests find them. */
    juce::String layoutFaults()
    {
        const auto check = juce::File (TINDRAL_LAYOUT_CHECK_JS).loadFileAsString();
        const auto faults = evaluate (browser(), "(" + check + ")()", 10000);
        if (! faults.isArray())
            return "the check did not run";
        return faults.size() == 0 ? juce::String() : juce::JSON::toString (faults, true);
    }

    /** The screen position of the middle of a page element. */
    juce::Point<int> screenCentreOf (const juce::String& selector)
    {
        const auto box = juce::JSON::parse (evaluate (browser(), "JSON.stringify(document.querySelector('" + selector + "').getBoundingClientRect())", 2000).toString());
        const auto inPage = juce::Point<double> ((double) box["x"] + (double) box["width"] / 2.0, (double) box["y"] + (double) box["height"] / 2.0);
        return editor->getScreenPosition() + inPage.roundToInt();
    }
};

/** Whether a pixel is within a few steps of a colour of the page's palette. */
bool isNear (juce::Colour pixel, juce::uint32 rgb)
{
    const auto expected = juce::Colour (0xff000000 | rgb);
    return std::abs (pixel.getRed() - expected.getRed()) <= 6 && std::abs (pixel.getGreen() - expected.getGreen()) <= 6
           && std::abs (pixel.getBlue() - expected.getBlue()) <= 6;
}
}

TEST_F (RealView, ReadsThePageAsUtf8AndDrawsItInItsOwnSerifFace)
{
    parameter ("lpFilterEnabled").setValueNotifyingHost (1.0f);
    openAndSettle();

    EXPECT_EQ (evaluate (browser(), "document.characterSet").toString(), "UTF-8");

    // The characters beyond ASCII read back as the page wrote them (escaped here, so that this
    // script's own travel to the view cannot mend or spoil them).
    struct Case
    {
        const char* expression;
        const char* expected;
    };
    const Case cases[] {
        { "document.getElementById('preset-prev').textContent.trim() === '\\u25C0'", "the previous arrow" },
        { "document.getElementById('preset-next').textContent.trim() === '\\u25B6'", "the next arrow" },
        { "document.querySelector('#cpu-warning .warning-sign').textContent.trim().startsWith('\\u26A0')", "the warning sign" },
        { "document.querySelector('[data-switch=\"lpFilterEnabled\"] .switch-box').textContent === '\\u2713'", "the switch's tick" },
        { "!/[\\u00C2\\u00C3\\u00E2]/.test(document.body.textContent)", "no text read byte by byte" },
    };

    for (const auto& c : cases)
        EXPECT_TRUE (pumpUntil ([&] { return (bool) evaluate (browser(), c.expression, 1000); }, pageProgressLimitMs)) << c.expected;

    EXPECT_TRUE ((bool) evaluate (browser(), "document.fonts.check(\"12px 'Garamond'\") && [...document.fonts].some(f => f.family.replace(/[\"']/g, '') === 'Garamond' && f.status === 'loaded')"))
        << "the served serif face is in use";
}

TEST_F (RealView, ScreenshotsOfEveryTabAndTuningViewLookAsDesigned)
{
    openAndSettle();

    // The panel's 3-px border (#5C4033) on the left edge and the tab bar (#D4C4B0) under the
    // header: the page is really drawn, not an empty or garbled view.
    const auto checkFrame = [] (const juce::Image& shot, const juce::String& name) {
        EXPECT_TRUE (isNear (shot.getPixelAt (1, 300), 0x5C4033)) << name << ": " << shot.getPixelAt (1, 300).toDisplayString (false);
        EXPECT_TRUE (isNear (shot.getPixelAt (798, 300), 0x5C4033)) << name;

        std::set<juce::uint32> colours;
        for (int y = 0; y < shot.getHeight(); y += 7)
            for (int x = 0; x < shot.getWidth(); x += 7)
                colours.insert (shot.getPixelAt (x, y).getARGB());
        EXPECT_GT (colours.size(), 40u) << name << ": hardly anything drawn";
    };

    checkFrame (screenshot ("instrument"), "instrument");
    showTab ("effects");
    checkFrame (screenshot ("effects"), "effects");
    showTab ("tuning");

    for (auto* view : tuningViews)
    {
        showView (view);
        checkFrame (screenshot (juce::String ("tuning-") + view), view);
    }

    for (auto* name : { "instrument", "effects", "tuning-circle", "tuning-polar", "tuning-matrix", "tuning-truekeys", "tuning-rotation" })
        EXPECT_TRUE (artefactFolder.getChildFile (juce::String (name) + ".png").existsAsFile()) << name;
}

namespace
{
struct LayoutCase
{
    const char* what;
    int notes;
    bool longNames;
};
}

class RealViewLayout : public RealView
{
public:
    void check (std::initializer_list<LayoutCase> cases)
    {
        // Long names where they are shown: the scale name box and the preset name box.
        const auto longName = juce::String::repeatedString ("Tintinnabulum ", 15).substring (0, 200);
        ASSERT_EQ (longName.length(), 200);

        for (const auto& c : cases)
        {
            std::vector<double> cents;
            for (int i = 0; i <= c.notes; ++i)
                cents.push_back (1200.0 * i / c.notes);
            ProcessorTestAccess::tuningEngine (*processor).setScale (cents, c.longNames ? longName : juce::String (c.what));
            ProcessorTestAccess::presetManager (*processor).currentPresetName.set (c.longNames ? longName : juce::String ("Default"));

            openAndSettle();

            for (auto* tab : { "instrument", "effects", "tuning" })
            {
                showTab (tab);
                if (juce::String (tab) != "tuning")
                {
                    EXPECT_EQ (layoutFaults(), "") << c.what << ", " << tab;
                    continue;
                }

                for (auto* view : tuningViews)
                {
                    showView (view);
                    EXPECT_EQ (layoutFaults(), "") << c.what << ", tuning view " << view;
                }
            }

            closeEditor();
        }
    }
};

TEST_F (RealViewLayout, NoTextWrapsOrIsCutOffAtTwelveNotes)
{
    check ({ { "12 notes", 12, false } });
}

TEST_F (RealViewLayout, NoTextWrapsOrIsCutOffWithLargeScalesAndLongNames)
{
    check ({ { "72 notes", 72, false }, { "200 notes with long names", 200, true } });
}

TEST_F (RealView, SpaceAndEnterAfterAClickAndModifierCombinationsDoNothing)
{
    openAndSettle();
    const auto presetBefore = ProcessorTestAccess::presetManager (*processor).currentPresetName.get();

    // A real click on "▶" steps to the next preset once...
    XAccess::clickAt (screenCentreOf ("#preset-next"));
    ASSERT_TRUE (pumpUntil ([&] { return ProcessorTestAccess::presetManager (*processor).currentPresetName.get() != presetBefore; }, 5000))
        << "the click reaches the page";
    pumpFor (300);
    const auto presetAfterClick = ProcessorTestAccess::presetManager (*processor).currentPresetName.get();

    // ...and Space and Enter, the host's transport keys, step no further.
    for (auto* key : { "space", "Return", "space" })
        XAccess::pressKey (key);
    pumpFor (800);
    EXPECT_EQ (ProcessorTestAccess::presetManager (*processor).currentPresetName.get(), presetAfterClick);

    // A bypass clicked on the Effects tab is not switched back by Space.
    showTab ("effects");
    const auto bypassBefore = parameter ("chorusBypass").getValue() > 0.5f;
    XAccess::clickAt (screenCentreOf ("#chorusBypassBtn"));
    ASSERT_TRUE (pumpUntil ([&] { return (parameter ("chorusBypass").getValue() > 0.5f) != bypassBefore; }, 5000));
    XAccess::pressKey ("space");
    pumpFor (800);
    EXPECT_NE (parameter ("chorusBypass").getValue() > 0.5f, bypassBefore);

    // Ctrl and Alt combinations play no notes; a plain key does (so keys do reach the page).
    for (auto* modifier : { "Control_L", "Alt_L" })
        for (auto* key : { "s", "z", "q" })
            XAccess::pressKey (key, { modifier });
    pumpFor (800);
    for (int note = 48; note <= 71; ++note)
        EXPECT_EQ (voicePlaying (note), nullptr) << "note " << note;

    XAccess::pressKey ("q");
    EXPECT_TRUE (pumpUntil ([this] { return voicePlaying (60) != nullptr; }, 5000)) << "a plain key plays its note";
}

namespace
{
/** The process ids below this one whose program (the first word of the command line) holds
        the text; the helper of the web view in this process is this program run again. */
std::set<int> descendantsRunning (const char* commandPart)
{
    std::set<int> found;
    for (auto id : findDescendants())
        if (juce::File ("/proc/" + juce::String (id) + "/cmdline").loadFileAsString().contains (commandPart))
            found.insert (id);
    return found;
}

/** Keeps the lines written to JUCE's log while it lives. */
class LogLines final : public juce::Logger
{
public:
    LogLines() { juce::Logger::setCurrentLogger (this); }
    ~LogLines() override { juce::Logger::setCurrentLogger (nullptr); }

    juce::String text() const
    {
        const juce::ScopedLock lock (mutex);
        return lines.joinIntoString ("\n");
    }

private:
    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock lock (mutex);
        lines.add (message);
    }

    juce::CriticalSection mutex;
    juce::StringArray lines;
};
}

TEST_F (RealView, AKilledWebProcessAndAKilledHelperEachBringThePageBack)
{
    LogLines log;
    openAndSettle();
    showTab ("tuning");
    ASSERT_TRUE (pumpUntil ([this] { return editor->getShownTab() == "tuning"; }, 20000)) << "the editor did not learn the tab";

    struct Case
    {
        const char* what;
        const char* commandPart;
    };

    for (const auto& c : { Case { "web process", "WebKitWebProcess" }, Case { "helper", "editor_gui_tests" } })
    {
        const auto reopensBefore = editor->getPageReopenCount();
        const auto victims = descendantsRunning (c.commandPart);
        ASSERT_FALSE (victims.empty()) << c.what << " not found:\n"
                                       << describe (findDescendants());

        for (auto id : victims)
            kill (id, SIGKILL);

        ASSERT_TRUE (pumpUntil ([&] { return editor->getPageReopenCount() > reopensBefore; }, 30000))
            << "the editor did not notice that its " << c.what << " ended";
        EXPECT_EQ (editor->getPageReopenCount(), reopensBefore + 1) << c.what;

        // The page is back, working: it answers, and a parameter set in the page reaches the processor.
        ASSERT_TRUE (waitForPage()) << c.what;
        ASSERT_TRUE (pumpUntil ([this] { return (bool) evaluate (browser(), "typeof window.tuningNoteOn === 'function'", 1000); }, 20000)) << c.what;
        EXPECT_TRUE (pumpUntil ([this] { return (bool) evaluate (browser(), "document.querySelector('.tab.active').dataset.tab === 'tuning' && document.getElementById('tuning-tab').getBoundingClientRect().height > 0", 1000); }, 20000))
            << "the page came back on another tab than the one it showed (" << c.what << ")";
        run (browser(), "import('/js/juce/index.js').then(Juce => { const s = Juce.getSliderState('shimmer'); s.sliderDragStarted(); s.setNormalisedValue(0.125); s.sliderDragEnded(); })");
        EXPECT_TRUE (pumpUntil ([this] { return std::abs (parameter ("shimmer").getValue() - 0.125f) < 0.01f; }, 10000)) << c.what;
        parameter ("shimmer").setValueNotifyingHost (0.5f);

        // What had ended is gone, not left behind as zombies or orphans.
        for (auto id : victims)
            waitpid (id, nullptr, WNOHANG);
        EXPECT_TRUE (pumpUntil ([&] { return stillAlive (victims).empty(); }, 10000)) << c.what;
    }

    EXPECT_TRUE (log.text().contains ("Tindral: the page's view ended")) << log.text();
}

TEST_F (RealView, AWebProcessThatKeepsEndingIsNotReopenedForEver)
{
    openAndSettle();

    // Each time the page is back, its web process ends again at once, as one that fails on every
    // page load would. The first three ends bring the page back; the fourth in a row, soon after
    // the last reopening, leaves the placeholder saying why, with the offer to try again.
    for (int end = 1; end <= 4; ++end)
    {
        const auto reopensBefore = editor->getPageReopenCount();
        const auto victims = descendantsRunning ("WebKitWebProcess");
        ASSERT_FALSE (victims.empty()) << "no web process at end " << end << ":\n"
                                       << describe (findDescendants());
        for (auto id : victims)
            kill (id, SIGKILL);

        if (end < 4)
        {
            ASSERT_TRUE (pumpUntil ([&] { return editor->getPageReopenCount() > reopensBefore; }, 30000)) << "end " << end;
            ASSERT_TRUE (pumpUntil ([this] { return editor->isPageStarted(); }, 30000)) << "end " << end;
        }
    }

    ASSERT_TRUE (pumpUntil ([this] { return editor->getViewFailure().isNotEmpty(); }, 30000)) << "the editor kept reopening the page";
    EXPECT_TRUE (editor->getViewFailure().startsWith ("The editor could not start its view: its view ended 4 times in a row soon after it was opened ("))
        << editor->getViewFailure();
    EXPECT_EQ (editor->getPageReopenCount(), 3);

    // Trying again (the placeholder's button) opens the page anew.
    editor->tryAgain();
    EXPECT_TRUE (editor->getViewFailure().isEmpty());
    EXPECT_TRUE (pumpUntil ([this] { return editor->isPageStarted(); }, 30000));
}

TEST_F (RealView, ThePageFeedStopsWhileTheViewIsHiddenAndResumesWhenShown)
{
    openAndSettle();
    run (browser(), "window.__meterCalls = 0; { const meters = window.updateMeterLevels; window.updateMeterLevels = (l, r) => { ++window.__meterCalls; meters(l, r); }; }");
    const auto callsAfter = [this] (int ms) {
        run (browser(), "window.__meterCalls = 0;");
        pumpFor (ms);
        return (int) evaluate (browser(), "window.__meterCalls", 2000);
    };

    EXPECT_GE (callsAfter (1000), 15) << "shown: about thirty a second";

    // The host hides its plug-in window: the window is unmapped.
    const auto window = (unsigned long) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle();
    XAccess::setWindowMapped (window, false);
    pumpFor (300);
    EXPECT_EQ (callsAfter (1500), 0) << "hidden: nothing sent";

    XAccess::setWindowMapped (window, true);
    pumpFor (150);
    EXPECT_GE (callsAfter (500), 8) << "shown again: at once";
}

namespace
{
/** The keys that reach the editor's own window (the host's side of the embedding). */
class HostKeys final : public juce::KeyListener
{
public:
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override
    {
        received.add (key.getTextDescription());
        return false;
    }

    juce::StringArray received;
};
}

TEST_F (RealView, ComputerKeysPlayAfterAClickOnAButtonOrOnTheBackground)
{
    openAndSettle();
    HostKeys hostKeys;
    editor->addKeyListener (&hostKeys);

    struct Case
    {
        const char* what;
        std::function<juce::Point<int>()> where;
        const char* key;
        int note;
    };
    const Case cases[] {
        { "a choice button", [this] { return screenCentreOf ("[data-choice=\"strikeNoiseChar\"] .choice-btn[data-index=\"1\"]"); }, "q", 60 },
        { "the page's background", [this] { return editor->getScreenPosition() + juce::Point<int> (750, 500); }, "w", 62 },
        { "a tab", [this] { return screenCentreOf (".tab[data-tab=\"instrument\"]"); }, "e", 64 },
    };

    for (const auto& c : cases)
    {
        XAccess::clickAt (c.where());
        pumpFor (500);
        hostKeys.received.clear();

        XAccess::pressKey (c.key);
        EXPECT_TRUE (pumpUntil ([&] { return voicePlaying (c.note) != nullptr; }, 5000)) << "after a click on " << c.what;
        pumpFor (300);

        for (auto* key : { "space", "Return" })
            XAccess::pressKey (key);
        pumpFor (500);

        // What the host's side sees of the keys is recorded: JUCE's embedding of the web view
        // hands no key back to it while the view has the focus.
        RecordProperty ((juce::String ("host keys after ") + c.what).replaceCharacter (' ', '_').toStdString(),
                        hostKeys.received.joinIntoString (",").toStdString());
        std::printf ("keys reaching the host after a click on %s: [%s]\n", c.what, hostKeys.received.joinIntoString (", ").toRawUTF8());
    }

    editor->removeKeyListener (&hostKeys);
}

namespace
{
/** Chooses, for every dialog, the next file of its list at once, as a user confirming it would. */
class ChoosingLauncher final : public FileDialogLauncher
{
public:
    explicit ChoosingLauncher (std::vector<juce::File> toChoose) : files (std::move (toChoose)) {}

    void launch (juce::FileChooser&, const FileDialogRequest&, ResultCallback onClosed) override
    {
        const auto chosen = next < files.size() ? files[next++] : juce::File();
        onClosed (chosen);
    }

    std::vector<juce::File> files;
    size_t next = 0;
};
}

// A file the panel refuses and a save that cannot be written tell the musician, in the real web
// view: a short message naming the file and the reason, as text, until the next action. Tests run
// as root, who may write into any read-only folder; a file in /sys cannot be created even by root.
TEST_F (RealView, FailedFileActionsShowWhichFileAndWhy)
{
    const auto folder = juce::File::createTempFile ("tindral-real-view-files");
    ASSERT_TRUE (folder.createDirectory());
    const auto letter = folder.getChildFile ("<b>letter.scl");
    ASSERT_TRUE (letter.replaceWithText ("Dear friends,\nthank you for the scales.\n"));
    const auto blocked = juce::File ("/sys/tindral-real-view.scl");

    ProcessorTestAccess::tuningEngine (*processor).setScale ({ 0, -31, 500, 1200 }, "Kept");
    openAndSettle();
    editor->getFileDialogs().setLauncher (std::make_unique<ChoosingLauncher> (std::vector<juce::File> { letter, blocked }));
    showTab ("tuning");

    const auto messageText = [this] { return evaluate (browser(), "document.querySelector('.tp-file-message').textContent", 1000).toString(); };
    const auto messageShown = [this] {
        return (bool) evaluate (browser(), "(m => !m.hidden && m.getBoundingClientRect().height > 0)(document.querySelector('.tp-file-message'))", 1000);
    };

    XAccess::clickAt (screenCentreOf ("#tuning-container .tp-file-btn:nth-child(1)"));
    ASSERT_TRUE (pumpUntil (messageShown, pageProgressLimitMs)) << "Load .SCL shows why the file was refused";
    EXPECT_EQ (messageText(), "Could not load \"<b>letter.scl\": it is not a scale file.");
    EXPECT_EQ ((int) evaluate (browser(), "document.querySelectorAll('.tp-file-message *').length"), 0) << "shown as text";
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (*processor).getDisplayName(), "Kept");
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (*processor).getIntervals(), (std::vector<double> { 0, -31, 500, 1200 }));
    screenshot ("tuning-load-refused");

    XAccess::clickAt (screenCentreOf ("#tuning-container .tp-file-btn:nth-child(3)"));
    ASSERT_TRUE (pumpUntil ([&] { return messageText().startsWith ("Could not save"); }, pageProgressLimitMs)) << "Save .SCL shows why it was not written";
    EXPECT_EQ (messageText(), "Could not save \"tindral-real-view.scl\": there is no permission to write there.");
    EXPECT_FALSE (blocked.exists());
    screenshot ("tuning-save-refused");

    // The next action takes the message away.
    XAccess::clickAt (screenCentreOf ("#tuning-container .tp-view-btn[data-mode=\"polar\"]"));
    EXPECT_TRUE (pumpUntil ([&] { return ! messageShown(); }, pageProgressLimitMs));

    // A preset saved under a factory preset's name is refused, and the preset bar says so.
    juce::String factoryName;
    for (const auto& [category, names] : ProcessorTestAccess::presetManager (*processor).getPresetsByCategory())
        if (category != "User" && ! names.isEmpty() && factoryName.isEmpty())
            factoryName = names[0];
    ASSERT_TRUE (ProcessorTestAccess::presetManager (*processor).isFactoryPreset (factoryName)) << factoryName;
    editor->getFileDialogs().setLauncher (std::make_unique<ChoosingLauncher> (
        std::vector<juce::File> { folder.getChildFile (factoryName + ".json") }));
    XAccess::clickAt (screenCentreOf ("#preset-save"));
    const auto presetMessage = [this] {
        return evaluate (browser(), "(m => m.hidden ? '' : m.textContent)(document.getElementById('preset-message'))", 1000).toString();
    };
    ASSERT_TRUE (pumpUntil ([&] { return presetMessage().isNotEmpty(); }, pageProgressLimitMs));
    EXPECT_EQ (presetMessage(), "Could not save preset \"" + factoryName + "\": a factory preset has this name.");
    screenshot ("preset-save-refused");

    folder.deleteRecursively();
}
