#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/dsp/LinearGlide.h"
#include "engine/voice/BandPassResonator.h"
#include "engine/voice/BellVoiceKernel.h"

#include <array>
#include <memory>

class TuningEngine;

//==============================================================================
/** The one sound every bell voice plays: it applies to every note on every channel. */
class BellSound : public juce::SynthesiserSound
{
public:
    bool appliesToNote (int) override { return true; }
    bool appliesToChannel (int) override { return true; }
};

//==============================================================================
/** The instrument settings a bell voice reads, named exactly like the parameters they come
    from and in the parameters' own units. The processor writes every field of every voice
    before each block; startNote reads them once per note and rendering reads some of them on
    every sample.
*/
struct BellVoiceSettings
{
    float inharmonicity = 0.5f;
    float damping = 0.7f;
    float overtoneBrightness = 0.5f;
    float acousticBrightness = 0.7f;
    float airAbsorption = 0.0f;
    float airAbsorptionTime = 2.0f; // seconds
    float strikePosition = 0.5f;
    float malletHardness = 0.5f;
    int material = 0; // 0 "Bronze" .. 4 "Cast Iron"
    float bloomSpeed = 0.0f;
    float bloomAmount = 0.0f;
    bool bloomFineEnabled = false;
    float bloomSpeedLow = 0.5f, bloomSpeedMid = 0.5f, bloomSpeedHigh = 0.5f;
    float bloomAmountLow = 0.0f, bloomAmountMid = 0.0f, bloomAmountHigh = 0.0f;
    float shimmer = 0.2f;
    int unisonCount = 1;        // 1..4
    float unisonDetune = 10.0f; // cents
    float octaveBlendSub = 0.0f;
    float octaveBlendOct = 0.0f;
    float stereoSpread = 0.5f;
    float partialTuning = 0.0f; // cents, partial 2 only
    float pitchEnvelope = 0.0f;
    float pitchEnvTime = 50.0f; // ms
    int velocityCurve = 0;      // 0 "Linear", 1 "Exponential", 2 "Logarithmic"
    float nonlinearEffects = 0.0f;
    int strikeNoiseChar = 0; // 0 "Click", 1 "Thud", 2 "Ping"
    float attackLevel = 0.5f;
    float outputGain = 0.0f;  // dB
    float strikeTime = 30.0f; // ms
    float brilliance = 50.0f; // 0..100
    float bodyTime = 1500.0f; // ms
    float humSustain = 50.0f; // 0..100
    float humanize = 0.3f;
    bool highFidelity = false; // when set, the voice never ends early on silence
};

//==============================================================================
/** The sizes of a bell voice's note and the arrays its partials render from. */
struct BellVoiceLayout
{
    static constexpr int numPartials = 8;
    static constexpr int maxUnison = 4;
    static constexpr int numLayerKinds = 3; // main, sub-octave, octave
    static constexpr int numLayers = numLayerKinds * maxUnison;
    static constexpr int numResonators = 4;

    static_assert (numPartials == BellKernel::partialsPerLayer && numLayers == BellKernel::maxLayers,
                   "the kernel renders from the voice's bank and packs every partial of it");

    /** Partials of all twelve layers as arrays, so that a layer renders as one vector group:
        one array per value of BELL_PARTIAL_VALUES, named as there. */
    struct alignas (64) PartialBank
    {
        static constexpr int size = numLayers * numPartials;

#define BELL_BANK_ARRAY(arrayName, packedName, silentValue) float arrayName[size];
        BELL_PARTIAL_VALUES (BELL_BANK_ARRAY)
#undef BELL_BANK_ARRAY
    };
};

//==============================================================================
/** Everything a sounding note carries from one sample to the next. A voice that is given a new
    note while its note still sounds hands a copy of this to its fading note, which goes on
    from the very same state and fades out beside the new note.
*/
class BellNoteState : public BellVoiceLayout
{
protected:
    PartialBank bank;
    std::array<float, numLayers> layerDetuneCents {};
    std::array<float, numLayers> layerPan {};
    std::array<bool, numLayers> layerLive {};
    std::array<int, numLayers> layerRenderedTo {}; // sample count at the end of the layer's last rendered chunk
    float lastChunkBendFactor = 1.0f;

    float transientLevel = 0.0f, transientDecay = 0.0f;
    bool transientActive = false;
    std::array<BandPassResonator, numResonators> strikeResonators;
    std::array<float, numResonators> resonatorGains { 1.0f, 1.0f, 1.0f, 1.0f };
    std::array<bool, numResonators> resonatorSilent {};
    int impulseSamplesLeft = 0;
    float impulseValue = 1.0f;

    float humanizeStrike = 1.0f, humanizeHardness = 1.0f, humanizeAttack = 1.0f;
    int quietSampleCount = 0;
    int noteNumber = 0;
    float velocityGain = 0.0f;
    double sampleRate = 44100.0;
    bool active = false, releasing = false;
    float releaseGain = 1.0f, releaseCoefficient = 1.0f;
    float pitchEnvelopeLevel = 0.0f, pitchEnvelopeCoefficient = 0.0f;
    int sampleCounter = 0;
    std::array<float, numPartials> strikeStageCoefficients {}, bodyStageCoefficients {}, tailStageCoefficients {};
    float shimmerRamp = 0.0f;
    int attackFadeLength = 0, attackFadePosition = 0;
    std::array<float, 4> airFilterStates {};
    int airSampleCounter = 0;
    float airCutoff = -1.0f, airCoefficient = 0.0f;

    // Pitch: the note's frequency at start, the factor on it now (the tuning's glide times the
    // wheel's bend; the factor at the chunk's first sample beside it), and whether the wheel
    // stored a bend after stopNote cleared the note's one.
    double noteStartFrequency = 440.0;
    float pitchBendFactor = 1.0f, chunkStartBendFactor = 1.0f;
    bool bendStoredSinceStop = false;

    // Tuning changes under a held note: the note's tuned frequency (without bend) at start and
    // as last seen, and the glide of the tuning's factor towards its new value in equal steps,
    // one at the start of each stretch, so that the kernel's phasors turn at one rate per stretch.
    double tunedStartFrequency = 440.0, tunedFrequencySeen = 440.0;
    float tuningFactor = 1.0f, tuningTarget = 1.0f, tuningStep = 0.0f;
    int tuningStepsLeft = 0;

    // The wheel: its bend (-1..1) now, the semitones it bent the note by at start (the start
    // frequency holds those), and the factor it applies on top of the tuning.
    float wheelBend = 0.0f, startBendSemitones = 0.0f, wheelFactor = 1.0f;

    // A note taken over fades along a raised cosine of this many samples (0: it is not fading).
    int stealFadeLength = 0, stealFadePosition = 0;

    // The note's peak so far, on both sides before the output gain: how quiet the note has
    // become is judged against it. A note that has become quiet for good fades out along a
    // raised cosine of endFadeLength samples (0: it is not fading).
    float notePeak = 0.0f;
    int endFadeLength = 0, endFadePosition = 0;

    // The saturation's input and anti-aliased residual at the last sample rendered, left and
    // right: the anti-aliasing works on the step from one input to the next.
    float saturationInputLeft = 0.0f, saturationInputRight = 0.0f;
    float saturationResidualLeft = 0.0f, saturationResidualRight = 0.0f;

    // The settings the note follows while it sounds glide to their latest values instead of
    // stepping: the output gain (as a level), the two octave blends, and each unison voice's
    // presence (1 while its index is below unisonCount, else 0), which fades its layers in and
    // out. A note starts at the values of its settings.
    LinearGlide outputLevelGlide, subBlendGlide, octaveBlendGlide;
    std::array<LinearGlide, maxUnison> unisonPresenceGlides;
    // The air absorption's amount glides likewise; its filters run while the amount is above 0,
    // and start from the signal (not from silence or what they held) when it rises from 0.
    LinearGlide airAbsorptionGlide, airTimeGlide;
    bool airFiltersRunning = false;
    // The saturation's drive glides to a new amount; switched on or off, its share of the sound
    // (the curve's residual added to the signal) fades in or out at the drive it has.
    LinearGlide saturationDriveGlide, saturationShareGlide;
    bool settingsGliding = false;    // some glide above has not reached its target
    float followedOutputGain = 0.0f; // dB: the output gain the level glides to
    int preparedUnison = 0;          // unison voices the note prepared: no layer above sounds
};

//==============================================================================
/** One additively synthesised bell note.

    startNote prepares up to twelve layers of eight sine partials (a main, a sub-octave and an
    octave layer for each of up to four unison voices), their three-stage decay, bloom swells,
    shimmer vibrato, a pitch envelope, an attack fade-in and a strike transient of four band-pass
    resonators. renderNextBlock renders the partials of each layer as one vectorised group (with
    run-time dispatch to the best instruction set of the machine) and applies the per-sample
    voice chain (transient, attack fade, release, saturation, level scaling, air absorption, the
    fade of a note that has rung out, and output gain) on the mixed result. Which partials sound
    and when the note ends are judged against the note's own strength and peak, never after the
    output gain, so that every velocity plays the same bell, quieter.

    The voice reads its note frequency from the tuning engine when a note starts and when the
    pitch wheel moves, never while it renders. Rendering allocates nothing and takes no lock.
*/
class BellVoice : public juce::SynthesiserVoice, public BellVoiceSettings, public BellNoteState
{
public:
    explicit BellVoice (TuningEngine* engine = nullptr);
    ~BellVoice() override;

    //==============================================================================
    enum LayerKind
    {
        mainLayer = 0,
        subOctaveLayer = 1,
        octaveLayer = 2
    };

    // clang-format off
    static constexpr std::array<float, numPartials> harmonicRatios { 0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f };
    static constexpr std::array<float, numPartials> bellRatios     { 0.5f, 1.0f, 2.4f, 3.0f, 4.0f, 5.2f, 6.0f, 8.0f };
    static constexpr std::array<float, numPartials> thirdRatios    { 0.5f, 1.0f, 2.1f, 3.5f, 4.8f, 5.8f, 7.2f, 9.5f };
    static constexpr std::array<float, numPartials> bodyTimeFactors { 1.2f, 1.0f, 0.85f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f };
    static constexpr std::array<float, numPartials> shimmerRateFactors { 1.0f, 1.31f, 1.73f, 2.17f, 2.71f, 3.31f, 4.13f, 5.03f };
    // clang-format on

    struct MaterialProperties
    {
        float decayScale;
        float brightnessOffset;
    };

    /** The material table's row; material is clamped to 0..4. */
    static MaterialProperties getMaterialProperties (int material) noexcept;

    /** Frequency of partial `index` for a base frequency: the ratio blends harmonic, bell and
        third sets by inharmonicity, and partial 2 is retuned by partialTuning cents. */
    float getPartialFrequency (int index, float baseFrequency, float inharmonicityAmount) const noexcept;

    /** Partials and strike resonators whose frequency reaches this fraction of the sample rate
        stay silent for the note: a partial there would fold back below half the rate, and the
        band-pass is unstable near it. */
    static constexpr double frequencyLimitRatio = 0.45;

    //==============================================================================
    /** Sets the voice's own sample rate (all its timing uses it) and prepares the resonators. */
    void prepare (double newSampleRate);

    void setTuningEngine (TuningEngine* engine) noexcept { tuningEngine = engine; }

    bool canPlaySound (juce::SynthesiserSound*) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int newPitchWheelValue) override;
    void controllerMoved (int, int) override {}
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    //==============================================================================
    /** The noise source: a sum of three uniform values, bell-shaped around 0 within ±3/1.73.
        Each thread has its own generator, randomly seeded on its first draw. */
    static float nextNoiseValue() noexcept;

    /** A uniformly random vibrato start phase: an integer 0..32767 over 32767. */
    static float nextRandomShimmerPhase() noexcept;

    /** Seeds the calling thread's generator, so that tests can render notes repeatably. */
    static void seedNoiseForTesting (juce::int64 seed) noexcept;

    /** Renders notes through every path of the voice once, on a voice of its own, so that the
        code and tables rendering uses are in memory before the audio thread first needs them.
        Allocates: call it while preparing, not on the audio thread. */
    static void renderEveryPathOnce (double sampleRate);

    //==============================================================================
    /** True from startNote until the voice ends by itself. */
    bool isSounding() const noexcept { return active; }
    bool isReleasing() const noexcept { return releasing; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNoteNumber() const noexcept { return noteNumber; }

    /** One partial's state, for measuring the voice in tests. */
    struct PartialState
    {
        float phase, phaseIncrement, level;
        bool active;
    };
    PartialState getPartialState (LayerKind kind, int unison, int index) const noexcept;

    /** The factor by which the pitch wheel and tuning changes since note start currently scale the note's frequencies. */
    float getPitchBendFactor() const noexcept { return pitchBendFactor; }

    /** A held note follows a change of its tuned pitch (reference pitch, stretch, scale,
        temperament) over about this time, in steps of one stretch. */
    static constexpr double tuningGlideSeconds = 0.005;

    /** A note taken over while it sounds fades out over this time: short enough that the voice
        is seldom taken over again before its fading note has ended, long enough to leave no
        click. */
    static constexpr double stealFadeSeconds = 0.012;

    /** How long each setting that a sounding note follows takes to glide to a new value: long
        enough that no step is heard (measured as the energy a jump on a held note adds above
        8 kHz: below -80 dB for the gain and the blends from 5 ms on, for a unison layer fading
        in or out from 20 ms on), short enough to follow a hand on the knob. The air absorption's
        amount and time move a filter's cut-off and the saturation its curve, below -100 dB
        at 20 ms. */
    static constexpr double outputGlideSeconds = 0.01;
    static constexpr double blendGlideSeconds = 0.01;
    static constexpr double unisonGlideSeconds = 0.02;
    static constexpr double airGlideSeconds = 0.02;
    static constexpr double saturationGlideSeconds = 0.02;

private:
    /** One partial while a note is being prepared (rendering uses the bank). */
    struct Partial
    {
#define BELL_NOTE_VALUE(arrayName, packedName, silentValue) float arrayName = silentValue;
        BELL_PARTIAL_NOTE_VALUES (BELL_NOTE_VALUE)
#undef BELL_NOTE_VALUE
        bool active = false;
    };

    static int slotOf (int kind, int unison) noexcept { return kind * maxUnison + unison; }

    void computePartialLevels (Partial* partials, float brightnessOffset) const noexcept;
    void initialiseBloom (Partial& partial, int index) const noexcept;
    void initialiseShimmer (Partial& partial, int index) const noexcept;
    void applyUnisonSpread (int count, float detune) noexcept;
    void storeLayer (int slot, const Partial* partials) noexcept;
    /** Level 0 and the swell complete: the partial renders as silence and packing leaves it out. */
    void silencePartial (int at) noexcept;
    void switchOffLayer (int slot) noexcept;
    void silencePartialsAboveLimit (float frequencyFactor) noexcept;
    /** Takes up a change of the note's tuned pitch (a glide towards it) and of the wheel's
        factor (at once, so that the bend range applies as the wheel does). */
    void followTuning() noexcept;
    /** The wheel's factor on the start frequency, with the engine's bend range now. */
    float currentWheelFactor() const noexcept;
    /** Moves the tuning's glide on by one step (at a stretch's first sample). */
    void stepTuningGlide() noexcept;
    BellKernel::PartialArrays partialArrays() noexcept;
    /** Writes the packing's running values back into the bank and drops the packing: called
        before the voice changes its partials itself. */
    void dropPacking() noexcept;

    //==============================================================================
    // Rendering, one chunk at a time: the partials of the sounding layers through the kernel,
    // then the voice chain on their mix (transient, fades, saturation, level, air, output gain).

    /** The layers a chunk renders and the pan (and blend) gains of each, by layer slot. A layer
        whose blend or unison presence glides through the chunk has that factor left out of its
        gains and applied per sample: gliding names the layer kind whose blend glides and the
        unison voice whose presence glides (-1 where it holds still). */
    struct LayerMix
    {
        int slots[numLayers];
        float gainLeft[numLayers], gainRight[numLayers];
        int glidingKind[numLayers], glidingUnison[numLayers];
        int numSlots = 0;
    };

    /** How far a chunk reaches once the transient and the fades are applied. */
    struct ShapedChunk
    {
        int rendered = 0;        // samples rendered: the release or the fade of a note taken over may end early
        bool fadedOut = false;   // the voice faded out at `rendered`
        int transientEndsAt = 0; // the transient sounds after the samples before this one
    };

    /** The level scale and output gain of a chunk. The air filters' pass applies the scale on
        its way; without it the scale is still pending and applies on the way out, with the
        output gain, which always applies there. */
    struct ChunkGain
    {
        float scale = 1.0f, outputLevel = 1.0f;
        bool scalePending = true;
    };

    /** The last sample of the chunk that is written, and whether the voice ends after it. */
    struct ChunkEnd
    {
        int lastWritten;
        bool endsHere;
    };

    void renderChunk (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples);
    /** Time over which the shimmer vibrato deepens: the strike and body stages. */
    float vibratoRampSeconds() const noexcept;
    /** Each sample's factor on the partials' steps (pitch envelope and wheel) into chunkFactor;
        true, and chunkFactor left alone, when every factor is 1. Moves the pitch envelope on. */
    bool fillFrequencyFactors (int numSamples) noexcept;
    /** Each sample's decay stage (strike, body, tail) into chunkStage. */
    void fillDecayStages (int numSamples) noexcept;
    BellKernel::ShimmerRamp vibratoRampOfChunk() const noexcept;
    /** Every layer the note prepared that still sounds, even one its blend or the unison count
        has faded out: it goes on decaying unheard, ready to fade back in. */
    LayerMix soundingLayers() const noexcept;
    /** Renders the layers' partials into chunkLeft and chunkRight; returns the samples after
        which some partial still sounded. */
    int renderLayers (const LayerMix& mix, int numSamples, int chunkStart, bool bendMoved, bool factorsAllOne,
                      const BellKernel::ShimmerRamp& vibratoRamp) noexcept;
    /** Renders the given layers into outLeft and outRight in one kernel job. */
    int renderSlots (const LayerMix& mix, const int* slots, int count, int numSamples, int chunkStart, bool bendMoved,
                     bool factorsAllOne, const BellKernel::ShimmerRamp& vibratoRamp, float* outLeft, float* outRight) noexcept;
    /** A layer kind's blend: 1 for the main layers. */
    const LinearGlide* blendGlideOf (int kind) const noexcept;
    /** The glides take the settings of this block as their targets. */
    void followSettings() noexcept;
    /** The glides jump to the settings: a new note starts at them. */
    void snapGlidesToSettings() noexcept;
    /** The output gain in dB as a level: silence at -100 dB and below. */
    static float outputLevelOf (float decibels) noexcept;
    /** True while any of the glides has not reached its target. */
    bool anyGlideRunning() const noexcept;
    /** The level scale or the output gain as they glide, sample by sample, in place. */
    void applyGlidingScale (int rendered) noexcept;
    void applyGlidingLevel (int rendered) noexcept;
    /** The samples at the chunk's start through which the air filters run: all while the
        amount stays above 0, none while it is 0, those before it reaches 0 when it glides there. */
    int airFilteredSamples (int rendered) const noexcept;
    /** Adds the strike transient and applies the attack fade, the release and the fade of a
        note taken over. */
    ShapedChunk applyTransientAndFades (int numSamples) noexcept;
    /** The saturation curve on the chunk's samples in place, when nonlinearEffects is on;
        while it is off, it keeps the last input so that the curve starts from where the
        signal is. */
    void saturate (int rendered) noexcept;
    /** While the curve is off: keeps the last input and no residual. */
    void keepSaturationInput (int rendered) noexcept;
    ChunkGain chunkGain() const noexcept;
    /** The air filters' cut-off in Hz when its glide has gone `glidePosition` of the way
        (clamped to 0..1): from 18 kHz down to `target` Hz, fast at first and flattening out.
        The glide lasts airAbsorptionTime seconds from note start. */
    static float airCutoffAt (float glidePosition, float target) noexcept;
    /** The air filters' coefficient at each sample into chunkAir. */
    void fillAirCoefficients (int rendered) noexcept;
    /** The level scale and the air filters, in place. */
    void filterThroughAir (int rendered, const ChunkGain& gain) noexcept;
    /** Where the voice ends in the chunk, if it does; counts the quiet samples on and fades
        the note out once they have lasted long enough. */
    ChunkEnd findEnd (const ShapedChunk& shaped, int activeSamples, const ChunkGain& gain) noexcept;
    /** Follows the note's peak over the chunk's first `limit` samples and counts the quiet ones
        on; returns the sample that completes the quiet run that ends the note, or -1. */
    int countQuietSamples (int limit, const ChunkGain& gain) noexcept;
    /** The end fade over samples from .. limit - 1; returns the samples kept (limit when the
        fade has not run its length before it). */
    int fadeToSilence (int from, int limit) noexcept;
    /** Adds the chunk's first `written` samples into the output, through the output gain. */
    void addToOutput (juce::AudioBuffer<float>& outputBuffer, int startSample, int written, const ChunkGain& gain) noexcept;

    float nextTransientSample() noexcept;
    void endVoice();
    /** Ends the note and clears every running value, for a voice whose values stopped being numbers. */
    void endAfterNonFiniteValues();

    static constexpr int chunkSize = 256;

    /** A voice that only plays the fade of a note taken over, `depth` places below the voice
        the synthesiser holds: no tuning engine. */
    struct FadingNoteTag
    {
        int depth;
    };
    explicit BellVoice (FadingNoteTag);

    /** Notes fading at once beside a voice's own: one taken over, and one taken over before it
        that had not finished fading (a note struck twice within the fade). */
    static constexpr int maxFadingNotes = 2;

    /** True while a note taken over from this voice still fades. */
    bool isFading() const noexcept;

    /** Hands the sounding note to the fading note, which fades it out from where it is. */
    void handOverToFadingNote() noexcept;

    TuningEngine* tuningEngine = nullptr;
    BellKernel::PackedPartials packedPartials;

    // The glides' lengths in samples at the voice's rate.
    int outputGlideSamples = 1, blendGlideSamples = 1, unisonGlideSamples = 1, airGlideSamples = 1, saturationGlideSamples = 1;

    // Made with the voice, so that taking a note over never allocates.
    std::unique_ptr<BellVoice> fadingNote;

    // Per-chunk scratch, kept here so that rendering never allocates.
    alignas (64) float chunkFactor[chunkSize];
    alignas (64) unsigned char chunkStage[chunkSize];
    alignas (64) float chunkLeft[chunkSize];
    alignas (64) float chunkRight[chunkSize];
    alignas (64) float chunkAir[chunkSize];
    // The layers of one glide before its gain applies; the dry signal while the saturation fades.
    alignas (64) float chunkGlideLeft[chunkSize] {};
    alignas (64) float chunkGlideRight[chunkSize] {};
    alignas (64) float chunkDrive[chunkSize + BellKernel::saturationDrivePadding] {}; // the saturation's drive per sample while it glides

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BellVoice)
};
