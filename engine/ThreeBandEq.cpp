#include "engine/ThreeBandEq.h"

#include "engine/FiniteSetting.h"

#include <cmath>

namespace
{
enum BandIndex
{
    lowShelfBand,
    peakBand,
    highShelfBand
};

/** The lowest centre a band takes, and how close to half the sample rate a cut-off may come
    (the pre-warped cut-off grows without bound towards it). */
constexpr double minimumFrequency = 10.0;
constexpr double highestFractionOfRate = 0.49;

/** The framework's guard against denormals: a memory this close to zero at the end of a block
    becomes zero. */
void snapToZero (float& value) noexcept
{
    if (! (value < -1.0e-8f || value > 1.0e-8f))
        value = 0.0f;
}

/** The square root of the band's linear gain: the cookbook's A. */
double shelfAmplitude (float decibels) noexcept
{
    return std::sqrt ((double) ThreeBandEq::decibelsToGain (decibels));
}
} // namespace

float ThreeBandEq::decibelsToGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

void ThreeBandEq::setLowGain (float decibels) noexcept
{
    lowGain = keepFinite (decibels, lowGain, -maximumGainDb, maximumGainDb);
}

void ThreeBandEq::setMidGain (float decibels) noexcept
{
    midGain = keepFinite (decibels, midGain, -maximumGainDb, maximumGainDb);
}

void ThreeBandEq::setMidFrequency (float hertz) noexcept
{
    // The upper limit depends on the sample rate and is applied when the coefficients are made.
    midFrequency = keepFinite (hertz, midFrequency, (float) minimumFrequency, 1.0e6f);
}

void ThreeBandEq::setHighGain (float decibels) noexcept
{
    highGain = keepFinite (decibels, highGain, -maximumGainDb, maximumGainDb);
}

void ThreeBandEq::Band::set (double g, double k, double weight0, double weight1, double weight2) noexcept
{
    const double b1 = 1.0 / (1.0 + g * (g + k));
    const double b2 = g * b1;
    a1 = (float) b1;
    a2 = (float) b2;
    a3 = (float) (g * b2);
    m0 = (float) weight0;
    m1 = (float) weight1;
    m2 = (float) weight2;
}

double ThreeBandEq::prewarp (double hertz) const noexcept
{
    const double rate = (double) sampleRate;
    const double f = std::min (std::max (hertz, minimumFrequency), highestFractionOfRate * rate);
    return std::tan (juce::MathConstants<double>::pi * f / rate);
}

// The three designs below have the transfer functions of the cookbook's low shelf, peaking
// filter and high shelf (with A = 10^(dB / 40) and the same Q): the shelves move the filter's
// cut-off by the square root of A, the peak narrows its damping by A.
void ThreeBandEq::makeLowShelf() noexcept
{
    const double a = shelfAmplitude (lowGain);
    const double k = 1.0 / (double) shelfQ;
    bands[lowShelfBand].set (prewarp (lowShelfFrequency) / std::sqrt (std::max (a, 1.0e-6)), k, 1.0, k * (a - 1.0), a * a - 1.0);
}

void ThreeBandEq::makePeak() noexcept
{
    const double a = std::max (shelfAmplitude (midGain), 1.0e-6);
    const double k = 1.0 / ((double) peakQ * a);
    bands[peakBand].set (prewarp (midFrequency), k, 1.0, k * (a * a - 1.0), 0.0);
}

void ThreeBandEq::makeHighShelf() noexcept
{
    const double a = shelfAmplitude (highGain);
    const double k = 1.0 / (double) shelfQ;
    bands[highShelfBand].set (prewarp (highShelfFrequency) * std::sqrt (a), k, a * a, k * (1.0 - a) * a, 1.0 - a * a);
}

void ThreeBandEq::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = (float) spec.sampleRate;
    states.assign (spec.numChannels, ChannelState {});
    lastLowGain = lastMidGain = lastMidFrequency = lastHighGain = -999.0f;
    passedThrough = false;
}

void ThreeBandEq::reset()
{
    std::fill (states.begin(), states.end(), ChannelState {});
}

template <int numChannels>
void ThreeBandEq::processChannels (float* const* channels, ChannelState* channelStates, int numSamples) noexcept
{
    // Every band of every channel in locals: six recursions, none waiting on another's last step.
    float first[(size_t) numChannels][(size_t) numBands] {}, second[(size_t) numChannels][(size_t) numBands] {};
    for (int channel = 0; channel < numChannels; ++channel)
        for (int band = 0; band < numBands; ++band)
        {
            first[channel][band] = channelStates[channel].first[(size_t) band];
            second[channel][band] = channelStates[channel].second[(size_t) band];
        }

    const auto c = bands;
    for (int i = 0; i < numSamples; ++i)
        for (int channel = 0; channel < numChannels; ++channel)
        {
            float x = channels[channel][i];
            for (int band = 0; band < numBands; ++band)
            {
                const auto& q = c[(size_t) band];
                const float s1 = first[channel][band];
                const float s2 = second[channel][band];
                const float v3 = x - s2;
                const float bandPass = q.a1 * s1 + q.a2 * v3;
                const float lowPass = s2 + q.a2 * s1 + q.a3 * v3;
                first[channel][band] = 2.0f * bandPass - s1;
                second[channel][band] = 2.0f * lowPass - s2;
                x = q.m0 * x + q.m1 * bandPass + q.m2 * lowPass;
            }
            channels[channel][i] = x;
        }

    for (int channel = 0; channel < numChannels; ++channel)
        for (int band = 0; band < numBands; ++band)
        {
            snapToZero (first[channel][band]);
            snapToZero (second[channel][band]);
            channelStates[channel].first[(size_t) band] = first[channel][band];
            channelStates[channel].second[(size_t) band] = second[channel][band];
        }
}

void ThreeBandEq::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    if (! juce::exactlyEqual (lowGain, lastLowGain))
    {
        makeLowShelf();
        lastLowGain = lowGain;
    }

    if (! juce::exactlyEqual (midGain, lastMidGain) || ! juce::exactlyEqual (midFrequency, lastMidFrequency))
    {
        makePeak();
        lastMidGain = midGain;
        lastMidFrequency = midFrequency;
    }

    if (! juce::exactlyEqual (highGain, lastHighGain))
    {
        makeHighShelf();
        lastHighGain = highGain;
    }

    auto& block = context.getOutputBlock();
    const int numChannels = (int) std::min (block.getNumChannels(), states.size());
    const int numSamples = (int) block.getNumSamples();

    // At 0 dB a band's output is exactly its input, whatever its memories hold. They are let go,
    // so that a band switched in again starts from rest rather than from a sound long past.
    passedThrough = juce::exactlyEqual (lowGain, 0.0f) && juce::exactlyEqual (midGain, 0.0f)
                    && juce::exactlyEqual (highGain, 0.0f);
    if (passedThrough)
    {
        reset();
        return;
    }

    if (numSamples == 0)
        return;

    int channel = 0;
    for (; channel + 2 <= numChannels; channel += 2)
    {
        float* pair[2] { block.getChannelPointer ((size_t) channel), block.getChannelPointer ((size_t) channel + 1) };
        processChannels<2> (pair, states.data() + channel, numSamples);
    }
    if (channel < numChannels)
    {
        float* single[1] { block.getChannelPointer ((size_t) channel) };
        processChannels<1> (single, states.data() + channel, numSamples);
    }
}
