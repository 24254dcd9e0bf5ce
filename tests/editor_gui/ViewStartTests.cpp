// Opening the editor never stalls the host's message thread: not while the web view's helper
// starts, not when the helper never answers, not while the page loads, and not when the view
// closes; and every opening gives back the descriptors it took.

#include "EditorFixture.h"
#include "MessageThreadGaps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

using namespace EditorTest;

namespace
{
/** The running web-view helpers below this process (this program, run again as the helper). */
std::set<int> runningHelpers()
{
    std::set<int> helpers;
    for (auto id : findDescendants())
    {
        // The arguments are separated by zero bytes.
        juce::MemoryBlock arguments;
        juce::File ("/proc/" + juce::String (id) + "/cmdline").loadFileAsData (arguments);
        for (size_t i = 0; i < arguments.getSize(); ++i)
            if (arguments[i] == 0)
                arguments[i] = ' ';

        if (arguments.toString().contains ("--juce-gtkwebkitfork-child"))
            helpers.insert (id);
    }
    return helpers;
}

int openDescriptors()
{
    return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories);
}

/** Stops the next helper that starts (SIGSTOP) as soon as it appears, from a thread of its own,
        so that it is stopped while the editor is still opening. Should opening wait on the helper,
        the helper is continued after a while, so that the test then fails instead of hanging. */
class HelperStopper
{
public:
    HelperStopper() : before (runningHelpers())
    {
        watcher = std::thread ([this] {
            while (! finished && stopped <= 0)
            {
                for (auto id : runningHelpers())
                    if (before.count (id) == 0)
                    {
                        kill (id, SIGSTOP);
                        stopped = id;
                    }

                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            for (int waited = 0; ! finished && ! openingReturned && waited < 10000; ++waited)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            if (! openingReturned && stopped > 0)
                kill (stopped, SIGCONT);
        });
    }

    ~HelperStopper()
    {
        finished = true;
        watcher.join();
    }

    void openingHasReturned() { openingReturned = true; }

    /** The stopped helper, once stopped (the thread sees it within a few milliseconds). */
    int stoppedHelper()
    {
        pumpUntil ([this] { return stopped > 0; }, 20000);
        return stopped;
    }

private:
    const std::set<int> before;
    std::atomic<int> stopped { 0 };
    std::atomic<bool> openingReturned { false }, finished { false };
    std::thread watcher;
};

class ViewStart : public EditorInBrowser
{
protected:
    ~ViewStart() override { unsetenv (TindralAudioProcessorEditor::viewStartLimitVariable); }

    /** Opens the editor as a host does; answers how long that took on the message thread. */
    double timeToOpen()
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        openEditor();
        return juce::Time::getMillisecondCounterHiRes() - start;
    }

    juce::TextButton* tryAgainButton()
    {
        for (auto* child : editor->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->isVisible())
                return button;
        return nullptr;
    }

    /** Whether a note played now sounds: the plug-in keeps playing whatever its view does. */
    bool plays()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
        float peak = 0.0f;

        for (int block = 0; block < 20; ++block)
        {
            buffer.clear();
            processor->processBlock (buffer, midi);
            midi.clear();
            peak = std::max (peak, buffer.getMagnitude (0, 0, buffer.getNumSamples()));
        }

        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
        processor->processBlock (buffer, off);
        return peak > 0.001f;
    }
};
}

TEST_F (ViewStart, AHelperThatNeverAnswersNeitherStallsTheHostNorHidesWhy)
{
    setenv (TindralAudioProcessorEditor::viewStartLimitVariable, "3000", 1);

    {
        MessageThreadGaps gaps;
        HelperStopper stopper;
        const auto openingMs = timeToOpen();
        stopper.openingHasReturned();
        EXPECT_LT (openingMs, 100.0) << "opening the editor waited on its helper";

        const auto helper = stopper.stoppedHelper();
        ASSERT_GT (helper, 0) << "no helper started";

        // The placeholder says why once the start limit has passed, and the message thread ran
        // on all the while.
        ASSERT_TRUE (pumpUntil ([this] { return editor->getViewFailure().isNotEmpty(); }, 120000));
        EXPECT_LT (gaps.longestOwnMs(), 100.0);
        EXPECT_GT (gaps.ticks(), 100);

        EXPECT_EQ (editor->getViewFailure(), "The editor could not start its view: its helper did not answer within 3 s.");
        EXPECT_EQ (editor->getBrowser(), nullptr) << "the view that did not start is closed";
        ASSERT_NE (tryAgainButton(), nullptr) << "the placeholder offers to try again";
        EXPECT_EQ (tryAgainButton()->getButtonText(), "Try again");
        EXPECT_TRUE (plays());

        // The helper that never answered does not stay behind, stopped as it is.
        EXPECT_TRUE (pumpUntil ([&] { return ! isAlive (helper); }, 30000));
        EXPECT_LT (gaps.longestOwnMs(), 100.0);
    }

    // Tried again, with a helper that is stopped for a while and then goes on in time: the page
    // appears, and the message thread never waited for it.
    unsetenv (TindralAudioProcessorEditor::viewStartLimitVariable);
    MessageThreadGaps gaps;
    HelperStopper stopper;
    tryAgainButton()->triggerClick();
    stopper.openingHasReturned();
    const auto helper = stopper.stoppedHelper();
    ASSERT_GT (helper, 0) << "no helper started";
    EXPECT_TRUE (editor->getViewFailure().isEmpty());

    const auto ticksWhenStopped = gaps.ticks();
    pumpUntil ([&] { return gaps.ticks() > ticksWhenStopped + 50; }, 120000);
    EXPECT_FALSE (editor->isPageStarted());
    kill (helper, SIGCONT);

    ASSERT_TRUE (pumpUntil ([this] { return editor->isPageStarted(); }, 120000));
    EXPECT_LT (gaps.longestOwnMs(), 100.0);
    std::printf ("longest stand-still of the message thread while the stopped helper went on and the page loaded: %.0f ms, %.0f ms of it "
                 "not waiting for a processor\n",
                 gaps.longestMs(),
                 gaps.longestOwnMs());
    EXPECT_TRUE (waitForPage());
    EXPECT_TRUE (editor->getViewFailure().isEmpty());
    EXPECT_EQ (tryAgainButton(), nullptr);
}

TEST_F (ViewStart, OpeningAndClosingFiveTimesNeverStallsAndGivesBackEveryDescriptor)
{
    // A first opening loads what stays loaded (the web view's libraries, fonts).
    openEditor();
    ASSERT_TRUE (pumpUntil ([this] { return editor->isPageStarted(); }, 120000));
    closeEditor();
    ASSERT_TRUE (pumpUntil ([] { return runningHelpers().empty(); }, 30000)) << describe (runningHelpers());
    const auto descriptorsBefore = openDescriptors();

    MessageThreadGaps gaps;
    double longestOpening = 0.0;

    for (int round = 0; round < 5; ++round)
    {
        longestOpening = std::max (longestOpening, timeToOpen());
        ASSERT_TRUE (pumpUntil ([this] { return editor->isPageStarted(); }, 120000)) << round;
        closeEditor();
    }

    EXPECT_LT (gaps.longestOwnMs(), 100.0) << "longest opening " << longestOpening << " ms";
    std::printf ("longest stand-still of the message thread over five openings and closings: %.0f ms, %.0f ms of it not waiting "
                 "for a processor (longest opening %.0f ms)\n",
                 gaps.longestMs(),
                 gaps.longestOwnMs(),
                 longestOpening);

    EXPECT_TRUE (pumpUntil ([] { return runningHelpers().empty(); }, 30000)) << describe (runningHelpers());
    EXPECT_EQ (openDescriptors(), descriptorsBefore);
}
