#pragma once

// Runs a function on a thread with a stack of our choosing: one as small as a host's worker
// thread may have, so that code that recurses too deep fails there at once, or one freshly
// mapped, so that every page of it is touched for the first time by what runs on it.

#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>

namespace ThreadWithStackDetail
{
/** Runs body () on a new thread made with these attributes and waits for it; false when the
    thread could not be started. */
template <typename Body>
bool runWithAttributes (pthread_attr_t& attributes, Body& body)
{
    pthread_t thread;
    auto call = [] (void* argument) -> void* {
        (*static_cast<Body*> (argument))();
        return nullptr;
    };
    const bool started = pthread_create (&thread, &attributes, call, &body) == 0;
    if (started)
        pthread_join (thread, nullptr);
    return started;
}
} // namespace ThreadWithStackDetail

/** Runs body () on a new thread with a stack of stackBytes and waits for it; false when the
    thread could not be started. */
template <typename Body>
bool runOnThreadWithStack (size_t stackBytes, Body& body)
{
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, stackBytes);
    const bool started = ThreadWithStackDetail::runWithAttributes (attributes, body);
    pthread_attr_destroy (&attributes);
    return started;
}

/** Runs body () on a new thread whose 1 MB stack is freshly mapped (no page of it touched,
    unlike a stack the C library hands on from an ended thread), and waits for it. */
template <typename Body>
bool runOnFreshlyMappedStack (Body& body)
{
    constexpr size_t stackBytes = 1 << 20;
    void* stack = mmap (nullptr, stackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return false;

    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstack (&attributes, stack, stackBytes);
    const bool started = ThreadWithStackDetail::runWithAttributes (attributes, body);
    pthread_attr_destroy (&attributes);
    munmap (stack, stackBytes);
    return started;
}
