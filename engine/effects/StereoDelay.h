#pragma once

#include <juce_dsp/juce_dsp.h>

#include "engine/dsp/StateVariableStep.h"
#include "engine/effects/FiniteSetting.h"

#include <vector>

/** The instrument's echo: one fractional delay line per side whose low-passed outputs are fed
    back, each into its own side (normal mode) or into the other side (ping-pong mode), followed
    by a dry/wet mixer.

    The lines read between samples by third-order Lagrange interpolation and the feedback passes
    a second-order state-variable (TPT) low-pass at 8 kHz; both are written out, as the
    framework's delay line and filter compute them (the filter's step in StateVariableStep.h), so
    that both sides run in one plain loop.

    Changes are heard without a click or zipper: a new delay is reached by crossfading from the
    old tap to the new one (each tap still a steady Lagrange read, so no pitch bends), the
    feedback glides, and a change of mode crossfades the feedback from one side to the other.
    The first process after prepare takes the controls as they are.

    Plain class in the framework's dsp processor shape; the processor sets its four controls
    once per block before process.
*/
class StereoDelay
{
public:
    StereoDelay() = default;

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    /** The setters keep the delay within the lines and the feedback below one, where the loop
        decays; a value that is not a number leaves the setting as it was. */
    void setDelayTime (float seconds) noexcept
    {
        targetDelay = keepFinite (seconds * sampleRate, targetDelay, 0.0f, (float) maximumDelaySamples);
    }
    void setFeedback (float gain) noexcept { feedback = keepFinite (gain, feedback, -maximumFeedback, maximumFeedback); }
    void setMode (int newMode) noexcept { mode = newMode; }
    void setMix (float proportion);
    /** Fades the lines' input in over a few milliseconds from the next process on: after a
        reset, so that a sound resumed mid-way enters the empty lines without a step. */
    void fadeInInput() noexcept { inputFadeRemaining = inputFadeLength; }
    /** Takes the last mix at once, without a glide (for a delay that has not run yet). */
    void settleMix() { mixer.reset(); }

    /** The delay the echo is heard at, or moving to. */
    float getDelayInSamples() const noexcept { return targetDelay; }

    /** How long a change of delay, feedback or mode takes to be heard whole; 0 takes each at
        once, at the start of the next block. */
    void setGlideSeconds (float seconds) noexcept;

    /** Largest magnitude the last process read from the lines: once it and the input have
        stayed silent for longer than the lines hold, the delay holds nothing audible. */
    float getLastTailPeak() const noexcept { return lastTailPeak; }

    static constexpr int maximumDelaySamples = 192000;
    static constexpr float maximumFeedback = 0.99f;

private:
    // One more sample than the longest delay, and one for the interpolation's fourth point.
    static constexpr int lineLength = maximumDelaySamples + 2;

    std::vector<float> lineLeft, lineRight;
    int writeIndex = 0;
    // The feedback low-pass of each side.
    StateVariable::State feedbackFilterLeft, feedbackFilterRight;
    StateVariable::Coefficients feedbackFilterCoefficients;
    juce::dsp::DryWetMixer<float> mixer;
    // The delay heard and, while a crossfade lasts, the one it leaves; the delay asked for.
    float delayInSamples = 0.0f, previousDelay = 0.0f, targetDelay = 0.0f;
    int crossfadeRemaining = 0, crossfadeLength = 0;
    int inputFadeRemaining = 0, inputFadeLength = 1;
    float glideSeconds = 0.02f;
    float feedback = 0.3f;
    int mode = 0;
    // The feedback gain and the share of it that crosses to the other side, as they glide.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> feedbackGain, crossedShare;
    bool controlsTaken = false; // whether process has taken the controls since prepare
    float sampleRate = 44100.0f;
    float feedbackSampleLeft = 0.0f, feedbackSampleRight = 0.0f;
    float lastTailPeak = 0.0f;
};
