// Compiled once per instruction set by Highway's foreach_target; the HWY_ONCE part at the end
// chooses among them at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/voice/BellVoiceKernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>
#include "engine/simd/VectorMaths-inl.h"

#include "engine/voice/BellVoiceKernel.h"

#include <algorithm>
#include <functional>
#include <utility>

HWY_BEFORE_NAMESPACE();
namespace BellKernel::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
using namespace VectorMaths::HWY_NAMESPACE;

// A step of the sample loop that must melt into the loop, or the running values would go
// through memory on every sample.
#ifndef KERNEL_INLINE_LAMBDA
 #define KERNEL_INLINE_LAMBDA __attribute__ ((always_inline))
#endif

// The sample loop of a run is a function of its own: merged into the code around it, its
// running values compete with that code's for registers, and a phase chain that goes through
// memory on every sample sets its pace.
#ifndef KERNEL_OWN_FUNCTION
 #define KERNEL_OWN_FUNCTION __attribute__ ((noinline))
#endif

// The full vector width of the target: 16 partials (two layers) per vector on AVX-512, eight
// on AVX2, four on SSE4. The helpers for the approximations work on any of these.
using D = hn::ScalableTag<float>;
using V = hn::Vec<D>;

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

/** How a run's sample loop wraps the phase after each step. */
enum class PhaseWrap
{
    // The phases were tracked ahead of the sample loops, several groups side by side (see
    // TrackPhasesAhead): the loop leaves the phase alone.
    trackedAhead,
    // The step is held through the run and below lookAheadStepLimit, so whether a sample wraps
    // is known a sample ahead: the chain from one sample's phase to the next is an add and a
    // subtract of a value made a sample earlier. It costs more work per sample and pays where
    // one vector's chain sets the pace, not where several groups' chains already overlap.
    lookingAhead,
    // The step is held through the run: the 1 or 0 to take off comes from the phase before
    // the sum, so the chain from one sample's phase to the next is an add and a subtract.
    atThreshold,
    // The step moves from sample to sample (a pitch envelope or bend): the sum's floor comes
    // off it, which also keeps a step of a whole cycle or more in [0, 1).
    byFloor
};
constexpr int numPhaseWraps = 4;

/** How a run's partials swell. */
enum class Swell
{
    none,   // no partial of the group swells
    steady, // those that swell go on swelling through the whole run, the others decay
    any     // some partial may finish its swell within the run
};
constexpr int numSwells = 3;

/** The choices a run's sample loop is compiled apart for, so that the common run (no swell,
    a held step, one layer) carries no test of any. */
template <Swell swell_, PhaseWrap wrap_, bool sharedGains_>
struct RunVariant
{
    static constexpr Swell swell = swell_;            // how the group's partials swell in the run
    static constexpr PhaseWrap wrap = wrap_;          // how the loop wraps the phase
    static constexpr bool sharedGains = sharedGains_; // the rows hold the sum before the pan gains
};

/** The runs of a chunk (its stretches, cut at the chunk's ends) and what holds for all its
    vector groups. */
struct ChunkPlan
{
    static constexpr int maxRuns = maxChunk / oscillatorStretch + 1;
    int runStart[maxRuns + 1]; // run r covers samples runStart[r] .. runStart[r + 1] - 1
    int numRuns = 0;

    // The first run goes on with the stretch of the chunk before unless a stretch starts there.
    bool firstRunFresh = false;

    // Layers of one pan and blend (a single layer, say) share their gains: their rows hold the
    // plain sum, and the gains apply once to each sample's total.
    bool sharedGains = false;

    ChunkPlan (const RenderJob& job, const PackedPartials& packed)
    {
        const int n = job.numSamples;
        for (int first = 0; first < n; ++numRuns)
        {
            const int position = (job.stretchPosition + first) % oscillatorStretch;
            runStart[numRuns] = first;
            first = std::min (n, first + oscillatorStretch - position);
        }
        runStart[numRuns] = n;
        firstRunFresh = job.stretchPosition == 0;

        // (A plain loop: the standard algorithms, compiled for the baseline, cannot take in a
        // predicate compiled for this target, and would call it for every partial.)
        sharedGains = packed.count > 0;
        for (int k = 1; k < packed.count && sharedGains; ++k)
            sharedGains = std::equal_to<float>() (packed.gainLeft[k], packed.gainLeft[0])
                          && std::equal_to<float>() (packed.gainRight[k], packed.gainRight[0]);
    }
};

/** The values of one vector group of packed partials that hold still through the chunk. */
template <class DG>
struct GroupConstants
{
    using VG = hn::Vec<DG>;

    VG increment;
    VG bloomIncrement, bloomStart, bloomTarget, bloomSpan;
    VG bloomTurnCos, bloomTurnSin; // the swell's raised cosine turns as a phasor, by π · its increment per sample
    VG shimmerPhase, shimmerIncrement, shimmerDepth;
    VG gainLeft, gainRight;
    VG strike, body, tail; // the decay per sample in each stage
    bool blooming;         // a swell never restarts, so a group whose partials have all finished it skips it

    GroupConstants (DG d, const PackedPartials& packed, int at)
    {
        increment = hn::Load (d, packed.increment + at);
        bloomIncrement = hn::Load (d, packed.bloomIncrement + at);
        bloomStart = hn::Load (d, packed.bloomStart + at);
        bloomTarget = hn::Load (d, packed.bloomTarget + at);
        bloomSpan = hn::Sub (bloomTarget, bloomStart);
        shimmerPhase = hn::Load (d, packed.shimmerPhase + at);
        shimmerIncrement = hn::Load (d, packed.shimmerIncrement + at);
        shimmerDepth = hn::Load (d, packed.shimmerDepth + at);
        gainLeft = hn::Load (d, packed.gainLeft + at);
        gainRight = hn::Load (d, packed.gainRight + at);
        strike = hn::Load (d, packed.strike + at);
        body = hn::Load (d, packed.body + at);
        tail = hn::Load (d, packed.tail + at);

        blooming = ! hn::AllTrue (d, hn::Ge (hn::Load (d, packed.bloomProgress + at), hn::Set (d, 1.0f)));
        bloomTurnCos = bloomTurnSin = hn::Zero (d);
        if (blooming)
        {
            const VG halfIncrement = hn::Mul (bloomIncrement, hn::Set (d, 0.5f));
            bloomTurnSin = SinTwoPiAny (d, halfIncrement);
            bloomTurnCos = SinTwoPiAny (d, hn::Add (halfIncrement, hn::Set (d, 0.25f)));
        }
    }
};

/** The running values of one vector group, carried from run to run and kept in the packing
    from chunk to chunk. */
template <class DG>
struct GroupState
{
    using VG = hn::Vec<DG>;

    VG phase, level;
    // Lanes still sounding as each sample starts. A partial that falls silent stays silent:
    // its lane is masked out of the output, while its level runs on without the mask, which
    // keeps the mask off the chain from one sample's level to the next.
    hn::Mask<DG> alive;
    VG aliveCount; // per lane: the samples after which the partial still sounded
    // The phasor at the next sample and at the one after: the stretch's even and odd samples
    // turn as two interleaved chains, each by two samples' turn, which halves the chain from
    // one sample to the next.
    VG sine, cosine, sineNext, cosineNext;
    VG heldStep, turnSin, turnCos; // the step and its turn, held through the stretch under way
    VG bloomProgress, bloomCos, bloomSin;

    GroupState (DG d, const PackedPartials& packed, int at)
    {
        phase = hn::Load (d, packed.phase + at);
        level = hn::Load (d, packed.level + at);
        alive = hn::Gt (level, hn::Zero (d));
        aliveCount = hn::Zero (d);
        sine = hn::Load (d, packed.sine + at);
        cosine = hn::Load (d, packed.cosine + at);
        sineNext = hn::Load (d, packed.sineNext + at);
        cosineNext = hn::Load (d, packed.cosineNext + at);
        heldStep = hn::Load (d, packed.heldIncrement + at);
        turnSin = hn::Load (d, packed.turnSine + at);
        turnCos = hn::Load (d, packed.turnCosine + at);
        bloomProgress = hn::Load (d, packed.bloomProgress + at);
        bloomCos = hn::Load (d, packed.bloomCosine + at);
        bloomSin = hn::Load (d, packed.bloomSine + at);
    }

    /** Leaves the packing the values to go on with; silent partials as silent, swell finished. */
    void StoreInto (DG d, PackedPartials& packed, int at) const
    {
        hn::Store (phase, d, packed.phase + at);
        hn::Store (hn::IfThenElseZero (alive, level), d, packed.level + at);
        hn::Store (hn::IfThenElse (alive, bloomProgress, hn::Set (d, 1.0f)), d, packed.bloomProgress + at);
        hn::Store (sine, d, packed.sine + at);
        hn::Store (cosine, d, packed.cosine + at);
        hn::Store (sineNext, d, packed.sineNext + at);
        hn::Store (cosineNext, d, packed.cosineNext + at);
        hn::Store (turnSin, d, packed.turnSine + at);
        hn::Store (turnCos, d, packed.turnCosine + at);
        hn::Store (heldStep, d, packed.heldIncrement + at);
        hn::Store (bloomCos, d, packed.bloomCosine + at);
        hn::Store (bloomSin, d, packed.bloomSine + at);
    }
};

/** The step and phasor turn of one run, and how its loop wraps the phase. */
template <class DG>
struct RunSteps
{
    using VG = hn::Vec<DG>;
    VG step, turnSin, turnCos, doubleTurnSin, doubleTurnCos;
    VG wrapFrom, wrapAhead; // phases from which this sample, and the one after next, wrap
    PhaseWrap wrap;
};

/** The step and turn of a stretch starting at sample i: the vibrato's value from the
    stretch's middle (it moves by a few cents a few times a second, far slower than a stretch).
    Nothing here depends on the samples before, so every stretch of the chunk is set up ahead
    of the sample loop. */
template <class DG, class VG = hn::Vec<DG>>
HWY_INLINE VG StepFrom (DG d, const RenderJob& job, VG increment, VG shimmerPhase, VG shimmerIncrement, VG shimmerDepth, int i)
{
    if (! job.shimmerOn)
        return increment;
    // Sample i of the chunk uses the vibrato phase i + 1 increments on.
    const float middle = (float) i + 0.5f * (float) (oscillatorStretch + 1);
    const VG vibrato = SinTwoPiAny (d, hn::MulAdd (shimmerIncrement, hn::Set (d, middle), shimmerPhase));
    const VG octaves = hn::Mul (hn::Mul (vibrato, shimmerDepth), hn::Set (d, job.shimmerRamp.at (i)));
    return hn::Mul (increment, Exp2Small (d, octaves));
}

/** The phasor's turn per sample for the run's step, with the pitch envelope and bend of the
    run's first sample i. */
template <class DG, class VG = hn::Vec<DG>>
HWY_INLINE void TurnFrom (DG d, const RenderJob& job, int i, RunSteps<DG>& steps)
{
    const VG turn = job.incrementFactor != nullptr ? hn::Mul (steps.step, hn::Set (d, job.incrementFactor[i])) : steps.step;
    steps.turnSin = SinTwoPiAny (d, turn);
    steps.turnCos = SinTwoPiAny (d, hn::Add (turn, hn::Set (d, 0.25f)));
}

/** Where the steps of every run and packed partial are kept for the chunk (run r's at
    r · capacity), and the tracked phases at each run's start and the chunk's end. */
struct RunTables
{
    static constexpr int capacity = PackedPartials::capacity;
    alignas (64) float steps[ChunkPlan::maxRuns * capacity];
    alignas (64) float phases[(ChunkPlan::maxRuns + 1) * capacity];
    bool phasesAhead = false; // the phases were tracked ahead of the sample loops
};

/** The step of every run of the chunk for one group. The first run goes on with the stretch
    under way (its held step) unless a stretch starts with the chunk; lanes in `restart` (a
    layer that missed the chunks before, or a bend that moved) take a fresh one. */
template <class DG>
void PlanSteps (DG d, const RenderJob& job, const PackedPartials& packed, const ChunkPlan& plan, int at, RunTables& tables)
{
    using VG = hn::Vec<DG>;
    const VG increment = hn::Load (d, packed.increment + at);
    const VG shimmerPhase = hn::Load (d, packed.shimmerPhase + at);
    const VG shimmerIncrement = hn::Load (d, packed.shimmerIncrement + at);
    const VG shimmerDepth = hn::Load (d, packed.shimmerDepth + at);
    const auto restart = hn::Gt (hn::Load (d, packed.restart + at), hn::Zero (d));
    for (int r = 0; r < plan.numRuns; ++r)
    {
        VG step;
        if (r > 0 || plan.firstRunFresh)
            step = StepFrom (d, job, increment, shimmerPhase, shimmerIncrement, shimmerDepth, plan.runStart[r]);
        else if (hn::AllFalse (d, restart))
            step = hn::Load (d, packed.heldIncrement + at);
        else
            step = hn::IfThenElse (restart, StepFrom (d, job, increment, shimmerPhase, shimmerIncrement, shimmerDepth, 0),
                                   hn::Load (d, packed.heldIncrement + at));
        hn::Store (step, d, tables.steps + r * RunTables::capacity + at);
    }
}

/** The tracked phases of `count` groups side by side, the first at `firstGroup`: the float
    sum of each partial's steps wrapped at 1 sample by sample, at the start of each run and at
    the chunk's end. Each group's chain of an add, a floor and a subtract per sample would set
    the pace of its own loop; here the chains of the groups overlap. The steps are read from
    the table on every sample, which leaves the registers to the phases. */
template <int count, class DG>
HWY_INLINE void TrackPhasesOfGroups (DG d, const RenderJob& job, const PackedPartials& packed, const ChunkPlan& plan, int firstGroup,
                                     RunTables& tables)
{
    using VG = hn::Vec<DG>;
    constexpr int capacity = RunTables::capacity;
    const int lanes = (int) hn::Lanes (d);
    const float* const factors = job.incrementFactor;
    const int at = firstGroup * lanes;
    VG phase[(size_t) count];
    for (int k = 0; k < count; ++k)
        phase[k] = hn::Load (d, packed.phase + at + k * lanes);
    for (int r = 0; r < plan.numRuns; ++r)
    {
        float* const phasesAtStart = tables.phases + r * capacity + at;
        const float* const steps = tables.steps + r * capacity + at;
        for (int k = 0; k < count; ++k)
            hn::Store (phase[k], d, phasesAtStart + k * lanes);
        for (int i = plan.runStart[r]; i < plan.runStart[r + 1]; ++i)
        {
            const VG factor = hn::Set (d, factors != nullptr ? factors[i] : 1.0f);
            for (int k = 0; k < count; ++k)
            {
                // As the sample loop wraps by its floor (AdvancePhase), which gives what
                // every way of wrapping gives.
                const VG step = hn::Load (d, steps + k * lanes);
                const VG sum = hn::Add (phase[k], factors != nullptr ? VG { RoundedAlone (hn::Mul (step, factor).raw) } : step);
                phase[k] = hn::Sub (sum, hn::Floor (sum));
            }
        }
    }
    for (int k = 0; k < count; ++k)
        hn::Store (phase[k], d, tables.phases + plan.numRuns * capacity + at + k * lanes);
}

template <class DG, int... counts>
HWY_INLINE void TrackPhasesOfGroupsAs (int count, std::integer_sequence<int, counts...>, DG d, const RenderJob& job,
                                       const PackedPartials& packed, const ChunkPlan& plan, int firstGroup, RunTables& tables)
{
    // Exactly one count matches.
    (void) ((count == counts + 1 && (TrackPhasesOfGroups<counts + 1> (d, job, packed, plan, firstGroup, tables), true)) || ...);
}

/** The tracked phase of every packed partial at the start of each run and at the chunk's end,
    in blocks of as many groups as the registers hold side by side, split evenly. */
template <class DG>
void TrackPhasesAhead (DG d, const RenderJob& job, const PackedPartials& packed, const ChunkPlan& plan, int numGroups, RunTables& tables)
{
    // Twelve phases, the factor and a sum fit the sixteen registers of AVX2.
    constexpr int groupsAtOnce = 12;
    const int numBlocks = (numGroups + groupsAtOnce - 1) / groupsAtOnce;
    for (int block = 0, firstGroup = 0; block < numBlocks; ++block)
    {
        const int count = (numGroups - firstGroup) / (numBlocks - block);
        TrackPhasesOfGroupsAs (count, std::make_integer_sequence<int, groupsAtOnce>(), d, job, packed, plan, firstGroup, tables);
        firstGroup += count;
    }
}

/** The step and turn of every run of the chunk for one group, and how its loop wraps the
    phase. The first run goes on with the turn under way unless a stretch starts with the chunk;
    lanes in `restart` take a fresh one. */
template <class DG>
void PlanRunSteps (DG d, const RenderJob& job, const ChunkPlan& plan, const GroupState<DG>& state, int at, const RunTables& tables,
                   hn::Mask<DG> restart, bool anyRestart, RunSteps<DG>* runs)
{
    using VG = hn::Vec<DG>;
    for (int r = 0; r < plan.numRuns; ++r)
    {
        auto& steps = runs[r];
        steps.step = hn::Load (d, tables.steps + r * RunTables::capacity + at);
        if (r > 0 || plan.firstRunFresh)
        {
            TurnFrom (d, job, plan.runStart[r], steps);
        }
        else if (anyRestart)
        {
            RunSteps<DG> fresh = steps;
            TurnFrom (d, job, 0, fresh);
            steps.turnSin = hn::IfThenElse (restart, fresh.turnSin, state.turnSin);
            steps.turnCos = hn::IfThenElse (restart, fresh.turnCos, state.turnCos);
        }
        else
        {
            steps.turnSin = state.turnSin;
            steps.turnCos = state.turnCos;
        }
        steps.doubleTurnCos = hn::NegMulAdd (steps.turnSin, steps.turnSin, hn::Mul (steps.turnCos, steps.turnCos));
        steps.doubleTurnSin = hn::Mul (hn::Add (steps.turnSin, steps.turnSin), steps.turnCos);

        const VG one = hn::Set (d, 1.0f);
        const bool stepHeld = job.incrementFactor == nullptr;
        if (tables.phasesAhead)
        {
            steps.wrap = PhaseWrap::trackedAhead;
            steps.wrapFrom = steps.wrapAhead = one;
        }
        else if (stepHeld && hn::AllTrue (d, hn::Lt (steps.step, hn::Set (d, lookAheadStepLimit))))
        {
            steps.wrap = PhaseWrap::lookingAhead;
            LookAheadThresholds (d, steps.step, steps.wrapFrom, steps.wrapAhead);
        }
        else
        {
            steps.wrap = stepHeld && hn::AllTrue (d, hn::Le (steps.step, hn::Set (d, 0.5f))) ? PhaseWrap::atThreshold : PhaseWrap::byFloor;
            steps.wrapFrom = stepHeld ? WrapThreshold (d, steps.step) : one;
            steps.wrapAhead = one;
        }
    }
}

/** Starts the phasor of a stretch at its first two samples from the tracked phase (the phase
    turned once and twice), so that its error stays within a few roundings per stretch; and the
    swell's raised cosine from its progress. */
template <class DG, class VG = hn::Vec<DG>>
HWY_INLINE void StartPhasor (DG d, const RunSteps<DG>& steps, bool blooming, VG phase, VG bloomProgress, VG& s1, VG& c1, VG& s2,
                             VG& c2, VG& bloomCos, VG& bloomSin)
{
    const VG s0 = SinTwoPiPhase (d, phase);
    const VG c0 = SinTwoPiAny (d, hn::Add (phase, hn::Set (d, 0.25f)));
    s1 = hn::MulAdd (s0, steps.turnCos, hn::Mul (c0, steps.turnSin));
    c1 = hn::NegMulAdd (s0, steps.turnSin, hn::Mul (c0, steps.turnCos));
    s2 = hn::MulAdd (s1, steps.turnCos, hn::Mul (c1, steps.turnSin));
    c2 = hn::NegMulAdd (s1, steps.turnSin, hn::Mul (c1, steps.turnCos));
    // A swell's progress lies in [0, 1], so half of it needs no folding.
    bloomCos = blooming ? CosPi (d, bloomProgress) : hn::Zero (d);
    bloomSin = blooming ? SinTwoPiCentred (d, hn::Mul (bloomProgress, hn::Set (d, 0.5f))) : hn::Zero (d);
}

/** Where a run's samples go: one row of lanes per sample and side (with shared gains only the
    left rows). The group that comes first stores its rows; later groups add to them. */
struct RowsOut
{
    float* left;
    float* right;
    bool firstGroup;
};

/** The phase after one sample's step, wrapped back into [0, 1). With steps below a whole cycle
    the sum lies in [0, 2), and taking off 1 is exactly what taking off its floor would do, with
    a shorter chain. */
template <PhaseWrap wrap, class DG, class VG = hn::Vec<DG>>
HWY_INLINE void AdvancePhase (DG d, VG& phase, VG& wrapNow, VG step, VG wrapFrom, VG wrapAhead, const float* factors, int i)
{
    if constexpr (wrap == PhaseWrap::lookingAhead)
    {
        // Whether the next sample wraps follows from this sample's phase as well (from
        // wrapAhead up to the wrap threshold; a wrapping sample lands far below it).
        const VG wrapNext = OneWhereWithin (d, phase, wrapAhead, wrapFrom);
        phase = hn::Sub (hn::Add (phase, step), wrapNow);
        wrapNow = wrapNext;
    }
    else if constexpr (wrap == PhaseWrap::atThreshold)
    {
        phase = TakeOneWhere (d, hn::Ge (phase, wrapFrom), hn::Add (phase, step));
    }
    else if constexpr (wrap == PhaseWrap::byFloor)
    {
        // The product is rounded on its own, as where the phases are tracked ahead.
        const VG sum = hn::Add (phase, factors != nullptr ? VG { RoundedAlone (hn::Mul (step, hn::Set (d, factors[i])).raw) } : step);
        phase = hn::Sub (sum, hn::Floor (sum));
    }
}

/** The swell's level where it still runs, and the decay where it has finished. The swell's
    raised cosine from the start level to the target turns as a phasor. */
template <class DG, class VG = hn::Vec<DG>>
HWY_INLINE void AdvanceSwellOrDecay (DG d, VG& level, VG& progress, VG& bloomCos, VG& bloomSin, VG decay, VG bloomIncrement, VG bloomSpan,
                                     VG bloomStart, VG bloomTarget, VG bloomTurnCos, VG bloomTurnSin)
{
    const VG one = hn::Set (d, 1.0f);
    const auto swelling = hn::Lt (progress, one);
    const VG c = bloomCos;
    const VG nextBloomSin = hn::MulAdd (bloomSin, bloomTurnCos, hn::Mul (bloomCos, bloomTurnSin));
    bloomCos = hn::NegMulAdd (bloomSin, bloomTurnSin, hn::Mul (bloomCos, bloomTurnCos));
    bloomSin = nextBloomSin;
    VG advanced = hn::Add (progress, bloomIncrement);
    VG swellLevel = hn::Add (hn::Mul (hn::Mul (hn::Sub (one, c), hn::Set (d, 0.5f)), bloomSpan), bloomStart);
    const auto finished = hn::Ge (advanced, one);
    swellLevel = hn::IfThenElse (finished, bloomTarget, swellLevel);
    advanced = hn::IfThenElse (finished, one, advanced);

    level = hn::IfThenElse (swelling, swellLevel, level);
    progress = hn::IfThenElse (swelling, advanced, progress);
    level = hn::IfThenElse (hn::Ge (progress, one), hn::Mul (level, decay), level);
}

/** As AdvanceSwellOrDecay in a run where no swell finishes: each lane `swelling` (through the
    whole run) takes its level from the swell and its progress the increment `steadyIncrement`
    (0 in the other lanes), every other lane decays. */
template <class DG, class VG = hn::Vec<DG>, class MG = hn::Mask<DG>>
HWY_INLINE void AdvanceSteadySwellOrDecay (DG d, VG& level, VG& progress, VG& bloomCos, VG& bloomSin, VG decay, MG swelling,
                                           VG steadyIncrement, VG bloomSpan, VG bloomStart, VG bloomTurnCos, VG bloomTurnSin)
{
    const VG c = bloomCos;
    const VG nextBloomSin = hn::MulAdd (bloomSin, bloomTurnCos, hn::Mul (bloomCos, bloomTurnSin));
    bloomCos = hn::NegMulAdd (bloomSin, bloomTurnSin, hn::Mul (bloomCos, bloomTurnCos));
    bloomSin = nextBloomSin;
    progress = hn::Add (progress, steadyIncrement);
    const VG swellLevel = hn::Add (hn::Mul (hn::Mul (hn::Sub (hn::Set (d, 1.0f), c), hn::Set (d, 0.5f)), bloomSpan), bloomStart);
    level = hn::IfThenElse (swelling, swellLevel, hn::Mul (level, decay));
}

/** Whether no partial that swells at the run's start finishes its swell within the run: the
    sums of its progress stay within a few roundings of progress + length · increment, far
    inside the margin. */
template <class DG, class VG = hn::Vec<DG>>
HWY_INLINE bool SwellsSteadily (DG d, VG progress, VG increment, int length)
{
    const VG one = hn::Set (d, 1.0f);
    const VG reached = hn::MulAdd (increment, hn::Set (d, (float) length), progress);
    return hn::AllTrue (d, hn::Or (hn::Ge (progress, one), hn::Lt (reached, hn::Set (d, 1.0f - 1.0e-4f))));
}

/** The decay per sample in a stage: 0 strike, 1 body, 2 tail. */
template <class VG>
HWY_INLINE VG DecayInStage (unsigned char stage, VG strike, VG body, VG tail)
{
    return stage == 0 ? strike : (stage == 1 ? body : tail);
}

/** Turns the phasor (s, c) by two samples' turn. */
template <class VG>
HWY_INLINE void TurnTwice (VG& s, VG& c, VG doubleTurnCos, VG doubleTurnSin)
{
    const VG nextS = hn::MulAdd (s, doubleTurnCos, hn::Mul (c, doubleTurnSin));
    c = hn::NegMulAdd (s, doubleTurnSin, hn::Mul (c, doubleTurnCos));
    s = nextS;
}

/** The sample loop of one run for one vector group: renders samples first .. last - 1 into
    the rows and leaves the running values in `state`. */
template <class DG, class Variant>
KERNEL_OWN_FUNCTION void RenderRun (DG d, const RenderJob& job, const GroupConstants<DG>& group, const RunSteps<DG>& steps, const RowsOut& rows, int first,
                                    int last, GroupState<DG>& state)
{
    using VG = hn::Vec<DG>;

    // Everything the loop reads and every running value as its own locals, passed on by
    // reference only into inlined steps: the stores into the rows could otherwise alias values
    // read through references or members, which would then be loaded again on every sample.
    const VG gainLeft = group.gainLeft, gainRight = group.gainRight;
    const VG strike = group.strike, body = group.body, tail = group.tail;
    const VG bloomIncrement = group.bloomIncrement, bloomSpan = group.bloomSpan, bloomStart = group.bloomStart;
    const VG bloomTarget = group.bloomTarget, bloomTurnCos = group.bloomTurnCos, bloomTurnSin = group.bloomTurnSin;
    const VG step = steps.step, wrapFrom = steps.wrapFrom, wrapAhead = steps.wrapAhead;
    const VG doubleTurnCos = steps.doubleTurnCos, doubleTurnSin = steps.doubleTurnSin;
    const VG threshold = hn::Set (d, job.switchOffLevel), one = hn::Set (d, 1.0f);
    float* const rowsLeft = rows.left;
    float* const rowsRight = rows.right;
    const bool storesRows = rows.firstGroup;
    const int lanes = (int) hn::Lanes (d);
    const unsigned char* const stages = job.stage;
    const float* const factors = job.incrementFactor;

    // The stage only moves forwards, so a run whose ends share a stage lies inside it.
    const bool stageVaries = stages[first] != stages[last - 1];
    const VG runDecay = DecayInStage (stages[first], strike, body, tail);

    // Each lane's count of samples after which it still sounded. With 16 registers (AVX2 and
    // below) counting in the loop holds one running value too many: some would then go through
    // memory on every sample. There the count is found after the loop instead.
    constexpr bool countsInLoop = HWY_TARGET <= HWY_AVX3;
    VG phase = state.phase, level = state.level, count = state.aliveCount;
    VG progress = state.bloomProgress, bloomCos = state.bloomCos, bloomSin = state.bloomSin;
    // Lanes swelling through a steady run, and their progress per sample (none in the others,
    // whose progress holds at 1 or above).
    const auto swellingThroughout = hn::Lt (progress, one);
    const VG steadyIncrement = hn::IfThenElseZero (swellingThroughout, bloomIncrement);
    auto sounding = state.alive;
    // Looking ahead: 1 where this sample's phase wraps, known a sample before.
    VG wrapNow = Variant::wrap == PhaseWrap::lookingAhead ? OneWhereWithin (d, phase, wrapFrom, hn::Set (d, 2.0f)) : hn::Zero (d);

    // The level after sample i, and the lanes that still sound after it.
    auto advanceLevel = [&] (int i, VG& toLevel, VG& toProgress, VG& toCos, VG& toSin, hn::Mask<DG>& stillOn) KERNEL_INLINE_LAMBDA {
        const VG decay = stageVaries ? DecayInStage (stages[i], strike, body, tail) : runDecay;
        if constexpr (Variant::swell == Swell::steady)
            AdvanceSteadySwellOrDecay (d, toLevel, toProgress, toCos, toSin, decay, swellingThroughout, steadyIncrement, bloomSpan,
                                       bloomStart, bloomTurnCos, bloomTurnSin);
        else if constexpr (Variant::swell == Swell::any)
            AdvanceSwellOrDecay (d, toLevel, toProgress, toCos, toSin, decay, bloomIncrement, bloomSpan, bloomStart, bloomTarget,
                                 bloomTurnCos, bloomTurnSin);
        else
            toLevel = hn::Mul (toLevel, decay);
        stillOn = hn::And (stillOn, hn::Gt (toLevel, threshold));
    };

    auto sample = [&] (int i, VG sineNow) KERNEL_INLINE_LAMBDA {
        AdvancePhase<Variant::wrap> (d, phase, wrapNow, step, wrapFrom, wrapAhead, factors, i);

        const VG out = hn::IfThenElseZero (sounding, hn::Mul (sineNow, level));
        float* rowLeft = rowsLeft + i * lanes;
        if constexpr (Variant::sharedGains)
        {
            hn::Store (storesRows ? out : hn::Add (out, hn::Load (d, rowLeft)), d, rowLeft);
        }
        else
        {
            float* rowRight = rowsRight + i * lanes;
            hn::Store (storesRows ? hn::Mul (out, gainLeft) : hn::MulAdd (out, gainLeft, hn::Load (d, rowLeft)), d, rowLeft);
            hn::Store (storesRows ? hn::Mul (out, gainRight) : hn::MulAdd (out, gainRight, hn::Load (d, rowRight)), d, rowRight);
        }

        advanceLevel (i, level, progress, bloomCos, bloomSin, sounding);
        if constexpr (countsInLoop)
            count = hn::Add (count, hn::IfThenElseZero (sounding, one));
    };

    // Every value comes from the same products wherever a chunk ends.
    VG sa = state.sine, ca = state.cosine, sb = state.sineNext, cb = state.cosineNext;
    int i = first;
    for (; i + 1 < last; i += 2)
    {
        sample (i, sa);
        sample (i + 1, sb);
        TurnTwice (sa, ca, doubleTurnCos, doubleTurnSin);
        TurnTwice (sb, cb, doubleTurnCos, doubleTurnSin);
    }
    if (i < last)
    {
        sample (i, sa);
        TurnTwice (sa, ca, doubleTurnCos, doubleTurnSin);
        std::swap (sa, sb);
        std::swap (ca, cb);
    }

    state.sine = sa;
    state.cosine = ca;
    state.sineNext = sb;
    state.cosineNext = cb;
    // Counted after the loop: a lane that sounds at the run's end sounded after every sample of
    // it, and one silent at its start after none. Only where a lane fell silent within the run
    // are the levels followed again, sample by sample as in the loop, to find where.
    if constexpr (! countsInLoop)
        count = hn::Add (state.aliveCount, hn::IfThenElseZero (sounding, hn::Set (d, (float) (last - first))));
    if (! countsInLoop && hn::CountTrue (d, sounding) != hn::CountTrue (d, state.alive))
    {
        VG replayLevel = state.level, replayProgress = state.bloomProgress, replayCos = state.bloomCos, replaySin = state.bloomSin;
        auto replaySounding = state.alive;
        count = state.aliveCount;
        for (int j = first; j < last; ++j)
        {
            advanceLevel (j, replayLevel, replayProgress, replayCos, replaySin, replaySounding);
            count = hn::Add (count, hn::IfThenElseZero (replaySounding, one));
        }
    }

    state.phase = phase;
    state.level = level;
    state.aliveCount = count;
    state.alive = sounding;
    if constexpr (Variant::swell != Swell::none)
    {
        state.bloomProgress = progress;
        state.bloomCos = bloomCos;
        state.bloomSin = bloomSin;
    }
}

/** Variant number v: its lowest bit says shared gains, the next digit (base 3) the swell, the
    rest the way of wrapping. */
constexpr int VariantNumber (Swell swell, PhaseWrap wrap, bool sharedGains)
{
    return ((int) wrap * numSwells + (int) swell) * 2 + (sharedGains ? 1 : 0);
}
template <int v>
using VariantOfNumber = RunVariant<(Swell) ((v / 2) % numSwells), (PhaseWrap) (v / (2 * numSwells)), v % 2 == 1>;
constexpr int numVariants = numPhaseWraps * numSwells * 2;

template <class DG, int... numbers>
HWY_INLINE void RenderRunAs (int number, std::integer_sequence<int, numbers...>, DG d, const RenderJob& job,
                             const GroupConstants<DG>& group, const RunSteps<DG>& steps, const RowsOut& rows, int first, int last,
                             GroupState<DG>& state)
{
    static_assert (((VariantNumber (VariantOfNumber<numbers>::swell, VariantOfNumber<numbers>::wrap, VariantOfNumber<numbers>::sharedGains) == numbers) && ...),
                   "each number names its own variant");
    // Exactly one number matches: one jump into the variant's own compiled loop.
    (void) ((number == numbers && (RenderRun<DG, VariantOfNumber<numbers>> (d, job, group, steps, rows, first, last, state), true)) || ...);
}

/** Renders one run with the loop compiled for its run-time choices. */
template <class DG>
HWY_INLINE void RenderRunDispatched (DG d, const RenderJob& job, const GroupConstants<DG>& group, const RunSteps<DG>& steps,
                                     bool sharedGains, const RowsOut& rows, int first, int last, GroupState<DG>& state)
{
    const Swell swell = ! group.blooming ? Swell::none
                                         : (SwellsSteadily (d, state.bloomProgress, group.bloomIncrement, last - first) ? Swell::steady : Swell::any);
    RenderRunAs (VariantNumber (swell, steps.wrap, sharedGains), std::make_integer_sequence<int, numVariants>(), d, job, group,
                 steps, rows, first, last, state);
}

/** Renders the runs of one vector group into the rows, and leaves its running values in the
    packing. Returns the samples after which some partial of the group still sounded. */
template <class DG>
int RenderGroup (DG d, RenderJob& job, PackedPartials& packed, const ChunkPlan& plan, const RunTables& tables, int group)
{
    const int at = group * (int) hn::Lanes (d);
    const GroupConstants<DG> constants (d, packed, at);
    GroupState<DG> state (d, packed, at);

    const auto restart = hn::Gt (hn::Load (d, packed.restart + at), hn::Zero (d));
    const bool anyRestart = ! plan.firstRunFresh && ! hn::AllFalse (d, restart);
    RunSteps<DG> runs[ChunkPlan::maxRuns];
    PlanRunSteps (d, job, plan, state, at, tables, restart, anyRestart, runs);

    if (anyRestart)
    {
        hn::Vec<DG> s1, c1, s2, c2, bc, bs;
        StartPhasor (d, runs[0], constants.blooming, state.phase, state.bloomProgress, s1, c1, s2, c2, bc, bs);
        state.sine = hn::IfThenElse (restart, s1, state.sine);
        state.cosine = hn::IfThenElse (restart, c1, state.cosine);
        state.sineNext = hn::IfThenElse (restart, s2, state.sineNext);
        state.cosineNext = hn::IfThenElse (restart, c2, state.cosineNext);
        state.bloomCos = hn::IfThenElse (restart, bc, state.bloomCos);
        state.bloomSin = hn::IfThenElse (restart, bs, state.bloomSin);
    }

    const RowsOut rows { packed.rowsLeft, packed.rowsRight, group == 0 };
    for (int r = 0; r < plan.numRuns; ++r)
    {
        const auto& steps = runs[r];
        state.heldStep = steps.step;
        state.turnSin = steps.turnSin;
        state.turnCos = steps.turnCos;
        if (tables.phasesAhead)
            state.phase = hn::Load (d, tables.phases + r * RunTables::capacity + at);
        if (r > 0 || plan.firstRunFresh)
            StartPhasor (d, steps, constants.blooming, state.phase, state.bloomProgress, state.sine, state.cosine, state.sineNext,
                         state.cosineNext, state.bloomCos, state.bloomSin);
        RenderRunDispatched (d, job, constants, steps, plan.sharedGains, rows, plan.runStart[r], plan.runStart[r + 1], state);
    }

    if (tables.phasesAhead)
        state.phase = hn::Load (d, tables.phases + plan.numRuns * RunTables::capacity + at);
    state.StoreInto (d, packed, at);
    if (job.shimmerOn)
    {
        const auto advanced = hn::MulAdd (constants.shimmerIncrement, hn::Set (d, (float) job.numSamples), constants.shimmerPhase);
        hn::Store (hn::Sub (advanced, hn::Floor (advanced)), d, packed.shimmerPhase + at);
    }

    // Lanes past the packed partials never sound.
    const int lanes = (int) hn::Lanes (d);
    if ((int) hn::CountTrue (d, state.alive) < std::min (lanes, packed.count - at))
        packed.allSounding = false;

    // A partial that falls silent stays silent, so each lane's count is the length of the run
    // of samples after which it was still sounding.
    return (int) hn::GetLane (hn::MaxOfLanes (d, state.aliveCount));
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

/** Sums each sample's row into the job's outputs, the gains applied to the sum where shared. */
template <class DG>
void MixRows (DG d, RenderJob& job, PackedPartials& packed, bool sharedGains)
{
    using VG = hn::Vec<DG>;
    const int lanes = (int) hn::Lanes (d);
    const int n = job.numSamples;
    float* const rowsLeft = packed.rowsLeft;
    float* const rowsRight = packed.rowsRight;

    // Rows past the chunk's end are zero, so that every row is summed in the same order
    // wherever the host's blocks cut the note.
    const int paddedRows = (n + lanes - 1) / lanes * lanes;
    std::fill (rowsLeft + n * lanes, rowsLeft + paddedRows * lanes, 0.0f);
    if (sharedGains)
    {
        const VG left = hn::Set (d, packed.gainLeft[0]);
        const VG right = hn::Set (d, packed.gainRight[0]);
        for (int i = 0; i < paddedRows; i += lanes)
            StoreRowSums (d, hn::Mul (SumRows (d, rowsLeft + i * lanes), left), hn::Mul (SumRows (d, rowsLeft + i * lanes), right),
                          job.outLeft + i, job.outRight + i, std::min (lanes, n - i));
    }
    else
    {
        std::fill (rowsRight + n * lanes, rowsRight + paddedRows * lanes, 0.0f);
        for (int i = 0; i < paddedRows; i += lanes)
            StoreRowSums (d, SumRows (d, rowsLeft + i * lanes), SumRows (d, rowsRight + i * lanes), job.outLeft + i, job.outRight + i,
                          std::min (lanes, n - i));
    }
}

/** Renders the packed partials in vectors of the tag's width. */
template <class DG>
void RenderPacked (DG d, RenderJob& job, PackedPartials& packed)
{
    const int lanes = (int) hn::Lanes (d);
    const int n = job.numSamples;
    static_assert (PackedPartials::capacity % PackedPartials::maxLanes == 0, "whole vectors of the widest target");
    static_assert (maxChunk % PackedPartials::maxLanes == 0, "the rows padded to whole vectors fit");
    static_assert (HWY_LANES (float) <= PackedPartials::maxLanes, "no target is wider than 512 bits");

    const ChunkPlan plan (job, packed);
    const int numGroups = (packed.count + lanes - 1) / lanes;

    // Every run's steps first; then, with several groups, their phases side by side. A single
    // group (one layer, the usual note) keeps the phase's chain in its sample loop, where the
    // rest of the loop overlaps it.
    RunTables tables;
    for (int group = 0; group < numGroups; ++group)
        PlanSteps (d, job, packed, plan, group * lanes, tables);
    tables.phasesAhead = numGroups > 1;
    if (tables.phasesAhead)
        TrackPhasesAhead (d, job, packed, plan, numGroups, tables);

    int activeSamples = 0;
    for (int group = 0; group < numGroups; ++group)
        activeSamples = std::max (activeSamples, RenderGroup (d, job, packed, plan, tables, group));

    if (numGroups == 0)
    {
        std::fill (job.outLeft, job.outLeft + n, 0.0f);
        std::fill (job.outRight, job.outRight + n, 0.0f);
    }
    else
    {
        MixRows (d, job, packed, plan.sharedGains);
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

float PeakMagnitude (const float* left, const float* right, int count)
{
    const D d;
    const int lanes = (int) hn::Lanes (d);
    // Four running maxima, so that no one chain of maxima sets the pace.
    V peakLeft = hn::Zero (d), peakRight = hn::Zero (d), nextLeft = hn::Zero (d), nextRight = hn::Zero (d);
    int i = 0;
    for (; i + 2 * lanes <= count; i += 2 * lanes)
    {
        peakLeft = hn::Max (peakLeft, hn::Abs (hn::LoadU (d, left + i)));
        peakRight = hn::Max (peakRight, hn::Abs (hn::LoadU (d, right + i)));
        nextLeft = hn::Max (nextLeft, hn::Abs (hn::LoadU (d, left + i + lanes)));
        nextRight = hn::Max (nextRight, hn::Abs (hn::LoadU (d, right + i + lanes)));
    }
    for (; i + lanes <= count; i += lanes)
    {
        peakLeft = hn::Max (peakLeft, hn::Abs (hn::LoadU (d, left + i)));
        peakRight = hn::Max (peakRight, hn::Abs (hn::LoadU (d, right + i)));
    }
    const V peak = hn::Max (hn::Max (peakLeft, peakRight), hn::Max (nextLeft, nextRight));
    float result = hn::GetLane (hn::MaxOfLanes (d, peak));
    for (; i < count; ++i)
        result = std::max (result, std::max (std::abs (left[i]), std::abs (right[i])));
    return result;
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
void SaturateWithoutFolding (float* values, int count, float drive, const float* drives, float& previousInput, float& previousResidual)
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

    static_assert (saturationDrivePadding + 1 >= HWY_LANES (float), "a vector read from the last drive stays inside the padding");
    const V steadyDrive = hn::Set (d, drive);
    const V steadyInverse = hn::Set (d, 1.0f / drive);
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
        const V k = drives != nullptr ? hn::LoadU (d, drives + i) : steadyDrive;
        const V inverseDrive = drives != nullptr ? hn::Div (one, k) : steadyInverse;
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
HWY_EXPORT (PeakMagnitude);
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
        (values + start, length, drive, nullptr, previousInput, previousResidual);
    }
}

void saturateWithoutFolding (float* values, int count, const float* drives, float& previousInput, float& previousResidual) noexcept
{
    for (int start = 0; start < count; start += maxChunk)
    {
        const int length = std::min (maxChunk, count - start);
        HWY_DYNAMIC_DISPATCH (SaturateWithoutFolding)
        (values + start, length, drives[start], drives + start, previousInput, previousResidual);
    }
}

void addScaled (const float* input, float* output, int count, float first, float second) noexcept
{
    return HWY_DYNAMIC_DISPATCH (AddScaled) (input, output, count, first, second);
}

float peakMagnitude (const float* left, const float* right, int count) noexcept
{
    return HWY_DYNAMIC_DISPATCH (PeakMagnitude) (left, right, count);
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
