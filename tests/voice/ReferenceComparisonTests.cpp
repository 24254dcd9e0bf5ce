// The production voice against the plain scalar model, on the same seeded notes.

#include <gtest/gtest.h>

#include "engine/voice/BellVoiceKernel.h"
#include "voice/VoiceTestSupport.h"

using namespace AudioTest;
using namespace VoiceTest;

// Samples 2^20 points: sineTwoPi across one phase cycle [0, 1), checked by absolute error against
// std::sin(2πx), and exp2Small across [-1/16, 1/16), checked by relative error against std::exp2.
TEST (VoiceApproximations, SineAndPowerOfTwoStayWithinOneMillionthOfFullScale)
{
    constexpr int count = 1 << 20;
    std::vector<float> input (count), output (count);

    for (int i = 0; i < count; ++i)
        input[(size_t) i] = (float) i / (float) count; // one whole cycle of phase
    BellKernel::sineTwoPi (input.data(), output.data(), count);
    double worst = 0;
    for (int i = 0; i < count; ++i)
        worst = std::max (worst, std::abs ((double) output[(size_t) i] - std::sin (2.0 * pi * (double) input[(size_t) i])));
    EXPECT_LT (worst, 1e-6) << "sine";

    // The shimmer's power of two: at most ±5 cents, far inside ±1/16 octave.
    for (int i = 0; i < count; ++i)
        input[(size_t) i] = (-1.0f + 2.0f * (float) i / (float) count) / 16.0f;
    // Input i runs from −1/16 at i = 0 up to just under +1/16. The last value is (−1 +
    // 2(count−1)/count)/16, about 0.0625 − 1.2e-7.
    BellKernel::exp2Small (input.data(), output.data(), count);
    worst = 0;
    for (int i = 0; i < count; ++i)
    {
        const double exact = std::exp2 ((double) input[(size_t) i]);
        // Dividing by the exact value makes the limit relative. Outputs lie near 1 (about 0.958 to
        // 1.044), so this is close to the absolute error.
        worst = std::max (worst, std::abs ((double) output[(size_t) i] - exact) / exact);
    }
    EXPECT_LT (worst, 1e-6) << "power of two, relative";

    // Prints which instruction set the kernel chose, so a failure can be tied to one target.
    std::cout << "Vectorised kernel runs as " << BellKernel::selectedTargetName() << std::endl;
}

namespace
{
// One test case: a settings variant with the note, velocity and optional release point it is
// played with.
struct NamedSettings
{
    const char* name;
    BellVoiceSettings settings;
    int note;
    float velocity;
    // renderWithRelease compares this against each block's start sample. −1 never matches, because
    // starts are never negative.
    int releaseAtSample; // -1: never released
};

// Every case copies plain, so shimmer stays 0 in all of them. Each variant changes one group of
// settings on top of that.
std::vector<NamedSettings> shimmerFreeCases()
{
    std::vector<NamedSettings> cases;

    BellVoiceSettings plain;
    plain.shimmer = 0.0f;
    cases.push_back ({ "defaults without shimmer", plain, 69, 0.8f, -1 });

    auto bloom = plain;
    bloom.bloomFineEnabled = true;
    bloom.bloomAmountLow = 0.5f;
    bloom.bloomAmountMid = 0.8f;
    bloom.bloomAmountHigh = 1.0f;
    bloom.bloomSpeedLow = 0.2f;
    bloom.bloomSpeedMid = 0.6f;
    bloom.bloomSpeedHigh = 1.0f;
    bloom.material = 2;
    bloom.highFidelity = true;
    cases.push_back ({ "fine bloom, steel", bloom, 57, 1.0f, -1 });

    auto wide = plain;
    wide.unisonCount = 4;
    wide.unisonDetune = 25.0f;
    wide.stereoSpread = 1.0f;
    wide.octaveBlendSub = 0.7f;
    wide.octaveBlendOct = 0.4f;
    wide.bloomAmount = 0.6f;
    wide.bloomSpeed = 0.3f;
    wide.inharmonicity = 0.8f;
    wide.partialTuning = 35.0f;
    // 60000 samples is 1.25 s at 48 kHz. The release falls inside the 3 s render, so the tail-off
    // is compared too.
    cases.push_back ({ "four unison voices with sub and octave layers", wide, 48, 0.9f, 60000 });

    auto shaped = plain;
    shaped.pitchEnvelope = 1.0f;
    shaped.pitchEnvTime = 120.0f;
    shaped.airAbsorption = 0.8f;
    shaped.airAbsorptionTime = 1.0f;
    shaped.nonlinearEffects = 0.7f;
    shaped.outputGain = 6.0f;
    shaped.velocityCurve = 2;
    shaped.strikeNoiseChar = 1;
    shaped.material = 4;
    shaped.humanize = 1.0f;
    shaped.malletHardness = 0.1f;
    cases.push_back ({ "pitch envelope, air, saturation", shaped, 76, 0.6f, 90000 });

    auto high = plain;
    high.inharmonicity = 1.0f;
    high.brilliance = 100.0f;
    high.unisonCount = 2;
    high.octaveBlendOct = 1.0f;
    high.strikeNoiseChar = 2;
    cases.push_back ({ "high note, inharmonic", high, 112, 1.0f, 20000 });

    // Every material row: its decay scale sets the stage times and its brightness offset the
    // partial levels.
    for (int material : { 1, 3 })
    {
        auto m = plain;
        m.material = material;
        m.overtoneBrightness = 0.6f;
        m.inharmonicity = 0.3f;
        // Material index 1 is labelled brass and 3 aluminum. Both share the same note and
        // velocity.
        cases.push_back ({ material == 1 ? "brass" : "aluminum", m, 64, 0.9f, -1 });
    }

    auto iron = plain;
    iron.material = 4;
    iron.overtoneBrightness = 0.1f;
    iron.acousticBrightness = 0.2f;
    iron.inharmonicity = 0.65f;
    cases.push_back ({ "cast iron, dark", iron, 52, 1.0f, -1 });

    return cases;
}
} // namespace

// Each case renders 3 s at 48 kHz in 512-sample blocks through both voices. The largest sample
// difference must stay under 1e-5, and both voices must agree on whether they still sound.
TEST (VoiceAgainstReference, ShimmerOffSamplesAgreeWithinOneHundredThousandth)
{
    const double rate = 48000.0;
    const int length = (int) (3.0 * rate);

    for (const auto& c : shimmerFreeCases())
    {
        SCOPED_TRACE (c.name);
        BellVoice voice;
        ReferenceBellVoice reference;
        // Both voices get the same seed, so any seeded variation starts identical in each.
        startSeeded (voice, c.settings, rate, c.note, c.velocity, 1234);
        startSeeded (reference, c.settings, rate, c.note, c.velocity, 1234);

        // A generic lambda drives both voice types through identical block boundaries and the
        // identical release call.
        auto renderWithRelease = [&] (auto& v) {
            juce::AudioBuffer<float> buffer (2, length);
            buffer.clear();
            for (int start = 0; start < length; start += 512)
            {
                // The release is applied at the start of the block that contains releaseAtSample,
                // not at that exact sample. Sample 60000 lies in the block starting at 59904 (117
                // × 512).
                if (c.releaseAtSample >= start && c.releaseAtSample < start + 512)
                    v.stopNote (0.0f, true);
                // 144000 samples is 281 full blocks plus 128, so the last call renders only 128
                // samples.
                v.renderNextBlock (buffer, start, std::min (512, length - start));
            }
            return buffer;
        };

        const auto produced = renderWithRelease (voice);
        const auto expected = renderWithRelease (reference);

        const auto worst = largestDifference (produced, expected, length);
        EXPECT_LT (worst.value, 1e-5) << "at sample " << worst.at;
        // Checking the peak rules out a pass in which both outputs are near silence.
        EXPECT_GT (peak (expected.getReadPointer (0), length), 0.01f) << "the note must be audible";
        EXPECT_EQ (voice.isSounding(), reference.isSounding());
    }
}

// With shimmer on, samples are not compared directly. After 3 s, each active partial's phase and
// level are compared instead.
TEST (VoiceAgainstReference, ShimmerOnPartialFrequenciesAndLevelsAgree)
{
    const double rate = 48000.0;
    const int length = (int) (3.0 * rate);

    auto settings = steadySettings();
    settings.shimmer = 1.0f;
    settings.unisonCount = 2;
    settings.octaveBlendSub = 0.5f;
    settings.octaveBlendOct = 0.5f;
    settings.bloomAmount = 0.5f;
    settings.bodyTime = 1000.0f;
    settings.humSustain = 100.0f;

    BellVoice voice;
    ReferenceBellVoice reference;
    startSeeded (voice, settings, rate, 64, 1.0f, 99);
    startSeeded (reference, settings, rate, 64, 1.0f, 99);
    render (voice, length);
    render (reference, length);
    // Asserted, so that the partial states read below come from a note that is still sounding.
    ASSERT_TRUE (voice.isSounding());

    int compared = 0;
    // Covers three layers, two unison voices and every partial index.
    for (auto kind : { BellVoice::mainLayer, BellVoice::subOctaveLayer, BellVoice::octaveLayer })
        for (int u = 0; u < 2; ++u)
            for (int j = 0; j < BellVoice::numPartials; ++j)
            {
                SCOPED_TRACE (testing::Message() << "layer " << (int) kind << " unison " << u << " partial " << j);
                const auto produced = voice.getPartialState (kind, u, j);
                const auto& expected = reference.partial (kind, u, j);
                // Activity must match before values are compared. A partial that is inactive in
                // the reference is skipped.
                ASSERT_EQ (produced.active, expected.active);
                if (! expected.active)
                    continue;

                // The phase gap is expressed as a frequency error in cents over the rendered
                // length, using the reference's phase increment. It must stay under 0.01 cent.
                EXPECT_LT (std::abs (phaseDriftCents (produced.phase, expected.phase, expected.phaseIncrement, length)), 0.01);
                // The level ratio must lie within 0.01 dB.
                EXPECT_LT (std::abs (toDecibels ((double) produced.level / expected.level)), 0.01);
                ++compared;
            }
    // Requiring more than 20 compared partials keeps the test from passing with almost nothing
    // active.
    EXPECT_GT (compared, 20);
}

TEST (VoiceAgainstReference, HeldNotesRetunedAndBentAgreeSampleBySample)
{
    // Each voice has its own engine, changed alike between blocks: the reference pitch, a
    // temperament, the wheel (bending from the retuned pitch), the octave stretch and the bend range
    // under a held, bent note, blocks of odd lengths so that changes land inside segments.
    const double rate = 48000.0;
    BellVoiceSettings settings;
    settings.shimmer = 0.0f;
    settings.unisonCount = 2;
    settings.octaveBlendOct = 0.5f;
    settings.pitchEnvelope = 0.6f;

    TuningEngine voiceEngine, referenceEngine;
    BellVoice voice (&voiceEngine);
    ReferenceBellVoice reference (&referenceEngine);
    startSeeded (voice, settings, rate, 64, 0.9f, 4321);
    startSeeded (reference, settings, rate, 64, 0.9f, 4321);

    const int length = (int) (1.5 * rate);
    juce::AudioBuffer<float> produced (2, length), expected (2, length);
    produced.clear();
    expected.clear();

    int block = 0;
    for (int start = 0; start < length; ++block)
    {
        // Both engines take the identical change in the same block, so the two voices see the same
        // tuning at every sample.
        for (auto* engine : { &voiceEngine, &referenceEngine })
        {
            // clang-format off
            switch (block)
            {
                case 20:  engine->setMasterTune (452.0); break;
                case 23:  engine->setMasterTune (431.0); break; // while the first glide is under way
                case 60:  engine->selectTemperament (3); break;
                case 140: engine->setOctaveStretch (1.02f); break;
                case 180: engine->setPitchBendRange (7.0f); break;
                default:  break;
            }
            // clang-format on
        }
        if (block == 100)
        {
            // The 14-bit wheel centres at 8192, so 12000 bends upward. Both voices receive it
            // before the same block.
            voice.pitchWheelMoved (12000);
            reference.pitchWheelMoved (12000);
        }

        // Block lengths cycle through 173, 262, 351, 440 and 529, which is 1755 samples per five
        // blocks. Block 180 starts at 63180, inside the 72000-sample render, so every scheduled
        // change takes place. The final block is clipped to the samples left.
        const int n = std::min (length - start, 173 + 89 * (block % 5));
        voice.renderNextBlock (produced, start, n);
        reference.renderNextBlock (expected, start, n);
        start += n;
    }

    const auto worst = largestDifference (produced, expected, length);
    EXPECT_LT (worst.value, 1e-5) << "at sample " << worst.at;
    // A bend factor other than 1 confirms the wheel move took effect, so the agreement checked
    // above covers a bent note.
    EXPECT_NE (voice.getPitchBendFactor(), 1.0f);
}
