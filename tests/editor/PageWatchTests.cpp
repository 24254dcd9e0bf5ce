#include "editor/PageWatch.h"

#include <gtest/gtest.h>

namespace
{
/** Runs the editor's ticks (every 33 ms) from `from` to `to`, asking when a question is due,
        answering each question after `answerDelayMs` when the page answers at all. */
struct WatchedPage
{
    PageWatch watch;
    double now = 0.0;
    bool answers = true;
    double answerDelayMs = 40.0;
    std::vector<double> pendingAnswers;
    double lastAnswered = 0.0;

    void runUntil (double to)
    {
        for (; now < to; now += 33.0)
        {
            for (auto it = pendingAnswers.begin(); it != pendingAnswers.end();)
            {
                if (*it <= now)
                {
                    watch.answered (now);
                    lastAnswered = now;
                    it = pendingAnswers.erase (it);
                }
                else
                    ++it;
            }

            if (watch.takeProbe (now) && answers)
                pendingAnswers.push_back (now + answerDelayMs);
        }
    }
};
}

TEST (PageWatch, AnAnsweringPageIsNeverTakenForDeadAndASilentOneIsAfterTheLimit)
{
    WatchedPage page;
    page.watch.restart (0.0);
    page.runUntil (60000.0);
    EXPECT_FALSE (page.watch.isSilent (page.now)) << "answers within 40 ms";

    // Slow answers (a busy page) still count.
    page.answerDelayMs = 2500.0;
    page.runUntil (120000.0);
    EXPECT_FALSE (page.watch.isSilent (page.now));

    // The page stops answering: dead once the limit has passed, not before.
    page.answers = false;
    page.pendingAnswers.clear();
    const auto lastAnswer = page.lastAnswered;
    page.runUntil (lastAnswer + PageWatch::silenceLimitMs - 100.0);
    EXPECT_FALSE (page.watch.isSilent (page.now));
    page.runUntil (lastAnswer + PageWatch::silenceLimitMs + 100.0);
    EXPECT_TRUE (page.watch.isSilent (page.now));

    // A new page starts with a clean slate.
    page.watch.restart (page.now);
    EXPECT_FALSE (page.watch.isSilent (page.now + 1.0));
}

TEST (PageWatch, AStalledHostIsNotASilentPage)
{
    // The message thread stood still for 20 s: no questions were asked in that time, so the
    // missing answers say nothing about the page.
    PageWatch watch;
    watch.restart (0.0);
    ASSERT_TRUE (watch.takeProbe (1000.0));
    watch.answered (1010.0);
    EXPECT_FALSE (watch.isSilent (21000.0));
    ASSERT_TRUE (watch.takeProbe (21000.0));
    EXPECT_FALSE (watch.isSilent (21033.0)) << "one question unanswered is not enough";
}
