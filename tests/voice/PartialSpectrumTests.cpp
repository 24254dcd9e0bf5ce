// Every partial of a rendered note measured from the audio: its frequency against the ratio
// tables and the tuning table, and the rate of its shimmer vibrato.

#include <gtest/gtest.h>

#include "voice/VoiceTestSupport.h"

using namespace AudioTest;
using namespace VoiceTest;

namespace
{
// The three ratio sets, by partial index, written out here for the measurements.
// clang-format off
constexpr double harmonicSet[8] { 0.5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0 };
constexpr double bellSet[8]     { 0.5, 1.0, 2.4, 3.0, 4.0, 5.2, 6.0, 8.0 };
constexpr double thirdSet[8]    { 0.5, 1.0, 2.1, 3.5, 4.8, 5.8, 7.2, 9.5 };
// clang-format on

double expectedRatio (int j, double inharmonicity)
{
    return inharmonicity < 0.5 ? harmonicSet[j] + 2.0 * inharmonicity * (bellSet[j] - harmonicSet[j])
                               : bellSet[j] + 2.0 * (inharmonicity - 0.5) * (thirdSet[j] - bellSet[j]);
}

/** Settings under which all eight partials ring for seconds at comparable levels. */
BellVoiceSettings longRingingSettings()
{
    auto s = steadySettings();
    s.strikeTime = 5.0f;
    s.bodyTime = 5000.0f;
    s.brilliance = 100.0f;
    s.humSustain = 100.0f;
    s.acousticBrightness = 1.0f;
    s.overtoneBrightness = 1.0f;
    s.malletHardness = 1.0f;
    s.material = 2;
    return s;
}
} // namespace

TEST (BellVoicePartials, EveryPartialSoundsAtItsRatioOfTheTuningTableFrequency)
{
    struct Case
    {
        double rate;
        int note;
        int temperament;
        double masterTune;
        float inharmonicity;
        float partialTuning;
    };
    // clang-format off
    const Case cases[] = {
        { 48000.0, 69, 0, 440.0, 0.5f,  0.0f },     // bell set
        { 48000.0, 57, 0, 440.0, 0.0f,  0.0f },     // harmonic set
        { 44100.0, 62, 0, 440.0, 1.0f,  0.0f },     // third set
        { 48000.0, 64, 1, 432.0, 0.25f, 0.0f },     // between harmonic and bell, Pythagorean
        { 96000.0, 59, 3, 440.0, 0.75f, 0.0f },     // between bell and third, another temperament
        { 48000.0, 60, 0, 440.0, 0.5f, -70.0f },    // partial 2 retuned
    };
    // clang-format on

    for (const auto& c : cases)
    {
        TuningEngine engine;
        engine.loadTemperamentPreset (c.temperament);
        engine.setMasterTune (c.masterTune);
        const double f0 = engine.getFrequencyForNote (c.note);

        auto settings = longRingingSettings();
        settings.inharmonicity = c.inharmonicity;
        settings.partialTuning = c.partialTuning;
        BellVoice voice (&engine);
        startSeeded (voice, settings, c.rate, c.note, 1.0f, 11);
        const auto buffer = render (voice, (int) (1.3 * c.rate));
        const float* window = buffer.getReadPointer (0) + (int) (0.3 * c.rate);
        const int length = (int) c.rate;

        for (int j = 0; j < 8; ++j)
        {
            SCOPED_TRACE (testing::Message() << "note " << c.note << " at " << c.rate << " Hz, inharmonicity "
                                             << c.inharmonicity << ", partial " << j);
            double expected = expectedRatio (j, c.inharmonicity) * f0;
            if (j == 2)
                expected *= std::pow (2.0, c.partialTuning / 1200.0);

            const double measured = refinePeakFrequency (window, length, expected, 0.03 * expected, c.rate);
            EXPECT_NEAR (cents (measured, expected), 0.0, 0.2) << measured << " Hz against " << expected;
            EXPECT_GT (toneAmplitude (window, length, measured, c.rate), 1e-4) << "the partial must sound";
        }
    }
}

TEST (BellVoicePartials, ShimmerVibratoRateOfEveryPartial)
{
    // Partial j wobbles at (7.9 · shimmer + 0.1) Hz times its rate factor.
    constexpr double rateFactors[8] { 1.0, 1.31, 1.73, 2.17, 2.71, 3.31, 4.13, 5.03 };
    const double rate = 48000.0, f0 = 440.0;

    for (float shimmer : { 1.0f, 0.4f })
    {
        auto settings = longRingingSettings();
        settings.shimmer = shimmer;
        settings.bodyTime = 300.0f; // the vibrato reaches its full depth after 0.305 s
        BellVoice voice;
        startSeeded (voice, settings, rate, 69, 1.0f, 21);
        const auto buffer = render (voice, (int) (3.5 * rate));
        const float* x = buffer.getReadPointer (0) + (int) (0.5 * rate);
        const int length = (int) (3.0 * rate);

        for (int j = 0; j < 8; ++j)
        {
            SCOPED_TRACE (testing::Message() << "shimmer " << shimmer << ", partial " << j);
            const double partialHz = expectedRatio (j, 0.5) * f0;
            const double expectedRate = (7.9 * shimmer + 0.1) * rateFactors[j];
            constexpr int step = 16;
            const double trackRate = rate / step;
            const auto track = withoutMean (frequencyTrack (x, length, partialHz, rate, 80.0, step));
            const int skip = (int) (0.1 * trackRate); // the filters' start-up
            const double measured = refinePeakFrequency (track.data() + skip, (int) track.size() - skip,
                                                         expectedRate, 0.2 * expectedRate, trackRate);
            EXPECT_NEAR (measured / expectedRate, 1.0, 0.01) << measured << " Hz against " << expectedRate;

            // The depth at full ramp is shimmer · (4 · shimmer + 1) cents: a real vibrato, not a
            // line found in noise.
            const double depthHz = partialHz * (std::pow (2.0, shimmer * (4.0 * shimmer + 1.0) / 1200.0) - 1.0);
            EXPECT_GT (toneAmplitude (track.data() + skip, (int) track.size() - skip, measured, trackRate), 0.3 * depthHz);
        }
    }
}
