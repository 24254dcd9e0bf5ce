// Compiled once per instruction set by Highway's foreach_target; the HWY_ONCE part at the end
// chooses among them at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/voice/BellVoiceKernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>

#include "engine/voice/BellVoiceKernel.h"

#include <algorithm>
#include <array>
#include <functional>
#include <type_traits>

// The sample loop's steps are lambdas that must melt into the loop, or the running values
// would go through memory on every sample.
#ifndef KERNEL_INLINE_LAMBDA
 #define KERNEL_INLINE_LAMBDA __attribute__ ((always_inline))
#endif

HWY_BEFORE_NAMESPACE();
namespace BellKernel::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// The full vector width of the target: 16 partials (two layers) per vector on AVX-512, eight
// on AVX2, four on SSE4. The helpers for the approximations work on any of these.
using D = hn::ScalableTag<float>;
using V = hn::Vec<D>;

/** sin(2π·x) for |x| <= 0.5: folded to |x| <= 0.25 (sin(π − a) = sin a), then an odd
    polynomial of degree 9 fitted on Chebyshev nodes, whose error there is below 1e-8 before
    rounding. */
template <class DT, class VT = hn::Vec<DT>>
HWY_INLINE VT SinTwoPiCentred (DT d, VT x)
{
    const VT magnitude = hn::Abs (x);
    const VT folded = hn::CopySign (hn::Min (magnitude, hn::Sub (hn::Set (d, 0.5f), magnitude)), x);
    const VT x2 = hn::Mul (folded, folded);

    VT p = hn::Set (d, 39.7598270855719f);
    p = hn::MulAdd (p, x2, hn::Set (d, -76.58117264428098f));
    p = hn::MulAdd (p, x2, hn::Set (d, 81.60247636892414f));
    p = hn::MulAdd (p, x2, hn::Set (d, -41.34168061334649f));
    p = hn::MulAdd (p, x2, hn::Set (d, 6.283185280154406f));
    return hn::Mul (p, folded);
}

/** sin(2π·phase) for a phase in [0, 1): sin(2π(p − 0.5) + π) = −sin(2π(p − 0.5)). */
template <class DT, class VT = hn::Vec<DT>>
HWY_INLINE VT SinTwoPiPhase (DT d, VT phase)
{
    return hn::Neg (SinTwoPiCentred (d, hn::Sub (phase, hn::Set (d, 0.5f))));
}

/** sin(2π·x) for any finite x. */
template <class DT, class VT = hn::Vec<DT>>
HWY_INLINE VT SinTwoPiAny (DT d, VT x)
{
    return SinTwoPiPhase (d, hn::Sub (x, hn::Floor (x)));
}

/** cos(π·q) for q in [0, 1] = sin(2π(0.25 − q/2)), whose argument needs no folding. */
template <class DT, class VT = hn::Vec<DT>>
HWY_INLINE VT CosPi (DT d, VT q)
{
    return SinTwoPiCentred (d, hn::NegMulAdd (q, hn::Set (d, 0.5f), hn::Set (d, 0.25f)));
}

/** 2^x for the shimmer's few cents (|x| <= 1/16, clamped there): its Taylor polynomial of
    degree 4, whose relative error there is below 2e-9 before rounding. */
template <class DT, class VT = hn::Vec<DT>>
HWY_INLINE VT Exp2Small (DT d, VT x)
{
    const VT limit = hn::Set (d, 1.0f / 16.0f);
    x = hn::Min (hn::Max (x, hn::Neg (limit)), limit);

    VT p = hn::Set (d, 9.618129107628477e-03f);
    p = hn::MulAdd (p, x, hn::Set (d, 5.5504108664821576e-02f));
    p = hn::MulAdd (p, x, hn::Set (d, 2.402265069591007e-01f));
    p = hn::MulAdd (p, x, hn::Set (d, 6.931471805599453e-01f));
    return hn::MulAdd (p, x, hn::Set (d, 1.0f));
}

/** The phase after a step: sum − 1 where `wraps` is set, the sum elsewhere (exactly sum − 0).
    On AVX-512 one masked subtract, so that the chain from one sample's phase to the next
    waits for the mask only at the subtract, not for a 1 or 0 made from it first. */
template <class DG, class VG = hn::Vec<DG>, class MG = hn::Mask<DG>>
HWY_INLINE VG TakeOneWhere (DG d, MG wraps, VG sum)
{
#if HWY_TARGET <= HWY_AVX3
    if constexpr (std::is_same_v<VG, hn::Vec256<float>>)
        return VG { _mm256_mask_sub_ps (sum.raw, wraps.raw, sum.raw, _mm256_set1_ps (1.0f)) };
    else if constexpr (std::is_same_v<VG, hn::Vec512<float>>)
        return VG { _mm512_mask_sub_ps (sum.raw, wraps.raw, sum.raw, _mm512_set1_ps (1.0f)) };
    else
#endif
        return hn::Sub (sum, hn::IfThenElseZero (wraps, hn::Set (d, 1.0f)));
}

enum WrapKind
{
    wrapLookingAhead,
    wrapAtThreshold,
    wrapByFloor
};

/** The smallest phase p for which p + step, rounded, reaches the target, where the target less
    the step, rounded, lies within `reach` floats of it. */
template <int reach, class DG, class VG = hn::Vec<DG>>
HWY_INLINE VG PhaseWhoseSumReaches (DG d, VG step, VG target)
{
    const hn::RebindToSigned<DG> di;
    const auto neighbour = [&] (VG x, int by) { return hn::BitCast (d, hn::Add (hn::BitCast (di, x), hn::Set (di, by))); };

    VG from = hn::Sub (target, step);
    for (int k = 0; k < reach; ++k)
    {
        const VG below = neighbour (from, -1);
        from = hn::IfThenElse (hn::Ge (hn::Add (below, step), target), below, from);
    }
    for (int k = 0; k < reach; ++k)
        from = hn::IfThenElse (hn::Lt (hn::Add (from, step), target), neighbour (from, 1), from);
    return from;
}

/** For steps s in [0, 1/2], the smallest phase p in [0, 1) for which p + s, rounded, reaches
    1: the phases from which a step wraps. 1 − s rounded lies within two floats of it. */
template <class DG, class VG = hn::Vec<DG>>
HWY_INLINE VG WrapThreshold (DG d, VG step)
{
    return PhaseWhoseSumReaches<2> (d, step, hn::Set (d, 1.0f));
}

/** The wrap threshold and the look-ahead threshold of steps s in [0, lookAheadStepLimit): from
    the look-ahead threshold up to the wrap threshold, the sample after next wraps (a wrapping
    sample lands below the step, far below both). Both targets lie in (3/4, 1] and both
    differences in (1/2, 1), where floats lie as densely as the sums just below the targets:
    each difference rounded is within a float of its answer. */
template <class DG, class VG = hn::Vec<DG>>
HWY_INLINE void LookAheadThresholds (DG d, VG step, VG& wrapFrom, VG& wrapAhead)
{
    wrapFrom = PhaseWhoseSumReaches<1> (d, step, hn::Set (d, 1.0f));
    wrapAhead = PhaseWhoseSumReaches<1> (d, step, wrapFrom);
}

/** 1 where from <= phase < to, 0 elsewhere. Compared into vector lanes where the target has
    such compares: on AVX-512 a compare into a mask register and its use take longer. */
template <class DG, class VG = hn::Vec<DG>>
HWY_INLINE VG OneWhereWithin (DG d, VG phase, VG from, VG to)
{
#if HWY_TARGET <= HWY_AVX2
    if constexpr (std::is_same_v<VG, hn::Vec256<float>>)
        return VG { _mm256_and_ps (_mm256_and_ps (_mm256_cmp_ps (phase.raw, from.raw, _CMP_GE_OQ), _mm256_cmp_ps (phase.raw, to.raw, _CMP_LT_OQ)),
                                   _mm256_set1_ps (1.0f)) };
    else
#endif
        return hn::IfThenElseZero (hn::And (hn::Ge (phase, from), hn::Lt (phase, to)), hn::Set (d, 1.0f));
}

/** The sums of as many consecutive rows as the vector has lanes, one row's sum per lane in
    row order: a tree of pairwise sums, each step halving the rows, instead of one horizontal
    sum per row. */
template <class DG, class VG = hn::Vec<DG>>
HWY_INLINE VG SumRows (DG d, const float* rows)
{
    constexpr size_t maxLanes = 16;
    static_assert (HWY_LANES (float) <= maxLanes, "no target is wider than 512 bits");
    const size_t lanes = hn::Lanes (d);

    VG partial[maxLanes];
    for (size_t r = 0; r < lanes; ++r)
        partial[r] = hn::Load (d, rows + r * lanes);

#if HWY_TARGET != HWY_SCALAR
    // Each step adds neighbouring lanes: the lower half of the result holds the pair sums of
    // one vector, the upper half those of the next.
    for (size_t count = lanes; count > 1; count /= 2)
        for (size_t k = 0; k < count / 2; ++k)
            partial[k] = hn::Add (hn::ConcatEven (d, partial[2 * k + 1], partial[2 * k]),
                                  hn::ConcatOdd (d, partial[2 * k + 1], partial[2 * k]));
#endif
    return partial[0];
}

/** Stores the first `count` lanes of each side. */
template <class DG, class VG = hn::Vec<DG>>
HWY_INLINE void StoreRowSums (DG d, VG left, VG right, float* toLeft, float* toRight, int count)
{
    if (count == (int) hn::Lanes (d))
    {
        hn::StoreU (left, d, toLeft);
        hn::StoreU (right, d, toRight);
        return;
    }

    alignas (64) float sums[2][HWY_LANES (float)];
    hn::Store (left, d, sums[0]);
    hn::Store (right, d, sums[1]);
    std::copy (sums[0], sums[0] + count, toLeft);
    std::copy (sums[1], sums[1] + count, toRight);
}

void PackPartials (RenderJob& job, PackedPartials& packed)
{
    auto& p = job.partials;

    // The packing holds the running values from chunk to chunk, and nothing else changes the
    // partials while it is valid. The same layers with every packed partial still sounding
    // pack the same partials in the same places (the others of those layers were silent when
    // packed, and stay so), which needs only the values that may change between chunks.
    const bool samePlaces = packed.valid && job.numSlots == packed.numSlots
                            && std::equal (job.slots, job.slots + job.numSlots, packed.slots)
                            && packed.allSounding;
    if (! samePlaces)
    {
        writeBack (packed, p);

        int count = 0;
        for (int s = 0; s < job.numSlots; ++s)
        {
            const int slot = job.slots[s];
            packed.slots[s] = slot;
            packed.slotStart[s] = count;
            for (int j = 0; j < partialsPerLayer; ++j)
            {
                const int at = slot * partialsPerLayer + j;
                if (p.level[at] > 0.0f)
                    packed.source[count++] = at;
            }
        }
        packed.slotStart[job.numSlots] = count;
        packed.numSlots = job.numSlots;
        packed.count = count;
        packed.allSounding = true;
        packed.valid = true;
        packed.contiguous = count > 0;
        for (int k = 1; k < count && packed.contiguous; ++k)
            packed.contiguous = packed.source[k] == packed.source[0] + k;

        for (int k = 0; k < count; ++k)
        {
            const int at = packed.source[k];
            const int j = at % partialsPerLayer;
#define BELL_PACK_VALUE(arrayName, packedName, silentValue) packed.packedName[k] = p.arrayName[at];
            BELL_PARTIAL_VALUES (BELL_PACK_VALUE)
#undef BELL_PACK_VALUE
            packed.strike[k] = job.strikeCoefficients[j];
            packed.body[k] = job.bodyCoefficients[j];
            packed.tail[k] = job.tailCoefficients[j];
        }

        // Empty lanes up to a whole vector of the widest target hold silent partials with no
        // step, swell or gain; the sample loop leaves them silent and finite.
        constexpr int maxLanes = PackedPartials::maxLanes;
        static_assert (PackedPartials::capacity % maxLanes == 0, "whole vectors of the widest target");
        for (int k = count; k < (count + maxLanes - 1) / maxLanes * maxLanes; ++k)
        {
#define BELL_PAD_VALUE(arrayName, packedName, silentValue) packed.packedName[k] = silentValue;
#define BELL_PAD_LANE_VALUE(packedName) packed.packedName[k] = 0.0f;
            BELL_PARTIAL_VALUES (BELL_PAD_VALUE)
            BELL_PACKED_LANE_VALUES (BELL_PAD_LANE_VALUE)
#undef BELL_PAD_VALUE
#undef BELL_PAD_LANE_VALUE
        }
    }

    for (int s = 0; s < packed.numSlots; ++s)
    {
        const int slot = packed.slots[s];
        const int from = packed.slotStart[s], to = packed.slotStart[s + 1];
        const float left = job.gainLeft[slot], right = job.gainRight[slot];
        const float restart = job.restartSlot[slot] ? 1.0f : 0.0f;
        auto fill = [&] (int k) {
            packed.gainLeft[k] = left;
            packed.gainRight[k] = right;
            packed.restart[k] = restart;
        };
        // A whole layer, the usual case, as a loop of known length.
        if (to - from == partialsPerLayer)
            for (int j = 0; j < partialsPerLayer; ++j)
                fill (from + j);
        else
            for (int k = from; k < to; ++k)
                fill (k);
    }
}

/** Renders the packed partials in vectors of the tag's width. */
template <class DG>
void RenderPacked (DG d, RenderJob& job, PackedPartials& packed)
{
    using VG = hn::Vec<DG>;
    const int lanes = (int) hn::Lanes (d);
    const int n = job.numSamples;

    const int numGroups = (packed.count + lanes - 1) / lanes;

    // One row of lanes per sample and side (with shared gains only the left rows are used).
    constexpr int maxLanes = PackedPartials::maxLanes;
    static_assert (PackedPartials::capacity % maxLanes == 0, "whole vectors of the widest target");
    float* const accLeft = packed.rowsLeft;
    float* const accRight = packed.rowsRight;
    static_assert (maxChunk % maxLanes == 0, "the rows padded to whole vectors fit");
    static_assert (HWY_LANES (float) <= maxLanes, "no target is wider than 512 bits");

    const VG one = hn::Set (d, 1.0f);
    const VG half = hn::Set (d, 0.5f);
    const VG threshold = hn::Set (d, 0.001f);
    const VG quarter = hn::Set (d, 0.25f);
    const bool shimmerOn = job.shimmerOn;
    int activeSamples = 0;

    // Layers of one pan and blend (a single layer, say) share their gains: their rows hold
    // the plain sum, and the gains apply once to each sample's total.
    // (A plain loop: the standard algorithms, compiled for the baseline, cannot take in a
    // predicate compiled for this target, and would call it for every partial.)
    bool sharedGains = packed.count > 0;
    for (int k = 1; k < packed.count && sharedGains; ++k)
        sharedGains = std::equal_to<float>() (packed.gainLeft[k], packed.gainLeft[0]) && std::equal_to<float>() (packed.gainRight[k], packed.gainRight[0]);

    for (int group = 0; group < numGroups; ++group)
    {
        const int at = group * lanes;
        const bool firstGroup = group == 0; // stores its rows; later groups add to them

        VG phase = hn::Load (d, packed.phase + at);
        const VG increment = hn::Load (d, packed.increment + at);
        VG level = hn::Load (d, packed.level + at);
        VG bloomProgress = hn::Load (d, packed.bloomProgress + at);
        const VG bloomIncrement = hn::Load (d, packed.bloomIncrement + at);
        const VG bloomStart = hn::Load (d, packed.bloomStart + at);
        const VG bloomTarget = hn::Load (d, packed.bloomTarget + at);
        const VG bloomSpan = hn::Sub (bloomTarget, bloomStart);
        const VG shimmerPhase = hn::Load (d, packed.shimmerPhase + at);
        const VG shimmerIncrement = hn::Load (d, packed.shimmerIncrement + at);
        const VG shimmerDepth = hn::Load (d, packed.shimmerDepth + at);
        const VG gainLeft = hn::Load (d, packed.gainLeft + at);
        const VG gainRight = hn::Load (d, packed.gainRight + at);
        const VG strike = hn::Load (d, packed.strike + at);
        const VG body = hn::Load (d, packed.body + at);
        const VG tail = hn::Load (d, packed.tail + at);

        // A swell never restarts, so a group whose partials have all finished it skips it.
        const bool blooming = ! hn::AllTrue (d, hn::Ge (bloomProgress, one));
        VG aliveCount = hn::Zero (d);

        // Lanes still sounding as each sample starts. A partial that falls silent stays silent:
        // its lane is masked out of the output, while its level runs on without the mask, which
        // keeps the mask off the chain from one sample's level to the next.
        auto alive = hn::Gt (level, hn::Zero (d));

        VG sine = hn::Load (d, packed.sine + at);
        VG cosine = hn::Load (d, packed.cosine + at);
        VG sineNext = hn::Load (d, packed.sineNext + at);
        VG cosineNext = hn::Load (d, packed.cosineNext + at);
        VG turnSin = hn::Load (d, packed.turnSine + at);
        VG turnCos = hn::Load (d, packed.turnCosine + at);
        VG heldStep = hn::Load (d, packed.heldIncrement + at);
        VG bloomCos = hn::Load (d, packed.bloomCosine + at);
        VG bloomSin = hn::Load (d, packed.bloomSine + at);

        // The swell's raised cosine turns as a phasor too, by π · its increment per sample.
        VG bloomTurnCos = hn::Zero (d), bloomTurnSin = hn::Zero (d);
        if (blooming)
        {
            const VG halfIncrement = hn::Mul (bloomIncrement, half);
            bloomTurnSin = SinTwoPiAny (d, halfIncrement);
            bloomTurnCos = SinTwoPiAny (d, hn::Add (halfIncrement, quarter));
        }

        // The step and turn of a stretch starting at sample i: the vibrato's value from the
        // stretch's middle (it moves by a few cents a few times a second, far slower than a
        // stretch). Nothing here depends on the samples before, so every stretch of the chunk
        // is set up ahead of the sample loop.
        struct RunSetup
        {
            VG step, turnSin, turnCos, doubleTurnSin, doubleTurnCos, wrapFrom, wrapAhead;
            bool lookAhead;
        };
        auto stepAndTurn = [&] (int i, RunSetup& setup) {
            VG step = increment;
            if (shimmerOn)
            {
                // Sample i of the chunk uses the vibrato phase i + 1 increments on.
                const float middle = (float) i + 0.5f * (float) (oscillatorStretch + 1);
                const VG vibrato = SinTwoPiAny (d, hn::MulAdd (shimmerIncrement, hn::Set (d, middle), shimmerPhase));
                const VG octaves = hn::Mul (hn::Mul (vibrato, shimmerDepth), hn::Set (d, job.shimmerRamp.at (i)));
                step = hn::Mul (step, Exp2Small (d, octaves));
            }
            const VG turn = job.incrementFactor != nullptr ? hn::Mul (step, hn::Set (d, job.incrementFactor[i])) : step;
            setup.step = step;
            setup.turnSin = SinTwoPiAny (d, turn);
            setup.turnCos = SinTwoPiAny (d, hn::Add (turn, quarter));
        };

        // The phasor at a stretch's first two samples, from the tracked phase (the phase turned
        // once and twice), so that its error stays within a few roundings per stretch; and the
        // swell's raised cosine from its progress.
        auto startPhasor = [&] (const RunSetup& setup, VG& s1, VG& c1, VG& s2, VG& c2, VG& bc, VG& bs) {
            const VG s0 = SinTwoPiPhase (d, phase);
            const VG c0 = SinTwoPiAny (d, hn::Add (phase, quarter));
            s1 = hn::MulAdd (s0, setup.turnCos, hn::Mul (c0, setup.turnSin));
            c1 = hn::NegMulAdd (s0, setup.turnSin, hn::Mul (c0, setup.turnCos));
            s2 = hn::MulAdd (s1, setup.turnCos, hn::Mul (c1, setup.turnSin));
            c2 = hn::NegMulAdd (s1, setup.turnSin, hn::Mul (c1, setup.turnCos));
            // A swell's progress lies in [0, 1], so half of it needs no folding.
            bc = blooming ? CosPi (d, bloomProgress) : hn::Zero (d);
            bs = blooming ? SinTwoPiCentred (d, hn::Mul (bloomProgress, half)) : hn::Zero (d);
        };

        // The runs of the chunk: its stretches, cut at the chunk's ends. The first run goes on
        // with the stretch of the chunk before unless a stretch starts there; a layer that
        // missed the chunks before, or a bend that moved, starts its phasor there afresh.
        constexpr int maxRuns = maxChunk / oscillatorStretch + 1;
        RunSetup runs[maxRuns];
        int runStart[maxRuns + 1];
        int numRuns = 0;
        for (int first = 0; first < n; ++numRuns)
        {
            const int position = (job.stretchPosition + first) % oscillatorStretch;
            runStart[numRuns] = first;
            first = std::min (n, first + oscillatorStretch - position);
        }
        runStart[numRuns] = n;

        const auto restart = hn::Gt (hn::Load (d, packed.restart + at), hn::Zero (d));
        const bool firstRunFresh = job.stretchPosition == 0;
        const bool anyRestart = ! firstRunFresh && ! hn::AllFalse (d, restart);
        for (int r = 0; r < numRuns; ++r)
        {
            auto& setup = runs[r];
            if (r > 0 || firstRunFresh)
            {
                stepAndTurn (runStart[r], setup);
            }
            else
            {
                setup.step = heldStep;
                setup.turnSin = turnSin;
                setup.turnCos = turnCos;
                if (anyRestart)
                {
                    RunSetup fresh;
                    stepAndTurn (0, fresh);
                    setup.step = hn::IfThenElse (restart, fresh.step, setup.step);
                    setup.turnSin = hn::IfThenElse (restart, fresh.turnSin, setup.turnSin);
                    setup.turnCos = hn::IfThenElse (restart, fresh.turnCos, setup.turnCos);
                }
            }
            setup.doubleTurnCos = hn::NegMulAdd (setup.turnSin, setup.turnSin, hn::Mul (setup.turnCos, setup.turnCos));
            setup.doubleTurnSin = hn::Mul (hn::Add (setup.turnSin, setup.turnSin), setup.turnCos);
            // Looking ahead shortens the chain from one sample's phase to the next at the cost
            // of more work per sample: it pays where a single vector's chain sets the pace, not
            // where several groups' chains already overlap.
            setup.lookAhead = numGroups == 1 && job.incrementFactor == nullptr
                              && hn::AllTrue (d, hn::Lt (setup.step, hn::Set (d, lookAheadStepLimit)));
            if (setup.lookAhead)
            {
                LookAheadThresholds (d, setup.step, setup.wrapFrom, setup.wrapAhead);
            }
            else
            {
                setup.wrapFrom = job.incrementFactor == nullptr ? WrapThreshold (d, setup.step) : one;
                setup.wrapAhead = one;
            }
        }

        if (anyRestart)
        {
            VG s1, c1, s2, c2, bc, bs;
            startPhasor (runs[0], s1, c1, s2, c2, bc, bs);
            sine = hn::IfThenElse (restart, s1, sine);
            cosine = hn::IfThenElse (restart, c1, cosine);
            sineNext = hn::IfThenElse (restart, s2, sineNext);
            cosineNext = hn::IfThenElse (restart, c2, cosineNext);
            bloomCos = hn::IfThenElse (restart, bc, bloomCos);
            bloomSin = hn::IfThenElse (restart, bs, bloomSin);
        }

        // The sample loop, compiled apart for a swell, for each way of wrapping the phase and
        // for shared gains, so that the common run (no swell, steps held still, one layer)
        // carries no test of any. The running values are its own locals while it runs.
        auto renderRun = [&] (int first, int last, const RunSetup& setup, auto bloomTag, auto wrapTag, auto sharedTag) {
            // Everything the loop reads, as its own locals: the stores into the rows could
            // otherwise alias values read through the lambda's references, which would then be
            // loaded again on every sample.
            const VG runGainLeft = gainLeft, runGainRight = gainRight;
            const VG runStrike = strike, runBody = body, runTail = tail;
            const VG runBloomIncrement = bloomIncrement, runBloomSpan = bloomSpan, runBloomStart = bloomStart;
            const VG runBloomTarget = bloomTarget, runBloomTurnCos = bloomTurnCos, runBloomTurnSin = bloomTurnSin;
            const VG runThreshold = threshold, runOne = one, runHalf = half;
            float* const runRowsLeft = accLeft;
            float* const runRowsRight = accRight;
            const int runLanes = lanes;
            const unsigned char* const runStages = job.stage;
            const float* const runFactors = job.incrementFactor;
            const bool runStoresRows = firstGroup;

            constexpr bool withBloom = decltype (bloomTag)::value;
            constexpr int wrapKind = decltype (wrapTag)::value;
            constexpr bool shared = decltype (sharedTag)::value;

            auto decayAt = [&] (int i) KERNEL_INLINE_LAMBDA {
                const unsigned char stage = runStages[i];
                return stage == 0 ? runStrike : (stage == 1 ? runBody : runTail);
            };
            // The stage only moves forwards, so a run whose ends share a stage lies inside it.
            const bool stageVaries = runStages[first] != runStages[last - 1];
            const VG runDecay = decayAt (first);
            const VG step = setup.step;

            // With a step held through the run, whether a sample wraps follows from the phase
            // before it: the sum reaches 1 from this phase on, and the comparison leaves the
            // chain from one sample to the next.
            const VG wrapFrom = setup.wrapFrom;
            const VG wrapAhead = setup.wrapAhead;

            VG ph = phase, lv = level, count = aliveCount;
            // Looking ahead: 1 where this sample's phase wraps, known a sample before.
            VG wrapNow = wrapKind == wrapLookingAhead ? OneWhereWithin (d, ph, wrapFrom, hn::Set (d, 2.0f)) : hn::Zero (d);
            VG progress = bloomProgress, bc = bloomCos, bs = bloomSin;
            auto sounding = alive;

            auto emit = [&] (int i, VG sineNow) KERNEL_INLINE_LAMBDA {
                // With steps below a whole cycle the sum lies in [0, 2), and taking off 1 is
                // exactly what taking off its floor would do, with a shorter chain.
                if constexpr (wrapKind == wrapLookingAhead)
                {
                    // Whether the next sample wraps follows from this sample's phase as well
                    // (from wrapAhead up to the wrap threshold; a wrapping sample lands far below
                    // it), so the chain from one sample's phase to the next is an add and a
                    // subtract of a value made a sample earlier.
                    const VG wrapNext = OneWhereWithin (d, ph, wrapAhead, wrapFrom);
                    ph = hn::Sub (hn::Add (ph, step), wrapNow);
                    wrapNow = wrapNext;
                }
                else if constexpr (wrapKind == wrapAtThreshold)
                {
                    // The 1 or 0 to take off comes from the phase before the sum, so the
                    // chain from one sample's phase to the next is an add and a subtract.
                    ph = TakeOneWhere (d, hn::Ge (ph, wrapFrom), hn::Add (ph, step));
                }
                else
                {
                    // The step moves from sample to sample: the sum's floor comes off it (an
                    // increment of a whole cycle or more still leaves the phase in [0, 1)).
                    const VG sum = hn::Add (ph, runFactors != nullptr ? hn::Mul (step, hn::Set (d, runFactors[i])) : step);
                    ph = hn::Sub (sum, hn::Floor (sum));
                }

                const VG out = hn::IfThenElseZero (sounding, hn::Mul (sineNow, lv));
                float* rowLeft = runRowsLeft + i * runLanes;
                if constexpr (shared)
                {
                    hn::Store (runStoresRows ? out : hn::Add (out, hn::Load (d, rowLeft)), d, rowLeft);
                }
                else
                {
                    float* rowRight = runRowsRight + i * runLanes;
                    hn::Store (runStoresRows ? hn::Mul (out, runGainLeft) : hn::MulAdd (out, runGainLeft, hn::Load (d, rowLeft)), d, rowLeft);
                    hn::Store (runStoresRows ? hn::Mul (out, runGainRight) : hn::MulAdd (out, runGainRight, hn::Load (d, rowRight)), d, rowRight);
                }

                const VG decay = stageVaries ? decayAt (i) : runDecay;

                if constexpr (withBloom)
                {
                    const auto swelling = hn::Lt (progress, runOne);
                    const VG c = bc;
                    const VG nextBloomSin = hn::MulAdd (bs, runBloomTurnCos, hn::Mul (bc, runBloomTurnSin));
                    bc = hn::NegMulAdd (bs, runBloomTurnSin, hn::Mul (bc, runBloomTurnCos));
                    bs = nextBloomSin;
                    VG advanced = hn::Add (progress, runBloomIncrement);
                    VG swellLevel = hn::Add (hn::Mul (hn::Mul (hn::Sub (runOne, c), runHalf), runBloomSpan), runBloomStart);
                    const auto finished = hn::Ge (advanced, runOne);
                    swellLevel = hn::IfThenElse (finished, runBloomTarget, swellLevel);
                    advanced = hn::IfThenElse (finished, runOne, advanced);

                    lv = hn::IfThenElse (swelling, swellLevel, lv);
                    progress = hn::IfThenElse (swelling, advanced, progress);
                    lv = hn::IfThenElse (hn::Ge (progress, runOne), hn::Mul (lv, decay), lv);
                }
                else
                {
                    lv = hn::Mul (lv, decay);
                }

                sounding = hn::And (sounding, hn::Gt (lv, runThreshold));
                count = hn::Add (count, hn::IfThenElseZero (sounding, runOne));
            };

            // The phasor turns as two interleaved chains, the stretch's even and odd samples,
            // each by two samples' turn, which halves the chain from one sample to the next.
            // (sine, cosine) is the phasor at the next sample, (sineNext, cosineNext) at the one
            // after; every value comes from the same products wherever a chunk ends.
            const VG doubleTurnCos = setup.doubleTurnCos;
            const VG doubleTurnSin = setup.doubleTurnSin;
            auto turnTwice = [&] (VG& s, VG& c) KERNEL_INLINE_LAMBDA {
                const VG nextS = hn::MulAdd (s, doubleTurnCos, hn::Mul (c, doubleTurnSin));
                c = hn::NegMulAdd (s, doubleTurnSin, hn::Mul (c, doubleTurnCos));
                s = nextS;
            };

            VG sa = sine, ca = cosine, sb = sineNext, cb = cosineNext;
            int i = first;
            for (; i + 1 < last; i += 2)
            {
                emit (i, sa);
                emit (i + 1, sb);
                turnTwice (sa, ca);
                turnTwice (sb, cb);
            }
            if (i < last)
            {
                emit (i, sa);
                turnTwice (sa, ca);
                std::swap (sa, sb);
                std::swap (ca, cb);
            }

            sine = sa;
            cosine = ca;
            sineNext = sb;
            cosineNext = cb;
            phase = ph;
            level = lv;
            aliveCount = count;
            alive = sounding;
            if constexpr (withBloom)
            {
                bloomProgress = progress;
                bloomCos = bc;
                bloomSin = bs;
            }
        };

        using Yes = std::true_type;
        using No = std::false_type;
        using Ahead = std::integral_constant<int, wrapLookingAhead>;
        using Threshold = std::integral_constant<int, wrapAtThreshold>;
        using Floor = std::integral_constant<int, wrapByFloor>;

        for (int r = 0; r < numRuns; ++r)
        {
            const int first = runStart[r];
            const int last = runStart[r + 1];
            const auto& setup = runs[r];
            heldStep = setup.step;
            turnSin = setup.turnSin;
            turnCos = setup.turnCos;
            if (r > 0 || firstRunFresh)
                startPhasor (setup, sine, cosine, sineNext, cosineNext, bloomCos, bloomSin);

            if (setup.lookAhead)
            {
                if (blooming)
                    sharedGains ? renderRun (first, last, setup, Yes(), Ahead(), Yes()) : renderRun (first, last, setup, Yes(), Ahead(), No());
                else
                    sharedGains ? renderRun (first, last, setup, No(), Ahead(), Yes()) : renderRun (first, last, setup, No(), Ahead(), No());
            }
            else if (job.incrementFactor == nullptr && hn::AllTrue (d, hn::Le (heldStep, half)))
            {
                if (blooming)
                    sharedGains ? renderRun (first, last, setup, Yes(), Threshold(), Yes()) : renderRun (first, last, setup, Yes(), Threshold(), No());
                else
                    sharedGains ? renderRun (first, last, setup, No(), Threshold(), Yes()) : renderRun (first, last, setup, No(), Threshold(), No());
            }
            else
            {
                if (blooming)
                    sharedGains ? renderRun (first, last, setup, Yes(), Floor(), Yes()) : renderRun (first, last, setup, Yes(), Floor(), No());
                else
                    sharedGains ? renderRun (first, last, setup, No(), Floor(), Yes()) : renderRun (first, last, setup, No(), Floor(), No());
            }
        }

        hn::Store (phase, d, packed.phase + at);
        hn::Store (hn::IfThenElseZero (alive, level), d, packed.level + at);
        hn::Store (hn::IfThenElse (alive, bloomProgress, one), d, packed.bloomProgress + at);
        hn::Store (sine, d, packed.sine + at);
        hn::Store (cosine, d, packed.cosine + at);
        hn::Store (sineNext, d, packed.sineNext + at);
        hn::Store (cosineNext, d, packed.cosineNext + at);
        hn::Store (turnSin, d, packed.turnSine + at);
        hn::Store (turnCos, d, packed.turnCosine + at);
        hn::Store (heldStep, d, packed.heldIncrement + at);
        hn::Store (bloomCos, d, packed.bloomCosine + at);
        hn::Store (bloomSin, d, packed.bloomSine + at);
        if (shimmerOn)
        {
            const VG advanced = hn::MulAdd (shimmerIncrement, hn::Set (d, (float) n), shimmerPhase);
            hn::Store (hn::Sub (advanced, hn::Floor (advanced)), d, packed.shimmerPhase + at);
        }

        // Lanes past the packed partials never sound.
        if ((int) hn::CountTrue (d, alive) < std::min (lanes, packed.count - at))
            packed.allSounding = false;

        // A partial that falls silent stays silent, so each lane's count is the length of the
        // run of samples after which it was still sounding.
        const int longest = (int) hn::GetLane (hn::MaxOfLanes (d, aliveCount));
        activeSamples = std::max (activeSamples, longest);
    }

    if (numGroups == 0)
    {
        std::fill (job.outLeft, job.outLeft + n, 0.0f);
        std::fill (job.outRight, job.outRight + n, 0.0f);
    }
    else
    {
        // Rows past the chunk's end are zero, so that every row is summed in the same order
        // wherever the host's blocks cut the note.
        const int paddedRows = (n + lanes - 1) / lanes * lanes;
        std::fill (accLeft + n * lanes, accLeft + paddedRows * lanes, 0.0f);
        if (sharedGains)
        {
            const VG left = hn::Set (d, packed.gainLeft[0]);
            const VG right = hn::Set (d, packed.gainRight[0]);
            for (int i = 0; i < paddedRows; i += lanes)
                StoreRowSums (d, hn::Mul (SumRows (d, accLeft + i * lanes), left), hn::Mul (SumRows (d, accLeft + i * lanes), right),
                              job.outLeft + i, job.outRight + i, std::min (lanes, n - i));
        }
        else
        {
            std::fill (accRight + n * lanes, accRight + paddedRows * lanes, 0.0f);
            for (int i = 0; i < paddedRows; i += lanes)
                StoreRowSums (d, SumRows (d, accLeft + i * lanes), SumRows (d, accRight + i * lanes),
                              job.outLeft + i, job.outRight + i, std::min (lanes, n - i));
        }
    }

    // Which layers still sound.
    for (int s = 0; s < packed.numSlots; ++s)
    {
        const float* const from = packed.level + packed.slotStart[s];
        const float* const to = packed.level + packed.slotStart[s + 1];
        job.slotStillSounding[packed.slots[s]] = packed.allSounding ? from != to : std::any_of (from, to, [] (float level) { return level > 0.0f; });
    }

    job.activeSamples = activeSamples;
}

void RenderPartials (RenderJob& job)
{
    auto& packed = *job.packed;
    PackPartials (job, packed);

    // Eight partials or fewer (a single layer) fill a half-width vector: no lanes run empty.
    const hn::CappedTag<float, partialsPerLayer> narrow;
    const D full;
    if (packed.count <= (int) hn::Lanes (narrow) || hn::Lanes (narrow) == hn::Lanes (full))
        RenderPacked (narrow, job, packed);
    else
        RenderPacked (full, job, packed);
}

template <typename Function>
HWY_INLINE void ForEachValue (const float* input, float* output, int count, Function&& function)
{
    const D d;
    const int lanes = (int) hn::Lanes (d);
    int i = 0;
    for (; i + lanes <= count; i += lanes)
        hn::StoreU (function (d, hn::LoadU (d, input + i)), d, output + i);

    if (i < count)
    {
        alignas (64) float in[HWY_LANES (float)] {}, out[HWY_LANES (float)] {};
        std::copy (input + i, input + count, in);
        hn::StoreU (function (d, hn::LoadU (d, in)), d, out);
        std::copy (out, out + (count - i), output + i);
    }
}

void SineTwoPi (const float* input, float* output, int count)
{
    ForEachValue (input, output, count, [] (D d, V x) { return SinTwoPiAny (d, x); });
}

void WrapThresholds (const float* steps, float* output, int count)
{
    ForEachValue (steps, output, count, [] (D d, V step) { return WrapThreshold (d, step); });
}

void LookAheadWrapThresholds (const float* steps, float* wrapFrom, float* wrapAhead, int count)
{
    ForEachValue (steps, wrapFrom, count, [] (D d, V step) {
        V from, ahead;
        LookAheadThresholds (d, step, from, ahead);
        return from;
    });
    ForEachValue (steps, wrapAhead, count, [] (D d, V step) {
        V from, ahead;
        LookAheadThresholds (d, step, from, ahead);
        return ahead;
    });
}

void ShimmerExp2 (const float* input, float* output, int count)
{
    ForEachValue (input, output, count, [] (D d, V x) { return Exp2Small (d, x); });
}

/** The value as it is, hidden from the compiler: a product passed through here is rounded on
    its own, never fused with the sum that follows into a multiply-add. */
template <typename T>
HWY_INLINE T RoundedAlone (T x)
{
    // clang-format off
    asm ("" : "+v"(x));
    // clang-format on
    return x;
}

void AddScaled (const float* input, float* output, int count, float first, float second)
{
    const D d;
    const int lanes = (int) hn::Lanes (d);
    const V a = hn::Set (d, first), b = hn::Set (d, second);
    int i = 0;
    for (; i + lanes <= count; i += lanes)
    {
        const V scaled { RoundedAlone (hn::Mul (hn::Mul (hn::LoadU (d, input + i), a), b).raw) };
        hn::StoreU (hn::Add (hn::LoadU (d, output + i), scaled), d, output + i);
    }
    for (; i < count; ++i)
        output[i] += RoundedAlone (input[i] * first * second);
}

/** The saturation of one channel without what would fold: the curve f(x) = tanh(k·x)/k is
    the input plus a residual f(x) − x, and only the residual, which alone makes the harmonics,
    is anti-aliased. Its first-order antiderivative form (the mean of the residual over the
    straight line from one input to the next) takes away most of what would fold; the mean of
    two neighbouring results then cancels what is left close to half the rate. With
    F(u) = log cosh u and u = k·x, the mean of tanh over a step d from u0 is (F(u0 + d) − F(u0))/d:
    for steps below 2 it is found as |d| + log1p((1 − sign(d)·tanh u0)/2 · expm1(−2|d|)), exact
    to rounding however small the step, and as the difference of F written as
    |u| + log1p(e^(−2|u|)) (less its constant log 2) for larger steps. */
void SaturateWithoutFolding (float* values, int count, float drive, float& previousInput, float& previousResidual)
{
    const D d;
    const int lanes = (int) hn::Lanes (d);
    constexpr int padded = maxChunk + 1 + HWY_LANES (float);
    alignas (64) float input[padded];
    alignas (64) float residual[padded];

    input[0] = previousInput;
    std::copy (values, values + count, input + 1);
    std::fill (input + 1 + count, input + padded, values[count - 1]);
    residual[0] = previousResidual;

    const V k = hn::Set (d, drive);
    const V inverseDrive = hn::Set (d, 1.0f / drive);
    const V half = hn::Set (d, 0.5f);
    const V one = hn::Set (d, 1.0f);
    const V two = hn::Set (d, 2.0f);
    const V tiny = hn::Set (d, 1.0e-5f);

    auto logCosh = [&] (V u) {
        const V a = hn::Abs (u);
        return hn::Add (a, hn::Log1p (d, hn::Exp (d, hn::Mul (hn::Set (d, -2.0f), a))));
    };

    for (int i = 0; i < count; i += lanes)
    {
        const V x0 = hn::LoadU (d, input + i);
        const V x1 = hn::LoadU (d, input + i + 1);
        const V u0 = hn::Mul (k, x0);
        const V u1 = hn::Mul (k, x1);
        const V step = hn::Sub (u1, u0);
        const V a = hn::Abs (step);
        const V t = hn::Tanh (d, u0);

        // Steps below 2.
        const V c = hn::Mul (half, hn::NegMulAdd (t, hn::CopySign (one, step), one));
        const auto small = hn::Lt (a, tiny);
        const V rise = hn::Add (a, hn::Log1p (d, hn::Mul (c, hn::Expm1 (d, hn::Mul (hn::Set (d, -2.0f), a)))));
        V mean = hn::Div (rise, hn::IfThenElse (small, one, step));

        // Larger steps, rarely seen.
        const auto large = hn::Ge (a, two);
        if (! hn::AllFalse (d, large))
            mean = hn::IfThenElse (large, hn::Div (hn::Sub (logCosh (u1), logCosh (u0)), step), mean);

        // Steps too small to divide by: the mean is the curve's value half way (to second order).
        mean = hn::IfThenElse (small, hn::MulAdd (hn::NegMulAdd (t, t, one), hn::Mul (half, step), t), mean);

        const V average = hn::Mul (half, hn::Add (x0, x1));
        hn::StoreU (hn::Sub (hn::Mul (mean, inverseDrive), average), d, residual + i + 1);
    }

    for (int i = 0; i < count; i += lanes)
    {
        const V x = hn::LoadU (d, input + i + 1);
        const V smoothed = hn::Mul (half, hn::Add (hn::LoadU (d, residual + i), hn::LoadU (d, residual + i + 1)));
        const V y = hn::Add (x, smoothed);
        if (i + lanes <= count)
            hn::StoreU (y, d, values + i);
        else
        {
            alignas (64) float out[HWY_LANES (float)];
            hn::Store (y, d, out);
            std::copy (out, out + (count - i), values + i);
        }
    }

    previousInput = input[count];
    previousResidual = residual[count];
}

void OneMinusExp (float* values, int count)
{
    ForEachValue (values, values, count, [] (D d, V x) { return hn::Neg (hn::Expm1 (d, x)); });
}

const char* TargetName()
{
    return hwy::TargetName (HWY_TARGET);
}

} // namespace BellKernel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace BellKernel
{
HWY_EXPORT (RenderPartials);
HWY_EXPORT (SineTwoPi);
HWY_EXPORT (ShimmerExp2);
HWY_EXPORT (WrapThresholds);
HWY_EXPORT (LookAheadWrapThresholds);
HWY_EXPORT (TargetName);
HWY_EXPORT (SaturateWithoutFolding);
HWY_EXPORT (AddScaled);
HWY_EXPORT (OneMinusExp);

void writeBack (PackedPartials& packed, const PartialArrays& p) noexcept
{
    if (! packed.valid)
        return;

    // As whole runs when the packed partials sit side by side in the arrays too (one layer, or
    // all of them sounding).
    const int count = packed.count;
    auto copyBack = [&] (const float* from, float* to) {
        if (packed.contiguous)
            std::copy (from, from + count, to + packed.source[0]);
        else
            for (int k = 0; k < count; ++k)
                to[packed.source[k]] = from[k];
    };
 #define BELL_COPY_BACK(arrayName, packedName, silentValue) copyBack (packed.packedName, p.arrayName);
    BELL_PARTIAL_KERNEL_OUTPUTS (BELL_COPY_BACK)
 #undef BELL_COPY_BACK
}

void saturateWithoutFolding (float* values, int count, float drive, float& previousInput, float& previousResidual) noexcept
{
    // Its scratch holds maxChunk values.
    for (int start = 0; start < count; start += maxChunk)
    {
        const int length = std::min (maxChunk, count - start);
        HWY_DYNAMIC_DISPATCH (SaturateWithoutFolding)
        (values + start, length, drive, previousInput, previousResidual);
    }
}

void addScaled (const float* input, float* output, int count, float first, float second) noexcept
{
    return HWY_DYNAMIC_DISPATCH (AddScaled) (input, output, count, first, second);
}

void oneMinusExp (float* values, int count) noexcept
{
    return HWY_DYNAMIC_DISPATCH (OneMinusExp) (values, count);
}

void renderPartials (RenderJob& job) noexcept
{
    return HWY_DYNAMIC_DISPATCH (RenderPartials) (job);
}

void sineTwoPi (const float* input, float* output, int count) noexcept
{
    return HWY_DYNAMIC_DISPATCH (SineTwoPi) (input, output, count);
}

void wrapThresholds (const float* steps, float* output, int count) noexcept
{
    return HWY_DYNAMIC_DISPATCH (WrapThresholds) (steps, output, count);
}

void lookAheadWrapThresholds (const float* steps, float* wrapFrom, float* wrapAhead, int count) noexcept
{
    return HWY_DYNAMIC_DISPATCH (LookAheadWrapThresholds) (steps, wrapFrom, wrapAhead, count);
}

void exp2Small (const float* input, float* output, int count) noexcept
{
    return HWY_DYNAMIC_DISPATCH (ShimmerExp2) (input, output, count);
}

const char* selectedTargetName() noexcept
{
    return HWY_DYNAMIC_DISPATCH (TargetName)();
}
} // namespace BellKernel
#endif
