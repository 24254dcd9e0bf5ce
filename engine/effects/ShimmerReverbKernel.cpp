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

template <class DF>
HWY_INLINE void HouseholderMix (DF df, hn::Vec<DF>* lanes, size_t numVectors)
{
    // Takes a quarter of the lanes' sum (2/8 of it) from each lane: a lossless mix.
    auto sum = lanes[0];
    for (size_t v = 1; v < numVectors; ++v)
        sum = hn::Add (sum, lanes[v]);
    const auto centre = hn::Mul (hn::Set (df, 0.25f), hn::SumOfLanes (df, sum));
    for (size_t v = 0; v < numVectors; ++v)
        lanes[v] = hn::Sub (lanes[v], centre);
}

template <class DF>
HWY_INLINE void RenderLanes (DF df, Job& job)
{
    using VF = hn::Vec<DF>;
    const hn::RebindToSigned<DF> di;
    using VI = hn::Vec<decltype (di)>;

    constexpr size_t N = hn::MaxLanes (DF());
    constexpr size_t numVectors = (size_t) numLanes / N;
    static_assert (numVectors * N == (size_t) numLanes, "a frame fills whole vectors");
    static_assert (numLanes == 8, "a frame's offset in the line ring is its index shifted by three");

    const float diffuserGain = job.diffuserGain;
    VF spread[numVectors];
    for (size_t v = 0; v < numVectors; ++v)
        spread[v] = hn::LoadU (df, job.diffuserSpread + v * N);

    // The feedback lines' running values.
    float* lineData = job.lines->data.data();
    int lineWrite = job.lines->writeIndex;
    const int ringMask = job.lines->mask; // in a local: the stores below could alias the ring's fields
    const VI frameMask = hn::Set (di, ringMask);
    const VI one = hn::Set (di, 1);
    using MF = hn::Mask<DF>;
    MF laneSelect[N];
    for (size_t lane = 0; lane < N; ++lane)
        laneSelect[lane] = hn::RebindMask (df, hn::Eq (hn::Iota (di, 0), hn::Set (di, (int) lane)));
    VI laneMask[numVectors];
    VF damper[numVectors];
    for (size_t v = 0; v < numVectors; ++v)
    {
        laneMask[v] = hn::LoadU (di, job.lineMasks + v * N);
        damper[v] = hn::LoadU (df, job.damperStates + v * N);
    }
    const VF feedbackGain = hn::Set (df, job.feedbackGain);
    const VF damperCoefficient = hn::Set (df, job.damperCoefficient);
    const VF damperPass = hn::Set (df, 1.0f - job.damperCoefficient);
    const VF upper = hn::Set (df, 2.0f), lower = hn::Set (df, -2.0f);
    const VF unit = hn::Set (df, 1.0f);
    VF peak = hn::Zero (df);

    const int count = job.numSamples;
    alignas (64) float outFrames[maxStretch * numLanes];
    float wetLeft[maxStretch], wetRight[maxStretch];
    float chain[maxStretch]; // the network's input, then the diffuser's output

    // Each step runs over the whole stretch before the next, so that the samples' work overlaps:
    // nothing inside a stretch depends on another of its samples but through the one-pole
    // filters (the lines are read further back than a stretch is long).

    // 1. The lines' outputs, each read as from its own ring (see Job::lines), mixed. A lane's
    //    older sample is usually the newer one of the sample before: it is loaded again only
    //    where some lane's read moved by other than one sample.
    VI lastNext[numVectors];
    VF lastNewer[numVectors];
    for (size_t v = 0; v < numVectors; ++v)
    {
        lastNext[v] = hn::Set (di, -1);
        lastNewer[v] = hn::Zero (df);
    }
    for (int i = 0; i < count; ++i)
    {
        const VI write = hn::Set (di, (lineWrite + i) & ringMask);
        for (size_t v = 0; v < numVectors; ++v)
        {
            const VI ownWrite = hn::And (write, laneMask[v]);
            const VF position = hn::Sub (hn::ConvertTo (df, ownWrite), hn::LoadU (df, job.distances + (size_t) i * numLanes + v * N));
            const VF whole = hn::Floor (position);
            const VF fraction = hn::Sub (position, whole);
            const VI back = hn::Sub (ownWrite, hn::ConvertTo (di, whole));
            const VI index = hn::And (hn::Sub (write, back), frameMask);
            const VI next = hn::And (hn::Add (index, one), frameMask);
            // Each lane from its own frame: whole-frame loads, each kept in its lane only, cost
            // less than gathers.
            alignas (64) int olderAt[N], newerAt[N];
            hn::Store (hn::ShiftLeft<3> (next), di, newerAt);
            VF newer = hn::Zero (df);
            for (size_t lane = 0; lane < N; ++lane)
                newer = hn::IfThenElse (laneSelect[lane], hn::LoadU (df, lineData + newerAt[lane] + v * N), newer);

            VF older = lastNewer[v];
            if (! hn::AllTrue (di, hn::Eq (index, lastNext[v])))
            {
                hn::Store (hn::ShiftLeft<3> (index), di, olderAt);
                older = hn::Zero (df);
                for (size_t lane = 0; lane < N; ++lane)
                    older = hn::IfThenElse (laneSelect[lane], hn::LoadU (df, lineData + olderAt[lane] + v * N), older);
            }
            lastNext[v] = next;
            lastNewer[v] = newer;
            hn::Store (hn::MulAdd (fraction, newer, hn::Mul (hn::Sub (unit, fraction), older)), df,
                       outFrames + (size_t) i * numLanes + v * N);
        }
    }

    // The mix and the wet sides in a loop of their own: its samples do not wait on each other,
    // so their reductions overlap instead of queueing behind the reads.
    for (int i = 0; i < count; ++i)
    {
        float* outs = outFrames + (size_t) i * numLanes;
        VF out[numVectors];
        for (size_t v = 0; v < numVectors; ++v)
            out[v] = hn::Load (df, outs + v * N);
        HouseholderMix (df, out, numVectors);
        for (size_t v = 0; v < numVectors; ++v)
            hn::Store (out[v], df, outs + v * N);
        wetLeft[i] = 0.5f * (outs[0] + outs[2] + outs[4] + outs[6]);
        wetRight[i] = 0.5f * (outs[1] + outs[3] + outs[5] + outs[7]);
    }

    // 2. The network's input: the shifters turn each wet sample into the feedback that the next
    //    sample's input takes (they read their rings at least one sample back).
    if (job.shimmerOn)
    {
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
        peak = hn::Set (df, shimmerPeak);
    }
    else
    {
        for (int i = 0; i < count; ++i)
            chain[i] = job.mono[i];
    }

    // 3. The diffuser, stage by stage: one lane's allpasses (see Job::diffusers).
    for (int s = 0; s < numStages; ++s)
    {
        auto& ring = job.diffusers[s];
        float* data = ring.data.data();
        const int mask = ring.mask, delay = job.diffuserDelays[s];
        int writeIndex = ring.writeIndex;
        float state = job.diffuserStates[s];
        // The value a sample reads is still in the ring one sample later: a sample's older value
        // sits at delay + 1 back. Reads reach no nearer than delay back, so a vector of samples
        // writes nothing it reads; it only has to lie clear of the ring's wrap at both ends.
        jassert (delay >= (int) N);
        jassert (juce::exactlyEqual (state, data[(writeIndex - 1 - delay) & mask]));
        const VF gain = hn::Set (df, diffuserGain);
        for (int i = 0; i < count;)
        {
            const int from = (writeIndex - 1 - delay) & mask;
            if (i + (int) N <= count && from + (int) N <= mask + 1 && writeIndex + (int) N <= mask + 1)
            {
                const VF older = hn::LoadU (df, data + from);
                const VF fed = hn::NegMulAdd (gain, older, hn::LoadU (df, chain + i));
                hn::StoreU (fed, df, data + writeIndex);
                hn::StoreU (hn::MulAdd (gain, fed, older), df, chain + i);
                writeIndex = (writeIndex + (int) N) & mask;
                state = data[(writeIndex - 1 - delay) & mask];
                i += (int) N;
                continue;
            }

            const float old = state;
            state = data[(writeIndex - delay) & mask];
            const float fed = chain[i] - diffuserGain * old;
            data[writeIndex] = fed;
            chain[i] = diffuserGain * fed + old;
            writeIndex = (writeIndex + 1) & mask;
            ++i;
        }
        ring.writeIndex = writeIndex;
        job.diffuserStates[s] = state;
    }

    // 4. Damped feedback plus the diffused input, clamped, into the lines.
    for (int i = 0; i < count; ++i)
    {
        const float* outs = outFrames + (size_t) i * numLanes;
        const VF diffused = hn::Set (df, chain[i]); // spread over the lanes by the signs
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

    for (int i = 0; i < count; ++i)
    {
        job.outLeft[i] = wetLeft[i];
        job.outRight[i] = wetRight[i];
    }

    job.lines->writeIndex = lineWrite;
    for (size_t v = 0; v < numVectors; ++v)
        hn::StoreU (damper[v], df, job.damperStates + v * N);
    job.tailPeak = hn::GetLane (hn::MaxOfLanes (df, peak));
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
            // An LFO wraps once in seconds: the usual step is the sum alone (exactly the sum
            // less 0), which keeps the chain from one phase to the next a single add.
            const auto wraps = hn::Ge (phase, from);
            if (hn::AllFalse (d, wraps))
                phase = hn::Add (phase, increment);
            else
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
