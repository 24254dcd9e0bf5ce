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
    does not depend on how the host cuts its blocks. Each stretch costs every partial a fresh
    phasor and vibrato step, so a longer one is cheaper; 64 samples (1.3 ms at 48 kHz) keeps the
    phasor within some 64 roundings of the tracked phase, and the vibrato's steps (a fraction of a
    cent) far below hearing. */
constexpr int oscillatorStretch = 64;

// Each per-partial value is listed once, below, in the list that says who sets it. The lists
// generate the voice's bank (BellVoice.h), the kernel's arrays and packed partials, and the
// copies between them (packing, padding and write-back), so that a new value is one line here
// plus the code that uses it, and no copy can forget it.
//
// An entry is X (name in the voice's bank and the kernel's arrays, name in the packed
// partials, value of a silent partial). The silent value is what a new voice starts from and
// what packing pads empty lanes with: no level, no step, the swell complete; the sample loop
// leaves such a lane silent and finite.

// clang-format off
/** Set by the voice when a note starts; the kernel only reads them. */
#define BELL_PARTIAL_NOTE_INPUTS(X)              \
    X (phaseIncrement, increment, 0.0f)          \
    X (bloomIncrement, bloomIncrement, 0.0f)     \
    X (bloomStartLevel, bloomStart, 0.0f)        \
    X (bloomTargetLevel, bloomTarget, 0.0f)      \
    X (shimmerIncrement, shimmerIncrement, 0.0f) \
    X (shimmerDepth, shimmerDepth, 0.0f)

/** Set by the voice when a note starts; the kernel carries them on from sample to sample and
    writes them back. */
#define BELL_PARTIAL_RUNNING_VALUES(X)     \
    X (phase, phase, 0.0f)                 \
    X (level, level, 0.0f)                 \
    X (bloomProgress, bloomProgress, 1.0f) \
    X (shimmerPhase, shimmerPhase, 0.0f)

/** The phasor of the running stretch, the kernel's own: sin and cos of the phase at the next
    sample and at the one after (even and odd samples of a stretch turn as two chains), the
    turn per sample, the increment held through the stretch, and cos and sin of π · bloom
    progress. The kernel sets them afresh when a layer restarts and writes them back; the voice
    only keeps them from chunk to chunk. */
#define BELL_PARTIAL_PHASOR_VALUES(X)          \
    X (oscillatorSine, sine, 0.0f)             \
    X (oscillatorCosine, cosine, 0.0f)         \
    X (oscillatorSineNext, sineNext, 0.0f)     \
    X (oscillatorCosineNext, cosineNext, 0.0f) \
    X (turnSine, turnSine, 0.0f)               \
    X (turnCosine, turnCosine, 0.0f)           \
    X (heldIncrement, heldIncrement, 0.0f)     \
    X (bloomCosine, bloomCosine, 0.0f)         \
    X (bloomSine, bloomSine, 0.0f)

/** Everything the voice sets when a note starts. */
#define BELL_PARTIAL_NOTE_VALUES(X) BELL_PARTIAL_RUNNING_VALUES (X) BELL_PARTIAL_NOTE_INPUTS (X)

/** Everything the kernel changes, and so writes back. */
#define BELL_PARTIAL_KERNEL_OUTPUTS(X) BELL_PARTIAL_RUNNING_VALUES (X) BELL_PARTIAL_PHASOR_VALUES (X)

/** Every value a partial keeps from one chunk to the next. */
#define BELL_PARTIAL_VALUES(X) BELL_PARTIAL_NOTE_VALUES (X) BELL_PARTIAL_PHASOR_VALUES (X)

/** Values of a packed lane that the job gives afresh for every chunk, not kept in the voice's
    arrays: the layer's pan gains and whether its phasor restarts (per layer), and the decay
    coefficients of the three stages (per partial index, shared by all layers). A silent lane
    holds 0 in each. */
#define BELL_PACKED_LANE_VALUES(X) \
    X (gainLeft)                   \
    X (gainRight)                  \
    X (strike)                     \
    X (body)                       \
    X (tail)                       \
    X (restart)
// clang-format on

/** The partials of all layers as arrays; partial j of layer slot s sits at s * 8 + j. The
    kernel writes only through the pointers of the values it changes. */
struct PartialArrays
{
#define BELL_READ_ONLY_ARRAY(arrayName, packedName, silentValue) const float* arrayName = nullptr;
#define BELL_WRITTEN_ARRAY(arrayName, packedName, silentValue) float* arrayName = nullptr;
    BELL_PARTIAL_NOTE_INPUTS (BELL_READ_ONLY_ARRAY)
    BELL_PARTIAL_KERNEL_OUTPUTS (BELL_WRITTEN_ARRAY)
#undef BELL_READ_ONLY_ARRAY
#undef BELL_WRITTEN_ARRAY
};

/** The sounding partials of a voice's layers, packed side by side so that every vector is
    full: partials that have fallen silent take no lane. The voice keeps it from chunk to chunk.
    While `valid`, the packing holds the partials' running values and the voice's arrays hold
    those of the last packing: the voice calls writeBack before it reads or changes its arrays
    itself, and then clears `valid`. */
struct alignas (64) PackedPartials
{
    static constexpr int capacity = maxLayers * partialsPerLayer;

#define BELL_PACKED_ARRAY(arrayName, packedName, silentValue) alignas (64) float packedName[capacity];
#define BELL_PACKED_LANE_ARRAY(packedName) alignas (64) float packedName[capacity];
    BELL_PARTIAL_VALUES (BELL_PACKED_ARRAY)
    BELL_PACKED_LANE_VALUES (BELL_PACKED_LANE_ARRAY)
#undef BELL_PACKED_ARRAY
#undef BELL_PACKED_LANE_ARRAY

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
    float switchOffLevel = 0.0f;            // a partial whose level falls to this or below is switched off
    const float* incrementFactor = nullptr; // per sample: pitch envelope and pitch wheel, or null when all are 1
    bool shimmerOn = false;
    ShimmerRamp shimmerRamp;
    const unsigned char* stage = nullptr; // per sample: 0 strike, 1 body, 2 tail
    int stretchPosition = 0;              // place of the first sample in its stretch
    const bool* restartSlot = nullptr;    // per slot: its phasor must start afresh at the first sample

    float* outLeft = nullptr; // per sample: the mixed layers
    float* outRight = nullptr;

    // Results
    int activeSamples = 0;                // samples after which some partial was still above switchOffLevel
    bool slotStillSounding[maxLayers] {}; // per slot: a partial is still above switchOffLevel at the end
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
/** Drives read past the last value, in whole vectors: a caller's array of drives holds this many
    more, equal to the last. */
constexpr int saturationDrivePadding = 15;

/** As above with a drive per value (the drive of the step that ends at it), for a drive that
    glides; `drives` holds count values and saturationDrivePadding more. */
void saturateWithoutFolding (float* values, int count, const float* drives, float& previousInput, float& previousResidual) noexcept;

/** The largest magnitude among the first `count` values of both arrays (0 when count is 0). */
float peakMagnitude (const float* left, const float* right, int count) noexcept;

/** output[i] += input[i] · first · second, the product rounded at each step as written. */
void addScaled (const float* input, float* output, int count, float first, float second) noexcept;

/** 1 − e^x for each value, in place: the air absorption's filter coefficients. */
void oneMinusExp (float* values, int count) noexcept;

/** Name of the instruction set the kernel runs with on this machine. */
const char* selectedTargetName() noexcept;
} // namespace BellKernel
