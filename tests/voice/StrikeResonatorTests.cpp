// The strike transient's band-pass runs inline in the voice; it must give the framework's
// state-variable band-pass samples to the last bit, so that the strike sounds as it did.

#include <gtest/gtest.h>

#include "engine/voice/BandPassResonator.h"

#include <juce_dsp/juce_dsp.h>

#include <random>

TEST (StrikeResonator, GivesTheFrameworkBandPassSamplesToTheLastBit)
{
    struct Case
    {
        float cutoff, resonance;
        double rate;
    };
    // The voice's three resonances over its range of cut-offs, up to just below its limit of
    // 0.45 of the sample rate.
    const Case cases[] { { 27.5f, 10.0f, 48000.0 }, { 440.0f, 10.0f, 44100.0 }, { 1234.5f, 2.0f, 48000.0 }, { 5000.0f, 5.0f, 96000.0 }, { 9000.0f, 2.0f, 22050.0 }, { 19000.0f, 10.0f, 44100.0 }, { 21599.0f, 5.0f, 48000.0 }, { 3.0f, 0.5f, 48000.0 } };

    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.cutoff << " Hz, resonance " << c.resonance << ", " << c.rate << " Hz");

        juce::dsp::StateVariableTPTFilter<float> framework;
        framework.prepare ({ c.rate, 256, 1 });
        framework.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
        BandPassResonator resonator;

        int mismatches = 0;
        // Struck twice, as a voice strikes again: set up afresh and cleared, the first time
        // after other settings.
        for (int strike = 0; strike < 2; ++strike)
        {
            framework.setCutoffFrequency (strike == 0 ? 100.0f : c.cutoff);
            framework.setCutoffFrequency (c.cutoff);
            framework.setResonance (c.resonance);
            framework.reset();
            resonator.setup (c.cutoff, c.resonance, c.rate);
            resonator.reset();

            for (int i = 0; i < 6000; ++i)
            {
                // The voice's impulse of two samples, then silence, then noise.
                const float input = i < 2 ? 1.0f : (i < 3000 ? 0.0f : noise (random));
                const float expected = framework.processSample (0, input);
                const float produced = resonator.processSample (input);
                if (produced != expected && ++mismatches <= 3)
                    ADD_FAILURE() << "strike " << strike << ", sample " << i << ": " << produced << ", expected " << expected;
            }
        }
        EXPECT_EQ (mismatches, 0);
    }
}
