#pragma once

#include <functional>

class TuningEngine;
class PresetManager;

/** What the editor's native functions and file dialogs act on: the processor's tuning engine,
    its preset manager and its on-screen keyboard operations. */
struct NativeFunctionTargets
{
    TuningEngine& tuningEngine;
    PresetManager& presetManager;

    /** Starts a note from the page's keyboard (the processor clamps note and velocity). */
    std::function<void (int note, float velocity)> noteOn;
    /** Releases a note from the page's keyboard. */
    std::function<void (int note)> noteOff;
};
