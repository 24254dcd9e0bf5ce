/*
 * A stereo feedback echo. Each sample is pushed into its side's delay line together with the
 * previous sample's low-passed output, which comes from the same side or, in ping-pong mode, from
 * the other side. The block is then blended with a dry copy taken before it was overwritten.
 * prepare must run before process; it re-prepares lines, filters and mixer and sets the delay to
 * 0.375 s.
 */
#include "engine/StereoDelay.h"

namespace
{
// Cut-off of the low-pass inside the feedback path, so each repeat is duller than the last.
constexpr float feedbackCutoffHz = 8000.0f;
}

StereoDelay::StereoDelay()
{
    for (auto* filter : { &feedbackFilterLeft, &feedbackFilterRight })
    {
        filter->setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        filter->setCutoffFrequency (feedbackCutoffHz);
    }
}

void StereoDelay::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = (float) spec.sampleRate;

    delayLineLeft.prepare (spec);
    delayLineRight.prepare (spec);
    feedbackFilterLeft.prepare (spec);
    feedbackFilterRight.prepare (spec);
    mixer.prepare (spec);

    // The settings are applied again after prepare, matching the constructor.
    for (auto* filter : { &feedbackFilterLeft, &feedbackFilterRight })
    {
        filter->setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        filter->setCutoffFrequency (feedbackCutoffHz);
    }

    feedbackSampleLeft = feedbackSampleRight = 0.0f;
    // This overrides any earlier setDelayTime. For example, at 48 kHz it gives 18000 samples.
    delayInSamples = sampleRate * 0.375f;
}

void StereoDelay::reset()
{
    delayLineLeft.reset();
    delayLineRight.reset();
    feedbackFilterLeft.reset();
    feedbackFilterRight.reset();
    mixer.reset();
    feedbackSampleLeft = feedbackSampleRight = 0.0f;
}

void StereoDelay::setMix (float proportion)
{
    mixer.setWetMixProportion (juce::jlimit (0.0f, 1.0f, proportion));
}

void StereoDelay::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    auto& block = context.getOutputBlock();
    const auto numChannels = block.getNumChannels();
    const auto numSamples = block.getNumSamples();
    if (numChannels == 0 || numSamples == 0)
        return;

    mixer.pushDrySamples (block);

    float* left = block.getChannelPointer (0);
    float* right = block.getChannelPointer (numChannels > 1 ? 1 : 0);
    // Any nonzero mode selects ping-pong.
    const bool pingPong = mode != 0;
    float tailPeak = 0.0f;

    // The delay holds still through the block: the lines take it once, not with every read.
    delayLineLeft.setDelay (juce::jlimit (0.0f, (float) maximumDelaySamples, delayInSamples));
    delayLineRight.setDelay (juce::jlimit (0.0f, (float) maximumDelaySamples, delayInSamples));

    for (size_t i = 0; i < numSamples; ++i)
    {
        const float inLeft = left[i];
        const float inRight = right[i];

        if (pingPong)
        {
            // Each side is fed the other side's filtered output, so the echoes alternate between
            // sides.
            delayLineLeft.pushSample (0, inLeft + feedback * feedbackSampleRight);
            delayLineRight.pushSample (0, inRight + feedback * feedbackSampleLeft);
        }
        else
        {
            delayLineLeft.pushSample (0, inLeft + feedback * feedbackSampleLeft);
            delayLineRight.pushSample (0, inRight + feedback * feedbackSampleRight);
        }

        const float outLeft = delayLineLeft.popSample (0);
        const float outRight = delayLineRight.popSample (0);

        // The filtered outputs are only fed back on the next sample's push.
        feedbackSampleLeft = feedbackFilterLeft.processSample (0, outLeft);
        feedbackSampleRight = feedbackFilterRight.processSample (0, outRight);

        left[i] = outLeft;
        right[i] = outRight;
        tailPeak = std::max (tailPeak, std::max (std::abs (outLeft), std::abs (outRight)));
    }

    lastTailPeak = tailPeak;
    // The wet block is blended with the dry copy stored at the start.
    mixer.mixWetSamples (block);
}
