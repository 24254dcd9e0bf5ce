#pragma once

/** Tells from the answers to the page's scripts whether the page is still there.

    The web view runs in processes of its own: its web process can crash and its helper can be
    ended, after which no script is answered again (a crashed web process answers each one with
    an error; a helper that has gone answers nothing). The editor asks the page something now and
    then and reports every answer that is a value; when none has come for `silenceLimitMs` while
    at least `probesBeforeSilence` questions were asked, the page is taken for dead. Counting
    questions as well as time keeps a host that stalled the message thread (no questions asked,
    no answers read) from looking like a dead page. Times are in milliseconds, from any clock. */
class PageWatch
{
public:
    static constexpr double probeIntervalMs = 1000.0;
    static constexpr double silenceLimitMs = 6000.0;
    static constexpr int probesBeforeSilence = 4;

    /** Starts counting afresh: a new page, or one shown again after it was hidden. */
    void restart (double nowMs) noexcept;

    /** Whether a question is due now; if so it counts as asked. */
    bool takeProbe (double nowMs) noexcept;

    /** A script was answered with a value. */
    void answered (double nowMs) noexcept;

    /** Whether the page has answered nothing for too long. */
    bool isSilent (double nowMs) const noexcept;

private:
    double lastAnswerMs = 0.0;
    double lastProbeMs = 0.0;
    int probesSinceAnswer = 0;
};
