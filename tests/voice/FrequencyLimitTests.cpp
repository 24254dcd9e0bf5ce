// Partials near and above half the sample rate: nothing folds back below the note.

#include <gtest/gtest.h>

#include "voice/VoiceTestSupport.h"

#include <juce_dsp/juce_dsp.h>

using namespace AudioTest;
using namespace VoiceTest;

namespace
{
constexpr int fftOrder = 14;
constexpr int fftSize = 1 << fftOrder;

/** Power per bin of a Blackman-Harris-windowed stretch of fftSize samples. */
std::vector<double> powerSpectrum (const float* x)
{
    juce::dsp::FFT fft (fftOrder);
    std::vector<float> data (2 * fftSize, 0.0f);
    for (int i = 0; i < fftSize; ++i)
    {
        const double t = 2.0 * pi * i / fftSize;
        const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
        data[(size_t) i] = (float) (w * x[i]);
    }
    fft.performFrequencyOnlyForwardTransform (data.data());
    std::vector<double> power (fftSize / 2);
    for (int k = 0; k < fftSize / 2; ++k)
        power[(size_t) k] = (double) data[(size_t) k] * data[(size_t) k];
    return power;
}

double bandPower (const std::vector<double>& power, double fromHz, double toHz, double rate)
{
    double sum = 0;
    for (int k = 0; k < (int) power.size(); ++k)
    {
        const double hz = k * rate / fftSize;
        if (hz >= fromHz && hz < toHz)
            sum += power[(size_t) k];
    }
    return sum;
}
} // namespace

TEST (BellVoiceFrequencyLimit, HighestNotesFoldNoEnergyBelowTheirLowestPartial)
{
    // Every partial ratio is at least 0.5, so with no sub-octave layer anything below 0.4 of
    // the note's frequency can only be a partial folded back from above half the rate.
    struct Case
    {
        const char* name;
        double rate;
        int note;
        float octaveBlend;
        float inharmonicity;
    };
    const Case cases[] {
        { "note 120, bell ratios", 44100.0, 120, 0.0f, 0.5f },
        { "note 127, third ratios", 44100.0, 127, 0.0f, 1.0f },
        { "note 108 with the octave layer", 44100.0, 108, 0.3f, 0.5f },
        { "note 100, third ratios, octave layer at full level", 44100.0, 100, 1.0f, 1.0f },
        { "note 115 at 48 kHz, harmonic ratios", 48000.0, 115, 0.5f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = steadySettings();
        settings.octaveBlendOct = c.octaveBlend;
        settings.inharmonicity = c.inharmonicity;
        settings.bodyTime = 3000.0f;
        settings.humSustain = 100.0f;
        settings.brilliance = 100.0f;

        BellVoice voice;
        startSeeded (voice, settings, c.rate, c.note, 1.0f, 7);
        const auto out = render (voice, 2048 + fftSize);
        ASSERT_TRUE (allFinite (out.getReadPointer (0), out.getNumSamples()));

        const double f0 = 440.0 * std::pow (2.0, (c.note - 69) / 12.0);
        const auto power = powerSpectrum (out.getReadPointer (0) + 2048);
        const double total = bandPower (power, 0.0, c.rate / 2, c.rate);
        const double folded = bandPower (power, 20.0, 0.4 * f0, c.rate);

        EXPECT_GT (toneAmplitude (out.getReadPointer (0) + 2048, fftSize, f0, c.rate), 0.005) << "the note itself sounds";
        EXPECT_LT (10.0 * std::log10 (folded / total), -90.0) << "energy folded below the note";
    }
}

TEST (BellVoiceFrequencyLimit, PartialsAtTheLimitAreSilentAndTheOthersKeepTheirLevels)
{
    const double rate = 44100.0;
    auto settings = steadySettings();
    settings.inharmonicity = 0.5f; // bell ratios 0.5, 1, 2.4, 3, 4, 5.2, 6, 8
    settings.octaveBlendSub = 1.0f;

    BellVoice voice;
    startSeeded (voice, settings, rate, 118, 1.0f, 3); // 7459 Hz: ratios 3 and up pass 0.45 × rate
    const double f0 = 440.0 * std::pow (2.0, (118 - 69) / 12.0);

    for (int j = 0; j < BellVoice::numPartials; ++j)
    {
        const double ratio = BellVoice::bellRatios[(size_t) j];
        const auto main = voice.getPartialState (BellVoice::mainLayer, 0, j);
        EXPECT_EQ (main.active, ratio * f0 < 0.45 * rate) << "main partial " << j;

        // The sub-octave partial sits an octave lower (within its random detune) and sounds
        // whenever that is below the limit, even where the main partial above it is silent.
        const auto sub = voice.getPartialState (BellVoice::subOctaveLayer, 0, j);
        EXPECT_EQ (sub.active, ratio * f0 * 0.5 < 0.45 * rate) << "sub-octave partial " << j;
    }

    // The partials in range keep the levels they have on a lower note whose partials are all in
    // range (same seed, same random levels): the limit silences, it does not rescale.
    BellVoice lower;
    startSeeded (lower, settings, rate, 94, 1.0f, 3);
    for (int j = 0; j < BellVoice::numPartials; ++j)
        if (voice.getPartialState (BellVoice::mainLayer, 0, j).active)
            EXPECT_FLOAT_EQ (voice.getPartialState (BellVoice::mainLayer, 0, j).level,
                             lower.getPartialState (BellVoice::mainLayer, 0, j).level);
}

TEST (BellVoiceFrequencyLimit, BendingANoteUpSilencesThePartialsItPushesPastTheLimit)
{
    const double rate = 44100.0;
    TuningEngine engine;
    auto settings = steadySettings();
    settings.inharmonicity = 0.5f;

    BellVoice voice (&engine);
    startSeeded (voice, settings, rate, 102, 1.0f, 5); // 2960 Hz: ratio 6 gives 17.8 kHz
    ASSERT_TRUE (voice.getPartialState (BellVoice::mainLayer, 0, 6).active);

    voice.pitchWheelMoved (16383); // two semitones up: 19.9 kHz, past 0.45 × rate
    render (voice, 512);
    EXPECT_FALSE (voice.getPartialState (BellVoice::mainLayer, 0, 6).active);
    EXPECT_TRUE (voice.getPartialState (BellVoice::mainLayer, 0, 5).active);
}

TEST (BellVoiceFrequencyLimit, PartialsTheWheelKeepsGoOnFromTheirRunningPhaseAndLevel)
{
    // Between chunks the voice holds its partials packed; a bend that silences some of them
    // must hand every other partial on exactly as it was, whatever the layers and blocks.
    struct Case
    {
        int unison;
        float subOctave;
        int blockSize;
    };
    for (const auto& c : { Case { 1, 0.0f, 64 }, Case { 3, 1.0f, 64 }, Case { 3, 1.0f, 100 } })
    {
        SCOPED_TRACE ("unison " + std::to_string (c.unison) + ", block " + std::to_string (c.blockSize));
        const double rate = 44100.0;
        TuningEngine engine;
        auto settings = steadySettings();
        settings.inharmonicity = 0.5f;
        settings.unisonCount = c.unison;
        settings.octaveBlendSub = c.subOctave;

        BellVoice voice (&engine);
        startSeeded (voice, settings, rate, 102, 1.0f, 5); // 2960 Hz: ratio 6 gives 17.8 kHz
        render (voice, 1000, c.blockSize);

        std::vector<BellVoice::PartialState> before;
        for (auto kind : { BellVoice::mainLayer, BellVoice::subOctaveLayer })
            for (int u = 0; u < c.unison; ++u)
                for (int j = 0; j < BellVoice::numPartials; ++j)
                    before.push_back (voice.getPartialState (kind, u, j));
        ASSERT_TRUE (before[6].active && before[6].phase > 0.0f);

        voice.pitchWheelMoved (16383); // two semitones up: ratio 6 passes 0.45 × rate
        size_t at = 0;
        int silenced = 0;
        for (auto kind : { BellVoice::mainLayer, BellVoice::subOctaveLayer })
            for (int u = 0; u < c.unison; ++u)
                for (int j = 0; j < BellVoice::numPartials; ++j, ++at)
                {
                    const auto after = voice.getPartialState (kind, u, j);
                    EXPECT_EQ (after.phase, before[at].phase) << kind << " " << u << " " << j;
                    if (after.active)
                        EXPECT_EQ (after.level, before[at].level) << kind << " " << u << " " << j;
                    silenced += before[at].active && ! after.active ? 1 : 0;
                }
        EXPECT_GT (silenced, 0);
    }
}
