// A voice that takes a new note while its note still sounds: the synthesiser stops the old note
// without tail-off and starts the new one at once. The new note starts on its own sample, as a
// fresh voice would play it; the old note goes on beside it and fades out within a few
// milliseconds instead of stopping in one sample.

#include <gtest/gtest.h>

#include "voice/VoiceTestSupport.h"

using namespace AudioTest;
using namespace VoiceTest;

namespace
{
constexpr double rate = 48000.0;
constexpr int before = 10000; // samples of the old note before the steal
constexpr int after = 6000;   // samples rendered after the steal
constexpr int fadeLimit = (int) (0.05 * rate);

struct Renders
{
    juce::AudioBuffer<float> stolen;    // old note, then the steal, then both
    juce::AudioBuffer<float> fresh;     // the new note alone on a fresh voice
    juce::AudioBuffer<float> untouched; // the old note going on without a steal
};

/** Renders in blocks of 300 samples, the steal at sample `before` inside a block. */
template <typename Voice>
Renders renderSteal (const BellVoiceSettings& settings, bool stopFirst)
{
    Renders r { juce::AudioBuffer<float> (2, before + after), juce::AudioBuffer<float> (2, after),
                juce::AudioBuffer<float> (2, before + after) };
    for (auto* b : { &r.stolen, &r.fresh, &r.untouched })
        b->clear();

    Voice voice;
    startSeeded (voice, settings, rate, 60, 0.9f, 3);
    for (int start = 0; start < before; start += 300)
        voice.renderNextBlock (r.stolen, start, std::min (300, before - start));
    if (stopFirst)
        voice.stopNote (0.0f, false);
    BellVoice::seedNoiseForTesting (4);
    voice.startNote (67, 0.8f, nullptr, 8192);
    for (int start = before; start < before + after; start += 300)
        voice.renderNextBlock (r.stolen, start, std::min (300, before + after - start));

    Voice fresh;
    startSeeded (fresh, settings, rate, 67, 0.8f, 4);
    for (int start = 0; start < after; start += 300)
        fresh.renderNextBlock (r.fresh, start, std::min (300, after - start));

    Voice untouched;
    startSeeded (untouched, settings, rate, 60, 0.9f, 3);
    for (int start = 0; start < before + after; start += 300)
        untouched.renderNextBlock (r.untouched, start, std::min (300, before + after - start));
    return r;
}

template <typename Voice>
void expectNewNoteUnchangedAndOldNoteFading (const BellVoiceSettings& settings, bool stopFirst)
{
    const auto r = renderSteal<Voice> (settings, stopFirst);

    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE (testing::Message() << "channel " << channel);
        const float* stolen = r.stolen.getReadPointer (channel, before);
        const float* fresh = r.fresh.getReadPointer (channel);
        const float* old = r.untouched.getReadPointer (channel, before);
        const float oldPeak = peak (r.untouched.getReadPointer (channel, before - 2000), 2000);
        ASSERT_GT (oldPeak, 0.01f) << "the old note must be sounding at the steal";

        // What the steal adds to the new note is the old note's fade: no larger than the old
        // note, on its side of zero, starting at its level and gone within the fade.
        int wrong = 0;
        for (int i = 0; i < after; ++i)
        {
            const float tail = stolen[i] - fresh[i];
            const float tolerance = 1.0e-6f + 1.0e-5f * std::abs (fresh[i]);
            if (i >= fadeLimit)
                wrong += std::abs (tail) > tolerance;
            else
                wrong += std::abs (tail) > std::abs (old[i]) + tolerance || tail * old[i] < -tolerance;
        }
        EXPECT_EQ (wrong, 0);
        EXPECT_NEAR (stolen[0] - fresh[0], old[0], 0.02f * oldPeak) << "no jump at the steal";
        EXPECT_NEAR (stolen[1] - fresh[1], old[1], 0.02f * oldPeak);

        // The new note's first sample is the steal's own.
        EXPECT_EQ (r.stolen.getSample (channel, before - 1), r.untouched.getSample (channel, before - 1));
    }
}

BellVoiceSettings plainSettings()
{
    auto s = steadySettings();
    s.malletHardness = 1.0f; // no attack fade: the new note is at full level from its first sample
    return s;
}
} // namespace

TEST (StealFade, StolenNoteFadesBesideTheNewNoteWhichStartsOnItsOwnSample)
{
    for (bool stopFirst : { true, false })
    {
        SCOPED_TRACE (stopFirst ? "stopped without tail-off, then started" : "started on a sounding voice");
        {
            SCOPED_TRACE ("voice");
            expectNewNoteUnchangedAndOldNoteFading<BellVoice> (plainSettings(), stopFirst);
        }
        {
            SCOPED_TRACE ("reference");
            expectNewNoteUnchangedAndOldNoteFading<ReferenceBellVoice> (plainSettings(), stopFirst);
        }
    }
}

TEST (StealFade, AReleasingNoteStolenFadesFromWhereItsReleaseHadGone)
{
    // Released with tail-off half a second before the steal: the fade starts at the release's
    // level, not at full level.
    const auto settings = plainSettings();
    BellVoice voice, untouched, fresh;
    juce::AudioBuffer<float> stolen (2, 3 * before), alone (2, 3 * before), newNote (2, before);
    for (auto* b : { &stolen, &alone, &newNote })
        b->clear();

    startSeeded (voice, settings, rate, 60, 0.9f, 3);
    startSeeded (untouched, settings, rate, 60, 0.9f, 3);
    voice.renderNextBlock (stolen, 0, before);
    untouched.renderNextBlock (alone, 0, before);
    voice.stopNote (0.0f, true);
    untouched.stopNote (0.0f, true);
    voice.renderNextBlock (stolen, before, before);
    untouched.renderNextBlock (alone, before, 2 * before);

    voice.stopNote (0.0f, false);
    BellVoice::seedNoiseForTesting (4);
    voice.startNote (67, 0.8f, nullptr, 8192);
    voice.renderNextBlock (stolen, 2 * before, before);
    startSeeded (fresh, settings, rate, 67, 0.8f, 4);
    fresh.renderNextBlock (newNote, 0, before);

    const float tail0 = stolen.getSample (0, 2 * before) - newNote.getSample (0, 0);
    EXPECT_NEAR (tail0, alone.getSample (0, 2 * before), 1.0e-3f);
    const float lateTail = stolen.getSample (0, 2 * before + fadeLimit) - newNote.getSample (0, fadeLimit);
    EXPECT_NEAR (lateTail, 0.0f, 1.0e-6f);
}

namespace
{
template <typename Voice>
juce::AudioBuffer<float> renderThreeNotes (bool thirdNote, int second)
{
    Voice voice;
    juce::AudioBuffer<float> out (2, before + after);
    out.clear();
    startSeeded (voice, plainSettings(), rate, 60, 0.9f, 3);
    voice.renderNextBlock (out, 0, before);
    BellVoice::seedNoiseForTesting (4);
    voice.startNote (67, 0.8f, nullptr, 8192);
    voice.renderNextBlock (out, before, second);
    if (thirdNote)
    {
        BellVoice::seedNoiseForTesting (5);
        voice.startNote (72, 0.8f, nullptr, 8192);
    }
    voice.renderNextBlock (out, before + second, after - second);
    return out;
}

/** The voice takes the third note `second` samples after the second one. */
template <typename Voice>
void expectBothEarlierNotesFading (int second)
{
    const auto withThird = renderThreeNotes<Voice> (true, second);
    const auto withoutThird = renderThreeNotes<Voice> (false, second);
    Voice fresh;
    juce::AudioBuffer<float> third (2, after);
    third.clear();
    startSeeded (fresh, plainSettings(), rate, 72, 0.8f, 5);
    fresh.renderNextBlock (third, 0, after - second);

    // At the third note's start: the first note still fading and the second at full level, as
    // without the third note; no jump.
    const int at = before + second;
    const float level = peak (withoutThird.getReadPointer (0, before), second);
    for (int i = 0; i < 2; ++i)
        EXPECT_NEAR (withThird.getSample (0, at + i) - third.getSample (0, i), withoutThird.getSample (0, at + i), 0.02f * level);

    // Everything struck before the third note has faded out within the fade.
    EXPECT_NEAR (withThird.getSample (0, at + fadeLimit), third.getSample (0, fadeLimit), 1.0e-6f);
}
} // namespace

TEST (StealFade, ANoteStruckTwiceWithinTheFadeLeavesBothEarlierNotesFading)
{
    // The voice is taken over a second time 3 ms after the first: the first note's fade goes
    // on undisturbed beside the second note's.
    {
        SCOPED_TRACE ("voice");
        expectBothEarlierNotesFading<BellVoice> (144);
    }
    {
        SCOPED_TRACE ("reference");
        expectBothEarlierNotesFading<ReferenceBellVoice> (144);
    }
}

TEST (StealFade, AVoiceTakenOverAgainAfterItsFirstFadeEndedFadesTheNoteItHeld)
{
    // The second takeover comes 50 ms after the first, when the first note's fade has ended:
    // what fades beside the third note is the second note, never what the first fade left.
    {
        SCOPED_TRACE ("voice");
        expectBothEarlierNotesFading<BellVoice> (2400);
    }
    {
        SCOPED_TRACE ("reference");
        expectBothEarlierNotesFading<ReferenceBellVoice> (2400);
    }
}
