#include "engine/effects/ThreeBandEq.h"

#include "engine/effects/FiniteSetting.h"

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

ThreeBandEq::BandModel ThreeBandEq::BandModel::make (double g, double k, double m0, double m1, double m2) noexcept
{
    // The trapezoidal integrators' update, written as one linear step of the two states.
    const double alpha1 = 1.0 / (1.0 + g * (g + k));
    const double alpha2 = g * alpha1;
    const double alpha3 = g * alpha2;

    BandModel model;
    model.a[0][0] = 2.0 * alpha1 - 1.0;
    model.a[0][1] = -2.0 * alpha2;
    model.a[1][0] = 2.0 * alpha2;
    model.a[1][1] = 1.0 - 2.0 * alpha3;
    model.b[0] = 2.0 * alpha2;
    model.b[1] = 2.0 * alpha3;
    model.c[0] = m1 * alpha1 + m2 * alpha2;
    model.c[1] = -m1 * alpha2 + m2 * (1.0 - alpha3);
    model.d = m0 + m1 * alpha2 + m2 * alpha3;
    model.identity = juce::exactlyEqual (m0, 1.0) && juce::exactlyEqual (m1, 0.0) && juce::exactlyEqual (m2, 0.0);
    return model;
}

ThreeBandEq::Biquad ThreeBandEq::Biquad::of (const BandModel& m) noexcept
{
    if (m.identity)
        return {};

    // H(z) = D + C adj(zI - A) B / det(zI - A).
    const double a1 = -(m.a[0][0] + m.a[1][1]);
    const double a2 = m.a[0][0] * m.a[1][1] - m.a[0][1] * m.a[1][0];
    const double b1 = m.d * a1 + m.c[0] * m.b[0] + m.c[1] * m.b[1];
    const double b2 = m.d * a2 + m.c[0] * (m.a[0][1] * m.b[1] - m.a[1][1] * m.b[0])
                      + m.c[1] * (m.a[1][0] * m.b[0] - m.a[0][0] * m.b[1]);
    return { (float) m.d, (float) b1, (float) b2, (float) a1, (float) a2 };
}

// Both forms are told apart by what they do with no further input: the biquad's next two
// outputs are its first memory and -a1 times it plus its second, the model's are C s and C A s.
void ThreeBandEq::BandModel::statesFromMemories (const Biquad& biquad, double first, double second, double (&s)[2]) const noexcept
{
    s[0] = s[1] = 0.0;
    if (identity)
        return;

    const double y0 = first;
    const double y1 = second - (double) biquad.a1 * first;
    const double ca0 = c[0] * a[0][0] + c[1] * a[1][0];
    const double ca1 = c[0] * a[0][1] + c[1] * a[1][1];
    const double determinant = c[0] * ca1 - c[1] * ca0;

    if (std::abs (determinant) < 1.0e-12)
        return;

    s[0] = (y0 * ca1 - c[1] * y1) / determinant;
    s[1] = (c[0] * y1 - ca0 * y0) / determinant;
}

void ThreeBandEq::BandModel::memoriesFromStates (const Biquad& biquad, const double (&s)[2], float& first, float& second) const noexcept
{
    if (identity)
    {
        first = second = 0.0f;
        return;
    }

    const double y0 = c[0] * s[0] + c[1] * s[1];
    const double y1 = c[0] * (a[0][0] * s[0] + a[0][1] * s[1]) + c[1] * (a[1][0] * s[0] + a[1][1] * s[1]);
    first = (float) y0;
    second = (float) (y1 + (double) biquad.a1 * y0);
}

void ThreeBandEq::changeBand (int band, const BandModel& model) noexcept
{
    const auto newBiquad = Biquad::of (model);

    for (auto& channel : states)
    {
        double integrators[2];
        models[(size_t) band].statesFromMemories (bands[(size_t) band], channel.first[(size_t) band], channel.second[(size_t) band], integrators);
        model.memoriesFromStates (newBiquad, integrators, channel.first[(size_t) band], channel.second[(size_t) band]);
    }

    models[(size_t) band] = model;
    bands[(size_t) band] = newBiquad;
}

double ThreeBandEq::prewarp (double hertz) const noexcept
{
    const double rate = (double) sampleRate;
    const double f = std::min (std::max (hertz, minimumFrequency), highestFractionOfRate * rate);
    return std::tan (juce::MathConstants<double>::pi * f / rate);
}

// The three designs below have the transfer functions of the cookbook's low shelf, peaking
// filter and high shelf (with A = 10^(dB / 40) and the same Q): the shelves move the filter's
// cut-off by the square root of A, the peak narrows its damping by A. At 0 dB each is exactly
// the identity.
void ThreeBandEq::makeLowShelf() noexcept
{
    const double a = shelfAmplitude (lowGain);
    const double k = 1.0 / (double) shelfQ;
    changeBand (lowShelfBand, BandModel::make (prewarp (lowShelfFrequency) / std::sqrt (std::max (a, 1.0e-6)), k, 1.0, k * (a - 1.0), a * a - 1.0));
}

void ThreeBandEq::makePeak() noexcept
{
    const double a = std::max (shelfAmplitude (midGain), 1.0e-6);
    const double k = 1.0 / ((double) peakQ * a);
    changeBand (peakBand, BandModel::make (prewarp (midFrequency), k, 1.0, k * (a * a - 1.0), 0.0));
}

void ThreeBandEq::makeHighShelf() noexcept
{
    const double a = shelfAmplitude (highGain);
    const double k = 1.0 / (double) shelfQ;
    changeBand (highShelfBand, BandModel::make (prewarp (highShelfFrequency) * std::sqrt (a), k, a * a, k * (1.0 - a) * a, 1.0 - a * a));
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
                const float y = (x * q.b0) + first[channel][band];
                first[channel][band] = (x * q.b1) - (y * q.a1) + second[channel][band];
                second[channel][band] = (x * q.b2) - (y * q.a2);
                x = y;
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

    // A band at 0 dB is the identity and holds nothing: with all three there, nothing to do.
    passedThrough = models[lowShelfBand].identity && models[peakBand].identity && models[highShelfBand].identity;
    if (passedThrough || numSamples == 0)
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
