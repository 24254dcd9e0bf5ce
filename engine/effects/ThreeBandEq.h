#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

/** The last stage of the effects chain: a low shelf at 200 Hz, a peaking band at a movable
    centre frequency and a high shelf at 8 kHz, each a second-order filter on both channels.

    Each band is designed as a state-variable filter in topology-preserving (trapezoidal) form
    whose outputs are mixed into the shelf or peak: its magnitude response is exactly that of
    the cookbook's biquad design for the same frequency, Q and gain. Samples run through the
    equivalent biquad (transposed direct form II), the cheapest form per sample. A biquad's
    memories are past inputs and outputs weighted by its coefficients, and mean nothing under
    new ones: taken over as they are, they burst. So when a value changes, each band's memories
    are carried over through the state-variable filter, whose two memories are the states of
    integrators and keep their meaning: the old memories become the integrators' states, which
    become the memories of the new biquad. The output moves to its new level without a burst,
    as an analogue filter's does when a knob turns.

    A new value is approached by a glide (the gains linearly in decibels, the centre frequency
    in equal ratios): while values move, the bands run as the state-variable filters
    themselves, whose parameters move sample by sample, and the biquads take their memories
    over when the glide ends. The first process after prepare takes the values as they are.
    With steady values, coefficients are remade only when a value changed since the last block. The three bands of
    both channels run side by side, sample by sample, so that their recursions overlap. A band
    at 0 dB passes its input exactly and holds nothing (a band that comes back starts from rest);
    with all three at 0 dB the equaliser leaves the signal untouched. process never allocates.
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

    /** How long a change of value takes to be heard whole; 0 takes it at once. */
    void setGlideSeconds (float seconds) noexcept;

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

    struct BandModel;

    /** A biquad's coefficients divided by a0, in transposed direct form II. */
    struct Biquad
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

        static Biquad of (const BandModel& model) noexcept;
    };

    /** A band's state-variable parameters: the pre-warped cut-off g, the damping k, and the
        weights of the input, band-pass and low-pass outputs. */
    struct BandParameters
    {
        double g = 0.0, k = 1.0, m0 = 1.0, m1 = 0.0, m2 = 0.0;
    };

    /** One band as a state-variable filter: state' = A state + B x, y = C state + D x, in
        double precision; the model through which a band's memories are carried over. */
    struct BandModel
    {
        double a[2][2] { { 0.0, 0.0 }, { 0.0, 0.0 } }, b[2] { 0.0, 0.0 }, c[2] { 0.0, 0.0 }, d = 1.0;
        bool identity = true; // 0 dB: output equals input, memories unseen

        /** g: the pre-warped cut-off, tan (pi f / fs); k: the damping, 1 / Q; m0 to m2: the
            weights of the input, band-pass and low-pass outputs in the band's output. */
        static BandModel make (double g, double k, double m0, double m1, double m2) noexcept;
        static BandModel make (const BandParameters& p) noexcept { return make (p.g, p.k, p.m0, p.m1, p.m2); }

        /** The integrators' states that give the biquad's memories (nothing when the band is
            its identity); the biquad is this model's own. */
        void statesFromMemories (const Biquad& biquad, double first, double second, double (&states)[2]) const noexcept;
        /** The biquad's memories for the integrators' states. */
        void memoriesFromStates (const Biquad& biquad, const double (&states)[2], float& first, float& second) const noexcept;
    };

    /** The two memories of each band on one channel. */
    struct ChannelState
    {
        std::array<float, numBands> first {}, second {};
    };

    /** The block with the values held still: the bands whose values changed remade first. */
    void processSteady (juce::dsp::AudioBlock<float>& block) noexcept;

    template <int numChannels>
    void processChannels (float* const* channels, ChannelState* channelStates, int numSamples) noexcept;

    void makeLowShelf() noexcept;
    void makePeak() noexcept;
    void makeHighShelf() noexcept;
    BandParameters lowShelfParameters (float decibels) const noexcept;
    BandParameters peakParameters (float decibels, float hertz) const noexcept;
    BandParameters highShelfParameters (float decibels) const noexcept;
    /** The three bands' parameters for the values as they glide now. */
    std::array<BandParameters, numBands> glidingParameters() const noexcept;

    /** A stretch of at most glideStep samples while values glide: every band runs as its
        state-variable filter with its parameters moving linearly, sample by sample, to those
        of the values numSamples later. */
    void processGliding (float* const* channels, int numChannels, int numSamples) noexcept;
    /** tan (pi f / fs) with f kept below half the sample rate. */
    double prewarp (double hertz) const noexcept;

    /** Makes a band's new design and carries every channel's memories of it over. */
    void changeBand (int band, const BandModel& model) noexcept;

    std::array<BandModel, numBands> models; // low shelf, peak, high shelf
    std::array<Biquad, numBands> bands;
    std::vector<ChannelState> states;
    float sampleRate = 44100.0f;
    float lowGain = 0.0f, midGain = 0.0f, midFrequency = 1000.0f, highGain = 0.0f;
    float lastLowGain = -999.0f, lastMidGain = -999.0f, lastMidFrequency = -999.0f, lastHighGain = -999.0f;
    bool passedThrough = false;

    // The values as heard, gliding towards the ones set; whether process has taken them since
    // prepare.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> lowGlide, midGlide, highGlide;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> frequencyGlide { 1000.0f };
    float glideSeconds = 0.03f;
    bool valuesTaken = false;
    /** Samples between two computations of the bands' parameters while they glide. */
    static constexpr int glideStep = 16;
};
