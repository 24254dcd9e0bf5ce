// Compiled once per instruction set by Highway's foreach_target; the HWY_ONCE part at the end
// chooses among them at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/effects/ShimmerReverbKernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>

#include "engine/effects/ShimmerReverbKernel.h"

HWY_BEFORE_NAMESPACE();
namespace ReverbKernel::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** The two sides' grain shifters' running values, taken out of them for a stretch and put
    back after. The shifters are prepared, cleared, run and moved on together, so their rings'
    positions and their grain phases are always the same: one position and one phase serve both.
*/
struct GrainPair
{
    ShimmerReverb::GrainShifter& left;
    ShimmerReverb::GrainShifter& right;
    float* ringLeft;
    float* ringRight;
    int mask;
    int writeIndex;
    int phase;
    float previousInputLeft, previousOutputLeft, previousInputRight, previousOutputRight;

    GrainPair (ShimmerReverb::GrainShifter& l, ShimmerReverb::GrainShifter& r)
        : left (l), right (r), ringLeft (l.ring.data.data()), ringRight (r.ring.data.data()), mask (l.ring.mask),
          writeIndex (l.ring.writeIndex), phase ((int) l.phase),
          previousInputLeft (l.previousInput), previousOutputLeft (l.previousOutput),
          previousInputRight (r.previousInput), previousOutputRight (r.previousOutput)
    {
        jassert (r.ring.mask == mask && r.ring.writeIndex == writeIndex && juce::exactlyEqual (r.phase, l.phase));
    }

    ~GrainPair()
    {
        left.ring.writeIndex = right.ring.writeIndex = writeIndex;
        left.phase = right.phase = (float) phase;
        left.previousInput = previousInputLeft;
        left.previousOutput = previousOutputLeft;
        right.previousInput = previousInputRight;
        right.previousOutput = previousOutputRight;
    }

    /** Four grains a quarter cycle apart, each reading the ring at (cycle − its position)
        samples back while its position moves two samples a sample: three times the speed the
        ring is written. Then the high-pass. */
    HWY_INLINE void process (float inLeft, float inRight, float& outLeft, float& outRight)
    {
        constexpr int cycle = ShimmerReverb::grainCycle;
        ringLeft[writeIndex] = inLeft;
        ringRight[writeIndex] = inRight;
        writeIndex = (writeIndex + 1) & mask;

        const float* window = left.window;
        float sumLeft = 0.0f, sumRight = 0.0f;
        for (int grain = 0; grain < 4; ++grain)
        {
            const int position = (grain * (cycle / 4) + phase) & (cycle - 1);
            const int read = (writeIndex - cycle + position) & mask;
            sumLeft += window[position] * ringLeft[read];
            sumRight += window[position] * ringRight[read];
        }
        phase = (phase + 2) & (cycle - 1);

        const float coefficient = left.coefficient;
        const float yLeft = 0.5f * sumLeft, yRight = 0.5f * sumRight;
        outLeft = (yLeft + previousOutputLeft - previousInputLeft) * coefficient;
        outRight = (yRight + previousOutputRight - previousInputRight) * coefficient;
        previousInputLeft = yLeft;
        previousOutputLeft = outLeft;
        previousInputRight = yRight;
        previousOutputRight = outRight;
    }
};

/** What one stretch leaves between the steps of the lane loop: each step runs over the whole
    stretch before the next, so that the samples' work overlaps. Nothing inside a stretch depends
    on another of its samples but through the one-pole filters, since the lines are read further
    back than a stretch is long. */
struct StretchScratch
{
    alignas (64) float lineOutputs[maxStretch * numLanes]; // a frame of the lines' outputs per sample, mixed in place
    float wetLeft[maxStretch], wetRight[maxStretch];
    float chain[maxStretch]; // the network's input, then the diffuser's output
};

/** A vector whose lane k comes from the frame that starts frameOffsets[k] floats after
    frames: a whole-frame load per lane, kept in that lane only. */
template <class DF>
HWY_INLINE hn::Vec<DF> LoadLanesFromFrames (DF df, const hn::Mask<DF>* laneSelect, const float* frames, const int* frameOffsets)
{
    auto lanes = hn::Zero (df);
    for (size_t lane = 0; lane < hn::MaxLanes (df); ++lane)
        lanes = hn::IfThenElse (laneSelect[lane], hn::LoadU (df, frames + frameOffsets[lane]), lanes);
    return lanes;
}

/** Reads every line's output at every sample of the stretch into frames, each line as from its
    own ring (see Job::lines). Each lane comes from its own frame: whole-frame loads, each kept in
    its lane only, cost less than gathers. A lane's older sample is usually the newer one of the
    sample before, so it is loaded again only where some lane's read moved by other than one
    sample. */
template <class DF>
HWY_INLINE void ReadLineOutputs (DF df, const Job& job, float* lineOutputs)
{
    using VF = hn::Vec<DF>;
    const hn::RebindToSigned<DF> di;
    using VI = hn::Vec<decltype (di)>;
    constexpr size_t N = hn::MaxLanes (DF());
    constexpr size_t numVectors = (size_t) numLanes / N;
    static_assert (numLanes == 8, "a frame's offset in the line ring is its index shifted by three");

    const float* lineData = job.lines->data.data();
    const int lineWrite = job.lines->writeIndex;
    const int ringMask = job.lines->mask;
    const VI frameMask = hn::Set (di, ringMask);
    const VI one = hn::Set (di, 1);
    const VF unit = hn::Set (df, 1.0f);

    hn::Mask<DF> laneSelect[N];
    for (size_t lane = 0; lane < N; ++lane)
        laneSelect[lane] = hn::RebindMask (df, hn::Eq (hn::Iota (di, 0), hn::Set (di, (int) lane)));
    VI laneMask[numVectors];
    VI lastNext[numVectors];
    VF lastNewer[numVectors];
    for (size_t v = 0; v < numVectors; ++v)
    {
        laneMask[v] = hn::LoadU (di, job.lineMasks + v * N);
        lastNext[v] = hn::Set (di, -1);
        lastNewer[v] = hn::Zero (df);
    }

    for (int i = 0; i < job.numSamples; ++i)
    {
        const VI write = hn::Set (di, (lineWrite + i) & ringMask);
        for (size_t v = 0; v < numVectors; ++v)
        {
            // The read position in the line's own ring, then the frame it falls in.
            const VI ownWrite = hn::And (write, laneMask[v]);
            const VF position = hn::Sub (hn::ConvertTo (df, ownWrite), hn::LoadU (df, job.distances + (size_t) i * numLanes + v * N));
            const VF whole = hn::Floor (position);
            const VF fraction = hn::Sub (position, whole);
            const VI back = hn::Sub (ownWrite, hn::ConvertTo (di, whole));
            const VI index = hn::And (hn::Sub (write, back), frameMask);
            const VI next = hn::And (hn::Add (index, one), frameMask);

            alignas (64) int olderAt[N], newerAt[N];
            hn::Store (hn::ShiftLeft<3> (next), di, newerAt);
            const VF newer = LoadLanesFromFrames (df, laneSelect, lineData + v * N, newerAt);
            VF older = lastNewer[v];
            if (! hn::AllTrue (di, hn::Eq (index, lastNext[v])))
            {
                hn::Store (hn::ShiftLeft<3> (index), di, olderAt);
                older = LoadLanesFromFrames (df, laneSelect, lineData + v * N, olderAt);
            }
            lastNext[v] = next;
            lastNewer[v] = newer;
            hn::Store (hn::MulAdd (fraction, newer, hn::Mul (hn::Sub (unit, fraction), older)), df,
                       lineOutputs + (size_t) i * numLanes + v * N);
        }
    }
}

/** Takes a quarter of the lanes' sum (2/8 of it) from each lane: a lossless mix. */
template <class DF>
HWY_INLINE void HouseholderMix (DF df, hn::Vec<DF>* lanes, size_t numVectors)
{
    auto sum = lanes[0];
    for (size_t v = 1; v < numVectors; ++v)
        sum = hn::Add (sum, lanes[v]);
    const auto centre = hn::Mul (hn::Set (df, 0.25f), hn::SumOfLanes (df, sum));
    for (size_t v = 0; v < numVectors; ++v)
        lanes[v] = hn::Sub (lanes[v], centre);
}

/** Mixes each sample's frame of line outputs in place and sums its even lanes into the left
    wet side, its odd ones into the right. A loop of its own: its samples do not wait on each
    other, so their reductions overlap instead of queueing behind the reads. */
template <class DF>
HWY_INLINE void MixIntoWetSides (DF df, int count, float* lineOutputs, float* wetLeft, float* wetRight)
{
    using VF = hn::Vec<DF>;
    constexpr size_t N = hn::MaxLanes (DF());
    constexpr size_t numVectors = (size_t) numLanes / N;
    for (int i = 0; i < count; ++i)
    {
        float* outs = lineOutputs + (size_t) i * numLanes;
        VF out[numVectors];
        for (size_t v = 0; v < numVectors; ++v)
            out[v] = hn::Load (df, outs + v * N);
        HouseholderMix (df, out, numVectors);
        for (size_t v = 0; v < numVectors; ++v)
            hn::Store (out[v], df, outs + v * N);
        wetLeft[i] = 0.5f * (outs[0] + outs[2] + outs[4] + outs[6]);
        wetRight[i] = 0.5f * (outs[1] + outs[3] + outs[5] + outs[7]);
    }
}

/** The network's input: the mono input plus, with the shimmer on, the shifters' feedback, which
    they make from each wet sample for the next sample's input (they read their rings at least
    one sample back). Returns the largest feedback magnitude (0 with the shimmer off). */
HWY_INLINE float FeedNetworkInput (const Job& job, const float* wetLeft, const float* wetRight, float* chain)
{
    const int count = job.numSamples;
    if (! job.shimmerOn)
    {
        for (int i = 0; i < count; ++i)
            chain[i] = job.mono[i];
        return 0.0f;
    }

    GrainPair grains (*job.shifterLeft, *job.shifterRight);
    float feedbackLeft = *job.shimmerFeedbackLeft, feedbackRight = *job.shimmerFeedbackRight;
    float shimmerPeak = 0.0f;
    const float shimmer = job.shimmer;
    for (int i = 0; i < count; ++i)
    {
        chain[i] = (shimmer * feedbackLeft * 0.5f + job.mono[i]) + shimmer * feedbackRight * 0.5f;
        grains.process (wetLeft[i], wetRight[i], feedbackLeft, feedbackRight);
        shimmerPeak = std::max (shimmerPeak, std::max (std::abs (feedbackLeft), std::abs (feedbackRight)));
    }
    *job.shimmerFeedbackLeft = feedbackLeft;
    *job.shimmerFeedbackRight = feedbackRight;
    return shimmerPeak;
}

/** One diffuser stage's allpass over the stretch, in place, from the value it read last (state);
    returns the value it read last after the stretch.  one lane's allpass stands for all
    eight (see Job::diffusers). Runs a vector of samples at a time where it can: reads reach no
    nearer than delay back, so a vector of samples writes nothing it reads; it only has to lie
    clear of the ring's wrap at both ends. */
template <class DF>
HWY_INLINE float RunDiffuserStage (DF df, ShimmerReverb::RingBuffer& ring, int delay, float gain, float state,
                                   float* chain, int count)
{
    constexpr size_t N = hn::MaxLanes (DF());
    float* data = ring.data.data();
    const int mask = ring.mask;
    int writeIndex = ring.writeIndex;
    // The value a sample reads is still in the ring one sample later: a sample's older value
    // sits at delay + 1 back, and the state is the one the next sample takes as its older value.
    jassert (delay >= (int) N);
    jassert (juce::exactlyEqual (state, data[(writeIndex - 1 - delay) & mask]));
    const auto gains = hn::Set (df, gain);
    for (int i = 0; i < count;)
    {
        const int from = (writeIndex - 1 - delay) & mask;
        if (i + (int) N <= count && from + (int) N <= mask + 1 && writeIndex + (int) N <= mask + 1)
        {
            const auto older = hn::LoadU (df, data + from);
            const auto fed = hn::NegMulAdd (gains, older, hn::LoadU (df, chain + i));
            hn::StoreU (fed, df, data + writeIndex);
            hn::StoreU (hn::MulAdd (gains, fed, older), df, chain + i);
            writeIndex = (writeIndex + (int) N) & mask;
            state = data[(writeIndex - 1 - delay) & mask];
            i += (int) N;
            continue;
        }

        const float old = state;
        state = data[(writeIndex - delay) & mask];
        const float fed = chain[i] - gain * old;
        data[writeIndex] = fed;
        chain[i] = gain * fed + old;
        writeIndex = (writeIndex + 1) & mask;
        ++i;
    }
    ring.writeIndex = writeIndex;
    return state;
}

/** Writes each sample's damped feedback plus the diffused input, spread over the lanes by the
    signs and clamped to ±2, into the lines, and moves their write position on. Returns the
    largest magnitude written, or startPeak where that is larger. */
template <class DF>
HWY_INLINE float WriteLines (DF df, Job& job, const float* lineOutputs, const float* chain, float startPeak)
{
    using VF = hn::Vec<DF>;
    constexpr size_t N = hn::MaxLanes (DF());
    constexpr size_t numVectors = (size_t) numLanes / N;

    float* lineData = job.lines->data.data();
    int lineWrite = job.lines->writeIndex;
    const int ringMask = job.lines->mask; // in a local: the stores below could alias the ring's fields

    VF spread[numVectors], damper[numVectors];
    for (size_t v = 0; v < numVectors; ++v)
    {
        spread[v] = hn::LoadU (df, job.diffuserSpread + v * N);
        damper[v] = hn::LoadU (df, job.damperStates + v * N);
    }
    const VF feedbackGain = hn::Set (df, job.feedbackGain);
    const VF damperCoefficient = hn::Set (df, job.damperCoefficient);
    const VF damperPass = hn::Set (df, 1.0f - job.damperCoefficient);
    const VF upper = hn::Set (df, 2.0f), lower = hn::Set (df, -2.0f);
    VF peak = hn::Set (df, startPeak);

    for (int i = 0; i < job.numSamples; ++i)
    {
        const float* outs = lineOutputs + (size_t) i * numLanes;
        const VF diffused = hn::Set (df, chain[i]);
        float* lineFrame = lineData + (size_t) lineWrite * numLanes;
        for (size_t v = 0; v < numVectors; ++v)
        {
            const VF fed = hn::Mul (hn::Load (df, outs + v * N), feedbackGain);
            // fed + c · (state − fed) as c · state + (1 − c) · fed: equal but for rounding, with
            // one multiply-add from one sample's state to the next.
            damper[v] = hn::MulAdd (damperCoefficient, damper[v], hn::Mul (damperPass, fed));
            const VF toWrite = hn::Min (upper, hn::Max (lower, hn::MulAdd (diffused, spread[v], damper[v])));
            peak = hn::Max (peak, hn::Abs (toWrite));
            hn::StoreU (toWrite, df, lineFrame + v * N);
        }
        lineWrite = (lineWrite + 1) & ringMask;
    }

    job.lines->writeIndex = lineWrite;
    for (size_t v = 0; v < numVectors; ++v)
        hn::StoreU (damper[v], df, job.damperStates + v * N);
    return hn::GetLane (hn::MaxOfLanes (df, peak));
}

/** One stretch through the network, the eight lanes as vectors of the target's width: the lines
    read, mixed and summed into the wet sides; the shimmer's feedback added to the input; the
    input diffused; the lines written. */
template <class DF>
HWY_INLINE void RenderLanes (DF df, Job& job)
{
    constexpr size_t N = hn::MaxLanes (DF());
    static_assert (((size_t) numLanes / N) * N == (size_t) numLanes, "a frame fills whole vectors");

    StretchScratch scratch;
    const int count = job.numSamples;

    ReadLineOutputs (df, job, scratch.lineOutputs);
    MixIntoWetSides (df, count, scratch.lineOutputs, scratch.wetLeft, scratch.wetRight);
    const float shimmerPeak = FeedNetworkInput (job, scratch.wetLeft, scratch.wetRight, scratch.chain);
    for (int s = 0; s < numStages; ++s)
        job.diffuserStates[s] = RunDiffuserStage (df, job.diffusers[s], job.diffuserDelays[s], job.diffuserGain,
                                                  job.diffuserStates[s], scratch.chain, count);
    job.tailPeak = WriteLines (df, job, scratch.lineOutputs, scratch.chain, shimmerPeak);

    std::copy (scratch.wetLeft, scratch.wetLeft + count, job.outLeft);
    std::copy (scratch.wetRight, scratch.wetRight + count, job.outRight);
}

void Render (Job& job)
{
    RenderLanes (hn::CappedTag<float, numLanes>(), job);
}

void StepFourPhases (float* phases, const float* increments, const float* wrapFrom, int numSamples, float* frames)
{
    // Four lanes where the target has them; the steps are sums and differences only, each
    // rounded as one step at a time would round it.
    const hn::CappedTag<float, 4> d;
    const size_t lanes = hn::Lanes (d);
    for (size_t at = 0; at < 4; at += lanes)
    {
        auto phase = hn::LoadU (d, phases + at);
        const auto increment = hn::LoadU (d, increments + at);
        const auto from = hn::LoadU (d, wrapFrom + at);
        const auto one = hn::Set (d, 1.0f);
        for (int i = 0; i < numSamples; ++i)
        {
            // Whether a step wraps is known from the phase before it: the sum less 1 where it
            // does, less 0 (the sum exactly) where it does not.
            const auto wraps = hn::Ge (phase, from);
            phase = hn::Sub (hn::Add (phase, increment), hn::IfThenElseZero (wraps, one));
            if (frames != nullptr)
                hn::StoreU (phase, d, frames + (size_t) i * 4 + at);
        }
        hn::StoreU (phase, d, phases + at);
    }
}

} // namespace ReverbKernel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ReverbKernel
{
HWY_EXPORT (Render);
HWY_EXPORT (StepFourPhases);

void render (Job& job) noexcept
{
    return HWY_DYNAMIC_DISPATCH (Render) (job);
}

void stepFourPhases (float* phases, const float* increments, const float* wrapFrom, int numSamples, float* frames) noexcept
{
    return HWY_DYNAMIC_DISPATCH (StepFourPhases) (phases, increments, wrapFrom, numSamples, frames);
}
} // namespace ReverbKernel
#endif
