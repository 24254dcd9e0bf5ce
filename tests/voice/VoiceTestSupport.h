#pragma once

#include "common/AudioMeasure.h"
#include "engine/voice/BellVoice.h"
#include "tuning/TuningEngine.h"
#include "voice/ReferenceBellVoice.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace VoiceTest
{
/** Renders numSamples samples of a voice into a fresh stereo buffer, block by block. */
template <typename Voice>
juce::AudioBuffer<float> render (Voice& voice, int numSamples, int blockSize = 512)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    for (int start = 0; start < numSamples; start += blockSize)
        voice.renderNextBlock (buffer, start, std::min (blockSize, numSamples - start));
    return buffer;
}

/** Settings that make a note repeatable and steady to measure: no random factors, no vibrato. */
inline BellVoiceSettings steadySettings()
{
    BellVoiceSettings s;
    s.humanize = 0.0f;
    s.shimmer = 0.0f;
    s.highFidelity = true;
    return s;
}

template <typename Voice>
void startSeeded (Voice& voice, const BellVoiceSettings& settings, double sampleRate, int note, float velocity, juce::int64 seed)
{
    static_cast<BellVoiceSettings&> (voice) = settings;
    voice.prepare (sampleRate);
    BellVoice::seedNoiseForTesting (seed);
    voice.startNote (note, velocity, nullptr, 8192);
}

inline double cents (double measured, double expected) { return 1200.0 * std::log2 (measured / expected); }

/** How far apart two partials' frequencies have been, in cents, over `samples` samples from a
    common start: what separates their phases is the frequency difference accumulated so far,
    measured against the cycles the expected one has travelled. */
inline double phaseDriftCents (float producedPhase, float expectedPhase, float expectedIncrement, int samples)
{
    double drift = (double) producedPhase - (double) expectedPhase;
    drift -= std::round (drift);
    const double cycles = (double) expectedIncrement * samples;
    return cents (cycles + drift, cycles);
}

/** The largest difference, sample by sample, between two stereo renders over their first
    `length` samples, and the sample where it lies. */
struct LargestDifference
{
    double value = 0;
    int at = 0;
};

inline LargestDifference largestDifference (const juce::AudioBuffer<float>& produced, const juce::AudioBuffer<float>& expected, int length)
{
    LargestDifference largest;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < length; ++i)
        {
            const double difference = std::abs ((double) produced.getSample (channel, i) - expected.getSample (channel, i));
            if (difference > largest.value)
                largest = { difference, i };
        }
    return largest;
}
} // namespace VoiceTest
