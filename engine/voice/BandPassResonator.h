#pragma once

#include "engine/dsp/StateVariableStep.h"

/** One channel of the framework's topology-preserving state-variable filter as a band-pass,
    giving the same samples to the last bit (see StateVariableStep.h). Held by value with its
    coefficients and its two memories side by side, it runs inline in a voice's sample loop.

    The band-pass is unstable at cut-offs at or above half the sample rate: callers keep below.
*/
class BandPassResonator
{
public:
    /** Sets the cut-off and resonance, rounded as the framework's filter rounds them. */
    void setup (float cutoffHz, float resonance, double sampleRate) noexcept
    {
        coefficients = StateVariable::Coefficients::make (cutoffHz, resonance, sampleRate);
    }

    void reset() noexcept { state = {}; }

    float processSample (float input) noexcept { return state.step (input, coefficients).bandPass; }

private:
    StateVariable::Coefficients coefficients;
    StateVariable::State state;
};
