#include "engine/effects/ShimmerReverb.h"

#include "engine/voice/BellVoiceKernel.h"
#include "engine/effects/ShimmerReverbKernel.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float referenceRate = 48000.0f;
constexpr std::array<float, ShimmerReverb::numLines> lineBaseLengths { 809.0f, 877.0f, 937.0f, 1049.0f,
                                                                       1151.0f, 1249.0f, 1373.0f, 1499.0f };
constexpr std::array<float, 4> lfoRates { 0.15f, 0.33f, 0.57f, 0.97f };
constexpr std::array<int, ShimmerReverb::numDiffuserStages> diffuserDelays { 142, 107, 79, 53 };
constexpr float diffuserGain = 0.625f;
// clang-format off
constexpr float diffuserSigns[ShimmerReverb::numDiffuserStages][ShimmerReverb::numLines] {
    {  1, -1,  1,  1, -1,  1, -1, -1 },
    {  1,  1, -1,  1, -1, -1,  1, -1 },
    { -1,  1,  1, -1,  1, -1, -1,  1 },
    {  1, -1, -1,  1,  1, -1,  1, -1 },
};
// clang-format on
// Each diffuser stage runs eight allpasses on one delay, flips the signs of some of their
// outputs and mixes the lanes (a Householder reflection takes a quarter of their sum from each).
// The input reaches all eight lanes alike, so a stage's lanes only ever differ in sign: lane k
// carries the one-lane chain's value times the product of its signs so far. Where every
// stage's products hold as many plus as minus signs, each sum is exactly zero (partial sums of
// ±v are exact), the mixes take nothing, and the diffuser is one chain of allpasses whose output
// is spread over the lanes by the last products.
constexpr std::array<float, ShimmerReverb::numLines> diffuserSpread()
{
    std::array<float, ShimmerReverb::numLines> spread { 1, 1, 1, 1, 1, 1, 1, 1 };
    for (const auto& stage : diffuserSigns)
        for (int lane = 0; lane < ShimmerReverb::numLines; ++lane)
            spread[(size_t) lane] *= stage[lane];
    return spread;
}

constexpr bool everyDiffuserMixTakesNothing()
{
    std::array<int, ShimmerReverb::numLines> spread { 1, 1, 1, 1, 1, 1, 1, 1 };
    for (const auto& stage : diffuserSigns)
    {
        int sum = 0;
        for (int lane = 0; lane < ShimmerReverb::numLines; ++lane)
        {
            spread[(size_t) lane] *= stage[lane] > 0.0f ? 1 : -1;
            sum += spread[(size_t) lane];
        }
        if (sum != 0)
            return false;
    }
    return true;
}

static_assert (everyDiffuserMixTakesNothing(), "the diffuser runs as one chain only while its mixes take nothing");
constexpr auto diffuserLaneSigns = diffuserSpread();

constexpr float highPassRc = 7.957747e-5f; // 1 / (2π · 2000 Hz)
constexpr int grainCycle = ShimmerReverb::grainCycle;
constexpr float twoPi = 6.28318530717958647692f;
constexpr double mixGlideSeconds = 0.05;

// Ring lengths are powers of two so that an index wraps with a mask: the smallest one greater
// than the length asked for.
int smallestPowerOfTwoAbove (int minimumLength) noexcept
{
    int length = 1;
    while (length <= minimumLength)
        length <<= 1;
    return length;
}

} // namespace

//==============================================================================
void ShimmerReverb::RingBuffer::resize (int minimumLength)
{
    const int length = smallestPowerOfTwoAbove (minimumLength);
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
    const int length = smallestPowerOfTwoAbove (minimumLength);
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

    const int predelayCapacity = 1 + (int) (maximumPredelayMs * 0.001f * sampleRate);
    predelayLeft.resize (predelayCapacity);
    predelayRight.resize (predelayCapacity);

    for (int stage = 0; stage < numDiffuserStages; ++stage)
    {
        // Each allpass reads diffuserDelays[stage] samples back whatever the rate, so its ring
        // must hold at least that many samples even where the scaled size would be smaller.
        const int scaled = (int) ((float) diffuserDelays[(size_t) stage] * rateRatio) + 33;
        const int length = std::max (scaled, diffuserDelays[(size_t) stage] + 1);

        diffusers[(size_t) stage].resize (length);
        diffuserStates[(size_t) stage] = 0.0f;
    }

    int longestLine = 0;
    for (int k = 0; k < numLines; ++k)
    {
        const float length = rateRatio * lineBaseLengths[(size_t) k];
        const int needed = 64 + (int) (2.0f * length);
        lineMasks[(size_t) k] = smallestPowerOfTwoAbove (needed) - 1;
        longestLine = std::max (longestLine, needed);
        damperStates[(size_t) k] = 0.0f;
        lineLengths[(size_t) k] = length;
    }
    lines.resize (longestLine);

    static_assert (lfoRates.size() == numLfos, "a rate for each LFO");
    for (size_t k = 0; k < lfos.size(); ++k)
    {
        lfos[k].phase = 0.0f;
        lfos[k].increment = lfoRates[k] / sampleRate;
        BellKernel::wrapThresholds (&lfos[k].increment, &lfos[k].wrapFrom, 1);
    }

    grainWindow.resize ((size_t) grainCycle);
    for (int position = 0; position < grainCycle; ++position)
        grainWindow[(size_t) position] = 0.5f - 0.5f * std::cos (twoPi * (float) position / (float) grainCycle);

    for (auto* shifter : { &shifterLeft, &shifterRight })
    {
        shifter->ring.resize (8192);
        shifter->phase = 0.0f;
        shifter->previousInput = shifter->previousOutput = 0.0f;
        shifter->coefficient = highPassRc / (1.0f / sampleRate + highPassRc);
        shifter->window = grainWindow.data();
    }
    shimmerFeedbackLeft = shimmerFeedbackRight = 0.0f;

    for (auto* gain : { &dryGain, &wetGain })
        gain->reset (spec.sampleRate, mixGlideSeconds);

    tailLengthSamples = predelayLeft.capacity() + shifterLeft.ring.capacity();
    for (const auto& stage : diffusers)
        tailLengthSamples += stage.capacity();
    tailLengthSamples += lines.capacity();
    lastTailPeak = 0.0f;

    lastSize = -1.0f;
    lastMix = -999.0f;
    inputFadeLength = (int) std::ceil (0.01f * sampleRate);
    inputFadeRemaining = 0;
    setGlideSeconds (glideSeconds);
    settingsTaken = false;
}

void ShimmerReverb::setGlideSeconds (float seconds) noexcept
{
    glideSeconds = std::max (0.0f, seconds);
    sizeGlide.reset ((double) sampleRate, (double) (glideSeconds * sizeGlideFactor));
    modulationGlide.reset ((double) sampleRate, (double) glideSeconds);
    shimmerGlide.reset ((double) sampleRate, (double) glideSeconds);
    predelayFadeLength = std::max (1, (int) std::ceil (glideSeconds * sampleRate));
    predelayFadeRemaining = 0;
}

void ShimmerReverb::settleMix() noexcept
{
    const float wet = juce::jlimit (0.0f, 1.0f, mix);
    dryGain.setCurrentAndTargetValue (1.0f - wet);
    wetGain.setCurrentAndTargetValue (wet);
    lastMix = mix;
}

void ShimmerReverb::reset()
{
    predelayLeft.clear();
    predelayRight.clear();

    for (auto& stage : diffusers)
        stage.clear();
    diffuserStates.fill (0.0f);

    lines.clear();
    damperStates.fill (0.0f);

    for (auto& lfo : lfos)
        lfo.phase = 0.0f;

    shifterLeft.clear();
    shifterRight.clear();
    shimmerFeedbackLeft = shimmerFeedbackRight = 0.0f;

    for (auto* gain : { &dryGain, &wetGain })
        gain->reset ((double) sampleRate, mixGlideSeconds);

    // Empty rings have nothing to crossfade from.
    predelayFadeRemaining = 0;
    predelayLeaving = predelayHeard;
}

void ShimmerReverb::stepLfos (int numSamples, float* frames) noexcept
{
    // Step by step (float steps drift from an exact product), the four phases side by side in
    // the reverb's kernel. A step reaches 1 exactly when the phase before it is at least
    // wrapFrom, so whether to take off 1 is known before the sum is made.
    float phases[numLfos], increments[numLfos], wrapFrom[numLfos];
    for (int l = 0; l < numLfos; ++l)
    {
        phases[l] = lfos[(size_t) l].phase;
        increments[l] = lfos[(size_t) l].increment;
        wrapFrom[l] = lfos[(size_t) l].wrapFrom;
    }

    static_assert (numLfos == 4, "the kernel steps four phases");
    ReverbKernel::stepFourPhases (phases, increments, wrapFrom, numSamples, frames);

    for (int l = 0; l < numLfos; ++l)
        lfos[(size_t) l].phase = phases[l];
}

void ShimmerReverb::advanceWhileIdle (int numSamples) noexcept
{
    stepLfos (numSamples, nullptr);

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
    const float heardSize = settingsTaken ? sizeGlide.getCurrentValue() : size;
    const float t60 = 11.8f * heardSize * heardSize + 0.2f;
    return std::pow (10.0f, -3.0f * std::max (1.0f, mean) / (t60 * sampleRate));
}

void ShimmerReverb::readThroughPredelay (const float* left, const float* right, int count, RingBuffer::SteadyRead read) noexcept
{
    // The two sides' rings are written together, so they move in step: one position, held in a
    // local through the stretch.
    float* dataLeft = predelayLeft.data.data();
    float* dataRight = predelayRight.data.data();
    const int mask = predelayLeft.mask;
    int writeIndex = predelayLeft.writeIndex;
    for (int j = 0; j < count; ++j)
    {
        dataLeft[writeIndex] = left[j];
        dataRight[writeIndex] = right[j];
        writeIndex = (writeIndex + 1) & mask;

        const int older = (writeIndex - read.back) & mask;
        const int newer = (older + 1) & mask;
        const float inLeft = (1.0f - read.fraction) * dataLeft[older] + read.fraction * dataLeft[newer];
        const float inRight = (1.0f - read.fraction) * dataRight[older] + read.fraction * dataRight[newer];
        monoInput[(size_t) j] = (inLeft + inRight) * 0.5f;
    }
    predelayLeft.writeIndex = predelayRight.writeIndex = writeIndex;
}

ReverbKernel::Job ShimmerReverb::makeKernelJob() noexcept
{
    ReverbKernel::Job job;
    job.diffusers = diffusers.data();
    job.diffuserDelays = diffuserDelays.data();
    job.diffuserStates = diffuserStates.data();
    job.diffuserSpread = diffuserLaneSigns.data();
    job.diffuserGain = diffuserGain;
    job.lines = &lines;
    job.lineMasks = lineMasks.data();
    job.damperStates = damperStates.data();
    job.feedbackGain = getFeedbackGain();
    job.damperCoefficient = 0.7f * damping;
    job.shimmerOn = shimmer > 0.001f;
    job.shimmer = shimmer;
    job.shifterLeft = &shifterLeft;
    job.shifterRight = &shifterRight;
    job.shimmerFeedbackLeft = &shimmerFeedbackLeft;
    job.shimmerFeedbackRight = &shimmerFeedbackRight;
    job.mono = monoInput.data();
    job.distances = lineDistances.data();
    job.outLeft = wetLeft.data();
    job.outRight = wetRight.data();
    return job;
}

int ShimmerReverb::stretchLength (float modulationDepth) const noexcept
{
    // The kernel reads the lines of a whole stretch before it writes them: a stretch must be
    // shorter than the shortest read.
    static_assert (modulationChunk <= ReverbKernel::maxStretch, "a stretch fits in one kernel job");
    float shortestRead = lineLengths[1];
    for (int k = 0; k < numLines; k += 2)
        shortestRead = std::min ({ shortestRead, lineLengths[(size_t) k] - std::abs (modulationDepth), lineLengths[(size_t) k + 1] });
    return juce::jlimit (1, (int) modulationChunk, (int) std::floor (shortestRead) - 1);
}

void ShimmerReverb::makeLineDistances (int count, float modulationDepth) noexcept
{
    // The modulation of the stretch: the phases of every sample, then all their sines at once
    // from the vectorised sine.
    stepLfos (count, lfoOffsets.data());
    BellKernel::sineTwoPi (lfoOffsets.data(), lfoOffsets.data(), count * numLfos);

    // The even lines swing with their LFOs; the odd ones hold still.
    static_assert (numLines == 2 * numLfos, "LFO k swings line 2k");
    for (int j = 0; j < count; ++j)
    {
        float* frame = lineDistances.data() + (size_t) j * numLines;
        const float* offsets = lfoOffsets.data() + (size_t) j * numLfos;
        for (int k = 0; k < numLines; k += 2)
        {
            const float swing = offsets[k / 2] * modulationDepth;
            frame[k] = std::max (1.0f, lineLengths[(size_t) k] + swing);
            frame[k + 1] = std::max (1.0f, lineLengths[(size_t) k + 1]);
        }
    }
}

void ShimmerReverb::mixWetInto (float* left, float* right, int count, bool stereo) noexcept
{
    // The wet signal times its gain plus the dry one times its own, rounded as two products and
    // their sum. A single channel takes the right side's wet signal.
    const float* wetForLeft = stereo ? wetLeft.data() : wetRight.data();
    if (dryGain.isSmoothing() || wetGain.isSmoothing())
    {
        for (int j = 0; j < count; ++j)
        {
            const float wet = wetGain.getNextValue(), dry = dryGain.getNextValue();
            left[j] = wetForLeft[j] * wet + left[j] * dry;
            if (stereo)
                right[j] = wetRight[(size_t) j] * wet + right[j] * dry;
        }
    }
    else
    {
        const float wet = wetGain.getTargetValue(), dry = dryGain.getTargetValue();
        for (int j = 0; j < count; ++j)
            left[j] = wetForLeft[j] * wet + left[j] * dry;
        if (stereo)
            for (int j = 0; j < count; ++j)
                right[j] = wetRight[(size_t) j] * wet + right[j] * dry;
    }
}

std::array<float, 8> ShimmerReverb::lineLengthsFor (float forSize) const noexcept
{
    std::array<float, numLines> lengths {};
    for (int k = 0; k < numLines; ++k)
        lengths[(size_t) k] = (sampleRate / referenceRate) * (forSize + 0.5f) * lineBaseLengths[(size_t) k];
    return lengths;
}

void ShimmerReverb::makeGlidingLineDistances (int count, float depthFrom, float depthTo, const std::array<float, 8>& endLengths) noexcept
{
    stepLfos (count, lfoOffsets.data());
    BellKernel::sineTwoPi (lfoOffsets.data(), lfoOffsets.data(), count * numLfos);

    const float step = 1.0f / (float) count;
    for (int j = 0; j < count; ++j)
    {
        const float t = (float) (j + 1) * step;
        const float depth = depthFrom + t * (depthTo - depthFrom);
        float* frame = lineDistances.data() + (size_t) j * numLines;
        const float* offsets = lfoOffsets.data() + (size_t) j * numLfos;
        for (int k = 0; k < numLines; k += 2)
        {
            const float even = lineLengths[(size_t) k] + t * (endLengths[(size_t) k] - lineLengths[(size_t) k]);
            const float odd = lineLengths[(size_t) k + 1] + t * (endLengths[(size_t) k + 1] - lineLengths[(size_t) k + 1]);
            frame[k] = std::max (1.0f, even + offsets[k / 2] * depth);
            frame[k + 1] = std::max (1.0f, odd);
        }
    }
}

void ShimmerReverb::writePredelay (const float* left, const float* right, int count) noexcept
{
    float* dataLeft = predelayLeft.data.data();
    float* dataRight = predelayRight.data.data();
    const int mask = predelayLeft.mask;
    int writeIndex = predelayLeft.writeIndex;
    for (int j = 0; j < count; ++j)
    {
        dataLeft[writeIndex] = left[j];
        dataRight[writeIndex] = right[j];
        writeIndex = (writeIndex + 1) & mask;
    }
    predelayLeft.writeIndex = predelayRight.writeIndex = writeIndex;
}

void ShimmerReverb::readThroughCrossfadingPredelay (const float* left, const float* right, int count) noexcept
{
    for (int j = 0; j < count; ++j)
    {
        predelayLeft.write (left[j]);
        predelayRight.write (right[j]);

        // A distance of 0 is the sample just written; the ring's read interpolates between the
        // samples around any other.
        auto tap = [&] (float distance) {
            if (distance <= 0.0f)
                return (left[j] + right[j]) * 0.5f;
            return (predelayLeft.readAt (distance) + predelayRight.readAt (distance)) * 0.5f;
        };

        float in = tap (predelayHeard);
        if (predelayFadeRemaining > 0)
        {
            const float leavingShare = (float) predelayFadeRemaining-- / (float) predelayFadeLength;
            in += leavingShare * (tap (predelayLeaving) - in);
        }
        monoInput[(size_t) j] = in;
    }
}

void ShimmerReverb::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    auto& block = context.getOutputBlock();
    const auto numChannels = block.getNumChannels();
    const auto numSamples = block.getNumSamples();
    if (numChannels == 0 || numSamples == 0 || lines.data.empty())
        return;

    if (! juce::exactlyEqual (mix, lastMix))
    {
        const float wet = juce::jlimit (0.0f, 1.0f, mix);
        dryGain.setTargetValue (1.0f - wet);
        wetGain.setTargetValue (wet);
        lastMix = mix;
    }

    if (! settingsTaken)
    {
        sizeGlide.setCurrentAndTargetValue (size);
        modulationGlide.setCurrentAndTargetValue (modulation);
        shimmerGlide.setCurrentAndTargetValue (shimmer);
        predelayHeard = predelayLeaving = predelayMs * 0.001f * sampleRate;
        predelayFadeRemaining = 0;
        settingsTaken = true;
    }
    sizeGlide.setTargetValue (size);
    modulationGlide.setTargetValue (modulation);
    shimmerGlide.setTargetValue (shimmer);

    // A new predelay is taken up once the crossfade to the last one has ended.
    const float predelaySamples = predelayMs * 0.001f * sampleRate;
    if (predelayFadeRemaining == 0 && ! juce::exactlyEqual (predelaySamples, predelayHeard))
    {
        predelayLeaving = predelayHeard;
        predelayHeard = predelaySamples;
        predelayFadeRemaining = predelayFadeLength;
    }
    if (inputFadeRemaining == inputFadeLength && inputFadeDelay < 0)
        inputFadeDelay = (int) std::ceil (std::max (predelayHeard, predelayLeaving));

    const bool gliding = sizeGlide.isSmoothing() || modulationGlide.isSmoothing() || shimmerGlide.isSmoothing();
    if (! sizeGlide.isSmoothing() && ! juce::exactlyEqual (sizeGlide.getCurrentValue(), lastSize))
    {
        lineLengths = lineLengthsFor (sizeGlide.getCurrentValue());
        lastSize = sizeGlide.getCurrentValue();
    }

    const float modulationDepth = modulationGlide.getCurrentValue() * 16.0f;
    const bool stereo = numChannels > 1;
    float* left = block.getChannelPointer (0);
    float* right = block.getChannelPointer (stereo ? 1 : 0);

    // The predelay reads at a distance that holds still through the block, unless it crossfades.
    const auto predelayRead = RingBuffer::steadyRead (predelayHeard);
    auto job = makeKernelJob();
    job.shimmer = shimmerGlide.getCurrentValue();
    job.shimmerOn = job.shimmer > 0.001f;

    // The kernel's stretch must be shorter than the shortest read the lines make while gliding.
    int stretch = stretchLength (modulationDepth);
    if (gliding)
    {
        const auto savedLengths = lineLengths;
        lineLengths = lineLengthsFor (std::min (sizeGlide.getCurrentValue(), sizeGlide.getTargetValue()));
        stretch = stretchLength (16.0f * std::max (modulationGlide.getCurrentValue(), modulationGlide.getTargetValue()));
        lineLengths = savedLengths;
    }
    float tailPeak = 0.0f;

    for (size_t start = 0; start < numSamples; start += (size_t) stretch)
    {
        const int count = (int) std::min ((size_t) stretch, numSamples - start);
        float* stretchLeft = left + start;
        float* stretchRight = right + start;

        if (gliding)
        {
            const float depthFrom = modulationGlide.getCurrentValue() * 16.0f;
            sizeGlide.skip (count);
            modulationGlide.skip (count);
            const auto endLengths = lineLengthsFor (sizeGlide.getCurrentValue());
            makeGlidingLineDistances (count, depthFrom, modulationGlide.getCurrentValue() * 16.0f, endLengths);
            lineLengths = endLengths;
            lastSize = sizeGlide.getCurrentValue();

            // The loop's gain follows the size; the shimmer steps with each stretch, and starts
            // from clear shifters when it comes on.
            job.feedbackGain = getFeedbackGain();
            job.shimmer = shimmerGlide.getCurrentValue();
            job.shimmerOn = job.shimmer > 0.001f;
            shimmerGlide.skip (count);
        }
        else
        {
            makeLineDistances (count, modulationDepth);
        }

        if (job.shimmerOn && ! shimmerRan)
        {
            shifterLeft.clear();
            shifterRight.clear();
            shimmerFeedbackLeft = shimmerFeedbackRight = 0.0f;
        }
        shimmerRan = job.shimmerOn;

        if (predelayFadeRemaining > 0)
        {
            readThroughCrossfadingPredelay (stretchLeft, stretchRight, count);
        }
        else if (predelayHeard > 0.0f)
        {
            readThroughPredelay (stretchLeft, stretchRight, count, predelayRead);
        }
        else
        {
            writePredelay (stretchLeft, stretchRight, count);
            for (int j = 0; j < count; ++j)
                monoInput[(size_t) j] = (stretchLeft[j] + stretchRight[j]) * 0.5f;
        }

        // After a reset the input fades in as it leaves the (empty) predelay.
        for (int j = 0; j < count && inputFadeRemaining > 0; ++j)
        {
            if (inputFadeDelay > 0)
            {
                --inputFadeDelay;
                monoInput[(size_t) j] = 0.0f;
            }
            else
                monoInput[(size_t) j] *= 1.0f - (float) inputFadeRemaining-- / (float) inputFadeLength;
        }

        job.numSamples = count;
        ReverbKernel::render (job);
        tailPeak = std::max (tailPeak, job.tailPeak);

        mixWetInto (stretchLeft, stretchRight, count, stereo);
    }

    lastTailPeak = tailPeak;
}
