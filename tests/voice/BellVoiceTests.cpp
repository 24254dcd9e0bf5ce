// The bell voice measured from its output: pitch, decay, release and end rules, velocity,
// air absorption, finite output everywhere, and the pitch wheel.

#include <gtest/gtest.h>

#include "voice/VoiceTestSupport.h"

#include <complex>

using namespace AudioTest;
using namespace VoiceTest;

namespace
{
/** Amplitude of the note's own partial (partial 1: partial 0 sits an octave below) over a
    window starting at `seconds`. */
double partialAmplitude (const juce::AudioBuffer<float>& buffer, double rate, double hz, double seconds, double windowSeconds)
{
    return toneAmplitude (buffer.getReadPointer (0) + (int) (seconds * rate), (int) (windowSeconds * rate), hz, rate);
}

/** Number of samples a voice renders before it ends by itself (rendering one at a time). */
template <typename Voice>
int samplesUntilEnd (Voice& voice, int limit)
{
    juce::AudioBuffer<float> buffer (2, 1);
    for (int n = 0; n < limit; ++n)
    {
        if (! voice.isSounding())
            return n;
        voice.renderNextBlock (buffer, 0, 1);
    }
    return voice.isSounding() ? -1 : limit;
}
} // namespace

//==============================================================================
TEST (BellVoicePitch, NoteSoundsAtTheTuningTableFrequency)
{
    struct Case
    {
        double rate;
        int note;
        int temperament;
        double masterTune;
        float stretch;
    };
    const Case cases[] = {
        { 48000.0, 69, 0, 440.0, 1.0f },
        { 44100.0, 60, 0, 440.0, 1.0f },
        { 96000.0, 33, 0, 440.0, 1.0f },
        { 48000.0, 96, 0, 432.0, 1.0f },
        { 48000.0, 64, 1, 440.0, 1.0f },  // Pythagorean
        { 44100.0, 71, 9, 415.0, 1.0f },  // Bohlen-Pierce
        { 48000.0, 81, 0, 440.0, 1.25f }, // stretched octaves
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "note " << c.note << " at " << c.rate << " Hz, temperament " << c.temperament);
        TuningEngine engine;
        engine.loadTemperamentPreset (c.temperament);
        engine.setMasterTune (c.masterTune);
        engine.setOctaveStretch (c.stretch);
        const double expected = engine.getFrequencyForNote (c.note);

        BellVoice voice (&engine);
        auto settings = steadySettings();
        settings.bodyTime = 5000.0f;
        startSeeded (voice, settings, c.rate, c.note, 1.0f, 5);
        const auto buffer = render (voice, (int) (1.3 * c.rate));

        const int start = (int) (0.2 * c.rate), length = (int) (1.0 * c.rate);
        const double measured = refinePeakFrequency (buffer.getReadPointer (0) + start, length, expected, expected * 0.02, c.rate);
        EXPECT_NEAR (cents (measured, expected), 0.0, 0.2) << measured << " Hz against " << expected;
    }
}

TEST (BellVoicePitch, InharmonicityMovesTheUpperPartialsOnly)
{
    // Partial 2 lies at 2, 2.4 and 2.1 times the note for the harmonic, bell and third sets;
    // partial 1 stays on the note.
    const double rate = 48000.0, f0 = 440.0;
    struct Case
    {
        float inharmonicity;
        double ratio;
    };
    for (auto c : { Case { 0.0f, 2.0 }, Case { 0.5f, 2.4 }, Case { 1.0f, 2.1 }, Case { 0.25f, 2.2 } })
    {
        auto settings = steadySettings();
        settings.inharmonicity = c.inharmonicity;
        settings.bodyTime = 5000.0f;
        BellVoice voice;
        startSeeded (voice, settings, rate, 69, 1.0f, 5);
        const auto buffer = render (voice, (int) (1.2 * rate));
        const float* x = buffer.getReadPointer (0) + (int) (0.2 * rate);
        const double measured = refinePeakFrequency (x, (int) rate, f0 * c.ratio, f0 * 0.05, rate);
        EXPECT_NEAR (cents (measured, f0 * c.ratio), 0.0, 0.2) << "inharmonicity " << c.inharmonicity;
        EXPECT_NEAR (cents (refinePeakFrequency (x, (int) rate, f0, 4.0, rate), f0), 0.0, 0.2);
    }
}

TEST (BellVoicePitch, PartialTuningRaisesPartialTwoBySemitone)
{
    const double rate = 48000.0, f0 = 440.0;
    auto settings = steadySettings();
    settings.partialTuning = 100.0f;
    settings.bodyTime = 5000.0f;
    BellVoice voice;
    startSeeded (voice, settings, rate, 69, 1.0f, 5);
    const auto buffer = render (voice, (int) (1.2 * rate));
    const float* x = buffer.getReadPointer (0) + (int) (0.2 * rate);
    const double expected = f0 * 2.4 * std::pow (2.0, 1.0 / 12.0);
    EXPECT_NEAR (cents (refinePeakFrequency (x, (int) rate, expected, 20.0, rate), expected), 0.0, 0.2);
    EXPECT_NEAR (cents (refinePeakFrequency (x, (int) rate, f0 * 3.0, 10.0, rate), f0 * 3.0), 0.0, 0.2);
}

//==============================================================================
TEST (BellVoiceDecay, BodyStageTimeConstantFollowsTheMaterial)
{
    const double rate = 48000.0, f0 = 440.0;
    struct Case
    {
        int material;
        double decayScale;
    };
    const Case cases[] = { { 0, 1.0 }, { 1, 0.7 }, { 2, 2.0 }, { 3, 0.5 }, { 4, 1.5 }, { 9, 1.5 } };

    for (const auto& c : cases)
    {
        auto settings = steadySettings();
        settings.material = c.material;
        settings.bodyTime = 1500.0f;
        settings.acousticBrightness = 0.7f;
        BellVoice voice;
        startSeeded (voice, settings, rate, 69, 1.0f, 5);
        const auto buffer = render (voice, (int) (1.0 * rate));

        // Partial 1's body time constant: (1 − 0.125 · (1 − 0.7) · 0.75) · 1.5 s · decay scale.
        const double expectedTau = (1.0 - 0.125 * 0.3 * 0.75) * 1.5 * c.decayScale;
        const double t1 = 0.15, t2 = 0.75, window = 0.1;
        const double a1 = partialAmplitude (buffer, rate, f0, t1, window);
        const double a2 = partialAmplitude (buffer, rate, f0, t2, window);
        const double measuredTau = (t2 - t1) / std::log (a1 / a2);
        EXPECT_NEAR (measuredTau / expectedTau, 1.0, 0.03) << "material " << c.material;
    }
}

TEST (BellVoiceDecay, StrikeStageIsFasterThanTheBodyAndTheTailFollowsIt)
{
    const double rate = 48000.0, f0 = 440.0;
    auto settings = steadySettings();
    settings.strikeTime = 100.0f;
    settings.bodyTime = 400.0f;
    settings.humSustain = 100.0f;
    settings.malletHardness = 1.0f; // no attack fade
    BellVoice voice;
    startSeeded (voice, settings, rate, 69, 1.0f, 5);
    const auto buffer = render (voice, (int) (3.0 * rate));

    auto tau = [&] (double from, double to) {
        return (to - from) / std::log (partialAmplitude (buffer, rate, f0, from, 0.04) / partialAmplitude (buffer, rate, f0, to, 0.04));
    };
    const double strikeTau = tau (0.01, 0.05); // strike: 2 · 0.1 s for partial 1
    const double bodyTau = tau (0.15, 0.45);   // body: about 0.39 s
    const double tailTau = tau (1.0, 2.5);     // tail: several seconds
    EXPECT_NEAR (strikeTau, 0.2, 0.02);
    EXPECT_NEAR (bodyTau, (1.0 - 0.125 * 0.3 * 0.75) * 0.4, 0.02);
    EXPECT_GT (tailTau, 3.0 * bodyTau);
}

//==============================================================================
TEST (BellVoiceRelease, WithoutTailOffTheVoiceEndsAfterItsFiftyMillisecondFade)
{
    const double rate = 48000.0;
    BellVoice voice;
    auto settings = steadySettings();
    startSeeded (voice, settings, rate, 69, 1.0f, 5);
    render (voice, 1000);
    voice.stopNote (0.0f, false);
    // releaseGain = exp(−1/2400)^k falls below 1e-5 (100 dB down) after ln(1e5) · 2400 ≈ 27631
    // samples; the sample on which it does is not written.
    EXPECT_NEAR (samplesUntilEnd (voice, 40000), std::log (1.0e5) * 2400.0, 3.0);
}

TEST (BellVoiceRelease, TailOffTimeFollowsDamping)
{
    const double rate = 48000.0;
    struct Case
    {
        float damping;
        double tau;
    };
    for (auto c : { Case { 1.0f, 0.5 }, Case { 0.8f, 1.0 } })
    {
        BellVoice voice;
        auto settings = steadySettings();
        settings.damping = c.damping;
        settings.bodyTime = 5000.0f;
        startSeeded (voice, settings, rate, 69, 1.0f, 5);
        render (voice, 100);
        voice.stopNote (0.0f, true);
        // The release gain is a single-precision product, so allow 0.2 % for its rounding.
        const int expected = (int) std::ceil (std::log (1.0e5) * c.tau * rate);
        EXPECT_NEAR (samplesUntilEnd (voice, 13 * (int) rate), expected, 0.002 * expected) << "damping " << c.damping;
    }
}

TEST (BellVoiceRelease, StartNoteCancelsARunningRelease)
{
    const double rate = 48000.0;
    BellVoice voice;
    startSeeded (voice, steadySettings(), rate, 69, 1.0f, 5);
    render (voice, 1000);
    voice.stopNote (0.0f, false);
    render (voice, 8000);
    voice.startNote (72, 1.0f, nullptr, 8192);
    EXPECT_FALSE (voice.isReleasing());
    EXPECT_EQ (samplesUntilEnd (voice, 48000), -1);
}

TEST (BellVoiceEnd, QuietnessIsJudgedBeforeTheOutputGain)
{
    // Output turned fully down writes silence, but the note itself is far from quiet: it
    // sounds on, whether or not high fidelity is set.
    const double rate = 48000.0;
    for (bool highFidelity : { false, true })
    {
        auto settings = steadySettings();
        settings.outputGain = -100.0f; // writes silence
        settings.highFidelity = highFidelity;
        BellVoice voice;
        startSeeded (voice, settings, rate, 69, 1.0f, 5);
        EXPECT_EQ (samplesUntilEnd (voice, 5000), -1) << highFidelity;
    }
}

TEST (BellVoiceEnd, QuietCountRestartsOnALouderSample)
{
    // A slow attack fade keeps the first samples quiet; the note's own level then restarts the
    // count, so a voice whose quiet run lasts less than 1024 samples keeps sounding.
    const double rate = 48000.0;
    auto settings = steadySettings();
    settings.highFidelity = false;
    settings.malletHardness = 0.0f; // 50 ms fade: the first few hundred samples are quiet
    BellVoice voice;
    startSeeded (voice, settings, rate, 69, 1.0f, 5);
    const auto buffer = render (voice, 4096);
    int firstLoud = -1;
    for (int i = 0; i < 4096 && firstLoud < 0; ++i)
        if (std::max (std::abs (buffer.getSample (0, i)), std::abs (buffer.getSample (1, i))) >= 0.0005f)
            firstLoud = i;
    ASSERT_GT (firstLoud, 20);
    ASSERT_LT (firstLoud, 1024);
    EXPECT_TRUE (voice.isSounding());
}

TEST (BellVoiceLevel, AttackFadeFollowsMalletHardness)
{
    // A soft mallet fades the note in over 50 ms, starting from silence; a hard one starts at
    // full level.
    const double rate = 48000.0;
    for (float hardness : { 0.0f, 1.0f })
    {
        auto settings = steadySettings();
        settings.malletHardness = hardness;
        BellVoice voice;
        startSeeded (voice, settings, rate, 69, 1.0f, 5);
        const auto buffer = render (voice, 4800);
        const float* x = buffer.getReadPointer (0);
        if (hardness < 0.5f)
        {
            EXPECT_EQ (x[0], 0.0f);
            EXPECT_LT (peak (x, 240), 0.1f * peak (x + 2400, 240)) << "still fading in after 5 ms";
        }
        else
        {
            EXPECT_NE (x[0], 0.0f);
        }
    }
}

TEST (BellVoiceLevel, AVerySoftNoteIsTheSameBellQuieter)
{
    // Velocity 1e-4 gives a velocity gain of 1e-8: the note is the loud one's bell, every
    // partial and the transient alike, 160 dB down, and still sounds when the loud one does.
    const double rate = 48000.0;
    auto settings = steadySettings();
    settings.highFidelity = false;
    BellVoice loud, soft;
    startSeeded (loud, settings, rate, 69, 1.0f, 5);
    startSeeded (soft, settings, rate, 69, 1.0e-4f, 5);
    const int length = (int) (2.0 * rate);
    const auto loudOut = render (loud, length);
    const auto softOut = render (soft, length);
    ASSERT_TRUE (loud.isSounding());
    EXPECT_TRUE (soft.isSounding());
    const float* x = loudOut.getReadPointer (0);
    const float* y = softOut.getReadPointer (0);
    double worst = 0.0;
    for (int i = 0; i < length; ++i)
        worst = std::max (worst, std::abs ((double) y[i] * 1.0e8 - (double) x[i]));
    EXPECT_LT (worst, 1.0e-4 * peak (x, length));
}

TEST (BellVoiceEnd, ANoteOfNoStrengthEndsAtOnce)
{
    // Velocity 0 (the on-screen keyboard can send it) leaves nothing to sound: no partial, and
    // a transient of level 0 that ends at once.
    const double rate = 48000.0;
    for (bool highFidelity : { false, true })
    {
        auto settings = steadySettings();
        settings.highFidelity = highFidelity;
        BellVoice voice;
        startSeeded (voice, settings, rate, 69, 0.0f, 5);
        EXPECT_EQ (samplesUntilEnd (voice, 5000), 1) << highFidelity;
    }
}

//==============================================================================
TEST (BellVoiceLevel, VelocityCurvesScaleTheWholeNote)
{
    const double rate = 48000.0;
    struct Case
    {
        int curve;
        double gainAtHalf;
    };
    for (auto c : { Case { 0, 0.25 }, Case { 1, 0.0625 }, Case { 2, 0.5 } })
    {
        auto settings = steadySettings();
        settings.velocityCurve = c.curve;
        BellVoice full, half;
        startSeeded (full, settings, rate, 69, 1.0f, 8);
        startSeeded (half, settings, rate, 69, 0.5f, 8);
        const auto loud = render (full, 24000);
        const auto soft = render (half, 24000);
        EXPECT_NEAR (rms (soft.getReadPointer (0), 24000) / rms (loud.getReadPointer (0), 24000), c.gainAtHalf, 1e-4)
            << "curve " << c.curve;
    }
}

TEST (BellVoiceLevel, OutputGainAndStereoSpread)
{
    const double rate = 48000.0;
    auto settings = steadySettings();
    BellVoice plain, louder;
    startSeeded (plain, settings, rate, 69, 1.0f, 8);
    settings.outputGain = 6.0f;
    startSeeded (louder, settings, rate, 69, 1.0f, 8);
    const auto a = render (plain, 24000), b = render (louder, 24000);
    EXPECT_NEAR (rms (b.getReadPointer (0), 24000) / rms (a.getReadPointer (0), 24000), std::pow (10.0, 0.3), 1e-4);
    // One centred voice: both sides equal.
    EXPECT_EQ (rms (a.getReadPointer (0), 24000), rms (a.getReadPointer (1), 24000));

    // Two unison voices spread fully sit at pans −0.5 and +0.5, 5 cents below and above the note.
    settings = steadySettings();
    settings.unisonCount = 2;
    settings.stereoSpread = 1.0f;
    BellVoice wide;
    startSeeded (wide, settings, rate, 69, 1.0f, 8);
    const auto w = render (wide, (int) (4.0 * rate));
    const int from = (int) (0.5 * rate), length = (int) (3.0 * rate);
    const double below = 440.0 * std::pow (2.0, -5.0 / 1200.0), above = 440.0 * std::pow (2.0, 5.0 / 1200.0);
    const double leftLow = toneAmplitude (w.getReadPointer (0) + from, length, below, rate);
    const double leftHigh = toneAmplitude (w.getReadPointer (0) + from, length, above, rate);
    const double rightLow = toneAmplitude (w.getReadPointer (1) + from, length, below, rate);
    const double rightHigh = toneAmplitude (w.getReadPointer (1) + from, length, above, rate);
    EXPECT_GT (leftLow / rightLow, 1.5); // √0.75 / √0.25 ≈ 1.73 for the lower voice
    EXPECT_GT (rightHigh / leftHigh, 1.5);
}

TEST (BellVoiceLevel, AirAbsorptionLowersTheCutoffOverItsTime)
{
    const double rate = 48000.0, f0 = 1046.502; // note 84
    auto settings = steadySettings();
    settings.bodyTime = 5000.0f;
    BellVoice dry, absorbed;
    startSeeded (dry, settings, rate, 84, 1.0f, 8);
    settings.airAbsorption = 1.0f;
    settings.airAbsorptionTime = 2.0f;
    startSeeded (absorbed, settings, rate, 84, 1.0f, 8);
    const auto a = render (dry, (int) (3.0 * rate));
    const auto b = render (absorbed, (int) (3.0 * rate));

    // Early the cutoff is near 18 kHz: hardly any loss at the note.
    const double early = partialAmplitude (b, rate, f0, 0.02, 0.05) / partialAmplitude (a, rate, f0, 0.02, 0.05);
    EXPECT_NEAR (toDecibels (early), 0.0, 0.3);

    // After 2 s the cutoff has reached 800 Hz: two one-pole low-passes in series.
    const double coefficient = 1.0 - std::exp (-2.0 * pi * 800.0 / rate);
    const std::complex<double> z = std::polar (1.0, -2.0 * pi * f0 / rate);
    const double onePole = std::abs (coefficient / (1.0 - (1.0 - coefficient) * z));
    const double late = partialAmplitude (b, rate, f0, 2.2, 0.5) / partialAmplitude (a, rate, f0, 2.2, 0.5);
    EXPECT_NEAR (toDecibels (late), toDecibels (onePole * onePole), 0.3);
}

//==============================================================================
TEST (BellVoiceSafety, EveryNoteStaysFiniteAtEveryRateWithTheHarshestSettings)
{
    BellVoiceSettings harsh;
    harsh.inharmonicity = 1.0f;
    harsh.partialTuning = 100.0f;
    harsh.brilliance = 100.0f;
    harsh.humSustain = 100.0f;
    harsh.malletHardness = 1.0f;
    harsh.attackLevel = 1.0f;
    harsh.overtoneBrightness = 1.0f;
    harsh.strikeNoiseChar = 0;
    harsh.unisonCount = 4;
    harsh.unisonDetune = 50.0f;
    harsh.octaveBlendSub = 1.0f;
    harsh.octaveBlendOct = 1.0f;
    harsh.shimmer = 1.0f;
    harsh.bloomAmount = 1.0f;
    harsh.bloomSpeed = 0.0f;
    harsh.pitchEnvelope = 1.0f;
    harsh.pitchEnvTime = 5.0f;
    harsh.nonlinearEffects = 0.0f;
    harsh.outputGain = 12.0f;
    harsh.humanize = 1.0f;
    harsh.material = 2;
    harsh.highFidelity = true;

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int note = 0; note < 128; ++note)
        {
            BellVoice voice;
            startSeeded (voice, harsh, rate, note, 1.0f, note);
            const auto buffer = render (voice, 2048);
            for (int channel = 0; channel < 2; ++channel)
            {
                const float* x = buffer.getReadPointer (channel);
                ASSERT_TRUE (allFinite (x, 2048)) << "note " << note << " at " << rate;
                ASSERT_FALSE (anyDenormal (x, 2048)) << "note " << note << " at " << rate;
                ASSERT_LT (peak (x, 2048), 8.0f) << "note " << note << " at " << rate;
            }
        }
}

TEST (BellVoiceSafety, PartialsAboveTheSampleRateKeepTheirPhaseInOneCycle)
{
    // Note 127 with the third ratio set puts partial 7 near 119 kHz: more than two cycles per
    // sample at 44.1 kHz.
    const double rate = 44100.0;
    auto settings = steadySettings();
    settings.inharmonicity = 1.0f;
    settings.brilliance = 100.0f;
    BellVoice voice;
    startSeeded (voice, settings, rate, 127, 1.0f, 3);
    ASSERT_GT (voice.getPartialState (BellVoice::mainLayer, 0, 7).phaseIncrement, 2.0f);
    render (voice, 256);
    for (int j = 0; j < BellVoice::numPartials; ++j)
    {
        const auto state = voice.getPartialState (BellVoice::mainLayer, 0, j);
        EXPECT_GE (state.phase, 0.0f) << j;
        EXPECT_LT (state.phase, 1.0f) << j;
    }
    // Such a partial would fold back below half the rate: it stays silent for the note.
    EXPECT_FALSE (voice.getPartialState (BellVoice::mainLayer, 0, 7).active);
}

TEST (BellVoiceSafety, ResonatorsAtOrAboveHalfTheRateStaySilent)
{
    // Resonator 3 of note 120 with the third ratio set sits at 3.5 × 8372 Hz, far above half
    // of 44.1 kHz; the transient must stay small and finite.
    const double rate = 44100.0;
    auto settings = steadySettings();
    settings.inharmonicity = 1.0f;
    settings.malletHardness = 1.0f;
    settings.attackLevel = 1.0f;
    settings.outputGain = 0.0f;
    BellVoice voice;
    startSeeded (voice, settings, rate, 120, 1.0f, 3);
    const auto buffer = render (voice, 4096);
    EXPECT_TRUE (allFinite (buffer.getReadPointer (0), 4096));
    EXPECT_LT (peak (buffer.getReadPointer (0), 4096), 1.0f);
}

TEST (BellVoiceSafety, WritesOnlyInsideTheBufferAndSoundsTheSameInAnyBlockSize)
{
    const double rate = 48000.0;
    for (float shimmer : { 0.0f, 0.6f })
    {
        auto settings = steadySettings();
        settings.shimmer = shimmer;
        settings.unisonCount = 2;
        settings.pitchEnvelope = 1.0f;
        BellVoice whole, pieces;
        startSeeded (whole, settings, rate, 62, 1.0f, 11);
        startSeeded (pieces, settings, rate, 62, 1.0f, 11);
        const auto expected = render (whole, 24000, 512);
        const auto inPieces = render (pieces, 24000, 37);

        double worst = 0;
        for (int i = 0; i < 24000; ++i)
            worst = std::max (worst, (double) std::abs (expected.getSample (0, i) - inPieces.getSample (0, i)));
        // Without vibrato the blocks change nothing at all; the vibrato's phasor restarts at
        // every block, which moves its rounding.
        if (shimmer > 0.0f)
            EXPECT_LT (worst, 1e-5);
        else
            EXPECT_EQ (worst, 0.0);
    }

    // A block reaching past the buffer's end writes only what lies inside it.
    BellVoice voice, twin;
    startSeeded (voice, steadySettings(), rate, 69, 1.0f, 3);
    startSeeded (twin, steadySettings(), rate, 69, 1.0f, 3);
    juce::AudioBuffer<float> small (1, 100);
    small.clear();
    voice.renderNextBlock (small, 50, 200);
    const auto full = render (twin, 200, 200);
    for (int i = 0; i < 50; ++i)
    {
        EXPECT_EQ (small.getSample (0, i), 0.0f);
        EXPECT_EQ (small.getSample (0, 50 + i), full.getSample (0, i));
    }
}

//==============================================================================
TEST (BellVoiceNoise, SeededNotesRepeatExactlyAndSeedsDiffer)
{
    const double rate = 48000.0;
    BellVoiceSettings settings; // humanize 0.3, shimmer 0.2: random levels, phases and factors
    settings.octaveBlendSub = 0.5f;
    BellVoice a, b, c;
    startSeeded (a, settings, rate, 60, 0.9f, 42);
    startSeeded (b, settings, rate, 60, 0.9f, 42);
    startSeeded (c, settings, rate, 60, 0.9f, 43);
    const auto x = render (a, 8192), y = render (b, 8192), z = render (c, 8192);
    bool identical = true, differs = false;
    for (int i = 0; i < 8192; ++i)
    {
        identical = identical && x.getSample (0, i) == y.getSample (0, i);
        differs = differs || x.getSample (0, i) != z.getSample (0, i);
    }
    EXPECT_TRUE (identical);
    EXPECT_TRUE (differs);

    double sum = 0, sumSquares = 0, worst = 0;
    BellVoice::seedNoiseForTesting (1);
    for (int i = 0; i < 100000; ++i)
    {
        const double n = BellVoice::nextNoiseValue();
        sum += n;
        sumSquares += n * n;
        worst = std::max (worst, std::abs (n));
    }
    EXPECT_NEAR (sum / 100000, 0.0, 0.01);
    EXPECT_NEAR (sumSquares / 100000, 1.0 / (1.73 * 1.73), 0.01); // three uniforms of variance 1/3
    EXPECT_LE (worst, 3.0 / 1.73);
}
