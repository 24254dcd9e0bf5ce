// Settings moved while a note sounds: the voice glides to them sample by sample as the scalar
// reference does, whatever the block size, including layers faded out and back in.

#include <gtest/gtest.h>

#include "voice/VoiceTestSupport.h"

using namespace AudioTest;
using namespace VoiceTest;

namespace
{
/** Settings written into a voice before block `block`, as the processor writes them. */
struct SettingsAt
{
    // Block index in units of 512 samples; renderWithMoves turns it into the sample `block * 512`,
    // whatever block size is rendered.
    int block;
    void (*apply) (BellVoiceSettings&);
};

template <typename Voice>
juce::AudioBuffer<float> renderWithMoves (Voice& voice, const std::vector<SettingsAt>& moves, int blockSize, int length)
{
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    // The `block` counter is never read; the moves are matched by sample position only.
    for (int start = 0, block = 0; start < length; start += blockSize, ++block)
    {
        // A move is applied before the block whose span holds its sample. For example, block 8 is
        // sample 4096, and with blocks of 37 that falls in the block starting at 4070, so the
        // voice and the reference both take it 26 samples early.
        for (const auto& m : moves)
            if (m.block * 512 >= start && m.block * 512 < start + blockSize)
                m.apply (voice);
        // Clamped so the last block stops at `length`: with blocks of 37, 72000 samples end in a
        // block of 35.
        voice.renderNextBlock (buffer, start, std::min (blockSize, length - start));
    }
    return buffer;
}
} // namespace

TEST (VoiceAgainstReference, SettingsMovedWhileTheNoteSoundsGlideAsInTheReference)
{
    const double rate = 48000.0;
    // 72000 samples, or about 140 blocks of 512; the last move, at block 75 (sample 38400), leaves
    // 0.7 s to glide and settle.
    const int length = (int) (1.5 * rate);

    auto settings = steadySettings();
    // Three unison voices and both octave layers give the moves layers to fade out and bring back.
    settings.unisonCount = 3;
    settings.unisonDetune = 20.0f;
    settings.stereoSpread = 0.8f;
    settings.octaveBlendSub = 0.5f;
    settings.octaveBlendOct = 0.5f;
    settings.airAbsorption = 0.3f;
    settings.nonlinearEffects = 0.3f;
    settings.bodyTime = 3000.0f;

    // Each change lands between the processor's 512-sample blocks.
    const std::vector<SettingsAt> moves {
        { 8, [] (BellVoiceSettings& s) { s.outputGain = -18.0f; } },
        { 12, [] (BellVoiceSettings& s) { s.unisonCount = 1; } },
        { 16, [] (BellVoiceSettings& s) { s.octaveBlendOct = 0.0f; } },
        { 17, [] (BellVoiceSettings& s) { s.octaveBlendSub = 1.0f; } },
        { 20, [] (BellVoiceSettings& s) { s.airAbsorption = 0.0f; } },
        { 30, [] (BellVoiceSettings& s) {
             s.unisonCount = 3;
             s.octaveBlendOct = 0.7f;
             s.outputGain = 6.0f;
         } },
        { 40, [] (BellVoiceSettings& s) { s.airAbsorption = 0.8f; } },
        { 45, [] (BellVoiceSettings& s) { s.airAbsorptionTime = 0.2f; } },
        { 50, [] (BellVoiceSettings& s) { s.unisonCount = 4; } },
        { 55, [] (BellVoiceSettings& s) { s.nonlinearEffects = 1.0f; } },
        { 65, [] (BellVoiceSettings& s) { s.nonlinearEffects = 0.0f; } },
        { 75, [] (BellVoiceSettings& s) { s.nonlinearEffects = 0.5f; } },
    };

    // Blocks of 512 put every move on a block start; blocks of 37 cut the glides anywhere inside a
    // block.
    for (int blockSize : { 512, 37 })
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << blockSize);
        BellVoice voice;
        ReferenceBellVoice reference;
        // The same note, velocity and seed for both, so their outputs can be compared sample by
        // sample.
        startSeeded (voice, settings, rate, 55, 0.9f, 4321);
        startSeeded (reference, settings, rate, 55, 0.9f, 4321);

        const auto produced = renderWithMoves (voice, moves, blockSize, length);
        const auto expected = renderWithMoves (reference, moves, blockSize, length);

        const auto worst = largestDifference (produced, expected, length);
        EXPECT_LT (worst.value, 1e-5) << "at sample " << worst.at;
        // RMS of the left channel over the last half second, samples 48000 to 72000.
        EXPECT_GT (rms (expected.getReadPointer (0) + (int) rate, length - (int) rate), 0.001) << "the note must be audible";
        EXPECT_TRUE (voice.isSounding());
    }
}
