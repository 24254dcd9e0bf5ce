#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

/** One channel of the framework's topology-preserving state-variable filter
    (juce::dsp::StateVariableTPTFilter) as a band-pass, computed the same way step for step, so
    that it gives the same samples to the last bit. Held by value with its coefficients and its
    two memories side by side, it runs inline in a voice's sample loop.

    The band-pass is unstable at cut-offs at or above half the sample rate: callers keep below.
*/
class BandPassResonator
{
public:
    /** Sets the cut-off and resonance, rounded as the framework's filter rounds them. */
    void setup (float cutoffHz, float resonance, double sampleRate) noexcept
    {
        g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoffHz / sampleRate));
        r2 = static_cast<float> (1.0 / resonance);
        h = static_cast<float> (1.0 / (1.0 + r2 * g + g * g));
    }

    void reset() noexcept { s1 = s2 = 0.0f; }

    float processSample (float input) noexcept
    {
        const float yHP = h * (input - s1 * (g + r2) - s2);
        const float yBP = yHP * g + s1;
        s1 = yHP * g + yBP;
        const float yLP = yBP * g + s2;
        s2 = yBP * g + yLP;
        return yBP;
    }

private:
    float g = 0.0f, h = 0.0f, r2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;
};
