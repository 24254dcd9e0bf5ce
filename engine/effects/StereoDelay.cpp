#include "engine/effects/StereoDelay.h"

namespace
{
constexpr float feedbackCutoffHz = 8000.0f;
}

void StereoDelay::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = (float) spec.sampleRate;

    lineLeft.assign ((size_t) lineLength, 0.0f);
    lineRight.assign ((size_t) lineLength, 0.0f);
    writeIndex = 0;
    mixer.prepare (spec);

    // The low-pass's coefficients at Q = 1/√2, rounded as the framework's filter rounds them.
    const float resonance = static_cast<float> (1.0 / std::sqrt (2.0));
    feedbackFilterCoefficients = StateVariable::Coefficients::make (feedbackCutoffHz, resonance, spec.sampleRate);
    feedbackFilterLeft = feedbackFilterRight = {};

    feedbackSampleLeft = feedbackSampleRight = 0.0f;
    delayInSamples = sampleRate * 0.375f;
}

void StereoDelay::reset()
{
    std::fill (lineLeft.begin(), lineLeft.end(), 0.0f);
    std::fill (lineRight.begin(), lineRight.end(), 0.0f);
    writeIndex = 0;
    feedbackFilterLeft = feedbackFilterRight = {};
    mixer.reset();
    feedbackSampleLeft = feedbackSampleRight = 0.0f;
}

void StereoDelay::setMix (float proportion)
{
    if (std::isfinite (proportion))
        mixer.setWetMixProportion (juce::jlimit (0.0f, 1.0f, proportion));
}

void StereoDelay::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    auto& block = context.getOutputBlock();
    const auto numChannels = block.getNumChannels();
    const auto numSamples = block.getNumSamples();
    if (numChannels == 0 || numSamples == 0 || lineLeft.empty())
        return;

    mixer.pushDrySamples (block);

    float* left = block.getChannelPointer (0);
    float* right = block.getChannelPointer (numChannels > 1 ? 1 : 0);
    const bool pingPong = mode != 0;
    float tailPeak = 0.0f;

    // The delay holds still through the block. Lagrange interpolation reads four points: the
    // whole part steps one sample back, where it can, so that the read falls between the second
    // and third of them.
    const float delay = juce::jlimit (0.0f, (float) maximumDelaySamples, delayInSamples);
    int whole = (int) std::floor (delay);
    float fraction = delay - (float) whole;
    if (fraction < 2.0f && whole >= 1)
    {
        ++fraction;
        --whole;
    }

    const float d1 = fraction - 1.0f, d2 = fraction - 2.0f, d3 = fraction - 3.0f;
    const float c1 = -d1 * d2 * d3 / 6.0f;
    const float c2 = d2 * d3 * 0.5f;
    const float c3 = -d1 * d3 * 0.5f;
    const float c4 = d1 * d2 / 6.0f;

    const auto filter = feedbackFilterCoefficients;
    float* lineL = lineLeft.data();
    float* lineR = lineRight.data();
    int write = writeIndex;

    auto back = [] (int index, int steps) { index -= steps; return index < 0 ? index + lineLength : index; };

    for (size_t i = 0; i < numSamples; ++i)
    {
        const float inLeft = left[i];
        const float inRight = right[i];

        lineL[write] = inLeft + feedback * (pingPong ? feedbackSampleRight : feedbackSampleLeft);
        lineR[write] = inRight + feedback * (pingPong ? feedbackSampleLeft : feedbackSampleRight);

        // The newest of the four points is whole samples back, the others one, two and three
        // further.
        const int i1 = back (write, whole);
        const int i2 = back (i1, 1);
        const int i3 = back (i2, 1);
        const int i4 = back (i3, 1);

        const float outLeft = lineL[i1] * c1 + fraction * (lineL[i2] * c2 + lineL[i3] * c3 + lineL[i4] * c4);
        const float outRight = lineR[i1] * c1 + fraction * (lineR[i2] * c2 + lineR[i3] * c3 + lineR[i4] * c4);

        feedbackSampleLeft = feedbackFilterLeft.step (outLeft, filter).lowPass;
        feedbackSampleRight = feedbackFilterRight.step (outRight, filter).lowPass;

        left[i] = outLeft;
        right[i] = outRight;
        tailPeak = std::max (tailPeak, std::max (std::abs (outLeft), std::abs (outRight)));

        write = write + 1 == lineLength ? 0 : write + 1;
    }

    writeIndex = write;
    lastTailPeak = tailPeak;
    mixer.mixWetSamples (block);
}
