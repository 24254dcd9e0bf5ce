#pragma once

// The bell voice written plainly, one partial and one sample at a time, with the standard
// library's sine, cosine and powers: the model that the production voice (vectorised, with
// approximated sine and powers) is measured against. It follows the voice's formulas line by
// line, including the voice's fixes (silent partials and resonators near half the rate,
// switched-off unprepared layers, floor phase wrap, a held wheel bending a new note, pitch
// wheel following and bend clearing, levels judged against the note's own strength and peak
// before the output gain, the fade of a note that has become quiet, held notes gliding to a
// changed tuning), and draws its random values from the same per-thread generator in the same
// order, so that a seeded note renders the same in both. Its tables are its own, written out
// here rather than taken from BellVoice, so that a wrong entry in the voice's tables shows as a
// difference.

#include "engine/voice/BellVoice.h"
#include "tuning/TuningEngine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

/** What a sounding note of the reference carries from sample to sample: copied whole into the
    fading note when a new note takes the voice over. */
struct ReferenceNote
{
    struct Partial
    {
        float phase = 0, phaseIncrement = 0, level = 0;
        bool active = false;
        float bloomProgress = 0, bloomIncrement = 0, bloomStartLevel = 0, bloomTargetLevel = 0;
        float shimmerPhase = 0, shimmerIncrement = 0, shimmerDepth = 0;
    };

    struct PartialLayer
    {
        std::array<Partial, 8> partials {};
        float detuneCents = 0, pan = 0;
    };

    std::array<PartialLayer, 4> mainLayers {}, subLayers {}, octaveLayers {};

    double sampleRate = 44100, startFrequency = 440;
    float transientLevel = 0, transientDecay = 0;
    bool transientActive = false;
    std::array<juce::dsp::StateVariableTPTFilter<float>, 4> strikeResonators;
    std::array<float, 4> resonatorGains { 1, 1, 1, 1 };
    std::array<bool, 4> resonatorSilent {};
    int impulseSamplesLeft = 0;
    float impulseValue = 1;
    float humanizeStrike = 1, humanizeHardness = 1, humanizeAttack = 1;
    int quietSampleCount = 0, noteNumber = 0;
    float velocityGain = 0;
    bool active = false, releasing = false, bendStoredSinceStop = false;
    float releaseGain = 1, releaseCoefficient = 1, pitchEnvelopeLevel = 0, pitchEnvelopeCoefficient = 0, bendFactor = 1;
    int sampleCounter = 0;
    std::array<float, 8> strikeCoefficients {}, bodyCoefficients {}, tailCoefficients {};
    float shimmerRamp = 0;
    int attackFadeLength = 0, attackFadePosition = 0;
    std::array<float, 4> airFilterStates {};
    int airSampleCounter = 0;
    float lastInputLeft = 0, lastInputRight = 0;        // the saturation's previous input
    double lastResidualLeft = 0, lastResidualRight = 0; // and its previous residual
    int fadeOutSamples = 0, fadeOutDone = 0;            // the fade of a note taken over
    float peak = 0;                                     // the note's peak before the output gain
    int endFadeSamples = 0, endFadeDone = 0;            // the fade of a note that has become quiet

    // What a sounding note follows of its settings moves along a straight line to each new
    // value: the output level, the two blends and each unison voice's presence (1 below the
    // unison count, else 0). A note starts at its settings.
    struct Glide
    {
        float from = 0, to = 0;
        int length = 0, position = 0;

        float value() const { return position >= length ? to : from + (to - from) / (float) length * (float) position; }
    };
    Glide outputLevel, subBlend, octaveBlend, air, airTime;
    Glide drive, saturationShare; // the saturation's drive, and its share: 1 on, 0 off
    std::array<Glide, 4> presence {};
    bool airRunning = false; // the air filters ran at the sample before
    // A held note retuned: its unbent pitch at start and as last read from the engine, the
    // ratio of its pitch now to the one at start, gliding to its goal in equal steps taken on
    // every 64th sample from note start.
    double unbentAtStart = 440, unbentLastRead = 440;
    float retuneRatio = 1, retuneGoal = 1, retuneStep = 0;
    int retuneStepsLeft = 0;
    // The wheel as the note holds it (-1..1), the semitones it had bent the note by at start,
    // and the ratio it puts on top of the retuning.
    float wheelValue = 0, semitonesBentAtStart = 0, wheelRatio = 1;
};

class ReferenceBellVoice : public juce::SynthesiserVoice, public BellVoiceSettings, public ReferenceNote
{
public:
    // Two notes may fade at once beside the voice's own: one taken over, and one taken over
    // before it whose fade has not ended.
    explicit ReferenceBellVoice (TuningEngine* engine = nullptr, int fadingNotes = 2) : tuningEngine (engine)
    {
        if (fadingNotes > 0)
            fading = std::make_unique<ReferenceBellVoice> (nullptr, fadingNotes - 1);
    }

    // Partial ratios (to the note) of the three sets that inharmonicity blends, by partial index.
    // clang-format off
    static constexpr std::array<float, 8> harmonicRatios { 0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f };
    static constexpr std::array<float, 8> bellRatios     { 0.5f, 1.0f, 2.4f, 3.0f, 4.0f, 5.2f, 6.0f, 8.0f };
    static constexpr std::array<float, 8> thirdRatios    { 0.5f, 1.0f, 2.1f, 3.5f, 4.8f, 5.8f, 7.2f, 9.5f };
    // clang-format on
    static constexpr std::array<float, 8> bodyTimeFactors { 1.2f, 1.0f, 0.85f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f };
    static constexpr std::array<float, 8> shimmerRateFactors { 1.0f, 1.31f, 1.73f, 2.17f, 2.71f, 3.31f, 4.13f, 5.03f };

    struct Material
    {
        float decayScale, brightnessOffset;
    };

    // Bronze, Brass, Steel, Aluminum, Cast Iron; indices outside 0..4 take the nearest row.
    static Material materialFor (int index)
    {
        static constexpr Material rows[] { { 1.0f, 0.0f }, { 0.7f, 0.2f }, { 2.0f, 0.25f }, { 0.5f, 0.3f }, { 1.5f, -0.25f } };
        return rows[std::clamp (index, 0, 4)];
    }

    void prepare (double rate)
    {
        sampleRate = rate;
        if (fading != nullptr)
        {
            fading->active = false;
            fading->prepare (rate);
        }
        for (auto& r : strikeResonators)
            r.prepare ({ rate, 512, 1 });
    }

    bool isSounding() const { return active; }

    const Partial& partial (BellVoice::LayerKind kind, int u, int j) const
    {
        const auto& layers = kind == BellVoice::mainLayer ? mainLayers : (kind == BellVoice::subOctaveLayer ? subLayers : octaveLayers);
        return layers[(size_t) u].partials[(size_t) j];
    }

    bool canPlaySound (juce::SynthesiserSound* s) override { return dynamic_cast<BellSound*> (s) != nullptr; }
    void controllerMoved (int, int) override {}

    float getPartialFrequency (int index, float base, float x) const
    {
        const auto& h = harmonicRatios;
        const auto& b = bellRatios;
        const auto& t = thirdRatios;
        const auto j = (size_t) index;
        float r = x < 0.5f ? h[j] + 2.0f * x * (b[j] - h[j]) : b[j] + 2.0f * (x - 0.5f) * (t[j] - b[j]);
        if (index == 2 && partialTuning != 0.0f)
            r = r * std::pow (2.0f, partialTuning / 1200.0f);
        return r * base;
    }

    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int wheelPosition) override
    {
        // A note still sounding goes on in the fading voice: it keeps the level its release had
        // reached and falls from there to silence along half a cosine period of 12 ms.
        if (active && fading != nullptr)
        {
            if (fading->active && fading->fading != nullptr)
                static_cast<ReferenceNote&> (*fading->fading) = *fading;
            static_cast<ReferenceNote&> (*fading) = *this;
            fading->releasing = true;
            fading->releaseCoefficient = 1;
            fading->fadeOutSamples = (int) std::ceil (0.012 * sampleRate);
            fading->fadeOutDone = 0;
        }

        const float sr = (float) sampleRate;
        noteNumber = midiNoteNumber;

        float c = velocityCurve == 1 ? velocity * velocity : (velocityCurve == 2 ? std::sqrt (velocity) : velocity);
        velocityGain = c * c;

        active = true;
        releasing = false;
        releaseGain = 1;
        releaseCoefficient = 1;
        sampleCounter = 0;
        shimmerRamp = 0;
        quietSampleCount = 0;
        airFilterStates = {};
        airSampleCounter = 0;
        bendFactor = 1.0f;
        bendStoredSinceStop = false;
        retuneRatio = retuneGoal = wheelRatio = 1;
        retuneStep = 0;
        retuneStepsLeft = 0;
        wheelValue = wheelPosition != 8192 ? std::clamp ((float) (wheelPosition - 8192) / 8192.0f, -1.0f, 1.0f) : 0.0f;
        lastInputLeft = lastInputRight = 0;
        lastResidualLeft = lastResidualRight = 0;
        fadeOutSamples = fadeOutDone = 0;
        peak = 0;
        endFadeSamples = endFadeDone = 0;
        outputLevel = { levelOf (outputGain), levelOf (outputGain) };
        air = { airAbsorption, airAbsorption };
        airTime = { airAbsorptionTime, airAbsorptionTime };
        drive = { nonlinearEffects > 0 ? 2 * nonlinearEffects + 1 : 1.0f, nonlinearEffects > 0 ? 2 * nonlinearEffects + 1 : 1.0f };
        saturationShare = { nonlinearEffects > 0 ? 1.0f : 0.0f, nonlinearEffects > 0 ? 1.0f : 0.0f };
        airRunning = airAbsorption > 0;
        subBlend = { octaveBlendSub, octaveBlendSub };
        octaveBlend = { octaveBlendOct, octaveBlendOct };
        for (int u = 0; u < 4; ++u)
            presence[(size_t) u] = { u < unisonCount ? 1.0f : 0.0f, u < unisonCount ? 1.0f : 0.0f };

        if (humanize > 0)
        {
            humanizeStrike = std::clamp (1 + 0.05f * humanize * BellVoice::nextNoiseValue(), 0.8f, 1.2f);
            humanizeHardness = std::clamp (1 + 0.1f * humanize * BellVoice::nextNoiseValue(), 0.7f, 1.3f);
            humanizeAttack = std::clamp (1 + 0.2f * humanize * BellVoice::nextNoiseValue(), 0.5f, 1.5f);
        }
        else
            humanizeStrike = humanizeHardness = humanizeAttack = 1;

        // A held wheel bends the new note from its start.
        if (tuningEngine != nullptr && wheelPosition != 8192)
        {
            tuningEngine->setNoteBend (midiNoteNumber, std::clamp ((float) (wheelPosition - 8192) / 8192.0f, -1.0f, 1.0f));
            bendStoredSinceStop = true;
        }

        startFrequency = tuningEngine != nullptr ? tuningEngine->getFrequencyForNote (midiNoteNumber)
                                                 : 440.0 * std::pow (2.0, (midiNoteNumber - 69) / 12.0);
        const float f0 = (float) startFrequency;
        unbentAtStart = unbentLastRead = tuningEngine != nullptr ? tuningEngine->getTableFrequency (midiNoteNumber) : startFrequency;
        semitonesBentAtStart = tuningEngine != nullptr ? wheelValue * tuningEngine->getPitchBendRange() : 0.0f;

        const auto mp = materialFor (material);

        for (int j = 0; j < 8; ++j)
        {
            const float fj = getPartialFrequency (j, f0, inharmonicity);
            const float m = j < 2 ? 2.0f : (j < 5 ? 1.0f : 0.3f);
            strikeCoefficients[(size_t) j] = std::exp (-1 / (m * strikeTime / 1000 * mp.decayScale * sr));
            bodyCoefficients[(size_t) j] = std::exp (-1 / ((1 - 0.125f * (float) j * (1 - acousticBrightness) * 0.75f) * bodyTime / 1000 * bodyTimeFactors[(size_t) j] * mp.decayScale * sr));
            float t = 1 / ((100 - brilliance) / 100 * 2e-8f * fj * fj + 0.5f) * (humSustain / 100 * 2 + 1) * mp.decayScale;
            if (j < 2)
                t = t * ((1 - 0.8f * damping) * 2 + 1);
            tailCoefficients[(size_t) j] = std::exp (-1 / (sr * t));
        }

        pitchEnvelopeLevel = 1;
        pitchEnvelopeCoefficient = pitchEnvTime > 0 ? std::exp (-1 / (pitchEnvTime / 1000 * sr)) : 0;

        // Unison spread
        const int count = unisonCount;
        if (count == 1)
            for (auto* layers : { &mainLayers, &subLayers, &octaveLayers })
                (*layers)[0].detuneCents = 0, (*layers)[0].pan = 0;
        else if (count > 1)
            for (int i = 0; i < count; ++i)
            {
                const float b = count % 2 == 0 ? ((float) i - ((float) (count / 2) - 0.5f)) / (float) (count / 2)
                                               : ((float) i - (float) (count / 2)) / (float) (count / 2);
                for (auto* layers : { &mainLayers, &subLayers, &octaveLayers })
                {
                    (*layers)[(size_t) i].detuneCents = b * unisonDetune;
                    (*layers)[(size_t) i].pan = std::clamp (b * stereoSpread, -1.0f, 1.0f);
                }
            }

        const float x = std::clamp (humanizeHardness * malletHardness, 0.0f, 1.0f);
        const float ms = (50 - 50 * x) * humanizeAttack;
        attackFadeLength = ms > 0 ? (int) ((double) ms / 1000.0 * sampleRate) : 0;
        attackFadePosition = 0;

        for (int u = 0; u < count; ++u)
        {
            auto& L = mainLayers[(size_t) u];
            const float F = std::pow (2.0f, L.detuneCents / 1200) * f0;
            const float E = std::clamp (mp.brightnessOffset + overtoneBrightness, 0.0f, 1.0f);
            const float S = 0.85f * std::clamp (humanizeStrike * strikePosition, 0.0f, 1.0f);
            const float M = std::clamp (malletHardness * humanizeHardness, 0.0f, 1.0f);
            for (int j = 0; j < 8; ++j)
            {
                auto& p = L.partials[(size_t) j];
                const float jf = (float) j;
                p.level = 1 / (jf + 1) * (1 + (1.9f * E - 0.9f) * jf / 8) * ((1 - S) + (2 * S - 0.85f) * jf / 7)
                          * (1 + M * jf / 8) * velocityGain * std::clamp (1 + 0.25f * BellVoice::nextNoiseValue(), 0.5f, 1.5f);
                p.active = p.level > velocityGain * 1.0e-5f;
                p.phase = 0;
            }
            for (int j = 0; j < 8; ++j)
            {
                auto& p = L.partials[(size_t) j];
                p.phaseIncrement = getPartialFrequency (j, F, inharmonicity) / sr;
                initialiseBloom (p, j);
                initialiseShimmer (p, j);
            }
        }

        auto octaveLayersStep = [&] (std::array<PartialLayer, 4>& layers, float factor) {
            for (int u = 0; u < count; ++u)
            {
                auto& D = layers[(size_t) u];
                const float B = std::pow (2.0f, D.detuneCents / 1200) * f0 * factor;
                for (int j = 0; j < 8; ++j)
                {
                    auto& p = D.partials[(size_t) j];
                    p = mainLayers[(size_t) u].partials[(size_t) j];
                    const float d = BellVoice::nextNoiseValue();
                    const float g = BellVoice::nextNoiseValue();
                    p.phaseIncrement = getPartialFrequency (j, 1.0f, inharmonicity) * B * std::pow (2.0f, 10 * d / 1200) / sr;
                    p.level = p.level * std::clamp (1 + 0.25f * g, 0.5f, 1.5f);
                    initialiseBloom (p, j);
                    initialiseShimmer (p, j);
                }
            }
        };
        if (octaveBlendSub > 0)
            octaveLayersStep (subLayers, 0.5f);
        if (octaveBlendOct > 0)
            octaveLayersStep (octaveLayers, 2.0f);

        // Partials at or above 0.45 of the sample rate stay silent for the note.
        for (auto* layers : { &mainLayers, &subLayers, &octaveLayers })
            for (auto& layer : *layers)
                for (auto& p : layer.partials)
                    if (p.phaseIncrement >= 0.45f)
                        p.active = false;

        // Layers the note does not prepare are switched off.
        for (int u = 0; u < 4; ++u)
        {
            if (u >= count)
                for (auto& p : mainLayers[(size_t) u].partials)
                    p.active = false;
            if (u >= count || octaveBlendSub <= 0)
                for (auto& p : subLayers[(size_t) u].partials)
                    p.active = false;
            if (u >= count || octaveBlendOct <= 0)
                for (auto& p : octaveLayers[(size_t) u].partials)
                    p.active = false;
        }

        transientLevel = (0.5f * malletHardness + 0.5f) * velocityGain;
        transientActive = true;
        float tau, q;
        // clang-format off
        if (strikeNoiseChar == 0)      { tau = 0.008f - 0.005f * malletHardness; q = 10; }
        else if (strikeNoiseChar == 1) { tau = 0.03f - 0.015f * malletHardness;  q = 2; }
        else                           { tau = 0.02f - 0.012f * malletHardness;  q = 5; }
        // clang-format on
        transientDecay = std::exp (-1 / (tau * sr));

        for (int j = 0; j < 4; ++j)
        {
            const float cutoff = getPartialFrequency (j, f0, inharmonicity);
            resonatorSilent[(size_t) j] = cutoff >= 0.45 * sampleRate;
            if (! resonatorSilent[(size_t) j])
            {
                strikeResonators[(size_t) j].setType (juce::dsp::StateVariableTPTFilterType::bandpass);
                strikeResonators[(size_t) j].setCutoffFrequency (cutoff);
                strikeResonators[(size_t) j].setResonance (q);
            }
            strikeResonators[(size_t) j].reset();
            resonatorGains[(size_t) j] = (1 - 0.15f * (float) j) * (1 + 0.3f * (float) j * malletHardness);
        }
        impulseSamplesLeft = 2;
        impulseValue = 1;
    }

    void stopNote (float, bool allowTailOff) override
    {
        const float sr = (float) sampleRate;
        releaseCoefficient = allowTailOff ? std::exp (-1 / ((3 - 2.5f * damping) * sr)) : std::exp (-1 / (0.05f * sr));
        releasing = true;
        if (tuningEngine != nullptr)
            tuningEngine->clearNoteBend (noteNumber);
        bendStoredSinceStop = false;
    }

    void pitchWheelMoved (int value) override
    {
        if (tuningEngine == nullptr || ! active)
            return;
        wheelValue = std::clamp ((float) (value - 8192) * (1.0f / 8192), -1.0f, 1.0f);
        tuningEngine->setNoteBend (noteNumber, wheelValue);
        bendStoredSinceStop = true;
        wheelRatio = wheelRatioNow();
        bendFactor = retuneRatio * wheelRatio;
        switchOffPartialsAbove (std::max (retuneRatio, retuneGoal) * wheelRatio);
    }

    float wheelRatioNow() const
    {
        const float semitones = wheelValue * tuningEngine->getPitchBendRange();
        return (float) std::pow (2.0, ((double) semitones - (double) semitonesBentAtStart) / 12.0);
    }

    void switchOffPartialsAbove (float ratio)
    {
        if (ratio <= 1)
            return;
        for (auto* layers : { &mainLayers, &subLayers, &octaveLayers })
            for (auto& layer : *layers)
                for (auto& p : layer.partials)
                    if (p.phaseIncrement * ratio >= 0.45f)
                        p.active = false;
    }

    /** At the start of a block: a new unbent pitch of the note starts a glide to it; the wheel's
        ratio takes the engine's bend range at once. */
    void readTuning()
    {
        if (tuningEngine == nullptr)
            return;
        bool moved = false;
        const double unbent = tuningEngine->getTableFrequency (noteNumber);
        if (unbent != unbentLastRead)
        {
            unbentLastRead = unbent;
            retuneGoal = (float) (unbent / unbentAtStart);
            retuneStepsLeft = std::max (1, (int) std::lround (0.005 * sampleRate / 64));
            retuneStep = (retuneGoal - retuneRatio) / (float) retuneStepsLeft;
            moved = true;
        }
        const float wheelNow = wheelRatioNow();
        if (wheelNow != wheelRatio)
        {
            wheelRatio = wheelNow;
            bendFactor = retuneRatio * wheelRatio;
            moved = true;
        }
        if (moved)
            switchOffPartialsAbove (std::max (retuneRatio, retuneGoal) * wheelRatio);
    }

    void renderNextBlock (juce::AudioBuffer<float>& out, int startSample, int numSamples) override
    {
        if (fading != nullptr)
        {
            static_cast<BellVoiceSettings&> (*fading) = *this;
            fading->renderNextBlock (out, startSample, numSamples);
        }
        if (! active)
            return;
        const juce::ScopedNoDenormals noDenormals;
        const float sr = (float) sampleRate;

        // Output gain and blends glide over 10 ms to this block's settings, unison presence and
        // air absorption over 20 ms.
        auto glideTo = [this] (Glide& glide, float value, double seconds) {
            if (value == glide.to)
                return;
            glide = { glide.value(), value, std::max (1, (int) std::ceil (seconds * sampleRate)), 0 };
        };
        glideTo (outputLevel, levelOf (outputGain), 0.01);
        glideTo (air, airAbsorption, 0.02);
        glideTo (airTime, airAbsorptionTime, 0.02);
        if (nonlinearEffects > 0)
        {
            // From rest the curve comes in at its new drive.
            if (saturationShare.value() > 0 || saturationShare.position < saturationShare.length)
                glideTo (drive, 2 * nonlinearEffects + 1, 0.02);
            else
                drive = { 2 * nonlinearEffects + 1, 2 * nonlinearEffects + 1 };
        }
        glideTo (saturationShare, nonlinearEffects > 0 ? 1.0f : 0.0f, 0.02);
        glideTo (subBlend, octaveBlendSub, 0.01);
        glideTo (octaveBlend, octaveBlendOct, 0.01);
        for (int u = 0; u < 4; ++u)
            glideTo (presence[(size_t) u], u < unisonCount ? 1.0f : 0.0f, 0.02);
        const float twoPi = 2 * juce::MathConstants<float>::pi;
        readTuning();

        for (int i = 0; i < numSamples; ++i)
        {
            for (auto* glide : { &outputLevel, &subBlend, &octaveBlend, &air, &airTime, &drive, &saturationShare, &presence[0],
                                 &presence[1], &presence[2], &presence[3] })
                glide->position = std::min (glide->length, glide->position + 1);

            float x = 0;
            if (transientActive)
            {
                float impulse = 0;
                if (impulseSamplesLeft > 0)
                {
                    impulse = impulseValue;
                    --impulseSamplesLeft;
                }
                float sum = 0;
                for (int j = 0; j < 4; ++j)
                    if (! resonatorSilent[(size_t) j])
                        sum += resonatorGains[(size_t) j] * strikeResonators[(size_t) j].processSample (0, impulse);
                x = transientLevel * sum * (2 * attackLevel);
                transientLevel = transientLevel * transientDecay;
                if (transientLevel <= velocityGain * 0.001f)
                    transientActive = false;
            }

            if (retuneStepsLeft > 0 && sampleCounter % 64 == 0)
            {
                --retuneStepsLeft;
                retuneRatio = retuneStepsLeft == 0 ? retuneGoal : retuneRatio + retuneStep;
                bendFactor = retuneRatio * wheelRatio;
            }

            float offset = 0;
            if (pitchEnvelope > 0 && pitchEnvelopeLevel > 0)
            {
                const float e = pitchEnvelopeLevel;
                pitchEnvelopeLevel = e * pitchEnvelopeCoefficient;
                offset = std::pow (2.0f, -(pitchEnvelope * 0.5f * e) / 1200) - 1;
            }

            float left = 0, right = 0;
            bool anyActive = false;
            // Every layer the note prepared sounds on, each weighted by its blend and its unison
            // voice's presence: one faded out goes on decaying, unheard.
            auto renderLayers = [&] (std::array<PartialLayer, 4>& layers, float blend) {
                for (int u = 0; u < 4; ++u)
                {
                    auto& L = layers[(size_t) u];
                    float layerSum = 0;
                    for (int j = 0; j < 8; ++j)
                    {
                        auto& p = L.partials[(size_t) j];
                        if (! p.active)
                            continue;
                        const float inc = applyShimmer (p, (1 + offset) * bendFactor * p.phaseIncrement);
                        p.phase = p.phase + inc;
                        if (p.phase >= 1)
                            p.phase -= std::floor (p.phase);
                        layerSum = layerSum + std::sin (twoPi * p.phase) * p.level;
                        advanceBloom (p);
                        applyStageDecay (p, j);
                        if (p.level > velocityGain * 1.0e-5f)
                            anyActive = true;
                        else
                            p.active = false;
                    }
                    layerSum *= blend * presence[(size_t) u].value();
                    left = left + std::sqrt ((1 - L.pan) * 0.5f) * layerSum;
                    right = right + std::sqrt ((1 + L.pan) * 0.5f) * layerSum;
                }
            };
            renderLayers (mainLayers, 1.0f);
            renderLayers (subLayers, subBlend.value());
            renderLayers (octaveLayers, octaveBlend.value());

            sampleCounter += 1;
            shimmerRamp = std::clamp ((float) sampleCounter / sr / ((bodyTime + strikeTime) / 1000), 0.0f, 1.0f);

            left = left + 0.3f * x;
            right = right + 0.3f * x;

            if (attackFadePosition < attackFadeLength)
            {
                const float g = (1 - std::cos (juce::MathConstants<float>::pi * (float) attackFadePosition / (float) attackFadeLength)) * 0.5f;
                attackFadePosition += 1;
                left *= g;
                right *= g;
            }

            if (releasing)
            {
                left *= releaseGain;
                right *= releaseGain;
                releaseGain = releaseGain * releaseCoefficient;
                if (releaseGain < 1.0e-5f)
                {
                    end();
                    return;
                }
            }

            if (fadeOutSamples > 0)
            {
                if (fadeOutDone == fadeOutSamples)
                {
                    end();
                    return;
                }
                const float g = 0.5f + 0.5f * std::cos (juce::MathConstants<float>::pi * (float) fadeOutDone / (float) fadeOutSamples);
                fadeOutDone += 1;
                left *= g;
                right *= g;
            }

            // Saturation: the input plus the residual tanh(kx)/k − x, anti-aliased. The residual
            // of a step is its mean over the straight line between the inputs (the difference
            // of its antiderivative log(cosh(kx))/k² − x²/2 over the difference of the inputs,
            // in double), and what is added is the mean of this step's and the last step's.
            // Its drive glides; switched on or off, the residual it adds fades in or out.
            if (saturationShare.value() > 0)
            {
                const double k = drive.value();
                const double w = saturationShare.value();
                auto antiderivative = [k] (double x) { return std::log (std::cosh (k * x)) / (k * k) - 0.5 * x * x; };
                auto residualMean = [&] (double from, double to) {
                    if (std::abs (to - from) < 1e-6)
                    {
                        const double m = 0.5 * (from + to);
                        return std::tanh (k * m) / k - m;
                    }
                    return (antiderivative (to) - antiderivative (from)) / (to - from);
                };
                const double residualLeft = residualMean (lastInputLeft, left);
                const double residualRight = residualMean (lastInputRight, right);
                lastInputLeft = left;
                lastInputRight = right;
                left = (float) (left + w * 0.5 * (residualLeft + lastResidualLeft));
                right = (float) (right + w * 0.5 * (residualRight + lastResidualRight));
                lastResidualLeft = residualLeft;
                lastResidualRight = residualRight;
            }
            else
            {
                lastInputLeft = left;
                lastInputRight = right;
                lastResidualLeft = lastResidualRight = 0;
            }

            float voices = 0;
            for (const auto& p : presence)
                voices += p.value();
            const float scale = (1 / std::sqrt (std::max (1.0f, voices))) * 0.2f * (1 / (1 + subBlend.value() + octaveBlend.value()));
            left *= scale;
            right *= scale;

            // The air filters run while the amount is above 0; switched on mid-note, they start
            // from the signal.
            if (air.value() > 0)
            {
                auto& s = airFilterStates;
                if (! airRunning)
                {
                    s[0] = s[1] = left;
                    s[2] = s[3] = right;
                }
                airRunning = true;
                const float t = std::clamp ((float) airSampleCounter / (sr * airTime.value()), 0.0f, 1.0f);
                airSampleCounter += 1;
                const float target = 18000 - 17200 * air.value();
                const float fc = std::clamp (18000 - (18000 - target) * (1 - (1 - t) * (1 - t)), 400.0f, 18000.0f);
                const float a = 1 - std::exp (-twoPi * fc / sr);
                s[0] = s[0] + a * (left - s[0]);
                left = s[0];
                s[1] = s[1] + a * (left - s[1]);
                left = s[1];
                s[2] = s[2] + a * (right - s[2]);
                right = s[2];
                s[3] = s[3] + a * (right - s[3]);
                right = s[3];
            }
            else
                airRunning = false;

            // A note that has been quiet for 1024 samples fades out over 5 ms along half a
            // cosine period and ends.
            if (endFadeSamples > 0)
            {
                if (endFadeDone == endFadeSamples)
                {
                    end();
                    return;
                }
                const float g = 0.5f + 0.5f * std::cos (juce::MathConstants<float>::pi * (float) endFadeDone / (float) endFadeSamples);
                endFadeDone += 1;
                left *= g;
                right *= g;
            }
            else
            {
                // Quiet means 90 dB below the note's own peak so far, before the output gain.
                const float magnitude = std::max (std::abs (left), std::abs (right));
                peak = std::max (peak, magnitude);
                if (! highFidelity)
                {
                    if (magnitude < peak * 3.1622777e-5f)
                    {
                        quietSampleCount += 1;
                        if (quietSampleCount >= 1024)
                        {
                            endFadeSamples = (int) std::ceil (0.005 * sampleRate);
                            endFadeDone = 0;
                        }
                    }
                    else
                        quietSampleCount = 0;
                }
            }

            const float g = outputLevel.value();
            left *= g;
            right *= g;

            if (startSample + i < out.getNumSamples())
            {
                out.addSample (0, startSample + i, left);
                if (out.getNumChannels() > 1)
                    out.addSample (1, startSample + i, right);
            }

            if (! anyActive && ! transientActive && ! releasing)
            {
                end();
                return;
            }
        }
    }
    using juce::SynthesiserVoice::renderNextBlock;

private:
    static float levelOf (float decibels) { return decibels > -100 ? std::pow (10.0f, 0.05f * decibels) : 0.0f; }

    void initialiseBloom (Partial& p, int j) const
    {
        float speed = bloomSpeed, amount = bloomAmount;
        if (bloomFineEnabled)
        {
            // clang-format off
            if (j < 2)      { speed = bloomSpeedLow;  amount = bloomAmountLow; }
            else if (j < 5) { speed = bloomSpeedMid;  amount = bloomAmountMid; }
            else            { speed = bloomSpeedHigh; amount = bloomAmountHigh; }
            // clang-format on
        }
        if (amount <= 0)
        {
            p.bloomProgress = 1;
            return;
        }
        float duration, depth;
        // clang-format off
        if (j < 2)      { duration = 235 * speed + 15; depth = 0.4f * amount; }
        else if (j < 5) { duration = 375 * speed + 25; depth = 0.6f * amount; }
        else            { duration = 750 * speed + 50; depth = 0.9f * amount; }
        // clang-format on
        p.bloomProgress = 0;
        p.bloomIncrement = 1 / ((float) sampleRate * duration / 1000);
        p.bloomTargetLevel = p.level;
        p.bloomStartLevel = p.level * (1 - depth);
        p.level = p.bloomStartLevel;
    }

    void initialiseShimmer (Partial& p, int j) const
    {
        if (shimmer <= 0)
        {
            p.shimmerIncrement = 0;
            p.shimmerDepth = 0;
            return;
        }
        p.shimmerIncrement = (7.9f * shimmer + 0.1f) * shimmerRateFactors[(size_t) j] / (float) sampleRate;
        p.shimmerDepth = 4 * shimmer + 1;
        p.shimmerPhase = BellVoice::nextRandomShimmerPhase();
    }

    float applyShimmer (Partial& p, float inc)
    {
        if (shimmer <= 0 || p.shimmerIncrement == 0)
            return inc;
        p.shimmerPhase = p.shimmerPhase + p.shimmerIncrement;
        if (p.shimmerPhase >= 1)
            p.shimmerPhase -= 1;
        return inc * std::pow (2.0f, std::sin (2 * juce::MathConstants<float>::pi * p.shimmerPhase) * p.shimmerDepth * shimmerRamp * shimmer / 1200);
    }

    static void advanceBloom (Partial& p)
    {
        if (p.bloomProgress < 1)
        {
            const float c = std::cos (juce::MathConstants<float>::pi * p.bloomProgress);
            p.bloomProgress = p.bloomProgress + p.bloomIncrement;
            p.level = (1 - c) * 0.5f * (p.bloomTargetLevel - p.bloomStartLevel) + p.bloomStartLevel;
            if (p.bloomProgress >= 1)
            {
                p.level = p.bloomTargetLevel;
                p.bloomProgress = 1;
            }
        }
    }

    void applyStageDecay (Partial& p, int j) const
    {
        if (p.bloomProgress < 1)
            return;
        const float t = (float) sampleCounter / (float) sampleRate;
        if (t < strikeTime / 1000)
            p.level *= strikeCoefficients[(size_t) j];
        else if (t < (strikeTime + bodyTime) / 1000)
            p.level *= bodyCoefficients[(size_t) j];
        else
            p.level *= tailCoefficients[(size_t) j];
    }

    void end()
    {
        clearCurrentNote();
        active = false;
        if (tuningEngine != nullptr && (! releasing || bendStoredSinceStop))
            tuningEngine->clearNoteBend (noteNumber);
    }

    TuningEngine* tuningEngine = nullptr;
    std::unique_ptr<ReferenceBellVoice> fading; // plays the fade of a note taken over
};
