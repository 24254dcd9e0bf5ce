#include "editor/PageWatch.h"

void PageWatch::restart (double nowMs) noexcept
{
    lastAnswerMs = nowMs;
    lastProbeMs = nowMs;
    probesSinceAnswer = 0;
}

bool PageWatch::takeProbe (double nowMs) noexcept
{
    if (nowMs - lastProbeMs < probeIntervalMs)
        return false;

    lastProbeMs = nowMs;
    ++probesSinceAnswer;
    return true;
}

void PageWatch::answered (double nowMs) noexcept
{
    lastAnswerMs = nowMs;
    probesSinceAnswer = 0;
}

bool PageWatch::isSilent (double nowMs) const noexcept
{
    return nowMs - lastAnswerMs >= silenceLimitMs && probesSinceAnswer >= probesBeforeSilence;
}
