#include "engine/ThreeBandEq.h"

namespace
{
using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

enum Band
{
    lowShelfBand,
    peakBand,
    highShelfBand
};

/** The framework's guard against denormals: a memory this close to zero at the end of a block
    becomes zero. */
void snapToZero (float& value) noexcept
{
    if (! (value < -1.0e-8f || value > 1.0e-8f))
        value = 0.0f;
}
} // namespace

float ThreeBandEq::decibelsToGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

void ThreeBandEq::Biquad::set (const std::array<float, 6>& c) noexcept
{
    // Divided by a0 as the framework's filters do it.
    const float a0Inverse = ! juce::approximatelyEqual (c[3], 0.0f) ? 1.0f / c[3] : 0.0f;
    b0 = c[0] * a0Inverse;
    b1 = c[1] * a0Inverse;
    b2 = c[2] * a0Inverse;
    a1 = c[4] * a0Inverse;
    a2 = c[5] * a0Inverse;
}

bool ThreeBandEq::ChannelState::isClear() const noexcept
{
    for (int band = 0; band < numBands; ++band)
        if (! juce::exactlyEqual (first[(size_t) band], 0.0f) || ! juce::exactlyEqual (second[(size_t) band], 0.0f))
            return false;
    return true;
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

template <int numChannels, bool flat>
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
                const float memory = first[channel][band];
                if constexpr (flat)
                {
                    // b = a: the output is the input plus what the memories hold, and they die
                    // away by the poles alone, whatever the input (so its rounding cannot keep
                    // them alive).
                    x += memory;
                    first[channel][band] = second[channel][band] - memory * q.a1;
                    second[channel][band] = -(memory * q.a2);
                }
                else
                {
                    const float y = (x * q.b0) + memory;
                    first[channel][band] = (x * q.b1) - (y * q.a1) + second[channel][band];
                    second[channel][band] = (x * q.b2) - (y * q.a2);
                    x = y;
                }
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
    // A value that is not a number never equals anything, so it always counts as changed.
    if (! juce::exactlyEqual (lowGain, lastLowGain))
    {
        bands[lowShelfBand].set (ArrayCoefficients::makeLowShelf ((double) sampleRate, lowShelfFrequency, shelfQ,
                                                                  decibelsToGain (lowGain)));
        lastLowGain = lowGain;
    }

    if (! juce::exactlyEqual (midGain, lastMidGain) || ! juce::exactlyEqual (midFrequency, lastMidFrequency))
    {
        bands[peakBand].set (ArrayCoefficients::makePeakFilter ((double) sampleRate, midFrequency, peakQ,
                                                                decibelsToGain (midGain)));
        lastMidGain = midGain;
        lastMidFrequency = midFrequency;
    }

    if (! juce::exactlyEqual (highGain, lastHighGain))
    {
        bands[highShelfBand].set (ArrayCoefficients::makeHighShelf ((double) sampleRate, highShelfFrequency, shelfQ,
                                                                    decibelsToGain (highGain)));
        lastHighGain = highGain;
    }

    auto& block = context.getOutputBlock();
    const int numChannels = (int) std::min (block.getNumChannels(), states.size());
    const int numSamples = (int) block.getNumSamples();

    // At 0 dB each band's transfer is exactly one: what it still does is let its memories die
    // away, and once they have, it has nothing left to add.
    const bool flat = juce::exactlyEqual (lowGain, 0.0f) && juce::exactlyEqual (midGain, 0.0f)
                      && juce::exactlyEqual (highGain, 0.0f);
    passedThrough = flat && std::all_of (states.begin(), states.begin() + numChannels, [] (const ChannelState& s) { return s.isClear(); });
    if (passedThrough || numSamples == 0)
        return;

    auto run = [&] (auto numChannelsTogether, float* const* channels, ChannelState* channelStates) {
        constexpr int together = decltype (numChannelsTogether)::value;
        if (flat)
            processChannels<together, true> (channels, channelStates, numSamples);
        else
            processChannels<together, false> (channels, channelStates, numSamples);
    };

    int channel = 0;
    for (; channel + 2 <= numChannels; channel += 2)
    {
        float* pair[2] { block.getChannelPointer ((size_t) channel), block.getChannelPointer ((size_t) channel + 1) };
        run (std::integral_constant<int, 2>(), pair, states.data() + channel);
    }
    if (channel < numChannels)
    {
        float* single[1] { block.getChannelPointer ((size_t) channel) };
        run (std::integral_constant<int, 1>(), single, states.data() + channel);
    }
}
