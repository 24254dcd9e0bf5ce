#pragma once

// The reverb's per-sample loop: the diffuser, the feedback lines with their damping and the
// shimmer path, with the eight lanes of the network as one vector (two on SSE4). Compiled for
// several instruction sets; the best one the machine offers is chosen at run time.
//
// Words used here and in ShimmerReverb.cpp:
//   lane     one of the network's eight paths (lane k carries feedback line k);
//   frame    the eight lanes' values for one sample, side by side in memory;
//   stretch  the samples one call renders: at most maxStretch, and fewer than the shortest line
//            read reaches back, so that no sample reads what another of the stretch writes;
//   job      what the caller hands the kernel for one stretch: its inputs and the network's state.

#include "engine/effects/ShimmerReverb.h"

namespace ReverbKernel
{
constexpr int numLanes = ShimmerReverb::numLines;
constexpr int numStages = ShimmerReverb::numDiffuserStages;

/** The most samples one job may hold. */
constexpr int maxStretch = 64;

/** One stretch of samples through the network, at most maxStretch long and shorter than any
    line's read distance. The caller has made the mono input (after the
    predelay) and every sample's read distance of each line; the kernel moves the rings, states
    and shifters on as it goes. */
struct Job
{
    int numSamples = 0;
    const float* mono = nullptr;      // per sample: the network's input before the shimmer path
    const float* distances = nullptr; // per sample: a frame of numLanes line read distances, each >= 1

    float* outLeft = nullptr; // per sample: the wet sides (written left first, then right)
    float* outRight = nullptr;

    /** The diffuser as one chain of allpasses (one per stage) whose output reaches lane k
        with the sign diffuserSpread[k]: the stages' lanes differ only in sign, and every
        stage's mix takes nothing from them (see ShimmerReverb.cpp). */
    ShimmerReverb::RingBuffer* diffusers = nullptr; // numStages rings
    const int* diffuserDelays = nullptr;            // numStages
    float* diffuserStates = nullptr;                // numStages
    const float* diffuserSpread = nullptr;          // numLanes signs
    float diffuserGain = 0.0f;

    /** The feedback lines as one ring of frames, lane k holding line k. Each line reads as if
        from its own ring of lineMasks[k] + 1 samples, whose write position is the frame ring's
        modulo that size, so the fractions of its reads round as that ring's would. */
    ShimmerReverb::FrameRing* lines = nullptr;
    const int* lineMasks = nullptr; // numLanes
    float* damperStates = nullptr;  // numLanes
    float feedbackGain = 0.0f;
    float damperCoefficient = 0.0f;

    bool shimmerOn = false;
    float shimmer = 0.0f;
    ShimmerReverb::GrainShifter* shifterLeft = nullptr;
    ShimmerReverb::GrainShifter* shifterRight = nullptr;
    float* shimmerFeedbackLeft = nullptr;
    float* shimmerFeedbackRight = nullptr;

    // Result: the largest magnitude written into the lines or fed back by the shifters.
    float tailPeak = 0.0f;
};

void render (Job& job) noexcept;

/** Steps four phases numSamples times, each by its increment, taking off 1 where the phase
    before the step is at least its wrapFrom (the phases from which the step reaches 1), and
    writes each sample's four phases side by side into frames unless it is null. */
void stepFourPhases (float* phases, const float* increments, const float* wrapFrom, int numSamples, float* frames) noexcept;
} // namespace ReverbKernel
