#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

/** The last stage of the effects chain: a low shelf at 200 Hz, a peaking band at a movable
    centre frequency and a high shelf at 8 kHz, each a biquad on both channels.

    Coefficients are made by the framework's filter designs, and remade only when a value changed
    since the last block. The three bands of both channels run side by side, sample by sample,
    so that their recursions overlap. With all three gains at 0 dB the bands are the identity
    and only their memories still sound, dying away on their own; once they have, the equaliser
    leaves the signal untouched. process never allocates.
*/
class ThreeBandEq
{
public:
    ThreeBandEq() = default;

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    void setLowGain (float decibels) noexcept { lowGain = decibels; }
    void setMidGain (float decibels) noexcept { midGain = decibels; }
    void setMidFrequency (float hertz) noexcept { midFrequency = hertz; }
    void setHighGain (float decibels) noexcept { highGain = decibels; }

    /** Whether the last process left the block as it was: all gains at 0 dB and nothing left in
        the filters' memories. */
    bool lastBlockPassedThrough() const noexcept { return passedThrough; }

    static constexpr float lowShelfFrequency = 200.0f;
    static constexpr float highShelfFrequency = 8000.0f;
    static constexpr float shelfQ = 0.707f;
    static constexpr float peakQ = 1.0f;

    /** 10^(dB / 20) above -100 dB, silence at or below it. */
    static float decibelsToGain (float decibels) noexcept;

private:
    static constexpr int numBands = 3;

    /** A biquad's coefficients divided by a0, in transposed direct form II. */
    struct Biquad
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

        void set (const std::array<float, 6>& c) noexcept;
    };

    /** The two memories of each band on one channel. */
    struct ChannelState
    {
        std::array<float, numBands> first {}, second {};

        bool isClear() const noexcept;
    };

    template <int numChannels, bool flat>
    void processChannels (float* const* channels, ChannelState* channelStates, int numSamples) noexcept;

    std::array<Biquad, numBands> bands; // low shelf, peak, high shelf
    std::vector<ChannelState> states;
    float sampleRate = 44100.0f;
    float lowGain = 0.0f, midGain = 0.0f, midFrequency = 1000.0f, highGain = 0.0f;
    float lastLowGain = -999.0f, lastMidGain = -999.0f, lastMidFrequency = -999.0f, lastHighGain = -999.0f;
    bool passedThrough = false;
};
