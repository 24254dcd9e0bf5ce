#pragma once

#include "tuning/TuningEngine.h"

#include <mutex>

/** What tests reach inside a TuningEngine for: holding its writers' lock from another thread,
    and giving it a keyboard map without going through a file. */
struct TuningEngineTestAccess
{
    static std::unique_lock<std::mutex> holdWriterLock (TuningEngine& engine) { return std::unique_lock<std::mutex> (engine.writerLock); }

    static void activateKeyboardMap (TuningEngine& engine, const Scala::KeyboardMap& map)
    {
        const std::lock_guard<std::mutex> guard (engine.writerLock);
        TuningEngine::Change change;
        change.keyboardMap = &map;
        change.keyboardMapActive = true;
        engine.publish (change);
    }
};
