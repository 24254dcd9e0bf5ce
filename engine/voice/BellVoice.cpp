#include "engine/voice/BellVoice.h"

#include "engine/dsp/TouchMemory.h"
#include "engine/voice/BellVoiceKernel.h"
#include "engine/ParameterLayout.h"
#include "tuning/TuningEngine.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
constexpr float pi = 3.14159265358979323846f;
constexpr float twoPi = 2.0f * pi;

// Levels are judged against the note's own strength, never an absolute level, and never after
// the output gain: every velocity plays the same bell, quieter, and as long.
// The strike transient stops when its level has fallen to this fraction of the velocity gain.
constexpr float transientEndRatio = 0.001f;
// A partial is switched off when its level falls to this fraction of the velocity gain (-100 dB):
// so far below the note's peak that the step it leaves is far below hearing.
constexpr float partialSwitchOffRatio = 1.0e-5f;
// A release ends when its gain has fallen to this (-100 dB of the level the note had when released).
constexpr float releaseEndThreshold = 1.0e-5f;
// A sample is quiet when both sides lie below this fraction of the note's peak (-90 dB), measured
// before the output gain; after quietSamplesBeforeEnd quiet samples in a row the voice fades out
// over endFadeSeconds along a raised cosine and ends.
constexpr float quietRatio = 3.1622777e-5f;
constexpr int quietSamplesBeforeEnd = 1024;
constexpr double endFadeSeconds = 0.005;
constexpr float transientMix = 0.3f;

constexpr int pitchWheelCentre = 8192;

/** The wheel's position 0..16383 as a bend of -1..1 (centre 8192 gives 0). */
float wheelPositionToBend (int position) noexcept
{
    return juce::jlimit (-1.0f, 1.0f, (float) (position - pitchWheelCentre) * (1.0f / 8192.0f));
}

/** Partial groups: 0 and 1 low, 2 to 4 mid, 5 to 7 high. */
int groupOf (int index) noexcept { return index < 2 ? 0 : (index < 5 ? 1 : 2); }

// The noise generator's state, one per thread (the audio thread and the message thread both
// start notes), seeded randomly when the thread first draws. Plain values in the thread's static
// block (initial-exec): thread storage built on first use would, in a plug-in loaded at run
// time, be allocated on the host's audio thread at its first note.
__attribute__ ((tls_model ("initial-exec"))) thread_local juce::int64 noiseSeed = 0;
__attribute__ ((tls_model ("initial-exec"))) thread_local bool noiseSeeded = false;

/** Runs draw on the calling thread's generator and keeps its state. */
template <typename Draw>
auto drawNoise (Draw&& draw) noexcept
{
    if (! noiseSeeded)
    {
        noiseSeed = juce::Random().nextInt64();
        noiseSeeded = true;
    }
    juce::Random generator (noiseSeed);
    const auto value = draw (generator);
    noiseSeed = generator.getSeed();
    return value;
}
} // namespace

//==============================================================================
BellVoice::BellVoice (TuningEngine* engine) : BellVoice (FadingNoteTag { 0 })
{
    tuningEngine = engine;
}

BellVoice::BellVoice (FadingNoteTag tag)
{
    if (tag.depth < maxFadingNotes)
        fadingNote.reset (new BellVoice (FadingNoteTag { tag.depth + 1 }));

#define BELL_FILL_SILENT(arrayName, packedName, silentValue) std::fill (std::begin (bank.arrayName), std::end (bank.arrayName), silentValue);
    BELL_PARTIAL_VALUES (BELL_FILL_SILENT)
#undef BELL_FILL_SILENT

    // The packing, the mix rows and the chunk scratch are first written by rendering, on the
    // audio thread: every page of the voice (and of its fading notes, made above) is touched now.
    touchMemory (this, sizeof (*this));
}

BellVoice::~BellVoice() = default;

//==============================================================================
float BellVoice::nextNoiseValue() noexcept
{
    return drawNoise ([] (juce::Random& random) {
        const float u1 = random.nextFloat();
        const float u2 = random.nextFloat();
        const float u3 = random.nextFloat();
        return ((2.0f * u1 - 1.0f) + (2.0f * u2 - 1.0f) + (2.0f * u3 - 1.0f)) / 1.73f;
    });
}

float BellVoice::nextRandomShimmerPhase() noexcept
{
    return drawNoise ([] (juce::Random& random) { return (float) random.nextInt (32768) / 32767.0f; });
}

void BellVoice::seedNoiseForTesting (juce::int64 seed) noexcept
{
    noiseSeed = seed;
    noiseSeeded = true;
}

void BellVoice::renderEveryPathOnce (double sampleRate)
{
    // Rendering runs code (the kernel's variants, the maths library) and reads tables that
    // nothing else maps: a note at the costliest settings, struck again while it sounds and
    // released, on a voice of its own, maps them off the audio thread. The calling thread's
    // noise generator is left where it was.
    const bool seeded = noiseSeeded;
    const juce::int64 seed = noiseSeed;

    auto voice = std::make_unique<BellVoice>();
    voice->unisonCount = maxUnison;
    voice->octaveBlendSub = voice->octaveBlendOct = 0.5f;
    voice->shimmer = 1.0f;
    voice->bloomAmount = 0.5f;
    voice->bloomFineEnabled = true;
    voice->bloomAmountLow = voice->bloomAmountMid = voice->bloomAmountHigh = 0.5f;
    voice->pitchEnvelope = 1.0f;
    voice->airAbsorption = 0.5f;
    voice->nonlinearEffects = 0.5f;
    voice->partialTuning = 10.0f;
    voice->prepare (sampleRate);

    juce::AudioBuffer<float> buffer (2, chunkSize);
    buffer.clear();
    const auto render = [&] {
        for (int chunk = 0; chunk < 4; ++chunk)
            voice->renderNextBlock (buffer, 0, chunkSize);
    };
    voice->startNote (60, 1.0f, nullptr, pitchWheelCentre);
    render();
    voice->startNote (67, 0.5f, nullptr, pitchWheelCentre + 1000);
    voice->startNote (72, 0.7f, nullptr, pitchWheelCentre);
    render();
    voice->stopNote (0.0f, true);
    render();
    voice->stopNote (0.0f, false);
    render();

    noiseSeed = seed;
    noiseSeeded = seeded;
}

BellVoice::MaterialProperties BellVoice::getMaterialProperties (int materialIndex) noexcept
{
    static constexpr MaterialProperties table[] {
        { 1.0f, 0.0f },   // Bronze
        { 0.7f, 0.2f },   // Brass
        { 2.0f, 0.25f },  // Steel
        { 0.5f, 0.3f },   // Aluminum
        { 1.5f, -0.25f }, // Cast Iron
    };
    return table[juce::jlimit (0, 4, materialIndex)];
}

float BellVoice::getPartialFrequency (int index, float baseFrequency, float inharmonicityAmount) const noexcept
{
    const auto j = (size_t) juce::jlimit (0, numPartials - 1, index);
    float ratio;
    if (inharmonicityAmount < 0.5f)
        ratio = harmonicRatios[j] + 2.0f * inharmonicityAmount * (bellRatios[j] - harmonicRatios[j]);
    else
        ratio = bellRatios[j] + 2.0f * (inharmonicityAmount - 0.5f) * (thirdRatios[j] - bellRatios[j]);

    if (j == 2 && ! juce::exactlyEqual (partialTuning, 0.0f))
        ratio = ratio * std::pow (2.0f, partialTuning / 1200.0f);

    return ratio * baseFrequency;
}

//==============================================================================
void BellVoice::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const auto samples = [this] (double seconds) { return std::max (1, (int) std::ceil (seconds * sampleRate)); };
    outputGlideSamples = samples (outputGlideSeconds);
    blendGlideSamples = samples (blendGlideSeconds);
    unisonGlideSamples = samples (unisonGlideSeconds);
    airGlideSamples = samples (airGlideSeconds);
    saturationGlideSamples = samples (saturationGlideSeconds);
    if (fadingNote != nullptr)
    {
        fadingNote->active = false;
        fadingNote->prepare (newSampleRate);
    }
    for (auto& resonator : strikeResonators)
        resonator.reset();
}

bool BellVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<BellSound*> (sound) != nullptr;
}

BellVoice::PartialState BellVoice::getPartialState (LayerKind kind, int unison, int index) const noexcept
{
    const int at = slotOf ((int) kind, juce::jlimit (0, maxUnison - 1, unison)) * numPartials
                   + juce::jlimit (0, numPartials - 1, index);
    // While the packing holds, its running values are the partial's own.
    float phase = bank.phase[at], level = bank.level[at];
    if (packedPartials.valid)
    {
        for (int k = 0; k < packedPartials.count; ++k)
        {
            if (packedPartials.source[k] == at)
            {
                phase = packedPartials.phase[k];
                level = packedPartials.level[k];
            }
        }
    }
    return { phase, bank.phaseIncrement[at], level, level > 0.0f };
}

BellKernel::PartialArrays BellVoice::partialArrays() noexcept
{
    BellKernel::PartialArrays arrays;
#define BELL_POINT_AT_BANK(arrayName, packedName, silentValue) arrays.arrayName = bank.arrayName;
    BELL_PARTIAL_VALUES (BELL_POINT_AT_BANK)
#undef BELL_POINT_AT_BANK
    return arrays;
}

void BellVoice::dropPacking() noexcept
{
    BellKernel::writeBack (packedPartials, partialArrays());
    packedPartials.valid = false;
}

//==============================================================================
void BellVoice::computePartialLevels (Partial* partials, float brightnessOffset) const noexcept
{
    const float e = juce::jlimit (0.0f, 1.0f, brightnessOffset + overtoneBrightness);
    const float s = 0.85f * juce::jlimit (0.0f, 1.0f, humanizeStrike * strikePosition);
    const float m = juce::jlimit (0.0f, 1.0f, malletHardness * humanizeHardness);

    for (int j = 0; j < numPartials; ++j)
    {
        const float jf = (float) j;
        const float n = nextNoiseValue();
        const float level = 1.0f / (jf + 1.0f)
                            * (1.0f + (1.9f * e - 0.9f) * jf / 8.0f)
                            * ((1.0f - s) + (2.0f * s - 0.85f) * jf / 7.0f)
                            * (1.0f + m * jf / 8.0f)
                            * velocityGain
                            * juce::jlimit (0.5f, 1.5f, 1.0f + 0.25f * n);

        auto& partial = partials[j];
        partial.level = level;
        partial.active = level > partialSwitchOffRatio * velocityGain;
        partial.phase = 0.0f;
    }
}

void BellVoice::initialiseBloom (Partial& partial, int index) const noexcept
{
    float speed = bloomSpeed, amount = bloomAmount;
    if (bloomFineEnabled)
    {
        const int group = groupOf (index);
        speed = group == 0 ? bloomSpeedLow : (group == 1 ? bloomSpeedMid : bloomSpeedHigh);
        amount = group == 0 ? bloomAmountLow : (group == 1 ? bloomAmountMid : bloomAmountHigh);
    }

    if (amount <= 0.0f)
    {
        partial.bloomProgress = 1.0f;
        return;
    }

    const int group = groupOf (index);
    static constexpr float depthOfGroup[] { 0.4f, 0.6f, 0.9f };
    static_assert (std::size (depthOfGroup) == bloomTimings.size());
    const auto& timing = bloomTimings[(size_t) group];
    const float durationMs = timing.msPerUnit * speed + timing.msOffset;
    const float depth = depthOfGroup[group] * amount;

    partial.bloomProgress = 0.0f;
    partial.bloomIncrement = 1.0f / ((float) sampleRate * durationMs / 1000.0f);
    partial.bloomTargetLevel = partial.level;
    partial.bloomStartLevel = partial.level * (1.0f - depth);
    partial.level = partial.bloomStartLevel;
}

void BellVoice::initialiseShimmer (Partial& partial, int index) const noexcept
{
    if (shimmer <= 0.0f)
    {
        partial.shimmerIncrement = 0.0f;
        partial.shimmerDepth = 0.0f;
        return;
    }

    partial.shimmerIncrement = (7.9f * shimmer + 0.1f) * shimmerRateFactors[(size_t) index] / (float) sampleRate;
    partial.shimmerDepth = 4.0f * shimmer + 1.0f;
    partial.shimmerPhase = nextRandomShimmerPhase();
}

void BellVoice::applyUnisonSpread (int count, float detune) noexcept
{
    if (count < 1)
        return;

    for (int i = 0; i < std::min (count, maxUnison); ++i)
    {
        float b = 0.0f;
        if (count > 1 && count % 2 == 0)
            b = ((float) i - ((float) (count / 2) - 0.5f)) / (float) (count / 2);
        else if (count > 1)
            b = ((float) i - (float) (count / 2)) / (float) (count / 2);

        for (int kind = 0; kind < numLayerKinds; ++kind)
        {
            layerDetuneCents[(size_t) slotOf (kind, i)] = b * detune;
            layerPan[(size_t) slotOf (kind, i)] = juce::jlimit (-1.0f, 1.0f, b * stereoSpread);
        }
    }
}

void BellVoice::storeLayer (int slot, const Partial* partials) noexcept
{
    dropPacking();
    bool anyActive = false;
    for (int j = 0; j < numPartials; ++j)
    {
        const auto& partial = partials[j];
        const int at = slot * numPartials + j;

        // A partial that does not sound holds level 0 and no swell, which renders as silence
        // and keeps it switched off. One at or above the frequency limit would fold back, so it
        // stays silent for the note (the octave layers copy the main partials before this, so
        // a sub-octave partial below the limit still sounds).
        const bool sounds = partial.active && partial.phaseIncrement < (float) frequencyLimitRatio;
#define BELL_STORE_NOTE_VALUE(arrayName, packedName, silentValue) bank.arrayName[at] = partial.arrayName;
        BELL_PARTIAL_NOTE_VALUES (BELL_STORE_NOTE_VALUE)
#undef BELL_STORE_NOTE_VALUE
        if (! sounds)
            silencePartial (at);
        anyActive = anyActive || sounds;
    }
    layerLive[(size_t) slot] = anyActive;
}

void BellVoice::silencePartial (int at) noexcept
{
    bank.level[at] = 0.0f;
    bank.bloomProgress[at] = 1.0f;
}

void BellVoice::silencePartialsAboveLimit (float frequencyFactor) noexcept
{
    // The shimmer vibrato adds at most a few cents, far inside the margin below half the rate.
    const float limit = (float) frequencyLimitRatio / frequencyFactor;
    dropPacking();
    for (int slot = 0; slot < numLayers; ++slot)
    {
        if (! layerLive[(size_t) slot])
            continue;

        bool anyLeft = false;
        for (int j = 0; j < numPartials; ++j)
        {
            const int at = slot * numPartials + j;
            if (bank.phaseIncrement[at] >= limit)
                silencePartial (at);
            anyLeft = anyLeft || bank.level[at] > 0.0f;
        }
        layerLive[(size_t) slot] = anyLeft;
    }
}

void BellVoice::switchOffLayer (int slot) noexcept
{
    dropPacking();
    for (int j = 0; j < numPartials; ++j)
        silencePartial (slot * numPartials + j);
    layerLive[(size_t) slot] = false;
}

//==============================================================================
void BellVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition)
{
    // A note still sounding here (the synthesiser takes the voice over, or strikes its note
    // again) fades out beside the new one instead of stopping in one sample.
    if (active && fadingNote != nullptr)
        handOverToFadingNote();

    const float sr = (float) sampleRate;
    noteNumber = midiNoteNumber;

    const float curved = velocityCurve == 1   ? velocity * velocity
                         : velocityCurve == 2 ? std::sqrt (velocity)
                                              : velocity;
    velocityGain = curved * curved;

    active = true;
    releasing = false;
    releaseGain = 1.0f;
    releaseCoefficient = 1.0f;
    sampleCounter = 0;
    layerRenderedTo.fill (-1);
    shimmerRamp = 0.0f;
    quietSampleCount = 0;
    airFilterStates.fill (0.0f);
    airSampleCounter = 0;
    airCutoff = -1.0f;
    pitchBendFactor = chunkStartBendFactor = 1.0f;
    bendStoredSinceStop = false;
    tuningFactor = tuningTarget = 1.0f;
    tuningStep = 0.0f;
    tuningStepsLeft = 0;
    wheelBend = currentPitchWheelPosition != pitchWheelCentre ? wheelPositionToBend (currentPitchWheelPosition) : 0.0f;
    wheelFactor = 1.0f;
    saturationInputLeft = saturationInputRight = 0.0f;
    saturationResidualLeft = saturationResidualRight = 0.0f;
    stealFadeLength = stealFadePosition = 0;
    notePeak = 0.0f;
    endFadeLength = endFadePosition = 0;
    snapGlidesToSettings();

    if (humanize > 0.0f)
    {
        humanizeStrike = juce::jlimit (0.8f, 1.2f, 1.0f + 0.05f * humanize * nextNoiseValue());
        humanizeHardness = juce::jlimit (0.7f, 1.3f, 1.0f + 0.1f * humanize * nextNoiseValue());
        humanizeAttack = juce::jlimit (0.5f, 1.5f, 1.0f + 0.2f * humanize * nextNoiseValue());
    }
    else
    {
        humanizeStrike = humanizeHardness = humanizeAttack = 1.0f;
    }

    // A note struck while the wheel is held away from the centre sounds bent from its first
    // sample: the wheel's position becomes the note's bend, as a wheel move would make it.
    if (tuningEngine != nullptr && currentPitchWheelPosition != pitchWheelCentre)
    {
        tuningEngine->setNoteBend (midiNoteNumber, wheelPositionToBend (currentPitchWheelPosition));
        bendStoredSinceStop = true;
    }

    noteStartFrequency = tuningEngine != nullptr ? tuningEngine->getFrequencyForNote (midiNoteNumber)
                                                 : 440.0 * std::pow (2.0, (midiNoteNumber - 69) / 12.0);
    tunedStartFrequency = tunedFrequencySeen = tuningEngine != nullptr ? tuningEngine->getTableFrequency (midiNoteNumber)
                                                                       : noteStartFrequency;
    startBendSemitones = tuningEngine != nullptr ? wheelBend * tuningEngine->getPitchBendRange() : 0.0f;
    const float f0 = (float) noteStartFrequency;

    const auto materialProperties = getMaterialProperties (material);
    const float decayScale = materialProperties.decayScale;

    for (int j = 0; j < numPartials; ++j)
    {
        const auto index = (size_t) j;
        const float fj = getPartialFrequency (j, f0, inharmonicity);

        const float strikeMultiplier = j < 2 ? 2.0f : (j < 5 ? 1.0f : 0.3f);
        strikeStageCoefficients[index] = std::exp (-1.0f / (strikeMultiplier * strikeTime / 1000.0f * decayScale * sr));

        bodyStageCoefficients[index] = std::exp (-1.0f / ((1.0f - 0.125f * (float) j * (1.0f - acousticBrightness) * 0.75f) * bodyTime / 1000.0f * bodyTimeFactors[index] * decayScale * sr));

        float tailSeconds = 1.0f / ((100.0f - brilliance) / 100.0f * 2.0e-8f * fj * fj + 0.5f)
                            * (humSustain / 100.0f * 2.0f + 1.0f) * decayScale;
        if (j < 2)
            tailSeconds = tailSeconds * ((1.0f - 0.8f * damping) * 2.0f + 1.0f);
        tailStageCoefficients[index] = std::exp (-1.0f / (sr * tailSeconds));
    }

    pitchEnvelopeLevel = 1.0f;
    pitchEnvelopeCoefficient = pitchEnvTime > 0.0f ? std::exp (-1.0f / (pitchEnvTime / 1000.0f * sr)) : 0.0f;

    applyUnisonSpread (unisonCount, unisonDetune);

    {
        const float hardness = juce::jlimit (0.0f, 1.0f, humanizeHardness * malletHardness);
        const float fadeMs = (50.0f - 50.0f * hardness) * humanizeAttack;
        attackFadeLength = fadeMs > 0.0f ? (int) std::floor ((double) fadeMs / 1000.0 * sampleRate) : 0;
        attackFadePosition = 0;
    }

    const int layersToPrepare = juce::jlimit (0, maxUnison, unisonCount);
    preparedUnison = layersToPrepare;
    Partial mainPartials[maxUnison][numPartials];

    for (int u = 0; u < layersToPrepare; ++u)
    {
        auto* partials = mainPartials[u];
        const float layerFrequency = std::pow (2.0f, layerDetuneCents[(size_t) slotOf (mainLayer, u)] / 1200.0f) * f0;

        computePartialLevels (partials, materialProperties.brightnessOffset);
        for (int j = 0; j < numPartials; ++j)
        {
            partials[j].phaseIncrement = getPartialFrequency (j, layerFrequency, inharmonicity) / sr;
            initialiseBloom (partials[j], j);
            initialiseShimmer (partials[j], j);
        }
        storeLayer (slotOf (mainLayer, u), partials);
    }

    // The sub-octave and octave layers start from the main layer's partials, each with its
    // own small random detune and level.
    auto prepareOctaveLayer = [&] (int kind, float octaveFactor) {
        for (int u = 0; u < layersToPrepare; ++u)
        {
            Partial partials[numPartials];
            const float base = std::pow (2.0f, layerDetuneCents[(size_t) slotOf (kind, u)] / 1200.0f) * f0 * octaveFactor;

            for (int j = 0; j < numPartials; ++j)
            {
                auto& partial = partials[j];
                partial = mainPartials[u][j];
                const float detune = nextNoiseValue();
                const float levelNoise = nextNoiseValue();
                const float frequency = getPartialFrequency (j, 1.0f, inharmonicity) * base
                                        * std::pow (2.0f, 10.0f * detune / 1200.0f);
                partial.phaseIncrement = frequency / sr;
                partial.level = partial.level * juce::jlimit (0.5f, 1.5f, 1.0f + 0.25f * levelNoise);
                initialiseBloom (partial, j);
                initialiseShimmer (partial, j);
            }
            storeLayer (slotOf (kind, u), partials);
        }
    };

    if (octaveBlendSub > 0.0f)
        prepareOctaveLayer (subOctaveLayer, 0.5f);
    if (octaveBlendOct > 0.0f)
        prepareOctaveLayer (octaveLayer, 2.0f);

    // Layers this note does not prepare are switched off, so that raising the unison count or
    // a blend while the note sounds never replays an earlier note's partials.
    for (int kind = 0; kind < numLayerKinds; ++kind)
    {
        const bool kindPrepared = kind == mainLayer || (kind == subOctaveLayer ? octaveBlendSub > 0.0f : octaveBlendOct > 0.0f);
        for (int u = 0; u < maxUnison; ++u)
            if (! kindPrepared || u >= layersToPrepare)
                switchOffLayer (slotOf (kind, u));
    }

    transientLevel = (0.5f * malletHardness + 0.5f) * velocityGain;
    transientActive = true;

    float tau, q;
    // clang-format off
    switch (strikeNoiseChar)
    {
        case 0:  tau = 0.008f - 0.005f * malletHardness; q = 10.0f; break;
        case 1:  tau = 0.03f - 0.015f * malletHardness;  q = 2.0f;  break;
        default: tau = 0.02f - 0.012f * malletHardness;  q = 5.0f;  break;
    }
    // clang-format on
    transientDecay = std::exp (-1.0f / (tau * sr));

    for (int j = 0; j < numResonators; ++j)
    {
        auto& resonator = strikeResonators[(size_t) j];
        const float cutoff = getPartialFrequency (j, f0, inharmonicity);

        // The band-pass is unstable near half the sample rate: such a resonator stays silent.
        resonatorSilent[(size_t) j] = ! (cutoff > 0.0f && cutoff < frequencyLimitRatio * sampleRate);
        if (! resonatorSilent[(size_t) j])
            resonator.setup (cutoff, q, sampleRate);
        resonator.reset();
        resonatorGains[(size_t) j] = (1.0f - 0.15f * (float) j) * (1.0f + 0.3f * (float) j * malletHardness);
    }

    impulseSamplesLeft = 2;
    impulseValue = 1.0f;
}

bool BellVoice::isFading() const noexcept
{
    return fadingNote != nullptr && (fadingNote->active || fadingNote->isFading());
}

void BellVoice::handOverToFadingNote() noexcept
{
    // The packing's running values go back into the bank, which the copy takes; the fading
    // note packs its partials afresh from there (an earlier fade's packing is simply dropped).
    dropPacking();
    auto& fading = *fadingNote;

    // A note still fading from an earlier takeover fades on, one place further down.
    if (fading.active && fading.fadingNote != nullptr)
    {
        fading.dropPacking();
        auto& further = *fading.fadingNote;
        static_cast<BellNoteState&> (further) = static_cast<const BellNoteState&> (fading);
        further.packedPartials.valid = false;
    }

    static_cast<BellNoteState&> (fading) = static_cast<const BellNoteState&> (*this);
    fading.packedPartials.valid = false;

    // The fade starts from the level the note's release had reached (1 unless it was released
    // before), which holds still from here: the release without tail-off that the takeover
    // itself starts would bend the level at once, which clicks.
    fading.releasing = true;
    fading.releaseCoefficient = 1.0f;
    fading.stealFadeLength = std::max (1, (int) std::ceil (stealFadeSeconds * sampleRate));
    fading.stealFadePosition = 0;
}

//==============================================================================
void BellVoice::stopNote (float, bool allowTailOff)
{
    const float sr = (float) sampleRate;
    releaseCoefficient = allowTailOff ? std::exp (-1.0f / ((3.0f - 2.5f * damping) * sr))
                                      : std::exp (-1.0f / (0.05f * sr));
    releasing = true;

    if (tuningEngine != nullptr)
        tuningEngine->clearNoteBend (noteNumber);
    bendStoredSinceStop = false;
}

void BellVoice::pitchWheelMoved (int newPitchWheelValue)
{
    if (tuningEngine == nullptr || ! active)
        return;

    wheelBend = wheelPositionToBend (newPitchWheelValue);
    tuningEngine->setNoteBend (noteNumber, wheelBend);
    bendStoredSinceStop = true;

    // The sounding note follows the wheel from the next rendered sample on, bent from its
    // current tuned pitch.
    wheelFactor = currentWheelFactor();
    pitchBendFactor = tuningFactor * wheelFactor;

    const float highest = std::max (tuningFactor, tuningTarget) * wheelFactor;
    if (highest > 1.0f)
        silencePartialsAboveLimit (highest);
}

float BellVoice::currentWheelFactor() const noexcept
{
    if (juce::exactlyEqual (wheelBend, 0.0f) && juce::exactlyEqual (startBendSemitones, 0.0f))
        return 1.0f;

    // Formed as startBendSemitones was, so that a wheel held since note start gives exactly 1.
    const float semitones = wheelBend * tuningEngine->getPitchBendRange();
    return (float) std::exp2 (((double) semitones - (double) startBendSemitones) / 12.0);
}

void BellVoice::followTuning() noexcept
{
    if (tuningEngine == nullptr)
        return;

    bool changed = false;
    const double tuned = tuningEngine->getTableFrequency (noteNumber);
    if (! juce::exactlyEqual (tuned, tunedFrequencySeen) && std::isfinite (tuned) && tuned > 0.0 && tunedStartFrequency > 0.0)
    {
        // The glide starts from where the factor is now, a glide under way included.
        tunedFrequencySeen = tuned;
        tuningTarget = (float) (tuned / tunedStartFrequency);
        tuningStepsLeft = std::max (1, (int) std::lround (tuningGlideSeconds * sampleRate / BellKernel::oscillatorStretch));
        tuningStep = (tuningTarget - tuningFactor) / (float) tuningStepsLeft;
        changed = true;
    }

    const float wheel = currentWheelFactor();
    if (! juce::exactlyEqual (wheel, wheelFactor))
    {
        wheelFactor = wheel;
        pitchBendFactor = tuningFactor * wheelFactor;
        changed = true;
    }

    const float highest = std::max (tuningFactor, tuningTarget) * wheelFactor;
    if (changed && highest > 1.0f)
        silencePartialsAboveLimit (highest);
}

void BellVoice::stepTuningGlide() noexcept
{
    --tuningStepsLeft;
    tuningFactor = tuningStepsLeft > 0 ? tuningFactor + tuningStep : tuningTarget;
    pitchBendFactor = tuningFactor * wheelFactor;
}

void BellVoice::endVoice()
{
    clearCurrentNote();
    active = false;

    // The framework calls no stopNote when a voice ends by itself, so its note's bend is
    // cleared here; after a stopNote only a bend the wheel stored since then is left to clear.
    if (tuningEngine != nullptr && (! releasing || bendStoredSinceStop))
        tuningEngine->clearNoteBend (noteNumber);
    bendStoredSinceStop = false;
}

void BellVoice::endAfterNonFiniteValues()
{
    for (int slot = 0; slot < numLayers; ++slot)
        switchOffLayer (slot);
    for (auto& resonator : strikeResonators)
        resonator.reset();
    transientActive = false;
    pitchEnvelopeLevel = 0.0f;
    releaseGain = 1.0f;
    releaseCoefficient = 1.0f;
    airFilterStates.fill (0.0f);
    quietSampleCount = 0;
    endVoice();
}

//==============================================================================
float BellVoice::nextTransientSample() noexcept
{
    if (! transientActive)
        return 0.0f;

    float impulse = 0.0f;
    if (impulseSamplesLeft > 0)
    {
        impulse = impulseValue;
        --impulseSamplesLeft;
    }

    float sum = 0.0f;
    for (int j = 0; j < numResonators; ++j)
        if (! resonatorSilent[(size_t) j])
            sum += resonatorGains[(size_t) j] * strikeResonators[(size_t) j].processSample (impulse);

    const float x = transientLevel * sum * (2.0f * attackLevel);
    transientLevel = transientLevel * transientDecay;
    // At or below: a note of no strength at all (velocity gain 0) ends with its first sample.
    if (transientLevel <= transientEndRatio * velocityGain)
        transientActive = false;
    return x;
}

void BellVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    // The fading note plays with the voice's live settings, as its note would have.
    if (isFading())
    {
        static_cast<BellVoiceSettings&> (*fadingNote) = *this;
        fadingNote->renderNextBlock (outputBuffer, startSample, numSamples);
    }

    if (! active)
        return;

    followSettings();
    const juce::ScopedNoDenormals noDenormals;
    followTuning();

    while (numSamples > 0 && active)
    {
        const int n = std::min (numSamples, chunkSize);
        renderChunk (outputBuffer, startSample, n);
        startSample += n;
        numSamples -= n;
    }
}

void BellVoice::renderChunk (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    static_assert (chunkSize <= BellKernel::maxChunk, "a chunk fits the kernel's scratch rows");

    // What every partial shares, sample by sample: each sample's partials use the sample
    // counter and shimmer ramp left by the sample before, so these are read before the
    // counters move on.
    const bool factorsAllOne = fillFrequencyFactors (numSamples);
    fillDecayStages (numSamples);
    const BellKernel::ShimmerRamp vibratoRamp = vibratoRampOfChunk();

    const int chunkStart = sampleCounter;
    const bool bendMoved = ! juce::exactlyEqual (chunkStartBendFactor, lastChunkBendFactor);
    sampleCounter += numSamples;
    lastChunkBendFactor = pitchBendFactor;
    shimmerRamp = juce::jlimit (0.0f, 1.0f, (float) sampleCounter / (float) sampleRate / vibratoRampSeconds());

    const int activeSamples = renderLayers (soundingLayers(), numSamples, chunkStart, bendMoved, factorsAllOne, vibratoRamp);

    // Then the voice chain on the mixed layers.
    const ShapedChunk shaped = applyTransientAndFades (numSamples);
    saturate (shaped.rendered);

    ChunkGain gain = chunkGain();
    if (! settingsGliding)
    {
        if (airAbsorptionGlide.current() > 0.0f)
        {
            fillAirCoefficients (shaped.rendered);
            filterThroughAir (shaped.rendered, gain);
            gain.scalePending = false;
        }
    }
    else
    {
        // While a gain or the air glides, the level scale and the air filters apply in place,
        // in the same order; the output gain follows on the way out.
        gain = ChunkGain {};
        applyGlidingScale (shaped.rendered);
        const int filtered = airFilteredSamples (shaped.rendered);
        if (filtered > 0)
        {
            fillAirCoefficients (filtered);
            filterThroughAir (filtered, gain);
        }
        if (filtered < shaped.rendered)
            airFiltersRunning = false;
        gain.scalePending = false;
    }

    const ChunkEnd end = findEnd (shaped, activeSamples, gain);

    // A voice whose running values stopped being numbers (a setting that was not one, say)
    // would never fade out and would spoil every block it is mixed into: it lets go of all it
    // held and ends at once, unheard.
    const int last = shaped.rendered - 1;
    if (shaped.rendered > 0
        && ! std::isfinite (chunkLeft[last] + chunkRight[last] + releaseGain + airFilterStates[0] + airFilterStates[1] + airFilterStates[2] + airFilterStates[3]))
    {
        endAfterNonFiniteValues();
        return;
    }

    const int written = std::min (end.lastWritten + 1, std::max (0, outputBuffer.getNumSamples() - startSample));
    if (settingsGliding)
    {
        applyGlidingLevel (written);
        outputLevelGlide.advance (numSamples);
        airAbsorptionGlide.advance (numSamples);
        airTimeGlide.advance (numSamples);
        saturationDriveGlide.advance (numSamples);
        saturationShareGlide.advance (numSamples);
        subBlendGlide.advance (numSamples);
        octaveBlendGlide.advance (numSamples);
        for (auto& presence : unisonPresenceGlides)
            presence.advance (numSamples);
        settingsGliding = anyGlideRunning();
    }

    addToOutput (outputBuffer, startSample, written, gain);

    if (end.endsHere)
        endVoice();
}

float BellVoice::vibratoRampSeconds() const noexcept
{
    return (bodyTime + strikeTime) / 1000.0f;
}

bool BellVoice::fillFrequencyFactors (int numSamples) noexcept
{
    // A tuning glide moves its factor on at the first sample of each stretch, so that every
    // stretch turns at one rate.
    const bool gliding = tuningStepsLeft > 0;
    if (gliding)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            if (tuningStepsLeft > 0 && (sampleCounter + i) % BellKernel::oscillatorStretch == 0)
                stepTuningGlide();
            chunkFactor[i] = pitchBendFactor;
        }
    }
    chunkStartBendFactor = gliding ? chunkFactor[0] : pitchBendFactor;

    bool allOne = ! gliding && juce::exactlyEqual (pitchBendFactor, 1.0f);
    if (pitchEnvelope > 0.0f && pitchEnvelopeLevel > 0.0f)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            float offset = 0.0f;
            if (pitchEnvelopeLevel > 0.0f)
            {
                const float e = pitchEnvelopeLevel;
                pitchEnvelopeLevel = e * pitchEnvelopeCoefficient;
                const float cents = pitchEnvelope * 0.5f * e;
                // 2^(-cents/1200) - 1 for at most half a cent: the series of e^x - 1 to x³ is
                // exact in single precision there. Below 1e-8 cents 1 + offset is exactly 1.
                if (cents > 1.0e-8f)
                {
                    const float x = -cents * (0.69314718f / 1200.0f);
                    offset = x * (1.0f + x * (0.5f + x * (1.0f / 6.0f)));
                }
            }
            chunkFactor[i] = (1.0f + offset) * (gliding ? chunkFactor[i] : pitchBendFactor);
            allOne = allOne && juce::exactlyEqual (chunkFactor[i], 1.0f);
        }
    }
    else if (! allOne && ! gliding)
    {
        std::fill (chunkFactor, chunkFactor + numSamples, pitchBendFactor);
    }
    return allOne;
}

void BellVoice::fillDecayStages (int numSamples) noexcept
{
    const float sr = (float) sampleRate;
    const float strikeEnd = strikeTime / 1000.0f;
    const float bodyEnd = (strikeTime + bodyTime) / 1000.0f;
    auto stageAt = [&] (int counter) {
        const float t = (float) counter / sr;
        return (unsigned char) (t < strikeEnd ? 0 : (t < bodyEnd ? 1 : 2));
    };

    // The stage only moves forwards, so a chunk whose first and last samples share a stage
    // lies wholly inside it.
    const unsigned char firstStage = stageAt (sampleCounter);
    if (firstStage == stageAt (sampleCounter + numSamples - 1))
        std::fill (chunkStage, chunkStage + numSamples, firstStage);
    else
        for (int i = 0; i < numSamples; ++i)
            chunkStage[i] = stageAt (sampleCounter + i);
}

BellKernel::ShimmerRamp BellVoice::vibratoRampOfChunk() const noexcept
{
    // The vibrato's depth grows with a ramp over the strike and body stages; the kernel
    // reads it where its stretches start.
    BellKernel::ShimmerRamp ramp;
    if (shimmer > 0.0f)
    {
        ramp.depthScale = shimmer / 1200.0f;
        ramp.first = shimmerRamp;
        ramp.counter = sampleCounter;
        ramp.perSample = shimmerRamp >= 1.0f ? 0.0f : 1.0f / ((float) sampleRate * vibratoRampSeconds());
    }
    return ramp;
}

const LinearGlide* BellVoice::blendGlideOf (int kind) const noexcept
{
    return kind == subOctaveLayer ? &subBlendGlide : (kind == octaveLayer ? &octaveBlendGlide : nullptr);
}

BellVoice::LayerMix BellVoice::soundingLayers() const noexcept
{
    LayerMix mix;
    for (int kind = 0; kind < numLayerKinds; ++kind)
    {
        const auto* blend = blendGlideOf (kind);
        const bool blendGlides = settingsGliding && blend != nullptr && blend->isGliding();
        const float blendFactor = blend != nullptr && ! blendGlides ? blend->current() : 1.0f;
        for (int u = 0; u < preparedUnison; ++u)
        {
            const int slot = slotOf (kind, u);
            if (! layerLive[(size_t) slot])
                continue;

            const auto& presence = unisonPresenceGlides[(size_t) u];
            const bool presenceGlides = settingsGliding && presence.isGliding();
            const float factor = presenceGlides ? blendFactor : blendFactor * presence.current();

            const float pan = layerPan[(size_t) slot];
            mix.gainLeft[slot] = std::sqrt ((1.0f - pan) * 0.5f) * factor;
            mix.gainRight[slot] = std::sqrt ((1.0f + pan) * 0.5f) * factor;
            mix.slots[mix.numSlots++] = slot;
            if (settingsGliding)
            {
                mix.glidingKind[slot] = blendGlides ? kind : -1;
                mix.glidingUnison[slot] = presenceGlides ? u : -1;
            }
        }
    }
    return mix;
}

int BellVoice::renderSlots (const LayerMix& mix, const int* slots, int count, int numSamples, int chunkStart, bool bendMoved,
                            bool factorsAllOne, const BellKernel::ShimmerRamp& vibratoRamp, float* outLeft, float* outRight) noexcept
{
    if (count == 0)
    {
        std::fill (outLeft, outLeft + numSamples, 0.0f);
        std::fill (outRight, outRight + numSamples, 0.0f);
        return 0;
    }

    BellKernel::RenderJob job;
    job.partials = partialArrays();
    job.packed = &packedPartials;
    job.slots = slots;
    job.numSlots = count;
    job.gainLeft = mix.gainLeft;
    job.gainRight = mix.gainRight;
    job.strikeCoefficients = strikeStageCoefficients.data();
    job.bodyCoefficients = bodyStageCoefficients.data();
    job.tailCoefficients = tailStageCoefficients.data();
    job.numSamples = numSamples;
    job.switchOffLevel = partialSwitchOffRatio * velocityGain;
    job.incrementFactor = factorsAllOne ? nullptr : chunkFactor;
    job.shimmerOn = shimmer > 0.0f;
    job.shimmerRamp = vibratoRamp;
    job.stage = chunkStage;

    // A layer that sat out the chunk before, or a bend that moved, cannot go on with the
    // running stretch's phasor.
    bool restartSlot[numLayers] {};
    for (int s = 0; s < count; ++s)
        restartSlot[slots[s]] = bendMoved || layerRenderedTo[(size_t) slots[s]] != chunkStart;
    job.stretchPosition = chunkStart % BellKernel::oscillatorStretch;
    job.restartSlot = restartSlot;
    job.outLeft = outLeft;
    job.outRight = outRight;

    BellKernel::renderPartials (job);

    for (int s = 0; s < count; ++s)
    {
        layerLive[(size_t) slots[s]] = job.slotStillSounding[slots[s]];
        layerRenderedTo[(size_t) slots[s]] = sampleCounter;
    }
    return job.activeSamples;
}

int BellVoice::renderLayers (const LayerMix& mix, int numSamples, int chunkStart, bool bendMoved, bool factorsAllOne,
                             const BellKernel::ShimmerRamp& vibratoRamp) noexcept
{
    if (! settingsGliding)
        return renderSlots (mix, mix.slots, mix.numSlots, numSamples, chunkStart, bendMoved, factorsAllOne, vibratoRamp,
                            chunkLeft, chunkRight);

    // The layers whose gains hold still through the chunk, as one job.
    int steady[numLayers], numSteady = 0;
    bool gliding[numLayers] {};
    for (int s = 0; s < mix.numSlots; ++s)
    {
        const int slot = mix.slots[s];
        if (mix.glidingKind[slot] < 0 && mix.glidingUnison[slot] < 0)
            steady[numSteady++] = slot;
        else
            gliding[slot] = true;
    }
    int activeSamples = renderSlots (mix, steady, numSteady, numSamples, chunkStart, bendMoved, factorsAllOne, vibratoRamp,
                                     chunkLeft, chunkRight);

    // Then each set of layers that glide alike, as a job of its own whose mix is added with the
    // glide's gain at each sample.
    for (int first = 0; first < mix.numSlots; ++first)
    {
        const int leader = mix.slots[first];
        if (! gliding[leader])
            continue;

        const int kind = mix.glidingKind[leader], unison = mix.glidingUnison[leader];
        int group[numLayers], numGroup = 0;
        for (int s = first; s < mix.numSlots; ++s)
        {
            const int slot = mix.slots[s];
            if (gliding[slot] && mix.glidingKind[slot] == kind && mix.glidingUnison[slot] == unison)
            {
                group[numGroup++] = slot;
                gliding[slot] = false;
            }
        }

        activeSamples = std::max (activeSamples, renderSlots (mix, group, numGroup, numSamples, chunkStart, bendMoved, factorsAllOne,
                                                              vibratoRamp, chunkGlideLeft, chunkGlideRight));
        const LinearGlide* blend = kind >= 0 ? blendGlideOf (kind) : nullptr;
        const LinearGlide* presence = unison >= 0 ? &unisonPresenceGlides[(size_t) unison] : nullptr;
        for (int i = 0; i < numSamples; ++i)
        {
            const float g = (blend != nullptr ? blend->valueAfter (i + 1) : 1.0f)
                            * (presence != nullptr ? presence->valueAfter (i + 1) : 1.0f);
            chunkLeft[i] += g * chunkGlideLeft[i];
            chunkRight[i] += g * chunkGlideRight[i];
        }
    }
    return activeSamples;
}

BellVoice::ShapedChunk BellVoice::applyTransientAndFades (int numSamples) noexcept
{
    // The running values live in locals through the loop (the chunk's arrays could otherwise
    // alias them) and are stored back after it.
    const bool isReleasing = releasing;
    const float releaseStep = releaseCoefficient;
    const int fadeLength = attackFadeLength;
    const int stealFadeEnd = stealFadeLength;
    float release = releaseGain;
    int fadePosition = attackFadePosition;
    int stealPosition = stealFadePosition;

    // Up to the sample at which the release fades out (that sample is not written).
    ShapedChunk shaped;
    shaped.rendered = numSamples;
    shaped.transientEndsAt = transientActive ? numSamples : 0;
    const bool shaping = transientActive || fadePosition < fadeLength || isReleasing || stealFadeEnd > 0;
    for (int i = 0; shaping && i < numSamples; ++i)
    {
        float x = 0.0f;
        if (transientActive)
        {
            x = nextTransientSample();
            if (! transientActive)
                shaped.transientEndsAt = i;
        }
        float left = chunkLeft[i] + transientMix * x;
        float right = chunkRight[i] + transientMix * x;

        if (fadePosition < fadeLength)
        {
            const float g = (1.0f - std::cos (pi * (float) fadePosition / (float) fadeLength)) * 0.5f;
            ++fadePosition;
            left *= g;
            right *= g;
        }

        if (isReleasing)
        {
            left *= release;
            right *= release;
            release = release * releaseStep;
            if (release < releaseEndThreshold)
            {
                shaped.rendered = i;
                shaped.fadedOut = true;
                break;
            }
        }

        // A note taken over falls along a raised cosine, smooth at both ends, to silence.
        if (stealFadeEnd > 0)
        {
            if (stealPosition >= stealFadeEnd)
            {
                shaped.rendered = i;
                shaped.fadedOut = true;
                break;
            }
            const float g = (1.0f + std::cos (pi * (float) stealPosition / (float) stealFadeEnd)) * 0.5f;
            ++stealPosition;
            left *= g;
            right *= g;
        }

        chunkLeft[i] = left;
        chunkRight[i] = right;
    }

    releaseGain = release;
    attackFadePosition = fadePosition;
    stealFadePosition = stealPosition;
    return shaped;
}

void BellVoice::saturate (int rendered) noexcept
{
    const auto& share = saturationShareGlide;
    const auto& drive = saturationDriveGlide;
    const bool shareGlides = settingsGliding && share.isGliding();
    const bool driveGlides = settingsGliding && drive.isGliding();
    if (! shareGlides && share.current() <= 0.0f)
    {
        keepSaturationInput (rendered);
        return;
    }
    if (! shareGlides && ! driveGlides)
    {
        BellKernel::saturateWithoutFolding (chunkLeft, rendered, drive.current(), saturationInputLeft, saturationResidualLeft);
        BellKernel::saturateWithoutFolding (chunkRight, rendered, drive.current(), saturationInputRight, saturationResidualRight);
        return;
    }
    if (rendered == 0)
        return;

    // The dry signal, kept for the share's fade.
    std::copy (chunkLeft, chunkLeft + rendered, chunkGlideLeft);
    std::copy (chunkRight, chunkRight + rendered, chunkGlideRight);
    if (driveGlides)
    {
        drive.fill (chunkDrive, rendered);
        std::fill (chunkDrive + rendered, chunkDrive + rendered + BellKernel::saturationDrivePadding, chunkDrive[rendered - 1]);
        BellKernel::saturateWithoutFolding (chunkLeft, rendered, chunkDrive, saturationInputLeft, saturationResidualLeft);
        BellKernel::saturateWithoutFolding (chunkRight, rendered, chunkDrive, saturationInputRight, saturationResidualRight);
    }
    else
    {
        BellKernel::saturateWithoutFolding (chunkLeft, rendered, drive.current(), saturationInputLeft, saturationResidualLeft);
        BellKernel::saturateWithoutFolding (chunkRight, rendered, drive.current(), saturationInputRight, saturationResidualRight);
    }

    if (shareGlides)
    {
        for (int i = 0; i < rendered; ++i)
        {
            const float w = share.valueAfter (i + 1);
            chunkLeft[i] = chunkGlideLeft[i] + w * (chunkLeft[i] - chunkGlideLeft[i]);
            chunkRight[i] = chunkGlideRight[i] + w * (chunkRight[i] - chunkGlideRight[i]);
        }
        // Faded out by the chunk's end: from here it rests as when it is off.
        if (share.valueAfter (rendered) <= 0.0f)
        {
            saturationInputLeft = chunkGlideLeft[rendered - 1];
            saturationInputRight = chunkGlideRight[rendered - 1];
            saturationResidualLeft = saturationResidualRight = 0.0f;
        }
    }
}

void BellVoice::keepSaturationInput (int rendered) noexcept
{
    if (rendered > 0)
    {
        // Kept while the curve is off, so that it starts from where the signal is.
        saturationInputLeft = chunkLeft[rendered - 1];
        saturationInputRight = chunkRight[rendered - 1];
        saturationResidualLeft = saturationResidualRight = 0.0f;
    }
}

BellVoice::ChunkGain BellVoice::chunkGain() const noexcept
{
    // While nothing glides, the level scale and output gain hold still through the chunk.
    float voices = 0.0f;
    for (const auto& presence : unisonPresenceGlides)
        voices += presence.current();

    ChunkGain gain;
    gain.scale = (1.0f / std::sqrt (std::max (1.0f, voices))) * 0.2f
                 * (1.0f / (1.0f + subBlendGlide.current() + octaveBlendGlide.current()));
    gain.outputLevel = outputLevelGlide.current();
    return gain;
}

bool BellVoice::anyGlideRunning() const noexcept
{
    bool glides = outputLevelGlide.isGliding() || subBlendGlide.isGliding() || octaveBlendGlide.isGliding()
                  || airAbsorptionGlide.isGliding() || airTimeGlide.isGliding() || saturationDriveGlide.isGliding()
                  || saturationShareGlide.isGliding();
    for (const auto& presence : unisonPresenceGlides)
        glides = glides || presence.isGliding();
    return glides;
}

void BellVoice::applyGlidingScale (int rendered) noexcept
{
    for (int i = 0; i < rendered; ++i)
    {
        float voices = 0.0f;
        for (const auto& presence : unisonPresenceGlides)
            voices += presence.valueAfter (i + 1);
        const float scale = (1.0f / std::sqrt (std::max (1.0f, voices))) * 0.2f
                            * (1.0f / (1.0f + subBlendGlide.valueAfter (i + 1) + octaveBlendGlide.valueAfter (i + 1)));
        chunkLeft[i] *= scale;
        chunkRight[i] *= scale;
    }
}

void BellVoice::applyGlidingLevel (int rendered) noexcept
{
    for (int i = 0; i < rendered; ++i)
    {
        const float level = outputLevelGlide.valueAfter (i + 1);
        chunkLeft[i] *= level;
        chunkRight[i] *= level;
    }
}

int BellVoice::airFilteredSamples (int rendered) const noexcept
{
    const auto& air = airAbsorptionGlide;
    if (air.getTarget() > 0.0f)
        return air.isGliding() || air.current() > 0.0f ? rendered : 0;
    // Gliding down to 0: on while the amount after a sample is still above it.
    return std::min (rendered, std::max (0, air.samplesLeft() - 1));
}

float BellVoice::outputLevelOf (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, 0.05f * decibels) : 0.0f;
}

void BellVoice::followSettings() noexcept
{
    if (! juce::exactlyEqual (outputGain, followedOutputGain))
    {
        followedOutputGain = outputGain;
        outputLevelGlide.setTarget (outputLevelOf (outputGain), outputGlideSamples);
    }
    airAbsorptionGlide.setTarget (airAbsorption, airGlideSamples);
    airTimeGlide.setTarget (airAbsorptionTime, airGlideSamples);

    // Switched on from rest, the curve fades in at its new drive; while it sounds, the drive glides.
    const bool saturating = nonlinearEffects > 0.0f;
    if (saturating)
    {
        const float drive = 2.0f * nonlinearEffects + 1.0f;
        if (saturationShareGlide.isGliding() || saturationShareGlide.current() > 0.0f)
            saturationDriveGlide.setTarget (drive, saturationGlideSamples);
        else
            saturationDriveGlide.snapTo (drive);
    }
    saturationShareGlide.setTarget (saturating ? 1.0f : 0.0f, saturationGlideSamples);
    subBlendGlide.setTarget (octaveBlendSub, blendGlideSamples);
    octaveBlendGlide.setTarget (octaveBlendOct, blendGlideSamples);
    for (int u = 0; u < maxUnison; ++u)
        unisonPresenceGlides[(size_t) u].setTarget (u < unisonCount ? 1.0f : 0.0f, unisonGlideSamples);
    settingsGliding = anyGlideRunning();
}

void BellVoice::snapGlidesToSettings() noexcept
{
    followedOutputGain = outputGain;
    outputLevelGlide.snapTo (outputLevelOf (outputGain));
    airAbsorptionGlide.snapTo (airAbsorption);
    airTimeGlide.snapTo (airAbsorptionTime);
    saturationDriveGlide.snapTo (nonlinearEffects > 0.0f ? 2.0f * nonlinearEffects + 1.0f : 1.0f);
    saturationShareGlide.snapTo (nonlinearEffects > 0.0f ? 1.0f : 0.0f);
    airFiltersRunning = airAbsorption > 0.0f;
    settingsGliding = false;
    subBlendGlide.snapTo (octaveBlendSub);
    octaveBlendGlide.snapTo (octaveBlendOct);
    for (int u = 0; u < maxUnison; ++u)
        unisonPresenceGlides[(size_t) u].snapTo (u < unisonCount ? 1.0f : 0.0f);
}

float BellVoice::airCutoffAt (float glidePosition, float target) noexcept
{
    const float t = juce::jlimit (0.0f, 1.0f, glidePosition);
    return juce::jlimit (400.0f, 18000.0f, 18000.0f - (18000.0f - target) * (1.0f - (1.0f - t) * (1.0f - t)));
}

void BellVoice::fillAirCoefficients (int rendered) noexcept
{
    const float sr = (float) sampleRate;
    const auto& amount = airAbsorptionGlide;
    const float target = 18000.0f - 17200.0f * amount.current();
    const auto& time = airTimeGlide;
    const float airSamples = sr * time.current();
    const int airCounter = airSampleCounter;

    if ((float) airCounter / airSamples >= 1.0f && ! amount.isGliding() && ! time.isGliding())
    {
        // The glide is over: one coefficient, computed again only when a setting moves it.
        const float cutoff = airCutoffAt (1.0f, target);
        if (! juce::exactlyEqual (cutoff, airCutoff))
        {
            airCutoff = cutoff;
            airCoefficient = 1.0f - std::exp (-twoPi * cutoff / sr);
        }
        std::fill (chunkAir, chunkAir + rendered, airCoefficient);
    }
    else
    {
        // The position multiplies by the reciprocal rather than dividing at each sample (it
        // stays within rounding of the quotient), and the exponentials are vectorised.
        const float glidePerSample = 1.0f / airSamples;
        const float radiansPerHertz = -twoPi / sr;
        for (int i = 0; i < rendered; ++i)
        {
            const float targetAt = amount.isGliding() ? 18000.0f - 17200.0f * amount.valueAfter (i + 1) : target;
            const float position = time.isGliding() ? (float) (airCounter + i) / (sr * time.valueAfter (i + 1))
                                                    : (float) (airCounter + i) * glidePerSample;
            chunkAir[i] = radiansPerHertz * airCutoffAt (position, targetAt);
        }
        BellKernel::oneMinusExp (chunkAir, rendered);
        airCutoff = -1.0f;
    }
}

void BellVoice::filterThroughAir (int rendered, const ChunkGain& gain) noexcept
{
    // The level scale and the air filters, into the chunk's arrays; the filters' states live
    // in locals through the loop.
    const float scale = gain.scale;
    float air0 = airFilterStates[0], air1 = airFilterStates[1], air2 = airFilterStates[2], air3 = airFilterStates[3];
    if (! airFiltersRunning && rendered > 0)
    {
        // Switched on mid-note: the filters start settled on the signal, which passes them
        // nearly unchanged at first.
        air0 = air1 = chunkLeft[0] * scale;
        air2 = air3 = chunkRight[0] * scale;
        airFiltersRunning = true;
    }
    for (int i = 0; i < rendered; ++i)
    {
        float left = chunkLeft[i] * scale;
        float right = chunkRight[i] * scale;
        const float a = chunkAir[i];
        air0 = air0 + a * (left - air0);
        left = air0;
        air1 = air1 + a * (left - air1);
        left = air1;
        air2 = air2 + a * (right - air2);
        right = air2;
        air3 = air3 + a * (right - air3);
        right = air3;
        chunkLeft[i] = left;
        chunkRight[i] = right;
    }
    airFilterStates = { air0, air1, air2, air3 };
    airSampleCounter += rendered;
}

BellVoice::ChunkEnd BellVoice::findEnd (const ShapedChunk& shaped, int activeSamples, const ChunkGain& gain) noexcept
{
    // Where the voice ends in this chunk, if it does: after the sample at which no partial
    // and no transient sounds any more (unless it is releasing); or, once quietSamplesBeforeEnd
    // samples in a row have been quiet, after the fade that follows them. That sample is still
    // written.
    ChunkEnd end { shaped.rendered - 1, shaped.fadedOut };
    if (! releasing)
    {
        const int firstSilent = std::max (activeSamples, shaped.transientEndsAt);
        if (firstSilent < shaped.rendered)
        {
            end.lastWritten = firstSilent;
            end.endsHere = true;
        }
    }

    int fadeFrom = 0;
    if (endFadeLength == 0)
    {
        const int quietRunEnd = countQuietSamples (end.lastWritten + 1, gain);
        if (quietRunEnd >= 0)
        {
            // The fade starts with the sample after the run's last.
            fadeFrom = quietRunEnd + 1;
            endFadeLength = std::max (1, (int) std::ceil (endFadeSeconds * sampleRate));
            endFadePosition = 0;
        }
    }

    if (endFadeLength > 0)
    {
        const int kept = fadeToSilence (fadeFrom, end.lastWritten + 1);
        if (kept <= end.lastWritten)
        {
            end.lastWritten = kept - 1;
            end.endsHere = true;
        }
    }
    return end;
}

int BellVoice::countQuietSamples (int limit, const ChunkGain& gain) noexcept
{
    // The note's peak, before the output gain, is followed chunk by chunk. A quiet sample lies
    // far below the peak, so it never raises it: the samples that start the chunk are quiet or
    // not against the peak before the chunk, and those that end it against the peak after it,
    // exactly as if the peak were followed sample by sample.
    auto beforeOutput = [&] (float x) { return gain.scalePending ? x * gain.scale : x; };
    auto isQuietBelow = [&] (float threshold) {
        return [&, threshold] (int i) {
            return std::max (std::abs (beforeOutput (chunkLeft[i])), std::abs (beforeOutput (chunkRight[i]))) < threshold;
        };
    };

    const auto quietAtStart = isQuietBelow (notePeak * quietRatio);
    const float chunkPeak = limit > 0 ? BellKernel::peakMagnitude (chunkLeft, chunkRight, limit) : 0.0f;
    notePeak = std::max (notePeak, beforeOutput (chunkPeak));
    const auto quietAtEnd = isQuietBelow (notePeak * quietRatio);

    // With high fidelity the note never ends early; the peak is still followed, for when it
    // is switched off.
    if (highFidelity)
        return -1;

    // Runs of quiet samples inside a chunk are far shorter than the count that ends the
    // voice, so only the run that the chunk starts with can complete it.
    static_assert (chunkSize < quietSamplesBeforeEnd, "a quiet run inside a chunk never ends the voice by itself");
    int leading = 0;
    while (leading < limit && quietAtStart (leading))
        ++leading;

    if (quietSampleCount + leading >= quietSamplesBeforeEnd)
        return quietSamplesBeforeEnd - quietSampleCount - 1;

    if (leading == limit)
    {
        quietSampleCount += limit;
    }
    else
    {
        int trailingStart = limit;
        while (trailingStart > leading && quietAtEnd (trailingStart - 1))
            --trailingStart;
        quietSampleCount = limit - trailingStart;
    }
    return -1;
}

int BellVoice::fadeToSilence (int from, int limit) noexcept
{
    // Returns the samples kept: the fade ends before the sample at which it has run its length.
    // The fade falls along a raised cosine, smooth at both ends; its gain multiplies the
    // samples before the output gain, which is linear, so the order does not matter.
    for (int i = from; i < limit; ++i)
    {
        if (endFadePosition >= endFadeLength)
            return i;
        const float g = (1.0f + std::cos (pi * (float) endFadePosition / (float) endFadeLength)) * 0.5f;
        ++endFadePosition;
        chunkLeft[i] *= g;
        chunkRight[i] *= g;
    }
    return limit;
}

void BellVoice::addToOutput (juce::AudioBuffer<float>& outputBuffer, int startSample, int written, const ChunkGain& gain) noexcept
{
    float* const outLeft = outputBuffer.getWritePointer (0) + startSample;
    float* const outRight = outputBuffer.getNumChannels() > 1 ? outputBuffer.getWritePointer (1) + startSample : nullptr;
    // The output gain on the way out, after the level scale when the air filters have not
    // applied it already, in the same order, which saves a pass over the chunk.
    const float scale = gain.scalePending ? gain.scale : 1.0f;
    BellKernel::addScaled (chunkLeft, outLeft, written, scale, gain.outputLevel);
    if (outRight != nullptr)
        BellKernel::addScaled (chunkRight, outRight, written, scale, gain.outputLevel);
}
