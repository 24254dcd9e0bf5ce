#pragma once

/** Tells whether a newly opened page has started, from the answers to the scripts the editor
    asks it.

    The web view starts in processes of its own, which may be slow on a busy machine or may never
    answer at all (a helper that hangs or was stopped). The editor asks the page a question now
    and then: often until the first answer, so that the page is shown as soon as it is there, and
    seldom afterwards (to learn which tab it shows). A page that has answered once is never given
    up for being slow: only the end of its processes, reported by the view, counts as its end. A
    page that has not answered within the start limit, while at least `probesBeforeGivingUp`
    questions were asked, is taken as one that cannot start. Counting questions as well as time
    keeps a host that stalled the message thread (no questions asked, no answers read) from
    giving up on a page that was never asked. Times are in milliseconds, from any clock. */
class PageWatch
{
public:
    static constexpr double startProbeIntervalMs = 100.0;
    static constexpr double probeIntervalMs = 1000.0;
    static constexpr int probesBeforeGivingUp = 10;
    static constexpr double defaultStartLimitMs = 60000.0;

    explicit PageWatch (double startLimitMs = defaultStartLimitMs) noexcept : startLimitMs (startLimitMs) {}

    /** Starts counting afresh: a newly opened page, or one shown again after it was hidden. */
    void restart (double nowMs) noexcept;

    /** Whether a question is due now; if so it counts as asked. */
    bool takeProbe (double nowMs) noexcept;

    /** A script was answered with a value. */
    void answered() noexcept;

    bool hasAnswered() const noexcept { return answeredOnce; }

    /** Whether the page has not answered within the start limit. */
    bool failedToStart (double nowMs) const noexcept;

    double getStartLimitMs() const noexcept { return startLimitMs; }

private:
    double startLimitMs;
    double startMs = 0.0;
    double lastProbeMs = 0.0;
    int probesSinceStart = 0;
    bool answeredOnce = false;
};
