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
    runChorus = s.chorusBypass < 0.5f;
    runDelay = s.delayBypass < 0.5f;
    runReverb = s.reverbBypass < 0.5f;
    runEq = s.eqBypass < 0.5f;
    chorusAudible = delayAudible = reverbAudible = false;

    if (runChorus)
    {
        // The framework's chorus takes its values as they come: a value that is not a number
        // leaves its setting as it was, and the rest are kept within what it is built for.
        if (std::isfinite (s.chorusRate))
            chorus.setRate (juce::jlimit (0.0f, maximumChorusRate, s.chorusRate));
        if (std::isfinite (s.chorusDepth))
            chorus.setDepth (juce::jlimit (0.0f, 1.0f, s.chorusDepth));
        if (std::isfinite (s.chorusMix))
            chorus.setMix (juce::jlimit (0.0f, 1.0f, s.chorusMix));
        chorusAudible = s.chorusMix > 0.001f;
    }

    if (runDelay)
    {
        delay.setDelayTime (s.delayTime);
        delay.setFeedback (s.delayFeedback);
        delay.setMode (s.delayMode >= 1.0f ? 1 : 0); // the choice's index, truncated
        delay.setMix (s.delayMix);
        delayAudible = s.delayMix > 0.001f;
    }

    if (runReverb)
    {
        reverb.setSize (s.reverbSize);
        reverb.setDamping (s.reverbDamp);
        reverb.setPredelay (s.reverbPredelay);
        reverb.setMix (s.reverbMix);
        reverb.setModulation (s.reverbMod);
        reverb.setShimmer (s.reverbShimmer);
        reverbAudible = s.reverbMix > 0.001f;
    }

    if (runEq)
    {
        eq.setLowGain (s.eqLowGain);
        eq.setMidGain (s.eqMidGain);
        eq.setMidFrequency (s.eqMidFreq);
        eq.setHighGain (s.eqHighGain);
    }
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

    // On silence with empty memories the low-pass would only write zeros.
    const bool lowPassIdle = inputBits == 0 && juce::exactlyEqual (lowPassStateLeft, 0.0f) && juce::exactlyEqual (lowPassStateRight, 0.0f);

    if (settings.lpFilterEnabled > 0.5f && ! lowPassIdle)
    {
        const float c = lowPassCoefficient (settings.lpFilterCutoff, sampleRate);

        auto runLowPass = [numSamples, c] (float* samples, float& state) {
            float s = state;

            for (int i = 0; i < numSamples; ++i)
            {
                s = (samples[i] - s) * c + s;
                s = std::abs (s) < lowPassFloor ? 0.0f : s;
                samples[i] = s;
            }

            state = s;
        };

        if (numChannels >= 1)
            runLowPass (buffer.getWritePointer (0), lowPassStateLeft);
        if (numChannels >= 2)
            runLowPass (buffer.getWritePointer (1), lowPassStateRight);
        effectPeaksKnown = false;
    }

    // The effects are stereo: with a wider layout than the host's usual stereo they work on the
    // first two channels and leave the others as the voices and the soft clip made them.
    const int effectChannels = juce::jmin (2, numChannels);
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) effectChannels, 0, (size_t) numSamples);

    applySettings (settings);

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
        if (chorusAudible)
            runGated (chorusIdle, [&] { chorus.process (context); }, outputPeak, nothing, always, [&] { chorus.reset(); });
        if (delayAudible)
            runGated (delayIdle, [&] { delay.process (context); }, [&] { return delay.getLastTailPeak(); }, nothing, always,
                      [&] { delay.reset(); });
        if (reverbAudible)
            runGated (reverbIdle, [&] { reverb.process (context); }, [&] { return reverb.getLastTailPeak(); },
                      [&] { reverb.advanceWhileIdle (pieceLength); }, always, [&] { reverb.reset(); });
        if (runEq) // flat, the equaliser leaves the samples as they were
            runGated (eqIdle, [&] { eq.process (context); }, outputPeak, nothing, [&] { return ! eq.lastBlockPassedThrough(); },
                      [&] { eq.reset(); });
        // clang-format on
    }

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
