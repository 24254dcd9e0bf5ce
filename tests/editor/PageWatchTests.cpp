#include "editor/PageWatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
/** Runs the editor's ticks (every 33 ms) from now to `to`, asking when a question is due, and
        answering each question after `answerDelayMs` once the page answers at all. */
struct WatchedPage
{
    explicit WatchedPage (double startLimitMs) : watch (startLimitMs) { watch.restart (0.0); }

    PageWatch watch;
    double now = 0.0;
    bool answers = true;
    double answerDelayMs = 40.0;
    std::vector<double> pendingAnswers;
    int questions = 0;

    void runUntil (double to)
    {
        for (; now < to; now += 33.0)
        {
            for (auto it = pendingAnswers.begin(); it != pendingAnswers.end();)
            {
                if (*it <= now)
                {
                    watch.answered();
                    it = pendingAnswers.erase (it);
                }
                else
                    ++it;
            }

            if (watch.takeProbe (now))
            {
                ++questions;
                if (answers)
                    pendingAnswers.push_back (now + answerDelayMs);
            }
        }
    }
};
}

TEST (PageWatch, APageThatAnsweredIsNeverGivenUpHoweverSlowOrSilentItBecomes)
{
    struct Case
    {
        const char* what;
        double answerDelayMs;
    };

    for (const auto& c : { Case { "quick", 40.0 }, Case { "busy", 2500.0 }, Case { "just within the limit", 9900.0 } })
    {
        WatchedPage page (10000.0);
        page.answerDelayMs = c.answerDelayMs;
        page.runUntil (12000.0);
        EXPECT_TRUE (page.watch.hasAnswered()) << c.what;

        // Later it answers nothing at all (a long script, a busy machine): only the end of its
        // view counts as its end.
        page.answers = false;
        page.pendingAnswers.clear();
        page.runUntil (600000.0);
        EXPECT_FALSE (page.watch.failedToStart (page.now)) << c.what;
    }
}

TEST (PageWatch, APageThatNeverAnswersFailsToStartAtTheLimitNotBefore)
{
    WatchedPage page (20000.0);
    page.answers = false;
    page.runUntil (1000.0);
    EXPECT_GE (page.questions, 7) << "asked often until the first answer";

    page.runUntil (19950.0);
    EXPECT_FALSE (page.watch.failedToStart (page.now));
    page.runUntil (20050.0);
    EXPECT_TRUE (page.watch.failedToStart (page.now));

    // Opened again, it has the whole limit again.
    page.watch.restart (page.now);
    EXPECT_FALSE (page.watch.failedToStart (page.now + 19000.0));

    // Once answered, it is asked seldom.
    WatchedPage answering (20000.0);
    answering.runUntil (1000.0);
    const auto questionsWhenAnswered = answering.questions;
    answering.runUntil (11000.0);
    EXPECT_LE (answering.questions - questionsWhenAnswered, 11);
}

TEST (PageWatch, AStalledHostDoesNotGiveUpOnAPageItNeverAsked)
{
    // The message thread stood still for 90 s right after the view opened: no questions were
    // asked in that time, so the missing answers say nothing about the page.
    PageWatch watch (20000.0);
    watch.restart (0.0);
    ASSERT_TRUE (watch.takeProbe (0.0));
    EXPECT_FALSE (watch.failedToStart (90000.0));

    double now = 90000.0;
    for (int asked = 0; asked < PageWatch::probesBeforeGivingUp; now += 33.0)
        asked += watch.takeProbe (now) ? 1 : 0;

    EXPECT_TRUE (watch.failedToStart (now)) << "asked enough since, and still no answer";
}
