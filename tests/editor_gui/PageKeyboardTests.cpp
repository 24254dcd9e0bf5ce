// The page's computer keyboard in the real editor, played as a person plays it: keys held as real
// X input (the X server repeats a held key as a keyboard does) while the preset steps, the tabs
// change and the focus goes, and the page going away while keys are held.

#include "EditorFixture.h"
#include "tests/common/ProcessorTestAccess.h"
#include "XDisplayAccess.h"
#include "common/AudioMeasure.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace EditorTest;

namespace
{
class PageKeyboard : public EditorInBrowser
{
protected:
    ~PageKeyboard() override
    {
        // No key stays down for the next test, whatever failed.
        for (auto* key : { "z", "c", "b", "x" })
            XAccess::setKeyDown (key, false);
        XAccess::sync();
    }

    /** Opens the page, gives it the keyboard focus with a click on its background and
            counts the keys it sees. */
    void openPageWithFocus()
    {
        openPage();
        run (browser(), "window.__keyups = []; document.addEventListener('keyup', e => window.__keyups.push(e.key), true);");
        ASSERT_TRUE (giveFocus());
    }

    /** Clicks the page's background until the page has the keyboard focus (the view takes it
            once its window is there). */
    bool giveFocus()
    {
        return pumpUntil ([this] {
            if (pageSays ("document.hasFocus() && Array.isArray(window.__keyups)"))
                return true;
            XAccess::clickAt (pageBackground());
            return false;
        },
                          20000);
    }

    juce::Point<int> pageBackground() const { return editor->getScreenPosition() + juce::Point<int> (750, 500); }

    /** The screen position of the middle of a page element. */
    juce::Point<int> screenCentreOf (const juce::String& selector)
    {
        juce::var box;
        pumpUntil ([&] {
            box = juce::JSON::parse (evaluate (browser(), "JSON.stringify(document.querySelector('" + selector + "').getBoundingClientRect())", 1000).toString());
            return box.isObject();
        },
                   20000);
        const auto inPage = juce::Point<double> ((double) box["x"] + (double) box["width"] / 2.0, (double) box["y"] + (double) box["height"] / 2.0);
        return editor->getScreenPosition() + inPage.roundToInt();
    }

    bool pageSays (const juce::String& expression) { return (bool) evaluate (browser(), expression, 1000); }

    /** Waits until the page has seen every key event sent so far: X delivers a window's key
            events in order, so once the release of an unmapped marker key has arrived, so has
            everything before it, and so have the native calls its handlers made. */
    bool waitForKeysToArrive()
    {
        XAccess::pressKey ("a");
        return pumpUntil ([this] { return pageSays ("window.__keyups.includes('a')"); }, 20000)
               && pumpUntil ([this] { return pageSays ("(window.__keyups.splice(0), true)"); }, 20000);
    }

    /** The notes held in the processor's held-note mask, as text. */
    juce::String heldNotes() const
    {
        juce::StringArray notes;
        for (int note = 0; note < 128; ++note)
            if (maskHolds (note))
                notes.add (juce::String (note));
        return notes.joinIntoString (" ");
    }

    /** The notes whose voices still have their key down, as text. */
    juce::String keysDown()
    {
        juce::StringArray notes;
        for (int i = 0; i < ProcessorTestAccess::synth (*processor).getNumVoices(); ++i)
            if (auto* voice = ProcessorTestAccess::synth (*processor).getVoice (i); voice->isVoiceActive() && voice->isKeyDown())
                notes.add (juce::String (voice->getCurrentlyPlayingNote()));
        return notes.joinIntoString (" ");
    }

    static double levelDb (const std::vector<float>& samples)
    {
        double sum = 0.0;
        for (auto s : samples)
            sum += (double) s * s;
        return 10.0 * std::log10 (sum / (double) std::max<size_t> (1, samples.size()) + 1.0e-30);
    }
};
}

TEST_F (PageKeyboard, KeysHeldThroughPresetStepsTabsAndALostFocusLeaveNothingSounding)
{
    openPageWithFocus();

    // Z, C and B held; B, pressed last, repeats while it is held.
    for (auto* key : { "z", "c", "b" })
        XAccess::setKeyDown (key, true);
    ASSERT_TRUE (pumpUntil ([this] { return heldNotes() == "48 52 55"; }, 20000)) << heldNotes();
    renderSeconds (0.3);

    // Six steps to the next preset with the mouse; the processor's time runs on by a fixed
    // amount at each step, as if played.
    for (int step = 0; step < 6; ++step)
    {
        const auto before = ProcessorTestAccess::presetManager (*processor).currentPresetName.get();
        XAccess::clickAt (screenCentreOf ("#preset-next"));
        ASSERT_TRUE (pumpUntil ([&] {
            const auto now = ProcessorTestAccess::presetManager (*processor).currentPresetName.get();
            return now != before && evaluate (browser(), "document.getElementById('preset-name-display').textContent", 1000).toString() == now;
        },
                                20000))
            << "step " << step;
        renderSeconds (0.2);
    }

    // Each tab in turn, and back to the first.
    for (auto* tab : { "tuning", "effects", "instrument" })
    {
        XAccess::clickAt (screenCentreOf (".tab[data-tab=\"" + juce::String (tab) + "\"]"));
        ASSERT_TRUE (pumpUntil ([&] { return pageSays ("document.getElementById('" + juce::String (tab) + "-tab').getBoundingClientRect().height > 0"); }, 20000)) << tab;
        renderSeconds (0.2);
    }

    // The focus goes to another program and comes back, the keys still held.
    XAccess::moveFocusAway();
    ASSERT_TRUE (pumpUntil ([this] { return pageSays ("! document.hasFocus()"); }, 20000));
    renderSeconds (0.2);
    ASSERT_TRUE (giveFocus());
    renderSeconds (0.2);

    for (auto* key : { "z", "c", "b" })
        XAccess::setKeyDown (key, false);
    ASSERT_TRUE (waitForKeysToArrive());

    EXPECT_EQ (heldNotes(), "") << "no note is left held";
    EXPECT_EQ (keysDown(), "") << "no voice waits for a key";

    // Over the second after the last release only the tails of the released notes sound (the
    // bells' and the effects'): the level falls, and nothing new starts.
    std::vector<double> levels;
    for (int window = 0; window < 11; ++window)
    {
        const auto sound = renderSeconds (0.1);
        ASSERT_TRUE (AudioTest::allFinite (sound.data(), (int) sound.size()));
        levels.push_back (levelDb (sound));
    }
    for (size_t i = 1; i < levels.size(); ++i)
        EXPECT_LT (levels[i], levels[i - 1] + 3.0) << "at " << (double) i / 10.0 << " s: " << levels[i - 1] << " -> " << levels[i] << " dB";
    EXPECT_LT (levels.back(), levels.front() - 6.0) << levels.front() << " -> " << levels.back() << " dB";
}

TEST_F (PageKeyboard, NotesHeldWhenThePageGoesEnd)
{
    struct Case
    {
        const char* what;
        std::function<void()> goAway;
    };
    const Case cases[] {
        { "the page is loaded anew", [this] { run (browser(), "location.reload()"); } },
        { "the editor is closed", [this] { closeEditor(); } },
    };

    for (const auto& c : cases)
    {
        openPageWithFocus();
        for (auto* key : { "z", "x" })
            XAccess::setKeyDown (key, true);
        ASSERT_TRUE (pumpUntil ([this] { return heldNotes() == "48 50"; }, 20000)) << c.what << ": " << heldNotes();

        c.goAway();
        EXPECT_TRUE (pumpUntil ([this] { return heldNotes().isEmpty(); }, 20000)) << c.what << ": " << heldNotes();
        EXPECT_EQ (keysDown(), "") << c.what;

        for (auto* key : { "z", "x" })
            XAccess::setKeyDown (key, false);
        XAccess::sync();
        closeEditor();
    }
}
