#pragma once

// Counting the page faults of a thread, touching the stack a thread has used before, and keeping
// the pages the process already has from being taken back meanwhile.

#include <alloca.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>

/** Minor page faults of the calling thread so far: a page first used, or used again after the
    kernel took it back. */
inline long minorFaultsOfThisThread()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

/** Keeps every page the process has in memory now where it is, so that a count of faults sees
    only pages used for the first time: short of memory (programs building beside the tests), the
    kernel may otherwise take back a page of code mapped while preparing, and using it again
    faults. Pages not yet in memory stay out until they are first used. False when the process
    may not lock memory: the count may then see such faults. */
inline bool pinResidentPages()
{
    return mlockall (MCL_CURRENT | MCL_ONFAULT) == 0;
}

inline void unpinPages()
{
    munlockall();
}

/** The stack a host's audio thread has used before it calls the plug-in (its own calls, the
    plug-in wrapper's, or a real-time host's touching of its stack before it starts): a thread
    touches this much below its current frame before it plays. The processor's own calls (under
    8 KB deep today) must fit within it: a large buffer on the audio thread's stack, whose pages
    the thread may never have touched, fails a count of faults. */
constexpr std::size_t stackUsedByHost = 16 * 1024;

/** Writes one byte of every page of the next `bytes` of the calling thread's stack. */
__attribute__ ((noinline)) inline void touchStack (std::size_t bytes)
{
    auto* area = static_cast<volatile unsigned char*> (alloca (bytes));
    const auto page = (std::size_t) sysconf (_SC_PAGESIZE);
    for (std::size_t at = 0; at < bytes; at += page)
        area[at] = 0;
}
