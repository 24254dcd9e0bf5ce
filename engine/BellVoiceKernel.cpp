// Compiled once per instruction set by Highway's foreach_target; the HWY_ONCE part at the end
// chooses among them at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/BellVoiceKernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/BellVoiceKernel.h"

#include <algorithm>

HWY_BEFORE_NAMESPACE();
namespace bellkernel
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// One group holds at most eight partials: a whole layer on AVX2 and up, half a layer on SSE4.
using D = hn::CappedTag<float, partialsPerLayer>;
using V = hn::Vec<D>;

/** sin(2π·x) for |x| <= 0.5: folded to |x| <= 0.25 (sin(π − a) = sin a), then an odd
    polynomial of degree 9 fitted on Chebyshev nodes, whose error there is below 1e-8 before
    rounding. */
HWY_INLINE V SinTwoPiCentred (D d, V x)
{
    const V magnitude = hn::Abs (x);
    const V folded = hn::CopySign (hn::Min (magnitude, hn::Sub (hn::Set (d, 0.5f), magnitude)), x);
    const V x2 = hn::Mul (folded, folded);

    V p = hn::Set (d, 39.7598270855719f);
    p = hn::MulAdd (p, x2, hn::Set (d, -76.58117264428098f));
    p = hn::MulAdd (p, x2, hn::Set (d, 81.60247636892414f));
    p = hn::MulAdd (p, x2, hn::Set (d, -41.34168061334649f));
    p = hn::MulAdd (p, x2, hn::Set (d, 6.283185280154406f));
    return hn::Mul (p, folded);
}

/** sin(2π·phase) for a phase in [0, 1): sin(2π(p − 0.5) + π) = −sin(2π(p − 0.5)). */
HWY_INLINE V SinTwoPiPhase (D d, V phase)
{
    return hn::Neg (SinTwoPiCentred (d, hn::Sub (phase, hn::Set (d, 0.5f))));
}

/** sin(2π·x) for any finite x. */
HWY_INLINE V SinTwoPiAny (D d, V x)
{
    return SinTwoPiPhase (d, hn::Sub (x, hn::Floor (x)));
}

/** cos(π·q) for q in [0, 1] = sin(2π(0.25 − q/2)), whose argument needs no folding. */
HWY_INLINE V CosPi (D d, V q)
{
    return SinTwoPiCentred (d, hn::NegMulAdd (q, hn::Set (d, 0.5f), hn::Set (d, 0.25f)));
}

/** 2^x for the shimmer's few cents (|x| <= 1/16, clamped there): its Taylor polynomial of
    degree 4, whose relative error there is below 2e-9 before rounding. */
HWY_INLINE V Exp2Small (D d, V x)
{
    const V limit = hn::Set (d, 1.0f / 16.0f);
    x = hn::Min (hn::Max (x, hn::Neg (limit)), limit);

    V p = hn::Set (d, 9.618129107628477e-03f);
    p = hn::MulAdd (p, x, hn::Set (d, 5.5504108664821576e-02f));
    p = hn::MulAdd (p, x, hn::Set (d, 2.402265069591007e-01f));
    p = hn::MulAdd (p, x, hn::Set (d, 6.931471805599453e-01f));
    return hn::MulAdd (p, x, hn::Set (d, 1.0f));
}

void RenderPartials (RenderJob& job)
{
    const D d;
    const int lanes = (int) hn::Lanes (d);
    const int n = job.numSamples;
    float* accLeft = job.accumulator;
    float* accRight = job.accumulator + maxChunk * partialsPerLayer;

    // The first group to reach a row stores into it; later ones add to it.
    bool rowsWritten[partialsPerLayer] {};

    const V one = hn::Set (d, 1.0f);
    const V half = hn::Set (d, 0.5f);
    const V threshold = hn::Set (d, 0.001f);
    const bool shimmerOn = job.shimmerScale != nullptr;
    int activeSamples = 0;

    auto& p = job.partials;

    for (int s = 0; s < job.numSlots; ++s)
    {
        const int slot = job.slots[s];
        const V gainLeft = hn::Set (d, job.gainLeft[slot]);
        const V gainRight = hn::Set (d, job.gainRight[slot]);
        bool stillSounding = false;

        for (int group = 0; group < partialsPerLayer; group += lanes)
        {
            const int at = slot * partialsPerLayer + group;

            V phase = hn::LoadU (d, p.phase + at);
            const V increment = hn::LoadU (d, p.phaseIncrement + at);
            V level = hn::LoadU (d, p.level + at);
            V bloomProgress = hn::LoadU (d, p.bloomProgress + at);
            const V bloomIncrement = hn::LoadU (d, p.bloomIncrement + at);
            const V bloomStart = hn::LoadU (d, p.bloomStartLevel + at);
            const V bloomSpan = hn::Sub (hn::LoadU (d, p.bloomTargetLevel + at), bloomStart);
            const V bloomTarget = hn::LoadU (d, p.bloomTargetLevel + at);
            const V shimmerPhase = hn::LoadU (d, p.shimmerPhase + at);
            const V shimmerIncrement = hn::LoadU (d, p.shimmerIncrement + at);
            const V shimmerDepth = hn::LoadU (d, p.shimmerDepth + at);

            // The vibrato's sine runs as a rotating phasor through the chunk: sin and cos of
            // the first sample's vibrato phase, turned by the per-sample increment (its error
            // grows by about one rounding per sample and starts afresh with every chunk).
            V vibratoSin = hn::Zero (d), vibratoCos = hn::Zero (d), turnSin = hn::Zero (d), turnCos = hn::Zero (d);
            if (shimmerOn)
            {
                const V first = hn::Add (shimmerPhase, shimmerIncrement);
                vibratoSin = SinTwoPiAny (d, first);
                vibratoCos = SinTwoPiAny (d, hn::Add (first, hn::Set (d, 0.25f)));
                turnSin = SinTwoPiAny (d, shimmerIncrement);
                turnCos = SinTwoPiAny (d, hn::Add (shimmerIncrement, hn::Set (d, 0.25f)));
            }

            const V strike = hn::LoadU (d, job.strikeCoefficients + group);
            const V body = hn::LoadU (d, job.bodyCoefficients + group);
            const V tail = hn::LoadU (d, job.tailCoefficients + group);

            // A swell never restarts, so a group whose partials have all finished it skips it.
            const bool blooming = ! hn::AllTrue (d, hn::Ge (bloomProgress, one));
            const bool accumulate = rowsWritten[group];
            rowsWritten[group] = true;
            V aliveCount = hn::Zero (d);

            for (int i = 0; i < n; ++i)
            {
                V step = job.incrementFactor != nullptr ? hn::Mul (increment, hn::Set (d, job.incrementFactor[i]))
                                                         : increment;

                if (shimmerOn)
                {
                    const V octaves = hn::Mul (hn::Mul (vibratoSin, shimmerDepth), hn::Set (d, job.shimmerScale[i]));
                    step = hn::Mul (step, Exp2Small (d, octaves));
                    const V nextSin = hn::MulAdd (vibratoSin, turnCos, hn::Mul (vibratoCos, turnSin));
                    vibratoCos = hn::NegMulAdd (vibratoSin, turnSin, hn::Mul (vibratoCos, turnCos));
                    vibratoSin = nextSin;
                }

                // An increment of a whole cycle or more (a partial above the sample rate)
                // still leaves the phase in [0, 1).
                phase = hn::Add (phase, step);
                phase = hn::Sub (phase, hn::Floor (phase));

                const V out = hn::Mul (SinTwoPiPhase (d, phase), level);
                float* rowLeft = accLeft + i * partialsPerLayer + group;
                float* rowRight = accRight + i * partialsPerLayer + group;
                if (accumulate)
                {
                    hn::StoreU (hn::MulAdd (out, gainLeft, hn::LoadU (d, rowLeft)), d, rowLeft);
                    hn::StoreU (hn::MulAdd (out, gainRight, hn::LoadU (d, rowRight)), d, rowRight);
                }
                else
                {
                    hn::StoreU (hn::Mul (out, gainLeft), d, rowLeft);
                    hn::StoreU (hn::Mul (out, gainRight), d, rowRight);
                }

                const unsigned char stage = job.stage[i];
                const V decay = stage == 0 ? strike : (stage == 1 ? body : tail);

                if (blooming)
                {
                    const auto swelling = hn::Lt (bloomProgress, one);
                    const V c = CosPi (d, bloomProgress);
                    V progress = hn::Add (bloomProgress, bloomIncrement);
                    V swellLevel = hn::Add (hn::Mul (hn::Mul (hn::Sub (one, c), half), bloomSpan), bloomStart);
                    const auto finished = hn::Ge (progress, one);
                    swellLevel = hn::IfThenElse (finished, bloomTarget, swellLevel);
                    progress = hn::IfThenElse (finished, one, progress);

                    level = hn::IfThenElse (swelling, swellLevel, level);
                    bloomProgress = hn::IfThenElse (swelling, progress, bloomProgress);
                    level = hn::IfThenElse (hn::Ge (bloomProgress, one), hn::Mul (level, decay), level);
                }
                else
                {
                    level = hn::Mul (level, decay);
                }

                const auto alive = hn::Gt (level, threshold);
                level = hn::IfThenElseZero (alive, level);
                if (blooming)
                    bloomProgress = hn::IfThenElse (alive, bloomProgress, one);
                aliveCount = hn::Add (aliveCount, hn::IfThenElseZero (alive, one));
            }

            hn::StoreU (phase, d, p.phase + at);
            hn::StoreU (level, d, p.level + at);
            hn::StoreU (bloomProgress, d, p.bloomProgress + at);
            if (shimmerOn)
            {
                const V advanced = hn::MulAdd (shimmerIncrement, hn::Set (d, (float) n), shimmerPhase);
                hn::StoreU (hn::Sub (advanced, hn::Floor (advanced)), d, p.shimmerPhase + at);
            }

            // A partial that falls silent stays silent, so each lane's count is the length of
            // the run of samples after which it was still sounding.
            const int longest = (int) hn::GetLane (hn::MaxOfLanes (d, aliveCount));
            activeSamples = std::max (activeSamples, longest);
            stillSounding = stillSounding || longest == n;
        }

        job.slotStillSounding[slot] = stillSounding;
    }

    for (int i = 0; i < n; ++i)
    {
        V left = hn::Zero (d), right = hn::Zero (d);
        for (int group = 0; group < partialsPerLayer && rowsWritten[group]; group += lanes)
        {
            left = hn::Add (left, hn::LoadU (d, accLeft + i * partialsPerLayer + group));
            right = hn::Add (right, hn::LoadU (d, accRight + i * partialsPerLayer + group));
        }
        job.outLeft[i] = hn::GetLane (hn::SumOfLanes (d, left));
        job.outRight[i] = hn::GetLane (hn::SumOfLanes (d, right));
    }

    job.activeSamples = activeSamples;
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
        float in[partialsPerLayer] {}, out[partialsPerLayer] {};
        std::copy (input + i, input + count, in);
        hn::StoreU (function (d, hn::LoadU (d, in)), d, out);
        std::copy (out, out + (count - i), output + i);
    }
}

void SineTwoPi (const float* input, float* output, int count)
{
    ForEachValue (input, output, count, [] (D d, V x) { return SinTwoPiAny (d, x); });
}

void ShimmerExp2 (const float* input, float* output, int count)
{
    ForEachValue (input, output, count, [] (D d, V x) { return Exp2Small (d, x); });
}

const char* TargetName()
{
    return hwy::TargetName (HWY_TARGET);
}

} // namespace HWY_NAMESPACE
} // namespace bellkernel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace bellkernel
{
HWY_EXPORT (RenderPartials);
HWY_EXPORT (SineTwoPi);
HWY_EXPORT (ShimmerExp2);
HWY_EXPORT (TargetName);

void renderPartials (RenderJob& job) noexcept
{
    HWY_DYNAMIC_DISPATCH (RenderPartials) (job);
}

void sineTwoPi (const float* input, float* output, int count) noexcept
{
    HWY_DYNAMIC_DISPATCH (SineTwoPi) (input, output, count);
}

void exp2Small (const float* input, float* output, int count) noexcept
{
    HWY_DYNAMIC_DISPATCH (ShimmerExp2) (input, output, count);
}

const char* selectedTargetName() noexcept
{
    return HWY_DYNAMIC_DISPATCH (TargetName)();
}
} // namespace bellkernel
#endif
