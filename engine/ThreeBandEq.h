#pragma once

#include <juce_dsp/juce_dsp.h>

/** The last stage of the effects chain: a low shelf at 200 Hz, a peaking band at a movable
    centre frequency and a high shelf at 8 kHz, each a biquad on both channels.

    Coefficients are remade only when a value changed since the last block, into the bands'
    existing coefficient sets, so process never allocates.
*/
class ThreeBandEq
{
public:
    ThreeBandEq() = default;

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    void setLowGain (float decibels) noexcept       { lowGain = decibels; }
    void setMidGain (float decibels) noexcept       { midGain = decibels; }
    void setMidFrequency (float hertz) noexcept     { midFrequency = hertz; }
    void setHighGain (float decibels) noexcept      { highGain = decibels; }

    static constexpr float lowShelfFrequency = 200.0f;
    static constexpr float highShelfFrequency = 8000.0f;
    static constexpr float shelfQ = 0.707f;
    static constexpr float peakQ = 1.0f;

    /** 10^(dB / 20) above -100 dB, silence at or below it. */
    static float decibelsToGain (float decibels) noexcept;

private:
    using Band = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
    using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

    void makeLowShelf();
    void makePeak();
    void makeHighShelf();

    Band lowShelf, peak, highShelf;
    float sampleRate = 44100.0f;
    float lowGain = 0.0f, midGain = 0.0f, midFrequency = 1000.0f, highGain = 0.0f;
    float lastLowGain = -999.0f, lastMidGain = -999.0f, lastMidFrequency = -999.0f, lastHighGain = -999.0f;
};
