#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/effects/EffectIdleGate.h"
#include "engine/effects/ShimmerReverb.h"
#include "engine/effects/StereoDelay.h"
#include "engine/effects/ThreeBandEq.h"

#include <array>
#include <cstdint>

/** What the instrument does to the voices' sum before it reaches the host: a soft clip, an
    optional one-pole low-pass, chorus, stereo delay, shimmer reverb and three-band equaliser,
    in this order, in place on the output buffer.

    Each of the four effects sits behind an idle gate: an effect whose input is silent and which
    holds nothing audible any more is skipped. Nothing that is not a finite number leaves the
    chain: input that went wrong is dropped before the effects, an effect that went wrong starts
    afresh, and a block that still holds such a value is silenced and the chain cleared.

    The settings arrive once per block as the parameters' plain values; the chain decides what
    they mean (a switch is on above one half, a mix at or below 0.001 is off) and lets the sound
    approach them smoothly: every value glides and every switch crossfades. Bypassing the
    chorus, delay or reverb, or taking its mix to 0, fades its share out with its mix (the
    effects' mixers glide); once that share is gone its memory is cleared, so nothing it held
    returns when it comes back, and it is skipped like an idle effect. Bypassing the equaliser
    glides its gains to 0 dB, where it passes the signal untouched. The low-pass crossfades
    between the signal and its filtered version, and its cut-off glides sample by sample.

    process never allocates, locks or waits.
*/
class EffectChain
{
public:
    /** The plain values of the chain's parameters, named as the parameters are. */
    struct Settings
    {
        float lpFilterEnabled = 0.0f, lpFilterCutoff = 20000.0f;
        float chorusBypass = 0.0f, chorusRate = 1.0f, chorusDepth = 0.5f, chorusMix = 0.0f;
        float delayBypass = 0.0f, delayTime = 0.375f, delayFeedback = 0.3f, delayMode = 0.0f, delayMix = 0.0f;
        float reverbBypass = 0.0f, reverbSize = 0.5f, reverbDamp = 0.5f, reverbPredelay = 20.0f, reverbMix = 0.3f,
              reverbMod = 0.2f, reverbShimmer = 0.0f;
        float eqBypass = 0.0f, eqLowGain = 0.0f, eqMidGain = 0.0f, eqMidFreq = 1000.0f, eqHighGain = 0.0f;
    };
    static constexpr size_t numSettings = sizeof (Settings) / sizeof (float);

    /** What a block left behind: the output's peak magnitude on the first two channels, and
        whether the input (the voices' sum) held a value that was not a finite number, in which
        case the block was silenced before the effects. */
    struct Result
    {
        float peakLeft = 0.0f, peakRight = 0.0f;
        bool inputWasNonFinite = false;
    };

    EffectChain();

    /** Sizes every effect for the sample rate and the longest block and clears all memories;
        a host may still send longer blocks, which are processed in pieces of this size. */
    void prepare (double sampleRate, int maximumBlockSize);
    /** Clears every effect's memory (the low-pass's included). */
    void reset();

    Result process (juce::AudioBuffer<float>& buffer, const Settings& settings) noexcept;

    /** Skipping idle effects changes no sample that matters; it can be switched off to compare
        (and so that every effect runs in every block where that is what is measured). */
    void setSkipIdleEffects (bool shouldSkip) noexcept { skipIdleEffects = shouldSkip; }
    /** Whether all four effects are idle: they would be skipped on a silent block. */
    bool allEffectsIdle() const noexcept;
    bool isChorusIdle() const noexcept { return chorusIdle.isIdle(); }
    bool isReverbIdle() const noexcept { return reverbIdle.isIdle(); }
    bool isEqIdle() const noexcept { return eqIdle.isIdle(); }
    bool isDelayIdle() const noexcept { return delayIdle.isIdle(); }

    /** The output low-pass's memories, left and right. */
    float getLowPassMemory (int channel) const noexcept { return channel == 0 ? lowPassStateLeft : lowPassStateRight; }
    void setLowPassMemory (float left, float right) noexcept
    {
        lowPassStateLeft = left;
        lowPassStateRight = right;
    }

    /** The soft clip of the output: unchanged up to 0.9, then bent smoothly towards 1.0. */
    static float softClip (float x) noexcept;
    /** The one-pole low-pass coefficient c for a cut-off at a sample rate. */
    static float lowPassCoefficient (float cutoffHz, double sampleRate) noexcept;

    /** How long a switched-off chorus, delay or reverb keeps running while its mix fades. */
    static constexpr double fadeOutSeconds = 0.06;
    /** The low-pass's crossfade on switching and the glide of its cut-off. */
    static constexpr double lowPassSwitchSeconds = 0.01, lowPassGlideSeconds = 0.02;
    /** Longer than the chorus's longest delay. */
    static constexpr double chorusHoldSeconds = 0.04;

private:
    /** Writes, off the audio thread, the effects' lines that come zeroed from the allocator, so
        that the audio thread takes no page fault when it first writes them. */
    void writeLinesOnce (const juce::dsp::ProcessSpec& spec);

    /** Whether an effect that fades out with its mix has something to fade, or is clear. */
    struct FadingEffect
    {
        bool holdsSound = false; // run since prepare or since it was last cleared
        int fadeRemaining = 0;   // samples its mix still needs to reach 0

        /** Whether the effect runs in this block: it is wanted, or it is still fading out.
            resumed: whether it starts again from a clear memory. */
        bool update (bool wanted, int fadeSamples, bool& resumed) noexcept
        {
            resumed = wanted && ! holdsSound;
            if (wanted)
            {
                holdsSound = true;
                fadeRemaining = fadeSamples;
            }
            return holdsSound;
        }

        /** After a block of numSamples: true once the fade of an unwanted effect has ended, when
            its memory is to be cleared. */
        bool fadeEnded (bool wanted, int numSamples) noexcept
        {
            if (wanted || ! holdsSound)
                return false;
            fadeRemaining -= numSamples;
            if (fadeRemaining > 0)
                return false;
            holdsSound = false;
            return true;
        }
    };

    void applySettings (const Settings& settings) noexcept;
    void runLowPass (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    juce::dsp::Chorus<float> chorus;
    StereoDelay delay;
    ShimmerReverb reverb;
    ThreeBandEq eq;

    /** Whether each effect is idle on silence and skipped. */
    EffectIdleGate chorusIdle, delayIdle, reverbIdle, eqIdle;
    bool skipIdleEffects = true;

    float lowPassStateLeft = 0.0f, lowPassStateRight = 0.0f;
    double sampleRate = 44100.0;
    int preparedBlockSize = 512;

    // What the settings of the block turned on, and what runs.
    bool chorusWanted = false, delayWanted = false, reverbWanted = false;
    bool runChorus = false, runDelay = false, runReverb = false;
    FadingEffect chorusFade, delayFade, reverbFade;
    int fadeOutSamples = 1;
    // A chorus resumed from a clear memory keeps its mix at 0 until its delay line is full, so
    // that the step where its input begins passes unheard.
    int chorusHoldRemaining = 0, chorusHoldSamples = 1;

    // The low-pass: the share of the filtered signal in the output (0 off, 1 on) and the
    // filter's coefficient, as they glide; whether process has taken them since prepare.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> lowPassShare, lowPassCoefficientGlide;
    bool settingsTaken = false, mixesSettled = false;

    JUCE_DECLARE_NON_COPYABLE (EffectChain)
};
