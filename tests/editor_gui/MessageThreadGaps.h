#pragma once

// How long the message thread stood still, for tests of what a host's thread goes through.

#include <juce_events/juce_events.h>

#include <algorithm>
#include <unistd.h>

namespace EditorTest
{
/** How long the message thread stood still: the longest time between two ticks of a 10 ms
        timer on it. Besides the plain time, it keeps the time less what the thread spent waiting
        for a processor while it could have run (the scheduler's run-queue time, from
        /proc/<thread>/schedstat): that part says how busy the machine is, the rest how long the
        thread itself was kept, working or waiting on something. */
class MessageThreadGaps final : private juce::Timer
{
public:
    MessageThreadGaps() : schedStat ("/proc/self/task/" + juce::String ((int) gettid()) + "/schedstat")
    {
        last = juce::Time::getMillisecondCounterHiRes();
        lastRunQueueMs = runQueueMs();
        startTimer (10);
    }

    ~MessageThreadGaps() override { stopTimer(); }

    /** The longest gap, less the time the thread waited for a processor. */
    double longestOwnMs() const { return longestOwn; }

    /** The longest gap as the clock on the wall saw it. */
    double longestMs() const { return longest; }

    int ticks() const { return tickCount; }

private:
    double runQueueMs() const
    {
        return juce::StringArray::fromTokens (schedStat.loadFileAsString(), " ", "")[1].getLargeIntValue() / 1.0e6;
    }

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const auto runQueue = runQueueMs();
        longest = std::max (longest, now - last);
        longestOwn = std::max (longestOwn, (now - last) - (runQueue - lastRunQueueMs));
        last = now;
        lastRunQueueMs = runQueue;
        ++tickCount;
    }

    const juce::File schedStat;
    double last = 0.0, lastRunQueueMs = 0.0, longest = 0.0, longestOwn = 0.0;
    int tickCount = 0;
};
}
