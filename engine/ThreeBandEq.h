#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

/** The last stage of the effects chain: a low shelf at 200 Hz, a peaking band at a movable
    centre frequency and a high shelf at 8 kHz, each a second-order filter on both channels.

    Each band is a state-variable filter in topology-preserving (trapezoidal) form whose outputs
    are mixed into the shelf or peak. Its magnitude response is exactly that of the cookbook's
    biquad designs for the same frequency, Q and gain, but its two memories are the states of
    integrators rather than past inputs and outputs weighted by the old coefficients: when the
    host moves a value, the new coefficients take over from memories that still mean what they
    meant, and the output moves to its new level without a burst.

    Coefficients are remade only when a value changed since the last block. The three bands of
    both channels run side by side, sample by sample, so that their recursions overlap. With all
    three gains at 0 dB every band passes its input exactly and the equaliser leaves the signal
    untouched. process never allocates.
*/
class ThreeBandEq
{
public:
    ThreeBandEq() = default;

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    /** The setters keep values within what the filters are built for; a value that is not a
        number leaves the setting as it was. */
    void setLowGain (float decibels) noexcept;
    void setMidGain (float decibels) noexcept;
    void setMidFrequency (float hertz) noexcept;
    void setHighGain (float decibels) noexcept;

    /** Whether the last process left the block as it was: all gains at 0 dB. */
    bool lastBlockPassedThrough() const noexcept { return passedThrough; }

    static constexpr float lowShelfFrequency = 200.0f;
    static constexpr float highShelfFrequency = 8000.0f;
    static constexpr float shelfQ = 0.707f;
    static constexpr float peakQ = 1.0f;

    /** The widest gain a band takes, either way. */
    static constexpr float maximumGainDb = 48.0f;

    /** 10^(dB / 20) above -100 dB, silence at or below it. */
    static float decibelsToGain (float decibels) noexcept;

private:
    static constexpr int numBands = 3;

    /** One band: the state-variable filter's coefficients (a1 to a3, from the cut-off and Q)
        and the weights of its input, band-pass and low-pass outputs in the band's output. */
    struct Band
    {
        float a1 = 1.0f, a2 = 0.0f, a3 = 0.0f;
        float m0 = 1.0f, m1 = 0.0f, m2 = 0.0f;

        /** g: the pre-warped cut-off, tan (pi f / fs); k: the damping, 1 / Q. */
        void set (double g, double k, double m0, double m1, double m2) noexcept;
    };

    /** The two integrator memories of each band on one channel. */
    struct ChannelState
    {
        std::array<float, numBands> first {}, second {};
    };

    template <int numChannels>
    void processChannels (float* const* channels, ChannelState* channelStates, int numSamples) noexcept;

    void makeLowShelf() noexcept;
    void makePeak() noexcept;
    void makeHighShelf() noexcept;
    /** tan (pi f / fs) with f kept below half the sample rate. */
    double prewarp (double hertz) const noexcept;

    std::array<Band, numBands> bands; // low shelf, peak, high shelf
    std::vector<ChannelState> states;
    float sampleRate = 44100.0f;
    float lowGain = 0.0f, midGain = 0.0f, midFrequency = 1000.0f, highGain = 0.0f;
    float lastLowGain = -999.0f, lastMidGain = -999.0f, lastMidFrequency = -999.0f, lastHighGain = -999.0f;
    bool passedThrough = false;
};
