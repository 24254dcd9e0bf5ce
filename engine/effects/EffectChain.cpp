#include "engine/effects/EffectChain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float clipThreshold = 0.9f;
/** Just below the framework's chorus's highest rate. */
constexpr float maximumChorusRate = 99.0f;

/** The largest magnitude in a run of samples as the bits of a float: for magnitudes the order
    of the bits is the order of the values, and infinities and NaNs lie above every finite one.
    Integer arithmetic, so the compiler vectorises it and a NaN cannot slip past a comparison. */
uint32_t magnitudeBits (const float* samples, int numSamples) noexcept
{
    // With the sign bit cleared the bits compare alike as signed numbers, which the baseline
    // instruction set compares directly.
    int32_t largest = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        int32_t bits;
        std::memcpy (&bits, samples + i, sizeof (bits));
        largest = std::max (largest, bits & 0x7fffffff);
    }
    return (uint32_t) largest;
}

constexpr uint32_t nonFiniteBits = 0x7f800000u;

float bitsToFloat (uint32_t bits) noexcept
{
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

/** The largest magnitude in each of the first two channels of a run of samples, as bits (see
    magnitudeBits), kept while the samples stay as they were measured. */
struct ChannelPeaks
{
    std::array<uint32_t, 2> bits {};

    void measure (const juce::dsp::AudioBlock<float>& block) noexcept
    {
        bits = {};
        for (size_t ch = 0; ch < std::min (block.getNumChannels(), bits.size()); ++ch)
            bits[ch] = magnitudeBits (block.getChannelPointer (ch), (int) block.getNumSamples());
    }

    float peak() const noexcept { return bitsToFloat (std::max (bits[0], bits[1])); }
    bool isNonFinite() const noexcept { return std::max (bits[0], bits[1]) >= nonFiniteBits; }
};

/** Below this the output low-pass memory is zero: under flush-to-zero its step stops changing
    the memory just above the smallest normal float, so it would otherwise never reach zero. */
constexpr float lowPassFloor = 1.0e-20f;
} // namespace

EffectChain::EffectChain() = default;

float EffectChain::softClip (float x) noexcept
{
    const float magnitude = std::abs (x);

    if (magnitude <= clipThreshold)
        return x;

    const float k = 1.0f - clipThreshold;
    const float sign = x > 0.0f ? 1.0f : -1.0f;
    return sign * (clipThreshold + k * std::tanh ((magnitude - clipThreshold) / k));
}

float EffectChain::lowPassCoefficient (float cutoffHz, double rate) noexcept
{
    const float fs = (float) rate;

    // A cut-off that is not a number or not above zero would make the memory grow without
    // bound: the signal passes as it is.
    if (! (cutoffHz > 0.0f && fs > 0.0f))
        return 1.0f;

    const float a = std::exp (-6.2831855f * cutoffHz / fs);
    return 1.0f - a;
}

void EffectChain::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    lowPassStateLeft = lowPassStateRight = 0.0f;
    preparedBlockSize = juce::jmax (1, maximumBlockSize);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) preparedBlockSize, 2 };

    chorus.prepare (spec);
    chorus.reset();
    chorus.setCentreDelay (7.0f);
    chorus.setFeedback (0.0f);

    delay.prepare (spec);
    eq.prepare (spec);
    reverb.prepare (spec);
    writeLinesOnce (spec);

    // How long each effect's input and tail must stay silent before it may be skipped: the
    // chorus's modulated delay and the equaliser's filters forget within a tenth of a second;
    // the delay and the reverb hold a sound as long as their lines can.
    const int tenthOfASecond = (int) std::ceil (0.1 * sampleRate);
    chorusIdle.setHoldSamples (2 * tenthOfASecond);
    delayIdle.setHoldSamples (StereoDelay::maximumDelaySamples + tenthOfASecond);
    reverbIdle.setHoldSamples (reverb.getTailLengthSamples() + tenthOfASecond);
    eqIdle.setHoldSamples (tenthOfASecond);
    for (auto* gate : { &chorusIdle, &delayIdle, &reverbIdle, &eqIdle })
        gate->reset();

    fadeOutSamples = (int) std::ceil (fadeOutSeconds * sampleRate);
    chorusHoldSamples = (int) std::ceil (chorusHoldSeconds * sampleRate);
    chorusHoldRemaining = 0;
    chorusFade = delayFade = reverbFade = {};
    lowPassShare.reset (sampleRate, lowPassSwitchSeconds);
    lowPassCoefficientGlide.reset (sampleRate, lowPassGlideSeconds);
    settingsTaken = mixesSettled = false;
}

void EffectChain::writeLinesOnce (const juce::dsp::ProcessSpec& spec)
{
    // The chorus's delay line comes zeroed from the allocator, its pages not yet the process's
    // own: it would take them one at a time on the audio thread as its write position first goes
    // round. A quarter of a second of silence (the line holds 100 ms of centre delay and its
    // modulation) writes all of it; the reset clears what it left.
    juce::AudioBuffer<float> silence ((int) spec.numChannels, (int) spec.maximumBlockSize);
    silence.clear();
    juce::dsp::AudioBlock<float> block (silence);
    const juce::dsp::ProcessContextReplacing<float> context (block);
    for (int done = 0; done < (int) std::ceil (0.25 * spec.sampleRate); done += (int) spec.maximumBlockSize)
        chorus.process (context);
    chorus.reset();

    // The delay's dry copy (the framework's mixer), sized for the largest block, comes zeroed
    // from the allocator likewise: one block of silence writes it.
    delay.process (context);
    delay.reset();
}

void EffectChain::reset()
{
    lowPassStateLeft = lowPassStateRight = 0.0f;
    chorus.reset();
    delay.reset();
    eq.reset();
    reverb.reset();
}

bool EffectChain::allEffectsIdle() const noexcept
{
    return chorusIdle.isIdle() && delayIdle.isIdle() && reverbIdle.isIdle() && eqIdle.isIdle();
}

void EffectChain::applySettings (const Settings& s) noexcept
{
    const bool lowPassOn = s.lpFilterEnabled > 0.5f;
    const float coefficient = lowPassCoefficient (s.lpFilterCutoff, sampleRate);
    if (! settingsTaken)
    {
        lowPassShare.setCurrentAndTargetValue (lowPassOn ? 1.0f : 0.0f);
        lowPassCoefficientGlide.setCurrentAndTargetValue (coefficient);
        settingsTaken = true;
    }
    lowPassShare.setTargetValue (lowPassOn ? 1.0f : 0.0f);
    lowPassCoefficientGlide.setTargetValue (coefficient);

    // A bypassed effect keeps its settings; its mix goes to 0.
    chorusWanted = s.chorusBypass < 0.5f && s.chorusMix > 0.001f;
    delayWanted = s.delayBypass < 0.5f && s.delayMix > 0.001f;
    reverbWanted = s.reverbBypass < 0.5f && s.reverbMix > 0.001f;

    if (s.chorusBypass < 0.5f)
    {
        // The framework's chorus takes its values as they come: a value that is not a number
        // leaves its setting as it was, and the rest are kept within what it is built for.
        if (std::isfinite (s.chorusRate))
            chorus.setRate (juce::jlimit (0.0f, maximumChorusRate, s.chorusRate));
        if (std::isfinite (s.chorusDepth))
            chorus.setDepth (juce::jlimit (0.0f, 1.0f, s.chorusDepth));
        if (std::isfinite (s.chorusMix) && chorusWanted)
            chorus.setMix (juce::jlimit (0.0f, 1.0f, s.chorusMix));
    }
    if (! chorusWanted)
        chorus.setMix (0.0f);

    if (s.delayBypass < 0.5f)
    {
        delay.setDelayTime (s.delayTime);
        delay.setFeedback (s.delayFeedback);
        delay.setMode (s.delayMode >= 1.0f ? 1 : 0); // the choice's index, truncated
    }
    delay.setMix (delayWanted ? s.delayMix : 0.0f);

    if (s.reverbBypass < 0.5f)
    {
        reverb.setSize (s.reverbSize);
        reverb.setDamping (s.reverbDamp);
        reverb.setPredelay (s.reverbPredelay);
        reverb.setModulation (s.reverbMod);
        reverb.setShimmer (s.reverbShimmer);
    }
    reverb.setMix (reverbWanted ? s.reverbMix : 0.0f);

    const bool eqOn = s.eqBypass < 0.5f;
    eq.setLowGain (eqOn ? s.eqLowGain : 0.0f);
    eq.setMidGain (eqOn ? s.eqMidGain : 0.0f);
    if (eqOn)
        eq.setMidFrequency (s.eqMidFreq);
    eq.setHighGain (eqOn ? s.eqHighGain : 0.0f);

    const bool firstBlock = ! mixesSettled;
    if (firstBlock)
    {
        // An effect not heard from the start comes in from a mix of 0 when it is first wanted
        // (the mixers' own starting mix would otherwise glide away from something never heard).
        if (! chorusWanted)
            chorus.reset();
        if (! delayWanted)
            delay.settleMix();
        if (! reverbWanted)
            reverb.settleMix();
        mixesSettled = true;
    }

    // An effect that starts again from a clear memory after the first block takes its input in
    // without a step.
    bool resumed = false;
    runChorus = chorusFade.update (chorusWanted, fadeOutSamples, resumed);
    if (resumed && ! firstBlock)
        chorusHoldRemaining = chorusHoldSamples;
    if (chorusHoldRemaining > 0)
        chorus.setMix (0.0f);
    runDelay = delayFade.update (delayWanted, fadeOutSamples, resumed);
    if (resumed && ! firstBlock)
        delay.fadeInInput();
    runReverb = reverbFade.update (reverbWanted, fadeOutSamples, resumed);
    if (resumed && ! firstBlock)
        reverb.fadeInInput();
}

void EffectChain::runLowPass (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    float* left = numChannels >= 1 ? buffer.getWritePointer (0) : nullptr;
    float* right = numChannels >= 2 ? buffer.getWritePointer (1) : nullptr;

    if (! lowPassShare.isSmoothing() && ! lowPassCoefficientGlide.isSmoothing())
    {
        // On, with a steady cut-off.
        const float c = lowPassCoefficientGlide.getTargetValue();

        auto filter = [numSamples, c] (float* samples, float& state) {
            float s = state;

            for (int i = 0; i < numSamples; ++i)
            {
                s = (samples[i] - s) * c + s;
                s = std::abs (s) < lowPassFloor ? 0.0f : s;
                samples[i] = s;
            }

            state = s;
        };

        if (left != nullptr)
            filter (left, lowPassStateLeft);
        if (right != nullptr)
            filter (right, lowPassStateRight);
        return;
    }

    // The coefficient moves sample by sample; the output crossfades between the signal and its
    // filtered version while the switch moves.
    float sLeft = lowPassStateLeft, sRight = lowPassStateRight;
    for (int i = 0; i < numSamples; ++i)
    {
        const float c = lowPassCoefficientGlide.getNextValue();
        const float share = lowPassShare.getNextValue();
        if (left != nullptr)
        {
            const float x = left[i];
            sLeft = (x - sLeft) * c + sLeft;
            sLeft = std::abs (sLeft) < lowPassFloor ? 0.0f : sLeft;
            left[i] = x + share * (sLeft - x);
        }
        if (right != nullptr)
        {
            const float x = right[i];
            sRight = (x - sRight) * c + sRight;
            sRight = std::abs (sRight) < lowPassFloor ? 0.0f : sRight;
            right[i] = x + share * (sRight - x);
        }
    }
    lowPassStateLeft = sLeft;
    lowPassStateRight = sRight;
}

EffectChain::Result EffectChain::process (juce::AudioBuffer<float>& buffer, const Settings& settings) noexcept
{
    Result result;
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    // The peaks of the first two channels (the effects' and the meters') are measured again only
    // where something changed the samples since.
    ChannelPeaks effectPeaks;
    uint32_t inputBits = 0;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const uint32_t bits = magnitudeBits (buffer.getReadPointer (ch), numSamples);
        if (ch < (int) effectPeaks.bits.size())
            effectPeaks.bits[(size_t) ch] = bits;
        inputBits = std::max (inputBits, bits);
    }
    bool effectPeaksKnown = true;

    // Input that went wrong must never reach the host, nor linger in the effects' memories.
    if (inputBits >= nonFiniteBits)
    {
        buffer.clear();
        reset();
        inputBits = 0;
        effectPeaks = {};
        result.inputWasNonFinite = true;
    }

    // The soft clip changes only samples above its threshold.
    if (bitsToFloat (inputBits) > clipThreshold)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* samples = buffer.getWritePointer (ch);

            for (int i = 0; i < numSamples; ++i)
                samples[i] = softClip (samples[i]);
        }
        effectPeaksKnown = false;
    }

    applySettings (settings);

    // On silence with empty memories the low-pass would only write zeros; switched off (its
    // crossfade over) it keeps its memories as they were.
    const bool lowPassIdle = inputBits == 0 && juce::exactlyEqual (lowPassStateLeft, 0.0f) && juce::exactlyEqual (lowPassStateRight, 0.0f);
    const bool lowPassOff = ! lowPassShare.isSmoothing() && juce::exactlyEqual (lowPassShare.getTargetValue(), 0.0f);

    if (lowPassIdle || lowPassOff)
    {
        // The glides move on as if it had run.
        lowPassShare.skip (numSamples);
        lowPassCoefficientGlide.skip (numSamples);
    }
    else
    {
        runLowPass (buffer, numChannels, numSamples);
        effectPeaksKnown = false;
    }

    // The effects are stereo: with a wider layout than the host's usual stereo they work on the
    // first two channels and leave the others as the voices and the soft clip made them.
    const int effectChannels = juce::jmin (2, numChannels);
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) effectChannels, 0, (size_t) numSamples);

    // The effects were prepared for the host's announced block size; a host that sends a longer
    // block gets it processed in pieces of that size rather than overrunning their buffers.
    const bool onePiece = numSamples <= preparedBlockSize;
    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        const int pieceLength = juce::jmin (preparedBlockSize, numSamples - start);
        auto piece = block.getSubBlock ((size_t) start, (size_t) pieceLength);
        const juce::dsp::ProcessContextReplacing<float> context (piece);

        // Each effect runs unless it is idle: its input silent now, and its input and its tail
        // silent for longer than it can hold a sound. Skipped, it leaves the silence as it is.
        if (! (onePiece && effectPeaksKnown))
            effectPeaks.measure (piece);

        // Whatever went wrong before the effects is not theirs to keep.
        if (effectPeaks.isNonFinite())
        {
            piece.clear();
            effectPeaks = {};
            lowPassStateLeft = lowPassStateRight = 0.0f;
        }
        float peak = effectPeaks.peak();

        auto runGated = [&] (EffectIdleGate& gate, auto&& processEffect, auto&& tailPeak, auto&& whileIdle, auto&& changedSamples,
                             auto&& resetEffect) {
            const bool inputSilent = EffectIdleGate::isSilent (peak);
            if (skipIdleEffects && inputSilent && gate.isIdle())
            {
                whileIdle();
                return;
            }

            processEffect();
            if (changedSamples())
            {
                effectPeaks.measure (piece);

                // An effect that produced a value that is not a number starts afresh, and its
                // output goes no further.
                if (effectPeaks.isNonFinite())
                {
                    piece.clear();
                    effectPeaks = {};
                    resetEffect();
                    gate.reset();
                }
                peak = effectPeaks.peak();
            }
            gate.update (inputSilent && EffectIdleGate::isSilent (tailPeak()), pieceLength);
        };
        auto nothing = [] {};
        auto always = [] { return true; };
        auto outputPeak = [&] { return peak; };

        // clang-format off
        if (runChorus)
            runGated (chorusIdle, [&] { chorus.process (context); }, outputPeak, nothing, always, [&] { chorus.reset(); });
        if (runDelay)
            runGated (delayIdle, [&] { delay.process (context); }, [&] { return delay.getLastTailPeak(); }, nothing, always,
                      [&] { delay.reset(); });
        if (runReverb)
            runGated (reverbIdle, [&] { reverb.process (context); }, [&] { return reverb.getLastTailPeak(); },
                      [&] { reverb.advanceWhileIdle (pieceLength); }, always, [&] { reverb.reset(); });
        // Flat (or bypassed, once its gains have glided to 0 dB), the equaliser leaves the
        // samples as they were.
        runGated (eqIdle, [&] { eq.process (context); }, outputPeak, nothing, [&] { return ! eq.lastBlockPassedThrough(); },
                  [&] { eq.reset(); });
        // clang-format on
    }

    // An effect whose share has faded out forgets what it held: nothing of it returns when it
    // comes back, and, clear, it is skipped as idle.
    auto clearOnceFaded = [numSamples] (FadingEffect& fade, bool wanted, EffectIdleGate& gate, auto&& clear) {
        if (fade.fadeEnded (wanted, numSamples))
        {
            clear();
            gate.markIdle();
        }
    };
    chorusHoldRemaining = std::max (0, chorusHoldRemaining - numSamples);
    clearOnceFaded (chorusFade, chorusWanted, chorusIdle, [this] { chorus.reset(); });
    clearOnceFaded (delayFade, delayWanted, delayIdle, [this] { delay.reset(); });
    clearOnceFaded (reverbFade, reverbWanted, reverbIdle, [this] { reverb.reset(); });

    // With the block in one piece the peaks last measured are the output's.
    if (! (onePiece && effectPeaksKnown))
        effectPeaks.measure (block);

    // The last guard: nothing that is not a number reaches the host, and whatever made it
    // starts afresh so that the next block is clean.
    if (effectPeaks.isNonFinite())
    {
        block.clear();
        effectPeaks = {};
        reset();
    }
    result.peakLeft = bitsToFloat (effectPeaks.bits[0]);
    result.peakRight = bitsToFloat (effectPeaks.bits[1]);
    return result;
}
