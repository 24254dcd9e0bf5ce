#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

/** The framework's topology-preserving (trapezoidal) state-variable filter
    (juce::dsp::StateVariableTPTFilter), one channel of it written out so that it runs inline
    in a sample loop and gives the same samples to the last bit: the coefficients and every
    step are rounded in the framework's order.

    Unstable at cut-offs at or above half the sample rate: callers keep below.
*/
namespace StateVariable
{
/** g is the prewarped cut-off, gPlusR2 that plus the damping 1/resonance, and h the
    normalisation of the high-pass output. */
struct Coefficients
{
    float g = 0.0f, gPlusR2 = 0.0f, h = 0.0f;

    static Coefficients make (float cutoffHz, float resonance, double sampleRate) noexcept
    {
        const auto g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoffHz / sampleRate));
        const auto r2 = static_cast<float> (1.0 / resonance);
        return { g, g + r2, static_cast<float> (1.0 / (1.0 + r2 * g + g * g)) };
    }
};

/** The outputs the instrument takes (the high-pass is made on the way, but nothing uses it). */
struct Outputs
{
    float bandPass, lowPass;
};

/** One channel's two integrator memories. */
struct State
{
    float s1 = 0.0f, s2 = 0.0f;

    Outputs step (float input, const Coefficients& c) noexcept
    {
        const float highPass = c.h * (input - s1 * c.gPlusR2 - s2);
        const float bandPass = highPass * c.g + s1;
        s1 = highPass * c.g + bandPass;
        const float lowPass = bandPass * c.g + s2;
        s2 = bandPass * c.g + lowPass;
        return { bandPass, lowPass };
    }
};
} // namespace StateVariable
