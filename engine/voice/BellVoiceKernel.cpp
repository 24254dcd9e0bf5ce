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
#include <atomic>
#include <functional>
#include <utility>

namespace BellKernel
{
// The switches and counts of the specialised loops, one set for every target (defined below).
extern std::atomic<bool> specialisedRunAllowed[numSpecialisedRuns];
extern std::atomic<unsigned long long> specialisedRunsRendered[numSpecialisedRuns];
extern std::atomic<bool> specialisedRunsCounted;
} // namespace BellKernel

HWY_BEFORE_NAMESPACE();
namespace BellKernel::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
using namespace VectorMaths::HWY_NAMESPACE;

// A part of the sample loop that must melt into the loop, or the running values would go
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

HWY_INLINE bool Allowed (SpecialisedRun which)
{
    return specialisedRunAllowed[(int) which].load (std::memory_order_relaxed);
}

/** Counts a run of one group through a specialised loop while counting: a plain load and
    store, no locked add, so counts from several threads at once may lose a few. */
HWY_INLINE void CountRun (SpecialisedRun which)
{
    if (! specialisedRunsCounted.load (std::memory_order_relaxed))
        return;
    auto& count = specialisedRunsRendered[(int) which];
    count.store (count.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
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
        // increment, bloom or gain; the sample loop leaves them silent and finite.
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

/** How a run's sample loop wraps the phase after each increment. */
enum class PhaseWrap
{
    // The phases were tracked ahead of the sample loops, several groups side by side (see
    // TrackPhasesAhead): the loop leaves the phase alone.
    trackedAhead,
    // The increment is held through the run and below lookAheadIncrementLimit, so whether a sample wraps
    // is known a sample ahead: the chain from one sample's phase to the next is an add and a
    // subtract of a value made a sample earlier. It costs more work per sample and pays where
    // one vector's chain sets the pace, not where several groups' chains already overlap.
    lookingAhead,
    // The increment is held through the run: the 1 or 0 to take off comes from the phase before
    // the sum, so the chain from one sample's phase to the next is an add and a subtract.
    atThreshold,
    // The increment moves from sample to sample (a pitch envelope or bend): the sum's floor comes
    // off it, which also keeps an increment of a whole cycle or more in [0, 1).
    byFloor
};
constexpr int numPhaseWraps = 4;

/** How a run's partials bloom. */
enum class Bloom
{
    none,   // no partial of the group blooms
    steady, // those that bloom go on blooming through the whole run, the others decay
    any     // some partial may finish its bloom within the run
};
constexpr int numBlooms = 3;

/** The choices a run's sample loop is compiled apart for, so that the common run (no bloom,
    a held increment, one layer) carries no test of any. */
template <Bloom bloom_, PhaseWrap wrap_, bool sharedGains_>
struct RunVariant
{
    static constexpr Bloom bloom = bloom_;            // how the group's partials bloom in the run
    static constexpr PhaseWrap wrap = wrap_;          // how the loop wraps the phase
    static constexpr bool sharedGains = sharedGains_; // the rows hold the sum before the pan gains
};

/** The runs of a chunk (its segments, cut at the chunk's ends) and what holds for all its
    vector groups. */
struct ChunkPlan
{
    static constexpr int maxRuns = maxChunk / oscillatorSegment + 1;
    int runStart[maxRuns + 1]; // run r covers samples runStart[r] .. runStart[r + 1] - 1
    int numRuns = 0;

    // The first run goes on with the segment of the chunk before unless a segment starts there.
    bool firstRunFresh = false;

    // Layers of one pan and blend (a single layer, say) share their gains: their rows hold the
    // plain sum, and the gains apply once to each sample's total.
    bool sharedGains = false;

    ChunkPlan (const RenderJob& job, const PackedPartials& packed)
    {
        const int n = job.numSamples;
        for (int first = 0; first < n; ++numRuns)
        {
            const int position = (job.segmentPosition + first) % oscillatorSegment;
            runStart[numRuns] = first;
            first = std::min (n, first + oscillatorSegment - position);
        }
        runStart[numRuns] = n;
        firstRunFresh = job.segmentPosition == 0;

        // (A plain loop: the standard algorithms, compiled for the baseline, cannot take in a
        // predicate compiled for this target, and would call it for every partial.)
        sharedGains = packed.count > 0 && Allowed (SpecialisedRun::sharedGains);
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

    VG phaseIncrement;
    VG bloomIncrement, bloomStart, bloomTarget, bloomRise;
    VG bloomTurnCos, bloomTurnSin; // the bloom's raised cosine turns as a phasor, by π · its increment per sample
    VG shimmerPhase, shimmerIncrement, shimmerDepth;
    VG gainLeft, gainRight;
    VG strike, body, tail; // the decay per sample in each stage
    bool blooming;         // a bloom never restarts, so a group whose partials have all finished it skips it

    GroupConstants (DG d, const PackedPartials& packed, int at)
    {
        phaseIncrement = hn::Load (d, packed.phaseIncrement + at);
        bloomIncrement = hn::Load (d, packed.bloomIncrement + at);
        bloomStart = hn::Load (d, packed.bloomStart + at);
        bloomTarget = hn::Load (d, packed.bloomTarget + at);
        bloomRise = hn::Sub (bloomTarget, bloomStart);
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
            const VG halfBloomIncrement = hn::Mul (bloomIncrement, hn::Set (d, 0.5f));
            bloomTurnSin = SinTwoPiAny (d, halfBloomIncrement);
            bloomTurnCos = SinTwoPiAny (d, hn::Add (halfBloomIncrement, hn::Set (d, 0.25f)));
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
    // The phasor at the next sample and at the one after: the segment's even and odd samples
    // turn as two interleaved chains, each by two samples' turn, which halves the chain from
    // one sample to the next.
    VG sine, cosine, sineNext, cosineNext;
    VG heldPhaseIncrement, turnSin, turnCos; // the increment and its turn, held through the segment under way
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
        heldPhaseIncrement = hn::Load (d, packed.heldPhaseIncrement + at);
        turnSin = hn::Load (d, packed.turnSine + at);
        turnCos = hn::Load (d, packed.turnCosine + at);
        bloomProgress = hn::Load (d, packed.bloomProgress + at);
        bloomCos = hn::Load (d, packed.bloomCosine + at);
        bloomSin = hn::Load (d, packed.bloomSine + at);
    }

    /** Leaves the packing the values to go on with; silent partials as silent, bloom finished. */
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
        hn::Store (heldPhaseIncrement, d, packed.heldPhaseIncrement + at);
        hn::Store (bloomCos, d, packed.bloomCosine + at);
        hn::Store (bloomSin, d, packed.bloomSine + at);
    }
};

/** The increment and phasor turn of one run, and how its loop wraps the phase. */
template <class DG>
struct RunIncrements
{
    using VG = hn::Vec<DG>;
    VG phaseIncrement, turnSin, turnCos, doubleTurnSin, doubleTurnCos;
    VG wrapFrom, wrapAhead; // phases from which this sample, and the one after next, wrap
    PhaseWrap wrap;
};

/** The increment and turn of a segment starting at sample i: the vibrato's value from the
    segment's middle (it moves by a few cents a few times a second, far slower than a segment).
    Nothing here depends on the samples before, so every segment of the chunk is set up ahead
    of the sample loop. */
template <class DG, class VG = hn::Vec<DG>>
HWY_INLINE VG PhaseIncrementAt (DG d, const RenderJob& job, VG phaseIncrement, VG shimmerPhase, VG shimmerIncrement, VG shimmerDepth, int i)
{
    if (! job.shimmerOn)
        return phaseIncrement;
    // Sample i of the chunk uses the vibrato phase i + 1 increments on.
    const float middle = (float) i + 0.5f * (float) (oscillatorSegment + 1);
    const VG vibrato = SinTwoPiAny (d, hn::MulAdd (shimmerIncrement, hn::Set (d, middle), shimmerPhase));
    const VG octaves = hn::Mul (hn::Mul (vibrato, shimmerDepth), hn::Set (d, job.shimmerRamp.at (i)));
    return hn::Mul (phaseIncrement, Exp2Small (d, octaves));
}

/** The phasor's turn per sample for the run's increment, with the pitch envelope and bend of the
    run's first sample i. */
template <class DG, class VG = hn::Vec<DG>>
HWY_INLINE void TurnFrom (DG d, const RenderJob& job, int i, RunIncrements<DG>& run)
{
    const VG turn = job.incrementFactor != nullptr ? hn::Mul (run.phaseIncrement, hn::Set (d, job.incrementFactor[i])) : run.phaseIncrement;
    run.turnSin = SinTwoPiAny (d, turn);
    run.turnCos = SinTwoPiAny (d, hn::Add (turn, hn::Set (d, 0.25f)));
}

/** Where the increments of every run and packed partial are kept for the chunk (run r's at
    r · capacity), and the tracked phases at each run's start and the chunk's end. */
struct RunTables
{
    static constexpr int capacity = PackedPartials::capacity;
    alignas (64) float phaseIncrements[ChunkPlan::maxRuns * capacity];
    alignas (64) float phases[(ChunkPlan::maxRuns + 1) * capacity];
    bool phasesAhead = false; // the phases were tracked ahead of the sample loops
};

/** The increment of every run of the chunk for one group. The first run goes on with the segment
    under way (its held increment) unless a segment starts with the chunk; lanes in `restart` (a
    layer that missed the chunks before, or a bend that moved) take a fresh one. */
template <class DG>
void PlanPhaseIncrements (DG d, const RenderJob& job, const PackedPartials& packed, const ChunkPlan& plan, int at, RunTables& tables)
{
    using VG = hn::Vec<DG>;
    const VG phaseIncrement = hn::Load (d, packed.phaseIncrement + at);
    const VG shimmerPhase = hn::Load (d, packed.shimmerPhase + at);
    const VG shimmerIncrement = hn::Load (d, packed.shimmerIncrement + at);
    const VG shimmerDepth = hn::Load (d, packed.shimmerDepth + at);
    const auto restart = hn::Gt (hn::Load (d, packed.restart + at), hn::Zero (d));
    for (int r = 0; r < plan.numRuns; ++r)
    {
        VG heldPhaseIncrement;
        if (r > 0 || plan.firstRunFresh)
            heldPhaseIncrement = PhaseIncrementAt (d, job, phaseIncrement, shimmerPhase, shimmerIncrement, shimmerDepth, plan.runStart[r]);
        else if (hn::AllFalse (d, restart))
            heldPhaseIncrement = hn::Load (d, packed.heldPhaseIncrement + at);
        else
            heldPhaseIncrement = hn::IfThenElse (restart, PhaseIncrementAt (d, job, phaseIncrement, shimmerPhase, shimmerIncrement, shimmerDepth, 0),
                                                 hn::Load (d, packed.heldPhaseIncrement + at));
        hn::Store (heldPhaseIncrement, d, tables.phaseIncrements + r * RunTables::capacity + at);
    }
}

/** The tracked phases of `count` groups side by side, the first at `firstGroup`: the float
    sum of each partial's increments wrapped at 1 sample by sample, at the start of each run and at
    the chunk's end. Each group's chain of an add, a floor and a subtract per sample would set
    the pace of its own loop; here the chains of the groups overlap. The increments are read from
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
        const float* const phaseIncrements = tables.phaseIncrements + r * capacity + at;
        for (int k = 0; k < count; ++k)
            hn::Store (phase[k], d, phasesAtStart + k * lanes);
        for (int i = plan.runStart[r]; i < plan.runStart[r + 1]; ++i)
        {
            const VG factor = hn::Set (d, factors != nullptr ? factors[i] : 1.0f);
            for (int k = 0; k < count; ++k)
            {
                // As the sample loop wraps by its floor (AdvancePhase), which gives what
                // every way of wrapping gives.
                const VG phaseIncrement = hn::Load (d, phaseIncrements + k * lanes);
                const VG sum = hn::Add (phase[k], factors != nullptr ? VG { RoundedAlone (hn::Mul (phaseIncrement, factor).raw) } : phaseIncrement);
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

/** Whether held increments below lookAheadIncrementLimit wrap looking ahead: not on AVX-512, whose
    masked subtract already makes the wrap at the threshold as short a chain (see the table
    beside the dispatch). */
constexpr bool looksAhead = HWY_TARGET > HWY_AVX3;

/** The increment and turn of every run of the chunk for one group, and how its loop wraps the
    phase. The first run goes on with the turn under way unless a segment starts with the chunk;
    lanes in `restart` take a fresh one. */
template <class DG>
void PlanRuns (DG d, const RenderJob& job, const ChunkPlan& plan, const GroupState<DG>& state, int at, const RunTables& tables,
               hn::Mask<DG> restart, bool anyRestart, RunIncrements<DG>* runs)
{
    using VG = hn::Vec<DG>;
    for (int r = 0; r < plan.numRuns; ++r)
    {
        auto& run = runs[r];
        run.phaseIncrement = hn::Load (d, tables.phaseIncrements + r * RunTables::capacity + at);
        if (r > 0 || plan.firstRunFresh)
        {
            TurnFrom (d, job, plan.runStart[r], run);
        }
        else if (anyRestart)
        {
            RunIncrements<DG> fresh = run;
            TurnFrom (d, job, 0, fresh);
            run.turnSin = hn::IfThenElse (restart, fresh.turnSin, state.turnSin);
            run.turnCos = hn::IfThenElse (restart, fresh.turnCos, state.turnCos);
        }
        else
        {
            run.turnSin = state.turnSin;
            run.turnCos = state.turnCos;
        }
        run.doubleTurnCos = hn::NegMulAdd (run.turnSin, run.turnSin, hn::Mul (run.turnCos, run.turnCos));
        run.doubleTurnSin = hn::Mul (hn::Add (run.turnSin, run.turnSin), run.turnCos);

        const VG one = hn::Set (d, 1.0f);
        const bool incrementHeld = job.incrementFactor == nullptr;
        if (tables.phasesAhead)
        {
            run.wrap = PhaseWrap::trackedAhead;
            run.wrapFrom = run.wrapAhead = one;
        }
        else if (looksAhead && incrementHeld && Allowed (SpecialisedRun::lookingAhead) && hn::AllTrue (d, hn::Lt (run.phaseIncrement, hn::Set (d, lookAheadIncrementLimit))))
        {
            run.wrap = PhaseWrap::lookingAhead;
            LookAheadThresholds (d, run.phaseIncrement, run.wrapFrom, run.wrapAhead);
        }
        else
        {
            run.wrap = incrementHeld && Allowed (SpecialisedRun::atThreshold) && hn::AllTrue (d, hn::Le (run.phaseIncrement, hn::Set (d, 0.5f)))
                           ? PhaseWrap::atThreshold
                           : PhaseWrap::byFloor;
            run.wrapFrom = incrementHeld ? WrapThreshold (d, run.phaseIncrement) : one;
            run.wrapAhead = one;
        }
    }
}

/** Starts the phasor of a segment at its first two samples from the tracked phase (the phase
    turned once and twice), so that its error stays within a few roundings per segment; and the
    bloom's raised cosine from its progress. */
template <class DG, class VG = hn::Vec<DG>>
HWY_INLINE void StartPhasor (DG d, const RunIncrements<DG>& run, bool blooming, VG phase, VG bloomProgress, VG& s1, VG& c1, VG& s2,
                             VG& c2, VG& bloomCos, VG& bloomSin)
{
    const VG s0 = SinTwoPiPhase (d, phase);
    const VG c0 = SinTwoPiAny (d, hn::Add (phase, hn::Set (d, 0.25f)));
    s1 = hn::MulAdd (s0, run.turnCos, hn::Mul (c0, run.turnSin));
    c1 = hn::NegMulAdd (s0, run.turnSin, hn::Mul (c0, run.turnCos));
    s2 = hn::MulAdd (s1, run.turnCos, hn::Mul (c1, run.turnSin));
    c2 = hn::NegMulAdd (s1, run.turnSin, hn::Mul (c1, run.turnCos));
    // A bloom's progress lies in [0, 1], so half of it needs no folding.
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

/** The phase after one sample's increment, wrapped back into [0, 1). With increments below a whole cycle
    the sum lies in [0, 2), and taking off 1 is exactly what taking off its floor would do, with
    a shorter chain. */
template <PhaseWrap wrap, class DG, class VG = hn::Vec<DG>>
HWY_INLINE void AdvancePhase (DG d, VG& phase, VG& wrapNow, VG phaseIncrement, VG wrapFrom, VG wrapAhead, const float* factors, int i)
{
    if constexpr (wrap == PhaseWrap::lookingAhead)
    {
        // Whether the next sample wraps follows from this sample's phase as well (from
        // wrapAhead up to the wrap threshold; a wrapping sample lands far below it).
        const VG wrapNext = OneWhereWithin (d, phase, wrapAhead, wrapFrom);
        phase = hn::Sub (hn::Add (phase, phaseIncrement), wrapNow);
        wrapNow = wrapNext;
    }
    else if constexpr (wrap == PhaseWrap::atThreshold)
    {
        phase = TakeOneWhere (d, hn::Ge (phase, wrapFrom), hn::Add (phase, phaseIncrement));
    }
    else if constexpr (wrap == PhaseWrap::byFloor)
    {
        // The product is rounded on its own, as where the phases are tracked ahead.
        const VG sum = hn::Add (phase, factors != nullptr ? VG { RoundedAlone (hn::Mul (phaseIncrement, hn::Set (d, factors[i])).raw) } : phaseIncrement);
        phase = hn::Sub (sum, hn::Floor (sum));
    }
}

/** The bloom's level where it still runs, and the decay where it has finished. The bloom's
    raised cosine from the start level to the target turns as a phasor. */
template <class DG, class VG = hn::Vec<DG>>
HWY_INLINE void AdvanceBloomOrDecay (DG d, VG& level, VG& progress, VG& bloomCos, VG& bloomSin, VG decay, VG bloomIncrement, VG bloomRise,
                                     VG bloomStart, VG bloomTarget, VG bloomTurnCos, VG bloomTurnSin)
{
    const VG one = hn::Set (d, 1.0f);
    const auto blooming = hn::Lt (progress, one);
    const VG c = bloomCos;
    const VG nextBloomSin = hn::MulAdd (bloomSin, bloomTurnCos, hn::Mul (bloomCos, bloomTurnSin));
    bloomCos = hn::NegMulAdd (bloomSin, bloomTurnSin, hn::Mul (bloomCos, bloomTurnCos));
    bloomSin = nextBloomSin;
    VG advanced = hn::Add (progress, bloomIncrement);
    VG bloomLevel = hn::Add (hn::Mul (hn::Mul (hn::Sub (one, c), hn::Set (d, 0.5f)), bloomRise), bloomStart);
    const auto finished = hn::Ge (advanced, one);
    bloomLevel = hn::IfThenElse (finished, bloomTarget, bloomLevel);
    advanced = hn::IfThenElse (finished, one, advanced);

    level = hn::IfThenElse (blooming, bloomLevel, level);
    progress = hn::IfThenElse (blooming, advanced, progress);
    level = hn::IfThenElse (hn::Ge (progress, one), hn::Mul (level, decay), level);
}

/** As AdvanceBloomOrDecay in a run where no bloom finishes: each lane `blooming` (through the
    whole run) takes its level from the bloom and its progress the increment `steadyBloomIncrement`
    (0 in the other lanes), every other lane decays. */
template <class DG, class VG = hn::Vec<DG>, class MG = hn::Mask<DG>>
HWY_INLINE void AdvanceSteadyBloomOrDecay (DG d, VG& level, VG& progress, VG& bloomCos, VG& bloomSin, VG decay, MG blooming,
                                           VG steadyBloomIncrement, VG bloomRise, VG bloomStart, VG bloomTurnCos, VG bloomTurnSin)
{
    const VG c = bloomCos;
    const VG nextBloomSin = hn::MulAdd (bloomSin, bloomTurnCos, hn::Mul (bloomCos, bloomTurnSin));
    bloomCos = hn::NegMulAdd (bloomSin, bloomTurnSin, hn::Mul (bloomCos, bloomTurnCos));
    bloomSin = nextBloomSin;
    progress = hn::Add (progress, steadyBloomIncrement);
    const VG bloomLevel = hn::Add (hn::Mul (hn::Mul (hn::Sub (hn::Set (d, 1.0f), c), hn::Set (d, 0.5f)), bloomRise), bloomStart);
    level = hn::IfThenElse (blooming, bloomLevel, hn::Mul (level, decay));
}

/** Whether no partial that blooms at the run's start finishes its bloom within the run: the
    sums of its progress stay within a few roundings of progress + length · increment, far
    inside the margin. */
template <class DG, class VG = hn::Vec<DG>>
HWY_INLINE bool BloomsSteadily (DG d, VG progress, VG phaseIncrement, int length)
{
    const VG one = hn::Set (d, 1.0f);
    const VG reached = hn::MulAdd (phaseIncrement, hn::Set (d, (float) length), progress);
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
KERNEL_OWN_FUNCTION void RenderRun (DG d, const RenderJob& job, const GroupConstants<DG>& group, const RunIncrements<DG>& run, const RowsOut& rows, int first,
                                    int last, GroupState<DG>& state)
{
    using VG = hn::Vec<DG>;

    // Everything the loop reads and every running value as its own locals, passed on by
    // reference only into inlined parts: the stores into the rows could otherwise alias values
    // read through references or members, which would then be loaded again on every sample.
    const VG gainLeft = group.gainLeft, gainRight = group.gainRight;
    const VG strike = group.strike, body = group.body, tail = group.tail;
    const VG bloomIncrement = group.bloomIncrement, bloomRise = group.bloomRise, bloomStart = group.bloomStart;
    const VG bloomTarget = group.bloomTarget, bloomTurnCos = group.bloomTurnCos, bloomTurnSin = group.bloomTurnSin;
    const VG phaseIncrement = run.phaseIncrement, wrapFrom = run.wrapFrom, wrapAhead = run.wrapAhead;
    const VG doubleTurnCos = run.doubleTurnCos, doubleTurnSin = run.doubleTurnSin;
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
    // Lanes blooming through a steady run, and their progress per sample (none in the others,
    // whose progress holds at 1 or above).
    const auto bloomingThroughout = hn::Lt (progress, one);
    const VG steadyBloomIncrement = hn::IfThenElseZero (bloomingThroughout, bloomIncrement);
    auto sounding = state.alive;
    // Looking ahead: 1 where this sample's phase wraps, known a sample before.
    VG wrapNow = Variant::wrap == PhaseWrap::lookingAhead ? OneWhereWithin (d, phase, wrapFrom, hn::Set (d, 2.0f)) : hn::Zero (d);

    // The level after sample i, and the lanes that still sound after it.
    auto advanceLevel = [&] (int i, VG& toLevel, VG& toProgress, VG& toCos, VG& toSin, hn::Mask<DG>& stillOn) KERNEL_INLINE_LAMBDA {
        const VG decay = stageVaries ? DecayInStage (stages[i], strike, body, tail) : runDecay;
        if constexpr (Variant::bloom == Bloom::steady)
            AdvanceSteadyBloomOrDecay (d, toLevel, toProgress, toCos, toSin, decay, bloomingThroughout, steadyBloomIncrement, bloomRise,
                                       bloomStart, bloomTurnCos, bloomTurnSin);
        else if constexpr (Variant::bloom == Bloom::any)
            AdvanceBloomOrDecay (d, toLevel, toProgress, toCos, toSin, decay, bloomIncrement, bloomRise, bloomStart, bloomTarget,
                                 bloomTurnCos, bloomTurnSin);
        else
            toLevel = hn::Mul (toLevel, decay);
        stillOn = hn::And (stillOn, hn::Gt (toLevel, threshold));
    };

    auto sample = [&] (int i, VG sineNow) KERNEL_INLINE_LAMBDA {
        AdvancePhase<Variant::wrap> (d, phase, wrapNow, phaseIncrement, wrapFrom, wrapAhead, factors, i);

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
    if constexpr (Variant::bloom != Bloom::none)
    {
        state.bloomProgress = progress;
        state.bloomCos = bloomCos;
        state.bloomSin = bloomSin;
    }
}

/** Variant number v: its lowest bit says shared gains, the next digit (base 3) the bloom, the
    rest the way of wrapping. */
constexpr int VariantNumber (Bloom bloom, PhaseWrap wrap, bool sharedGains)
{
    return ((int) wrap * numBlooms + (int) bloom) * 2 + (sharedGains ? 1 : 0);
}
template <int v>
using VariantOfNumber = RunVariant<(Bloom) ((v / 2) % numBlooms), (PhaseWrap) (v / (2 * numBlooms)), v % 2 == 1>;
constexpr int numVariants = numPhaseWraps * numBlooms * 2;

/** Whether runs in vectors of the tag DG ever take the variant: only those are compiled. */
template <class DG, class Variant>
constexpr bool VariantTaken()
{
    if (Variant::wrap == PhaseWrap::lookingAhead)
        return looksAhead;
    // A tag narrower than the full width renders a single group, which tracks its own phase.
    if (Variant::wrap == PhaseWrap::trackedAhead)
        return hn::MaxLanes (DG()) == hn::MaxLanes (D());
    return true;
}

template <class DG, int number>
HWY_INLINE bool RenderRunIf (int chosen, DG d, const RenderJob& job, const GroupConstants<DG>& group, const RunIncrements<DG>& run,
                             const RowsOut& rows, int first, int last, GroupState<DG>& state)
{
    if constexpr (VariantTaken<DG, VariantOfNumber<number>>())
        if (chosen == number)
        {
            RenderRun<DG, VariantOfNumber<number>> (d, job, group, run, rows, first, last, state);
            return true;
        }
    return false;
}

template <class DG, int... numbers>
HWY_INLINE void RenderRunAs (int number, std::integer_sequence<int, numbers...>, DG d, const RenderJob& job,
                             const GroupConstants<DG>& group, const RunIncrements<DG>& run, const RowsOut& rows, int first, int last,
                             GroupState<DG>& state)
{
    static_assert (((VariantNumber (VariantOfNumber<numbers>::bloom, VariantOfNumber<numbers>::wrap, VariantOfNumber<numbers>::sharedGains) == numbers) && ...),
                   "each number names its own variant");
    // Exactly one number matches: one jump into the variant's own compiled loop.
    (void) (RenderRunIf<DG, numbers> (number, d, job, group, run, rows, first, last, state) || ...);
}

/** Renders one run with the loop compiled for its run-time choices.

    The plain loop lets any partial bloom or finish its bloom, wraps the phase by the sum's floor
    and applies each partial's own pan gains. Each specialised loop below is taken only where it
    renders what the plain loop renders, bit for bit (shared gains: within the rounding of a sum
    taken before the gain instead of after), and is kept because it pays on the case it serves:

      loop           taken when                                case                  AVX3          AVX2     instructions, AVX2
      no bloom       no partial of the group blooms            plain                 +31 %         +70 %    76.3 M -> 46.8 M
      steady bloom   some bloom, none finishes in the run      hardest 48 kHz/512    +5.7 %        +17 %    625 M -> 551 M
      looking ahead  held phase increments below               plain                 -1.5 %: not   +6.5 %   44.3 M -> 46.8 M
                     lookAheadIncrementLimit, one group                              compiled
      at threshold   held phase increments up to 1/2, one      plain, notes 79-126   +51 %         +22 %    46.9 M -> 45.3 M
                     group
      tracked ahead  several groups                            hardest 48 kHz/512    +11 %         +26 %    615 M -> 551 M
      shared gains   every packed partial of one pan, blend    plain                 +15 %         +13 %    57.1 M -> 46.8 M

    AVX3 and AVX2: how much longer the case takes with the loop turned off (`tindral_bench
    --without <loop> --only <case>`; its runs then take the next loop down: looking ahead falls to
    the wrap at the threshold, that to the floor): the median over 15 alternating pairs of runs
    with and without (25 for steady bloom on AVX3, 14 for tracked ahead on AVX2), each run the
    bench's median of five, pinned to core 3 of an 8-core machine busy with other builds. The
    quartiles lay within 3 points of the median but for no bloom on AVX2 (+63..+82 %). Without
    either wrap of held increments the plain case takes 45 % (AVX3) and 43 % (AVX2) longer. "plain,
    notes 79-126" is `--only plain --lowest-note 79`, measured after looking ahead was dropped
    from AVX3. Instructions: callgrind's count for the kernel alone (RenderPartials) in `--quick`
    runs of the case, without the loop -> with it: the same whatever the load (to 0.01 %), but on
    AVX2 only (valgrind runs no AVX-512), and blind to what the wraps gain, a shorter chain from
    one sample's phase to the next rather than fewer instructions. Looking ahead pays on AVX2 and
    below, where the 1 or 0 to take off is made from a compare first; AVX-512's masked subtract
    already takes that off the chain, and there looking ahead measured no gain, so it is not
    compiled. SSE4, SSSE3 and the scalar target take the loops as AVX2 does (not measured).
    tests/voice/SpecialisedRunTests.cpp renders each loop's case with it on and off. */
template <class DG>
HWY_INLINE void RenderRunDispatched (DG d, const RenderJob& job, const GroupConstants<DG>& group, const RunIncrements<DG>& run,
                                     bool sharedGains, const RowsOut& rows, int first, int last, GroupState<DG>& state)
{
    Bloom bloom = Bloom::any;
    if (! group.blooming)
        bloom = Allowed (SpecialisedRun::noBloom) ? Bloom::none : Bloom::any;
    else if (Allowed (SpecialisedRun::steadyBloom) && BloomsSteadily (d, state.bloomProgress, group.bloomIncrement, last - first))
        bloom = Bloom::steady;

    if (bloom == Bloom::none)
        CountRun (SpecialisedRun::noBloom);
    if (bloom == Bloom::steady)
        CountRun (SpecialisedRun::steadyBloom);
    if (run.wrap == PhaseWrap::lookingAhead)
        CountRun (SpecialisedRun::lookingAhead);
    if (run.wrap == PhaseWrap::atThreshold)
        CountRun (SpecialisedRun::atThreshold);
    if (run.wrap == PhaseWrap::trackedAhead)
        CountRun (SpecialisedRun::trackedAhead);
    if (sharedGains)
        CountRun (SpecialisedRun::sharedGains);
    RenderRunAs (VariantNumber (bloom, run.wrap, sharedGains), std::make_integer_sequence<int, numVariants>(), d, job, group,
                 run, rows, first, last, state);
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
    RunIncrements<DG> runs[ChunkPlan::maxRuns];
    PlanRuns (d, job, plan, state, at, tables, restart, anyRestart, runs);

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
        const auto& run = runs[r];
        state.heldPhaseIncrement = run.phaseIncrement;
        state.turnSin = run.turnSin;
        state.turnCos = run.turnCos;
        if (tables.phasesAhead)
            state.phase = hn::Load (d, tables.phases + r * RunTables::capacity + at);
        if (r > 0 || plan.firstRunFresh)
            StartPhasor (d, run, constants.blooming, state.phase, state.bloomProgress, state.sine, state.cosine, state.sineNext,
                         state.cosineNext, state.bloomCos, state.bloomSin);
        RenderRunDispatched (d, job, constants, run, plan.sharedGains, rows, plan.runStart[r], plan.runStart[r + 1], state);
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

    // Every run's increments first; then, with several groups, their phases side by side. A single
    // group (one layer, the usual note) keeps the phase's chain in its sample loop, where the
    // rest of the loop overlaps it.
    RunTables tables;
    for (int group = 0; group < numGroups; ++group)
        PlanPhaseIncrements (d, job, packed, plan, group * lanes, tables);
    // (A tag narrower than the full width only ever renders a single group.)
    if constexpr (hn::MaxLanes (DG()) == hn::MaxLanes (D()))
    {
        tables.phasesAhead = numGroups > 1 && Allowed (SpecialisedRun::trackedAhead);
        if (tables.phasesAhead)
            TrackPhasesAhead (d, job, packed, plan, numGroups, tables);
    }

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

void WrapThresholds (const float* phaseIncrements, float* output, int count)
{
    ForEachValue (phaseIncrements, output, count, [] (D d, V phaseIncrement) { return WrapThreshold (d, phaseIncrement); });
}

void LookAheadWrapThresholds (const float* phaseIncrements, float* wrapFrom, float* wrapAhead, int count)
{
    ForEachValue (phaseIncrements, wrapFrom, count, [] (D d, V phaseIncrement) {
        V from, ahead;
        LookAheadThresholds (d, phaseIncrement, from, ahead);
        return from;
    });
    ForEachValue (phaseIncrements, wrapAhead, count, [] (D d, V phaseIncrement) {
        V from, ahead;
        LookAheadThresholds (d, phaseIncrement, from, ahead);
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

static_assert (numSpecialisedRuns == 6, "one switch per specialised loop, every one allowed at first");
std::atomic<bool> specialisedRunAllowed[numSpecialisedRuns] { true, true, true, true, true, true };
std::atomic<unsigned long long> specialisedRunsRendered[numSpecialisedRuns] {};
std::atomic<bool> specialisedRunsCounted { false };

void allowSpecialisedRun (SpecialisedRun which, bool allowed) noexcept
{
    specialisedRunAllowed[(int) which].store (allowed, std::memory_order_relaxed);
}

unsigned long long specialisedRunCount (SpecialisedRun which) noexcept
{
    return specialisedRunsRendered[(int) which].load (std::memory_order_relaxed);
}

void countSpecialisedRuns (bool counting) noexcept
{
    if (counting)
        for (auto& count : specialisedRunsRendered)
            count.store (0, std::memory_order_relaxed);
    specialisedRunsCounted.store (counting, std::memory_order_relaxed);
}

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

void wrapThresholds (const float* phaseIncrements, float* output, int count) noexcept
{
    return HWY_DYNAMIC_DISPATCH (WrapThresholds) (phaseIncrements, output, count);
}

void lookAheadWrapThresholds (const float* phaseIncrements, float* wrapFrom, float* wrapAhead, int count) noexcept
{
    return HWY_DYNAMIC_DISPATCH (LookAheadWrapThresholds) (phaseIncrements, wrapFrom, wrapAhead, count);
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
