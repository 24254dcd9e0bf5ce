/*
 * Paces the questions asked of a starting page and judges when to give up on it, through the clock
 * fields that restart and takeProbe set and failedToStart reads.
 */
#include "editor/PageWatch.h"

void PageWatch::restart (double nowMs) noexcept
{
    startMs = nowMs;
    lastProbeMs = nowMs - probeIntervalMs; // the first question goes at once
    // answeredOnce is kept, so a page that has answered stays on the slow interval and can never
    // fail to start.
    probesSinceStart = 0;
}

bool PageWatch::takeProbe (double nowMs) noexcept
{
    if (nowMs - lastProbeMs < (answeredOnce ? probeIntervalMs : startProbeIntervalMs))
        return false;

    lastProbeMs = nowMs;
    ++probesSinceStart;
    return true;
}

void PageWatch::answered() noexcept
{
    answeredOnce = true;
}

bool PageWatch::failedToStart (double nowMs) const noexcept
{
    return ! answeredOnce && nowMs - startMs >= startLimitMs && probesSinceStart >= probesBeforeGivingUp;
}
