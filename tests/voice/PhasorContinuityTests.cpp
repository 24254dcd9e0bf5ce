// The voice's oscillators run through segments of samples counted from note start. A layer
// that joins in the middle of a segment, or a bend that arrives there, must carry on from the
// partial's own phase, exactly as the scalar reference does.

#include <gtest/gtest.h>

#include "voice/VoiceTestSupport.h"

using namespace AudioTest;
using namespace VoiceTest;

namespace
{
constexpr double rate = 48000.0;

double worstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double worst = 0;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs ((double) a.getSample (channel, i) - b.getSample (channel, i)));
    return worst;
}

/** Renders [from, to) of a voice into the buffer in blocks of the given size. */
template <typename Voice>
void renderSpan (Voice& voice, juce::AudioBuffer<float>& buffer, int from, int to, int blockSize)
{
    for (int start = from; start < to; start += blockSize)
        voice.renderNextBlock (buffer, start, std::min (blockSize, to - start));
}
} // namespace

TEST (VoicePhasors, LayersHeldOutOfTheFirstBlocksJoinFromTheirOwnPhase)
{
    // The voice first plays another note with all layers, so that their oscillators hold
    // values from it; the new note prepares three unison layers but renders one at first.
    auto wide = steadySettings();
    wide.unisonCount = 3;
    wide.octaveBlendSub = 0.7f;
    wide.bodyTime = 4000.0f;

    constexpr int length = 8000;
    constexpr int joinAt = 1480; // inside a segment, whatever its length (not a multiple of 16)

    auto play = [&] (auto& voice) {
        startSeeded (voice, wide, rate, 43, 1.0f, 5);
        render (voice, 3000);
        startSeeded (voice, wide, rate, 64, 0.9f, 6);

        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        voice.unisonCount = 1;
        voice.octaveBlendSub = 0.0f;
        renderSpan (voice, buffer, 0, joinAt, 37 * 8);
        voice.unisonCount = 3;
        voice.octaveBlendSub = 0.7f;
        renderSpan (voice, buffer, joinAt, length, 512);
        return buffer;
    };

    BellVoice voice;
    ReferenceBellVoice reference;
    const auto produced = play (voice);
    const auto expected = play (reference);

    EXPECT_GT (peak (expected.getReadPointer (0) + joinAt, length - joinAt), 0.01f);
    EXPECT_LT (worstDifference (produced, expected), 1e-5);
}

TEST (VoicePhasors, ABendInsideASegmentMovesEveryPartialAtOnce)
{
    auto settings = steadySettings();
    settings.unisonCount = 2;
    settings.bodyTime = 4000.0f;

    constexpr int length = 6000;

    auto play = [&] (auto& voice) {
        startSeeded (voice, settings, rate, 69, 1.0f, 8);
        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        // Wheel moves land after 40 and 1000 samples, both inside a segment.
        renderSpan (voice, buffer, 0, 40, 40);
        voice.pitchWheelMoved (16383);
        renderSpan (voice, buffer, 40, 1000, 40);
        voice.pitchWheelMoved (2000);
        renderSpan (voice, buffer, 1000, length, 40);
        return buffer;
    };

    TuningEngine engineA, engineB;
    BellVoice voice (&engineA);
    ReferenceBellVoice reference (&engineB);
    const auto produced = play (voice);
    const auto expected = play (reference);

    EXPECT_GT (peak (expected.getReadPointer (0) + 1000, length - 1000), 0.01f);
    EXPECT_NE (voice.getPitchBendFactor(), 1.0f);
    EXPECT_LT (worstDifference (produced, expected), 1e-5);
}
