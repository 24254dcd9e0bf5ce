/*
 * A stereo reverb with optional shimmer. Each input sample passes through an optional predelay and
 * is folded to mono. When shimmer is on, the previous sample's pitch-shifted feedback is added.
 * The mono sample is copied onto eight lanes, which pass through four allpass diffuser stages,
 * each followed by a Householder mix. The result feeds an eight-line feedback delay network with
 * one-pole damping per line: even lines sum to the left output and odd lines to the right, and
 * each side's wet signal also drives a GrainShifter. prepare must run before process, which does
 * nothing while the lines are unsized. reset clears state without resizing, and advanceWhileIdle
 * steps the phases as process would.
 */
#include "engine/ShimmerReverb.h"

#include "engine/BellVoiceKernel.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float referenceRate = 48000.0f;
// Lengths in samples at referenceRate. prepare scales them by the rate ratio, and process rescales
// them by (size + 0.5), so size 0.5 at 48 kHz gives exactly these lengths.
constexpr std::array<float, ShimmerReverb::numLines> lineBaseLengths { 809.0f, 877.0f, 937.0f, 1049.0f,
                                                                       1151.0f, 1249.0f, 1373.0f, 1499.0f };
constexpr std::array<float, 4> lfoRates { 0.15f, 0.33f, 0.57f, 0.97f };
// Allpass read distance of each diffuser stage, in samples. It is not scaled by the sample rate.
constexpr std::array<int, ShimmerReverb::numDiffuserStages> diffuserDelays { 142, 107, 79, 53 };
constexpr float diffuserGain = 0.625f;
// Polarity flips applied after each stage's allpasses. Identical lanes stay identical under the
// Householder mix (eight equal values v all become −v), so without these flips the eight copies of
// the mono input would never diverge. Each row has four +1 and four −1.
constexpr float diffuserSigns[ShimmerReverb::numDiffuserStages][ShimmerReverb::numLines] {
    { 1, -1,  1,  1, -1,  1, -1, -1 },
    { 1,  1, -1,  1, -1, -1,  1, -1 },
    { -1, 1,  1, -1,  1, -1, -1,  1 },
    { 1, -1, -1,  1,  1, -1,  1, -1 },
};
constexpr float highPassRc = 7.957747e-5f; // 1 / (2π · 2000 Hz)
// Grain cycle length in samples. The four grains sit a quarter cycle (1024) apart.
constexpr int grainCycle = 4096;
constexpr float twoPi = 6.28318530717958647692f;

// Mixes the lanes without loss: a Householder reflection takes 2/8 of their sum from each lane.
// The sum is taken in pairs, which keeps the chain of dependent additions short.
void householderMix (float* lanes) noexcept
{
    const float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    const float centre = 0.25f * sum;
    for (int lane = 0; lane < ShimmerReverb::numLines; ++lane)
        lanes[lane] -= centre;
}
} // namespace

//==============================================================================
void ShimmerReverb::RingBuffer::resize (int minimumLength)
{
    // Rounds up to the smallest power of two strictly above minimumLength, so that indices wrap
    // with a mask: 1000 gives 1024, and 1024 gives 2048.
    int length = 1;
    while (length <= minimumLength)
        length <<= 1;

    data.assign ((size_t) length, 0.0f);
    writeIndex = 0;
    mask = length - 1;
}

void ShimmerReverb::RingBuffer::clear() noexcept
{
    std::fill (data.begin(), data.end(), 0.0f);
    writeIndex = 0;
}

void ShimmerReverb::FrameRing::resize (int minimumLength)
{
    int length = 1;
    while (length <= minimumLength)
        length <<= 1;

    // Frames are stored interleaved: numLines floats per frame, with frame f starting at f *
    // numLines.
    data.assign ((size_t) length * numLines, 0.0f);
    writeIndex = 0;
    mask = length - 1;
}

void ShimmerReverb::FrameRing::clear() noexcept
{
    std::fill (data.begin(), data.end(), 0.0f);
    writeIndex = 0;
}

//==============================================================================
float ShimmerReverb::GrainShifter::process (float x) noexcept
{
    ring.write (x);

    // The grain phase moves in whole samples, so every read lands on a stored sample.
    const int wholePhase = (int) phase;
    float sum = 0.0f;
    for (int grain = 0; grain < 4; ++grain)
    {
        // The window is zero at position 0, where a grain's read distance jumps back to a full
        // cycle, so that jump is silent.
        int position = 1024 * grain + wholePhase;
        if (position >= grainCycle)
            position -= grainCycle;

        int distance = grainCycle - position;
        if (distance < 1)
            distance += grainCycle;

        sum += window[position] * ring.data[(size_t) ((ring.writeIndex - distance) & ring.mask)];
    }

    phase += 2.0f;
    if (phase >= (float) grainCycle)
        phase -= (float) grainCycle;

    // Four Hann windows a quarter cycle apart sum to exactly 2, so halving the sum keeps unity
    // gain.
    const float y = 0.5f * sum;
    // One-pole high-pass: out = coefficient · (y + previousOutput − previousInput).
    const float out = (y + previousOutput - previousInput) * coefficient;
    previousInput = y;
    previousOutput = out;
    return out;
}

void ShimmerReverb::GrainShifter::clear() noexcept
{
    ring.clear();
    phase = 0.0f;
    previousInput = previousOutput = 0.0f;
}

//==============================================================================
void ShimmerReverb::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = (float) spec.sampleRate;
    const float rateRatio = sampleRate / referenceRate;

    // Room for 0.2 s of predelay. At 48 kHz, 9601 samples rounds up to a 16384-sample ring.
    predelayLeft.resize (1 + (int) (0.2f * sampleRate));
    predelayRight.resize (1 + (int) (0.2f * sampleRate));

    for (int stage = 0; stage < numDiffuserStages; ++stage)
    {
        // Each allpass reads diffuserDelays[stage] samples back whatever the rate, so its ring
        // must hold at least that many samples even where the scaled size would be smaller.
        const int scaled = (int) ((float) diffuserDelays[(size_t) stage] * rateRatio) + 33;
        const int length = std::max (scaled, diffuserDelays[(size_t) stage] + 1);

        diffusers[(size_t) stage].resize (length);
        diffuserStates[(size_t) stage].fill (0.0f);
    }

    for (int k = 0; k < numLines; ++k)
    {
        // Scaled by rate only. process later applies the size factor, and the ring holds twice
        // this length plus 64.
        const float length = rateRatio * lineBaseLengths[(size_t) k];
        lines[(size_t) k].resize (64 + (int) (2.0f * length));
        damperStates[(size_t) k] = 0.0f;
        lineLengths[(size_t) k] = length;
    }

    for (size_t k = 0; k < lfos.size(); ++k)
    {
        lfos[k].phase = 0.0f;
        // Cycles per sample: 0.15 Hz at 48 kHz steps by 3.125e-6.
        lfos[k].increment = lfoRates[k] / sampleRate;
    }

    grainWindow.resize ((size_t) grainCycle);
    // Hann window over one grain cycle, zero at position 0 and 1 at position 2048.
    for (int position = 0; position < grainCycle; ++position)
        grainWindow[(size_t) position] = 0.5f - 0.5f * std::cos (twoPi * (float) position / (float) grainCycle);

    for (auto* shifter : { &shifterLeft, &shifterRight })
    {
        shifter->ring.resize (8192);
        shifter->phase = 0.0f;
        shifter->previousInput = shifter->previousOutput = 0.0f;
        // At 48 kHz, 1/sampleRate ≈ 2.08e-5, which gives a coefficient near 0.79.
        shifter->coefficient = highPassRc / (1.0f / sampleRate + highPassRc);
        // The shifters keep a raw pointer into grainWindow, so it must not be resized or freed
        // while they run.
        shifter->window = grainWindow.data();
    }
    shimmerFeedbackLeft = shimmerFeedbackRight = 0.0f;

    mixer.prepare (spec);

    tailLengthSamples = predelayLeft.capacity() + shifterLeft.ring.capacity();
    for (const auto& stage : diffusers)
        tailLengthSamples += stage.capacity();
    int longestLine = 0;
    for (const auto& line : lines)
        longestLine = std::max (longestLine, line.capacity());
    tailLengthSamples += longestLine;
    lastTailPeak = 0.0f;

    // These sentinels make the first process call recompute the line lengths and the mixer
    // proportion, unless a control happens to equal its sentinel.
    lastSize = -1.0f;
    lastMix = -999.0f;
}

// State is zeroed but buffer sizes, LFO increments, line lengths and the last-seen controls are
// kept.
void ShimmerReverb::reset()
{
    predelayLeft.clear();
    predelayRight.clear();

    for (auto& stage : diffusers)
        stage.clear();
    for (auto& stage : diffuserStates)
        stage.fill (0.0f);

    for (int k = 0; k < numLines; ++k)
    {
        lines[(size_t) k].clear();
        damperStates[(size_t) k] = 0.0f;
    }

    for (auto& lfo : lfos)
        lfo.phase = 0.0f;

    shifterLeft.clear();
    shifterRight.clear();
    shimmerFeedbackLeft = shimmerFeedbackRight = 0.0f;

    mixer.reset();
}

void ShimmerReverb::advanceWhileIdle (int numSamples) noexcept
{
    // Step by step, exactly as process moves them (float steps drift from an exact product);
    // the four phases side by side, so that their steps overlap.
    float phases[4] { lfos[0].phase, lfos[1].phase, lfos[2].phase, lfos[3].phase };
    const float increments[4] { lfos[0].increment, lfos[1].increment, lfos[2].increment, lfos[3].increment };
    for (int i = 0; i < numSamples; ++i)
        for (int l = 0; l < 4; ++l)
        {
            const float next = phases[l] + increments[l];
            phases[l] = next >= 1.0f ? next - 1.0f : next;
        }
    for (size_t l = 0; l < lfos.size(); ++l)
        lfos[l].phase = phases[l];

    // Matches process, which only runs the shifters while shimmer is above this threshold.
    if (shimmer > 0.001f)
    {
        // The grain phase moves in whole steps of two through its cycle: exact in float.
        for (auto* shifter : { &shifterLeft, &shifterRight })
            shifter->phase = (float) (((long long) shifter->phase + 2LL * numSamples) % grainCycle);
    }
}

float ShimmerReverb::getFeedbackGain() const noexcept
{
    float sum = 0.0f;
    for (auto length : lineLengths)
        sum += length;

    const float mean = sum * 0.125f;
    // Decay time in seconds: size 0 gives 0.2 s and size 1 gives 12 s.
    const float t60 = 11.8f * size * size + 0.2f;
    // Gain per pass through a line of mean length, chosen so the level falls 60 dB over t60. For
    // example, a mean of 1000 samples with t60 = 2 s at 48 kHz gives 10^(−3000/96000) ≈ 0.93. The
    // max keeps the exponent nonzero.
    return std::pow (10.0f, -3.0f * std::max (1.0f, mean) / (t60 * sampleRate));
}

void ShimmerReverb::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    auto& block = context.getOutputBlock();
    const auto numChannels = block.getNumChannels();
    const auto numSamples = block.getNumSamples();
    // Before prepare the line rings are empty, so nothing is processed.
    if (numChannels == 0 || numSamples == 0 || lines[0].capacity() == 0)
        return;

    if (! juce::exactlyEqual (mix, lastMix))
    {
        mixer.setWetMixProportion (juce::jlimit (0.0f, 1.0f, mix));
        lastMix = mix;
    }

    // The dry copy must be taken before the block is overwritten with wet samples.
    mixer.pushDrySamples (block);

    if (! juce::exactlyEqual (size, lastSize))
    {
        for (int k = 0; k < numLines; ++k)
            lineLengths[(size_t) k] = (sampleRate / referenceRate) * (size + 0.5f) * lineBaseLengths[(size_t) k];
        lastSize = size;
    }

    const float feedbackGain = getFeedbackGain();
    const float damperCoefficient = 0.7f * damping;
    const float predelaySamples = predelayMs * 0.001f * sampleRate;
    const bool shimmerOn = shimmer > 0.001f;
    // Peak LFO swing of the even lines' delay, in samples.
    const float modulationDepth = modulation * 16.0f;

    float* left = block.getChannelPointer (0);
    // With one channel, right aliases left, so both inputs read the same sample.
    float* right = block.getChannelPointer (numChannels > 1 ? 1 : 0);

    // The predelay and the unmodulated (odd) lines read at distances that hold still through
    // the block.
    const auto predelayRead = RingBuffer::steadyRead (predelaySamples);
    // Only odd entries are filled and used. The even lines are read with a fresh modulated delay
    // each sample.
    std::array<RingBuffer::SteadyRead, numLines> lineReads {};
    for (int k = 1; k < numLines; k += 2)
        lineReads[(size_t) k] = RingBuffer::steadyRead (std::max (1.0f, lineLengths[(size_t) k]));

    float tailPeak = 0.0f;

    for (size_t i = 0; i < numSamples; ++i)
    {
        // The modulation of the next stretch of samples: the phases step exactly as one at a
        // time, and their sines come from the vectorised sine.
        const int inChunk = (int) (i % (size_t) modulationChunk);
        if (inChunk == 0)
        {
            // The last chunk of a block can be shorter than modulationChunk.
            const int count = (int) std::min ((size_t) modulationChunk, numSamples - i);
            for (size_t l = 0; l < lfos.size(); ++l)
            {
                auto& lfo = lfos[l];
                auto& offsets = lfoOffsets[l];
                for (int j = 0; j < count; ++j)
                {
                    lfo.phase += lfo.increment;
                    if (lfo.phase >= 1.0f)
                        lfo.phase -= 1.0f;
                    // lfoOffsets first hold phases in [0, 1). They are then converted in place and
                    // scaled to delay offsets in samples.
                    offsets[(size_t) j] = lfo.phase;
                }
                BellKernel::sineTwoPi (offsets.data(), offsets.data(), count);
                for (int j = 0; j < count; ++j)
                    offsets[(size_t) j] *= modulationDepth;
            }
        }

        float inLeft = left[i];
        float inRight = right[i];

        // With zero predelay the rings are neither written nor read.
        if (predelaySamples > 0.0f)
        {
            predelayLeft.write (inLeft);
            predelayRight.write (inRight);
            inLeft = predelayLeft.readAt (predelayRead);
            inRight = predelayRight.readAt (predelayRead);
        }

        float mono = (inLeft + inRight) * 0.5f;
        if (shimmerOn)
            mono = (shimmer * shimmerFeedbackLeft * 0.5f + mono) + shimmer * shimmerFeedbackRight * 0.5f;

        alignas (32) float x[numLines];
        for (int lane = 0; lane < numLines; ++lane)
            x[lane] = mono;

        for (int stage = 0; stage < numDiffuserStages; ++stage)
        {
            auto& ring = diffusers[(size_t) stage];
            float* __restrict states = diffuserStates[(size_t) stage].data();
            const float* __restrict delayed = ring.data.data() + (size_t) ((ring.writeIndex - diffuserDelays[(size_t) stage]) & ring.mask) * numLines;
            float* __restrict written = ring.data.data() + (size_t) ring.writeIndex * numLines;
            const float* __restrict signs = diffuserSigns[stage];

            alignas (32) float old[numLines];
            for (int lane = 0; lane < numLines; ++lane)
            {
                // The frame read on the previous sample is used here, so each allpass delay is one
                // sample longer than diffuserDelays.
                old[lane] = states[lane];
                states[lane] = delayed[lane];
            }
            for (int lane = 0; lane < numLines; ++lane)
            {
                // Schroeder allpass with gain g: v = x − g · old, y = g · v + old.
                const float v = x[lane] - diffuserGain * old[lane];
                written[lane] = v;
                x[lane] = (diffuserGain * v + old[lane]) * signs[lane];
            }
            // The write index advances only after all eight lanes of the frame are written.
            ring.writeIndex = (ring.writeIndex + 1) & ring.mask;

            householderMix (x);
        }

        alignas (32) float out[numLines];
        for (int k = 0; k < numLines; k += 2)
        {
            const float delay = lineLengths[(size_t) k] + lfoOffsets[(size_t) (k / 2)][(size_t) inChunk];
            // Modulation could push the delay below one sample, so it is clamped to at least 1.
            out[k] = lines[(size_t) k].readAt (std::max (1.0f, delay));
            out[k + 1] = lines[(size_t) k + 1].readAt (lineReads[(size_t) k + 1]);
        }

        householderMix (out);

        alignas (32) float toWrite[numLines];
        for (int k = 0; k < numLines; ++k)
        {
            const float fed = out[k] * feedbackGain;
            // One-pole low-pass: state = (1 − c) · fed + c · previous. Damping 0 leaves the
            // feedback unfiltered, and damping 1 gives c = 0.7.
            const float state = fed + damperCoefficient * (damperStates[(size_t) k] - fed);
            damperStates[(size_t) k] = state;
            // The clamp to ±2 bounds what is stored in the loop.
            toWrite[k] = std::min (2.0f, std::max (-2.0f, state + x[k]));
            tailPeak = std::max (tailPeak, std::abs (toWrite[k]));
        }
        // All lines are written only after every line has been read for this sample.
        for (int k = 0; k < numLines; ++k)
            lines[(size_t) k].write (toWrite[k]);

        // Even lines feed the left output and odd lines the right.
        const float wetLeft = 0.5f * (out[0] + out[2] + out[4] + out[6]);
        const float wetRight = 0.5f * (out[1] + out[3] + out[5] + out[7]);

        if (shimmerOn)
        {
            // Stored for the mono input of the next sample.
            shimmerFeedbackLeft = shifterLeft.process (wetLeft);
            shimmerFeedbackRight = shifterRight.process (wetRight);
            tailPeak = std::max (tailPeak, std::max (std::abs (shimmerFeedbackLeft), std::abs (shimmerFeedbackRight)));
        }

        left[i] = wetLeft;
        right[i] = wetRight;
    }

    // The largest magnitude written into the lines or produced by the shifters in this block.
    lastTailPeak = tailPeak;
    mixer.mixWetSamples (block);
}
