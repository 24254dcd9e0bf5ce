/*
 * Helpers that prepare effects at a fixed block size and push a whole buffer through an effect
 * block by block, with an optional callback run before each block so a test can change controls
 * between blocks.
 */
#pragma once

#include <juce_dsp/juce_dsp.h>

namespace EffectTest
{
constexpr int blockSize = 512;

inline juce::dsp::ProcessSpec makeSpec (double sampleRate, int channels = 2)
{
    return { sampleRate, (juce::uint32) blockSize, (juce::uint32) channels };
}

/** Runs a whole buffer through an effect in blocks of blockSize, calling setUp before each. */
template <typename Effect, typename SetUp>
void runInBlocks (Effect& effect, juce::AudioBuffer<float>& buffer, SetUp&& setUp)
{
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        // A final partial block covers any remainder: 1000 samples run as 512 then 488.
        const int n = std::min (blockSize, buffer.getNumSamples() - start);
        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) buffer.getNumChannels(),
                                            (size_t) start, (size_t) n);
        setUp (effect);
        effect.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
}

template <typename Effect>
void runInBlocks (Effect& effect, juce::AudioBuffer<float>& buffer)
{
    runInBlocks (effect, buffer, [] (Effect&) {});
}
} // namespace EffectTest
