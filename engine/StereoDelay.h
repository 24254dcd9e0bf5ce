#pragma once

#include <juce_dsp/juce_dsp.h>

/** The instrument's echo: one fractional delay line per side whose low-passed outputs are fed
    back, each into its own side (normal mode) or into the other side (ping-pong mode), followed
    by a dry/wet mixer.

    Plain class in the framework's dsp processor shape; the processor sets its four controls
    once per block before process.
*/
class StereoDelay
{
public:
    StereoDelay();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    void setDelayTime (float seconds) noexcept      { delayInSamples = seconds * sampleRate; }
    void setFeedback (float gain) noexcept          { feedback = gain; }
    void setMode (int newMode) noexcept             { mode = newMode; }
    void setMix (float proportion);

    float getDelayInSamples() const noexcept        { return delayInSamples; }

    /** Largest magnitude the last process read from the lines: once it and the input have
        stayed silent for longer than the lines hold, the delay holds nothing audible. */
    float getLastTailPeak() const noexcept          { return lastTailPeak; }

    static constexpr int maximumDelaySamples = 192000;

private:
    using DelayLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd>;

    DelayLine delayLineLeft { maximumDelaySamples }, delayLineRight { maximumDelaySamples };
    juce::dsp::StateVariableTPTFilter<float> feedbackFilterLeft, feedbackFilterRight;
    juce::dsp::DryWetMixer<float> mixer;
    float delayInSamples = 0.0f;
    float feedback = 0.3f;
    int mode = 0;
    float sampleRate = 44100.0f;
    float feedbackSampleLeft = 0.0f, feedbackSampleRight = 0.0f;
    float lastTailPeak = 0.0f;
};
