/*
 * Runs a two-line stereo echo. prepare sizes the lines and the feedback filter. Each process
 * pushes the dry block to the mixer, writes input plus low-passed feedback into the lines, reads
 * the taps back into the block, and lets the mixer blend wet with dry. The write position, the
 * last filtered feedback samples, the crossfade and fade counters and the two smoothers carry over
 * between blocks, so a change of setting glides across block edges. setGlideSeconds, reset and the
 * first process after prepare or reset snap that state to the settings as they stand.
 */
#include "engine/effects/StereoDelay.h"

namespace
{
constexpr float feedbackCutoffHz = 8000.0f;
// Length of the input ramp started by fadeInInput.
constexpr float inputFadeSeconds = 0.01f;
}

void StereoDelay::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = (float) spec.sampleRate;

    // The lines are sized by the longest delay, not by the spec, so their memory does not depend
    // on the sample rate; assign also clears any old content.
    lineLeft.assign ((size_t) lineLength, 0.0f);
    lineRight.assign ((size_t) lineLength, 0.0f);
    writeIndex = 0;
    mixer.prepare (spec);

    // The low-pass's coefficients at Q = 1/√2, rounded as the framework's filter rounds them.
    const float resonance = static_cast<float> (1.0 / std::sqrt (2.0));
    feedbackFilterCoefficients = StateVariable::Coefficients::make (feedbackCutoffHz, resonance, spec.sampleRate);
    // Both filter states start from rest.
    feedbackFilterLeft = feedbackFilterRight = {};

    feedbackSampleLeft = feedbackSampleRight = 0.0f;
    // The delay starts at 0.375 s of the new rate, for example 18000 samples at 48 kHz, with no
    // crossfade pending.
    targetDelay = delayInSamples = previousDelay = sampleRate * 0.375f;
    // Called after sampleRate is set, so the crossfade length and the smoothers' ramps are counted
    // at the new rate.
    setGlideSeconds (glideSeconds);
    controlsTaken = false;
    // For example, ceil (0.01 × 48000) gives 480 samples of input ramp.
    inputFadeLength = (int) std::ceil (inputFadeSeconds * sampleRate);
    inputFadeRemaining = 0;
}

void StereoDelay::setGlideSeconds (float seconds) noexcept
{
    glideSeconds = std::max (0.0f, seconds);
    // At 0.02 s and 48 kHz a crossfade spans 960 samples; 0 seconds gives 0, which makes the next
    // change of delay a jump.
    crossfadeLength = (int) std::ceil (glideSeconds * sampleRate);
    crossfadeRemaining = 0;
    // Any crossfade under way is dropped and the heard delay jumps to the one asked for, so the
    // new length starts from a still state.
    delayInSamples = previousDelay = targetDelay;
    // SmoothedValue::reset also snaps each smoother to its target, ending any glide.
    feedbackGain.reset ((double) sampleRate, (double) glideSeconds);
    crossedShare.reset ((double) sampleRate, (double) glideSeconds);
}

void StereoDelay::reset()
{
    std::fill (lineLeft.begin(), lineLeft.end(), 0.0f);
    std::fill (lineRight.begin(), lineRight.end(), 0.0f);
    writeIndex = 0;
    feedbackFilterLeft = feedbackFilterRight = {};
    mixer.reset();
    feedbackSampleLeft = feedbackSampleRight = 0.0f;
    // Empty lines have nothing to crossfade or glide from: the next block takes its settings at once.
    controlsTaken = false;
    crossfadeRemaining = 0;
    delayInSamples = previousDelay = targetDelay;
    feedbackGain.setCurrentAndTargetValue (feedback);
    crossedShare.setCurrentAndTargetValue (mode != 0 ? 1.0f : 0.0f);
}

void StereoDelay::setMix (float proportion)
{
    // A NaN or infinite mix is ignored; finite values are clamped to 0 to 1.
    if (std::isfinite (proportion))
        mixer.setWetMixProportion (juce::jlimit (0.0f, 1.0f, proportion));
}

namespace
{
/** A read a steady number of samples back, with third-order Lagrange interpolation: the whole
    part steps one sample back where it can, so that the read falls between the second and
    third of its four points. */
struct LagrangeTap
{
    int whole = 0;
    float fraction = 0.0f, c1 = 0.0f, c2 = 0.0f, c3 = 0.0f, c4 = 0.0f;

    explicit LagrangeTap (float delay) noexcept
    {
        whole = (int) std::floor (delay);
        fraction = delay - (float) whole;
        // After floor the fraction lies in [0, 1), so this holds whenever whole is at least 1. For
        // example, 10.25 becomes whole 9 and fraction 1.25, and the four points sit 9 to 12
        // samples back. Below one sample the read stays at whole 0.
        if (fraction < 2.0f && whole >= 1)
        {
            ++fraction;
            --whole;
        }

        const float d1 = fraction - 1.0f, d2 = fraction - 2.0f, d3 = fraction - 3.0f;
        // These are the Lagrange weights for points 0 to 3, taken at fraction. The factor
        // fraction, shared by the last three, is left out here and applied once in read. At
        // fraction 0, c1 is 1 and the read is exactly the newest point.
        c1 = -d1 * d2 * d3 / 6.0f;
        c2 = d2 * d3 * 0.5f;
        c3 = -d1 * d3 * 0.5f;
        c4 = d1 * d2 / 6.0f;
    }
};
} // namespace

void StereoDelay::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    auto& block = context.getOutputBlock();
    const auto numChannels = block.getNumChannels();
    const auto numSamples = block.getNumSamples();
    // Before prepare the lines are empty and the block is left untouched, as is an empty block.
    if (numChannels == 0 || numSamples == 0 || lineLeft.empty())
        return;

    // The dry copy is taken before the block is overwritten with the wet signal.
    mixer.pushDrySamples (block);

    float* left = block.getChannelPointer (0);
    // A mono block uses its one channel for both sides, so both lines take the same input.
    float* right = block.getChannelPointer (numChannels > 1 ? 1 : 0);
    const bool pingPong = mode != 0;
    float tailPeak = 0.0f;

    // On the first block after prepare or reset, delay, feedback and mode are taken as set,
    // without gliding.
    if (! controlsTaken)
    {
        delayInSamples = previousDelay = targetDelay;
        feedbackGain.setCurrentAndTargetValue (feedback);
        crossedShare.setCurrentAndTargetValue (pingPong ? 1.0f : 0.0f);
        controlsTaken = true;
    }

    // A new delay is taken up once the crossfade to the last one has ended.
    if (crossfadeRemaining == 0 && ! juce::exactlyEqual (targetDelay, delayInSamples))
    {
        previousDelay = delayInSamples;
        delayInSamples = targetDelay;
        crossfadeRemaining = crossfadeLength;
    }
    feedbackGain.setTargetValue (feedback);
    crossedShare.setTargetValue (pingPong ? 1.0f : 0.0f);

    const auto filter = feedbackFilterCoefficients;
    float* lineL = lineLeft.data();
    float* lineR = lineRight.data();
    int write = writeIndex;

    // Wraps an index backwards by adding lineLength once, which suffices because no single step
    // exceeds the tap's whole part.
    auto back = [] (int index, int steps) { index -= steps; return index < 0 ? index + lineLength : index; };
    auto read = [&back] (const float* line, int at, const LagrangeTap& tap) {
        // The newest of the four points is whole samples back, the others one, two and three
        // further.
        const int i1 = back (at, tap.whole);
        const int i2 = back (i1, 1);
        const int i3 = back (i2, 1);
        const int i4 = back (i3, 1);
        return line[i1] * tap.c1 + tap.fraction * (line[i2] * tap.c2 + line[i3] * tap.c3 + line[i4] * tap.c4);
    };

    // The tap is built once per block, because the delay it reads changes only between blocks.
    const LagrangeTap tap (juce::jlimit (0.0f, (float) maximumDelaySamples, delayInSamples));

    if (crossfadeRemaining == 0 && inputFadeRemaining == 0 && ! feedbackGain.isSmoothing() && ! crossedShare.isSmoothing())
    {
        // Everything holds still through the block.
        for (size_t i = 0; i < numSamples; ++i)
        {
            const float inLeft = left[i];
            const float inRight = right[i];

            // Each line is written before it is read, so a delay of 0 returns this very sample.
            // The feedback is the previous sample's filtered output, taken from the other side in
            // ping-pong mode.
            lineL[write] = inLeft + feedback * (pingPong ? feedbackSampleRight : feedbackSampleLeft);
            lineR[write] = inRight + feedback * (pingPong ? feedbackSampleLeft : feedbackSampleRight);

            const float outLeft = read (lineL, write, tap);
            const float outRight = read (lineR, write, tap);

            // The low-passed outputs become the next sample's feedback, while the unfiltered
            // outputs are what is heard.
            feedbackSampleLeft = feedbackFilterLeft.step (outLeft, filter).lowPass;
            feedbackSampleRight = feedbackFilterRight.step (outRight, filter).lowPass;

            left[i] = outLeft;
            right[i] = outRight;
            // The peak is taken from the wet output only, before mixing.
            tailPeak = std::max (tailPeak, std::max (std::abs (outLeft), std::abs (outRight)));

            write = write + 1 == lineLength ? 0 : write + 1;
        }
    }
    else
    {
        // The old tap fades out as the new one fades in, linearly; the feedback's gain and the
        // share of it crossing sides glide; the input fades in after a reset.
        const LagrangeTap oldTap (juce::jlimit (0.0f, (float) maximumDelaySamples, previousDelay));
        // This guards the division when the glide is 0 s; crossfadeRemaining is then 0 anyway.
        const float fadeStep = crossfadeLength > 0 ? 1.0f / (float) crossfadeLength : 1.0f;

        for (size_t i = 0; i < numSamples; ++i)
        {
            const float gain = feedbackGain.getNextValue();
            const float crossed = crossedShare.getNextValue();
            // crossed slides each line's feedback from its own side (0) to the other side (1); at
            // 0.5 both lines get the average.
            const float fedLeft = feedbackSampleLeft + crossed * (feedbackSampleRight - feedbackSampleLeft);
            const float fedRight = feedbackSampleRight + crossed * (feedbackSampleLeft - feedbackSampleRight);

            float inputGain = 1.0f;
            if (inputFadeRemaining > 0)
                inputGain = 1.0f - (float) inputFadeRemaining-- / (float) inputFadeLength;

            lineL[write] = left[i] * inputGain + gain * fedLeft;
            lineR[write] = right[i] * inputGain + gain * fedRight;

            float outLeft = read (lineL, write, tap);
            float outRight = read (lineR, write, tap);
            if (crossfadeRemaining > 0)
            {
                // The old tap's weight falls linearly. With 960 samples it is 960/960 on the first
                // and 1/960 on the last, after which the new tap plays alone.
                const float oldShare = (float) crossfadeRemaining * fadeStep;
                outLeft += oldShare * (read (lineL, write, oldTap) - outLeft);
                outRight += oldShare * (read (lineR, write, oldTap) - outRight);
                --crossfadeRemaining;
            }

            feedbackSampleLeft = feedbackFilterLeft.step (outLeft, filter).lowPass;
            feedbackSampleRight = feedbackFilterRight.step (outRight, filter).lowPass;

            left[i] = outLeft;
            right[i] = outRight;
            tailPeak = std::max (tailPeak, std::max (std::abs (outLeft), std::abs (outRight)));

            write = write + 1 == lineLength ? 0 : write + 1;
        }
    }

    writeIndex = write;
    lastTailPeak = tailPeak;
    // Blends the wet block with the dry copy pushed at the start.
    mixer.mixWetSamples (block);
}
