#pragma once

// Runs a function on a thread whose stack holds a given number of bytes, as a host's worker
// thread may have, so that code that recurses too deep fails there at once.

#include <pthread.h>
#include <cstddef>

/** Runs body () on a new thread with a stack of stackBytes and waits for it; false when the
    thread could not be started. */
template <typename Body>
bool runOnThreadWithStack (size_t stackBytes, Body& body)
{
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, stackBytes);
    pthread_t thread;
    auto call = [] (void* argument) -> void* {
        (*static_cast<Body*> (argument))();
        return nullptr;
    };
    const bool started = pthread_create (&thread, &attributes, call, &body) == 0;
    if (started)
        pthread_join (thread, nullptr);
    pthread_attr_destroy (&attributes);
    return started;
}
