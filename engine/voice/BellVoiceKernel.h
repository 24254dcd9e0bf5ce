#pragma once

// The vectorised inner loop of the bell voice: renders the sine partials of a voice's layers
// for a chunk of samples, the sounding partials of all layers packed side by side across the
// machine's full vector width. Compiled for several instruction sets; the best one the
// machine offers is chosen at run time.
//
// Words used here:
//   layer    eight partials struck together: the main bell, its sub-octave or octave copy, each
//            once per unison voice. A voice has up to twelve.
//   slot     a layer's place in the voice's arrays (0 .. 11); partial j of slot s sits at s * 8 + j.
//   chunk    the samples one call renders (at most maxChunk): the voice cuts the host's blocks
//            into chunks of that length.
//   step     a partial's phase increment per sample, in cycles.
//   phasor   sin and cos of a partial's phase, carried forward by rotating them (a complex
//            multiply) instead of evaluating a sine on every sample.
//   turn     the rotation of a phasor per sample: sin and cos of 2π · step.
//   stretch  oscillatorStretch samples, counted from note start, through which a partial's step
//            and turn hold still; its phasor starts afresh from the tracked phase at each one.
//   run      the part of a stretch inside one chunk: the sample loop renders a run at a time.
//   wrap     taking a whole cycle off the tracked phase when it passes 1.
//   packing  the sounding partials of a chunk's layers copied side by side so that every vector
//            is full; silent partials take no lane. Kept from chunk to chunk (PackedPartials).
//   group    one vector's worth of packed partials, rendered through the chunk as a unit.
//   swell    a partial's bloom: its level rising (or falling) along a raised cosine after the
//            strike, before it decays.
//   rows     per sample, one vector of lanes per side that every group adds into; a row's sum
//            is that sample's output.

namespace BellKernel
{
constexpr int partialsPerLayer = 8;
constexpr int maxLayers = 12;
constexpr int maxChunk = 256;

/** Samples per stretch: each partial's sine turns as a phasor through a stretch, and the
    shimmer vibrato holds still within it. Stretches are counted from note start, so the sound
    does not depend on how the host cuts its blocks. */
constexpr int oscillatorStretch = 32;

/** The partials of all layers as arrays; partial j of layer slot s sits at s * 8 + j. */
struct PartialArrays
{
    float* phase;
    float* phaseIncrement;
    float* level;
    float* bloomProgress;
    const float* bloomIncrement;
    const float* bloomStartLevel;
    const float* bloomTargetLevel;
    float* shimmerPhase;
    const float* shimmerIncrement;
    const float* shimmerDepth;

    // The phasor of the running stretch: sin and cos of the phase at the next sample and at
    // the one after (even and odd samples of a stretch turn as two chains), the turn per
    // sample, and the increment held through the stretch.
    float* oscillatorSine;
    float* oscillatorCosine;
    float* oscillatorSineNext;
    float* oscillatorCosineNext;
    float* turnSine;
    float* turnCosine;
    float* heldIncrement;
    float* bloomCosine; // cos and sin of π · bloom progress
    float* bloomSine;
};

/** The sounding partials of a voice's layers, packed side by side so that every vector is
    full: partials that have fallen silent take no lane. The voice keeps it from chunk to chunk.
    While `valid`, the packing holds the partials' running values and the voice's arrays hold
    those of the last packing: the voice calls writeBack before it reads or changes its arrays
    itself, and then clears `valid`. */
struct alignas (64) PackedPartials
{
    static constexpr int capacity = maxLayers * partialsPerLayer;

    alignas (64) float phase[capacity];
    alignas (64) float increment[capacity];
    alignas (64) float level[capacity];
    alignas (64) float bloomProgress[capacity];
    alignas (64) float bloomIncrement[capacity];
    alignas (64) float bloomStart[capacity];
    alignas (64) float bloomTarget[capacity];
    alignas (64) float shimmerPhase[capacity];
    alignas (64) float shimmerIncrement[capacity];
    alignas (64) float shimmerDepth[capacity];
    alignas (64) float gainLeft[capacity];
    alignas (64) float gainRight[capacity];
    alignas (64) float strike[capacity];
    alignas (64) float body[capacity];
    alignas (64) float tail[capacity];
    alignas (64) float sine[capacity];
    alignas (64) float cosine[capacity];
    alignas (64) float sineNext[capacity];
    alignas (64) float cosineNext[capacity];
    alignas (64) float turnSine[capacity];
    alignas (64) float turnCosine[capacity];
    alignas (64) float heldIncrement[capacity];
    alignas (64) float restart[capacity];
    alignas (64) float bloomCosine[capacity];
    alignas (64) float bloomSine[capacity];
    // Scratch rows of the mix: one row of lanes per sample and side, wide enough for the
    // widest target (kept here rather than on the audio thread's stack).
    static constexpr int maxLanes = 16;
    alignas (64) float rowsLeft[maxChunk * maxLanes];
    alignas (64) float rowsRight[maxChunk * maxLanes];

    int source[capacity]; // index into the job's partial arrays
    int count = 0;
    bool contiguous = false;      // the packed partials sit side by side in the arrays too
    int slots[maxLayers];         // the layer slots packed, in the job's order
    int slotStart[maxLayers + 1]; // the packed partials of slots[s] are slotStart[s] .. slotStart[s + 1] - 1
    int numSlots = 0;
    bool allSounding = false; // every packed partial still sounded at the end of the last chunk
    bool valid = false;
};

/** Copies the running values of the packed partials back into the voice's arrays (no change
    when the packing is not valid). The packing stays valid. */
void writeBack (PackedPartials& packed, const PartialArrays& arrays) noexcept;

/** The shimmer vibrato's depth in octaves per unit of vibrato at each sample of a chunk:
    shimmer / 1200 times a ramp that rises over the strike and body stages. Sample i uses the
    ramp left by the sample before: `first` at the chunk's first sample, then the ramp after
    counter + i samples from note start (1 once `perSample` is 0, the ramp being complete). */
struct ShimmerRamp
{
    float depthScale = 0.0f;
    float first = 1.0f;
    int counter = 0;
    float perSample = 0.0f;

    float at (int i) const noexcept
    {
        if (i == 0)
            return first * depthScale;
        const float ramp = perSample > 0.0f ? (float) (counter + i) * perSample : 1.0f;
        return (ramp < 1.0f ? ramp : 1.0f) * depthScale;
    }
};

struct RenderJob
{
    PackedPartials* packed = nullptr; // the voice's packing, kept between chunks

    PartialArrays partials;

    const int* slots = nullptr; // layer slots to render
    int numSlots = 0;
    const float* gainLeft = nullptr; // per slot: pan (and blend) gain of the left side
    const float* gainRight = nullptr;

    const float* strikeCoefficients = nullptr; // per partial index, shared by all layers
    const float* bodyCoefficients = nullptr;
    const float* tailCoefficients = nullptr;

    int numSamples = 0;                     // at most maxChunk
    const float* incrementFactor = nullptr; // per sample: pitch envelope and pitch wheel, or null when all are 1
    bool shimmerOn = false;
    ShimmerRamp shimmerRamp;
    const unsigned char* stage = nullptr; // per sample: 0 strike, 1 body, 2 tail
    int stretchPosition = 0;              // place of the first sample in its stretch
    const bool* restartSlot = nullptr;    // per slot: its phasor must start afresh at the first sample

    float* outLeft = nullptr; // per sample: the mixed layers
    float* outRight = nullptr;

    // Results
    int activeSamples = 0;                // samples after which some partial was still above the threshold
    bool slotStillSounding[maxLayers] {}; // per slot: a partial is still above the threshold at the end
};

void renderPartials (RenderJob& job) noexcept;

/** sin(2π·x) for each value (any finite x), with the kernel's approximation. */
void sineTwoPi (const float* input, float* output, int count) noexcept;

/** For each step in [0, 1/2], the smallest phase in [0, 1) from which the step, added and
    rounded, reaches 1: the phases at which an oscillator taking this step wraps. */
void wrapThresholds (const float* steps, float* output, int count) noexcept;

/** Steps below this wrap at most once in a row: the kernel knows a sample ahead whether
    their phase wraps. */
constexpr float lookAheadStepLimit = 0.2f;

/** For each step in [0, lookAheadStepLimit), as the kernel finds them where it looks ahead: the
    wrap threshold (as wrapThresholds), and the smallest phase from which the step, added and
    rounded, reaches the wrap threshold: from it up to the wrap threshold, an oscillator taking
    this step wraps on the sample after next. */
void lookAheadWrapThresholds (const float* steps, float* wrapFrom, float* wrapAhead, int count) noexcept;

/** 2^x for each value in -1/16..1/16 (the shimmer's range), with the kernel's approximation. */
void exp2Small (const float* input, float* output, int count) noexcept;

/** The voice's saturation curve tanh(drive·x)/drive for each value in place, with
    what would fold back from above half the rate taken away: each value is the input plus the
    mean of two neighbouring anti-aliased residuals, where a residual is the mean of
    tanh(drive·x)/drive − x over the straight line from the input before to this one.
    `previousInput` and `previousResidual` carry the last input and residual from one call to
    the next. */
void saturateWithoutFolding (float* values, int count, float drive, float& previousInput, float& previousResidual) noexcept;

/** output[i] += input[i] · first · second, the product rounded at each step as written. */
void addScaled (const float* input, float* output, int count, float first, float second) noexcept;

/** 1 − e^x for each value, in place: the air absorption's filter coefficients. */
void oneMinusExp (float* values, int count) noexcept;

/** Name of the instruction set the kernel runs with on this machine. */
const char* selectedTargetName() noexcept;
} // namespace BellKernel
