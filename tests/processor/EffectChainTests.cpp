// The processor's effect chain measured from its output: each effect works on what the
// effects before it produced (soft clip, low-pass, chorus, delay, reverb, equaliser), and the
// chorus is set up as the instrument's (7 ms centre delay, no feedback, depth and rate from
// their parameters).

#include <gtest/gtest.h>

#include "common/AudioMeasure.h"
#include "engine/TindralAudioProcessor.h"
#include "processor/ProcessorTestSupport.h"

#include <vector>

using namespace AudioTest;

namespace
{
using ProcessorTest::Settings;

constexpr double chainRate = 48000.0;
constexpr int chainBlock = 512;

/** A fresh processor playing the given notes, struck together from a seeded noise source,
    with the given parameters. */
juce::AudioBuffer<float> renderNotes (const Settings& settings, int numSamples, std::initializer_list<int> notes = { 69 })
{
    return ProcessorTest::renderSeededNotes (settings, numSamples, notes, 77, chainBlock);
}

/** Runs buffer through a dsp processor in the processor's block size, calling setUp first. */
template <typename Effect, typename SetUp>
juce::AudioBuffer<float> through (Effect& effect, juce::AudioBuffer<float> buffer, SetUp&& setUp)
{
    const juce::ScopedNoDenormals noDenormals; // as in the processor's block
    for (int start = 0; start < buffer.getNumSamples(); start += chainBlock)
    {
        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), 2, (size_t) start,
                                            (size_t) juce::jmin (chainBlock, buffer.getNumSamples() - start));
        setUp();
        effect.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
    return buffer;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float d = 0.0f;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            d = std::max (d, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));
    return d;
}

juce::dsp::ProcessSpec chainSpec() { return { chainRate, (juce::uint32) chainBlock, 2 }; }

/** The instrument's chorus as a host would build it: 7 ms centre delay and no feedback. */
struct InstrumentChorus
{
    juce::dsp::Chorus<float> chorus;

    InstrumentChorus()
    {
        chorus.prepare (chainSpec());
        chorus.reset();
        chorus.setCentreDelay (7.0f);
        chorus.setFeedback (0.0f);
    }
};
} // namespace

TEST (EffectChain, EachEffectWorksOnTheOutputOfTheOnesBeforeIt)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int length = (int) (1.5 * chainRate);

    // A loud chord, so the soft clip bends it; a low cutoff; a deep chorus; an echo; a
    // modulated reverb with shimmer; a strong equaliser peak. Each pair of neighbours then gives
    // a different result when swapped. The effects outside the processor get the values the
    // parameters hold (a parameter stores its value normalised, which can move its last bit).
    TindralAudioProcessor parameters;
    auto stored = [&] (const char* id, float value) {
        auto* p = parameters.getParameterState().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
        return parameters.getParameterState().getRawParameterValue (id)->load();
    };
    const float chorusRate = stored ("chorusRate", 2.3f), chorusDepth = stored ("chorusDepth", 0.8f),
                chorusMix = stored ("chorusMix", 0.5f);
    const float delayTime = stored ("delayTime", 0.05f), delayFeedback = stored ("delayFeedback", 0.5f),
                delayMix = stored ("delayMix", 0.4f);
    const float reverbSize = stored ("reverbSize", 0.6f), reverbDamp = stored ("reverbDamp", 0.3f),
                reverbPredelay = stored ("reverbPredelay", 10.0f), reverbMix = stored ("reverbMix", 0.5f),
                reverbMod = stored ("reverbMod", 1.0f), reverbShimmer = stored ("reverbShimmer", 0.7f);
    const float eqLow = stored ("eqLowGain", 6.0f), eqMid = stored ("eqMidGain", 12.0f),
                eqMidFreq = stored ("eqMidFreq", 1300.0f), eqHigh = stored ("eqHighGain", -6.0f);
    const float cutoff = stored ("lpFilterCutoff", 1500.0f);

    // clang-format off
    Settings settings { { "outputGain", 12.0f }, { "bodyTime", 3000.0f }, { "humanize", 0.0f },
                        { "lpFilterEnabled", 0.0f }, { "lpFilterCutoff", cutoff },
                        { "chorusBypass", 1.0f }, { "chorusRate", chorusRate }, { "chorusDepth", chorusDepth }, { "chorusMix", chorusMix },
                        { "delayBypass", 1.0f }, { "delayTime", delayTime }, { "delayFeedback", delayFeedback },
                        { "delayMode", 1.0f }, { "delayMix", delayMix },
                        { "reverbBypass", 1.0f }, { "reverbSize", reverbSize }, { "reverbDamp", reverbDamp },
                        { "reverbPredelay", reverbPredelay }, { "reverbMix", reverbMix }, { "reverbMod", reverbMod },
                        { "reverbShimmer", reverbShimmer },
                        { "eqBypass", 1.0f }, { "eqLowGain", eqLow }, { "eqMidGain", eqMid }, { "eqMidFreq", eqMidFreq },
                        { "eqHighGain", eqHigh } };
    // clang-format on
    auto switchOn = [&] (const char* id, float value) {
        for (auto& entry : settings)
            if (juce::String (entry.first) == id)
                entry.second = value;
    };

    auto renderNote = [&] (const Settings& s, int n) { return renderNotes (s, n, { 57, 64, 69, 73, 76 }); };
    const auto clipped = renderNote (settings, length);
    ASSERT_GT (clipped.getMagnitude (0, 0, length), 0.95f) << "the soft clip must be at work";

    // Low-pass: one pole at 1500 Hz on the clipped output.
    switchOn ("lpFilterEnabled", 1.0f);
    const auto lowPassed = renderNote (settings, length);
    auto expectedLowPassed = clipped;
    {
        const juce::ScopedNoDenormals noDenormals;
        const float c = 1.0f - std::exp (-6.2831855f * cutoff / (float) chainRate);
        for (int channel = 0; channel < 2; ++channel)
        {
            float s = 0.0f;
            for (int i = 0; i < length; ++i)
            {
                s = (expectedLowPassed.getSample (channel, i) - s) * c + s;
                expectedLowPassed.setSample (channel, i, s);
            }
        }
    }
    EXPECT_LT (largestDifference (lowPassed, expectedLowPassed), 1e-6f) << "low-pass after the soft clip";

    switchOn ("chorusBypass", 0.0f);
    const auto chorused = renderNote (settings, length);
    InstrumentChorus chorus;
    const auto expectedChorused = through (chorus.chorus, lowPassed, [&] {
        chorus.chorus.setRate (chorusRate);
        chorus.chorus.setDepth (chorusDepth);
        chorus.chorus.setMix (chorusMix);
    });
    EXPECT_LT (largestDifference (chorused, expectedChorused), 1e-6f) << "chorus after the low-pass";

    switchOn ("delayBypass", 0.0f);
    const auto delayed = renderNote (settings, length);
    StereoDelay delay;
    delay.prepare (chainSpec());
    const auto expectedDelayed = through (delay, chorused, [&] {
        delay.setDelayTime (delayTime);
        delay.setFeedback (delayFeedback);
        delay.setMode (1);
        delay.setMix (delayMix);
    });
    EXPECT_LT (largestDifference (delayed, expectedDelayed), 1e-6f) << "delay after the chorus";

    switchOn ("reverbBypass", 0.0f);
    const auto reverberated = renderNote (settings, length);
    ShimmerReverb reverb;
    reverb.prepare (chainSpec());
    const auto expectedReverberated = through (reverb, delayed, [&] {
        reverb.setSize (reverbSize);
        reverb.setDamping (reverbDamp);
        reverb.setPredelay (reverbPredelay);
        reverb.setMix (reverbMix);
        reverb.setModulation (reverbMod);
        reverb.setShimmer (reverbShimmer);
    });
    EXPECT_LT (largestDifference (reverberated, expectedReverberated), 1e-6f) << "reverb after the delay";

    switchOn ("eqBypass", 0.0f);
    const auto equalised = renderNote (settings, length);
    ThreeBandEq eq;
    eq.prepare (chainSpec());
    const auto expectedEqualised = through (eq, reverberated, [&] {
        eq.setLowGain (eqLow);
        eq.setMidGain (eqMid);
        eq.setMidFrequency (eqMidFreq);
        eq.setHighGain (eqHigh);
    });
    EXPECT_LT (largestDifference (equalised, expectedEqualised), 1e-6f) << "equaliser last";

    // With the equaliser's peak after the soft clip, the output can pass full scale.
    EXPECT_GT (equalised.getMagnitude (0, 0, length), 1.0f);

    // Every stage changed the sound: none of the comparisons above is between equal inputs.
    // clang-format off
    for (auto [before, after] : { std::pair { &clipped, &lowPassed }, { &lowPassed, &chorused }, { &chorused, &delayed },
                                  { &delayed, &reverberated }, { &reverberated, &equalised } })
        EXPECT_GT (largestDifference (*before, *after), 0.01f);
    // clang-format on
}

TEST (EffectChain, ChorusDelaysByItsCentreAndModulatesByDepthAndRate)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int length = (int) (4.5 * chainRate);
    // clang-format off
    const Settings note { { "bodyTime", 5000.0f }, { "humanize", 0.0f }, { "shimmer", 0.0f },
                          { "delayBypass", 1.0f }, { "reverbBypass", 1.0f }, { "eqBypass", 1.0f } };
    // clang-format on
    auto with = [&] (Settings extra) {
        extra.insert (extra.begin(), note.begin(), note.end());
        return renderNotes (extra, length);
    };

    // No depth, all wet: the note 7 ms later (336 samples at 48 kHz), with no feedback echoes
    // (compared once the chorus's 50 ms ramps to its new mix and depth have ended).
    const auto dry = with ({ { "chorusBypass", 1.0f } });
    const auto centred = with ({ { "chorusMix", 1.0f }, { "chorusDepth", 0.0f } });
    const int centre = 336;
    float worst = 0.0f;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = (int) (0.1 * chainRate); i + centre < length; ++i)
            worst = std::max (worst, std::abs (centred.getSample (channel, i + centre) - dry.getSample (channel, i)));
    EXPECT_LT (worst, 1e-5f);
    EXPECT_GT (dry.getMagnitude (0, (int) (0.1 * chainRate), length / 2), 0.01f);

    // A delay swinging by ±10·depth ms at the chorus rate bends the note's pitch by
    // f · 2π · rate · 0.01 · depth at the same rate.
    const double f0 = 440.0;
    struct Case
    {
        float rate, depth;
    };
    for (auto c : { Case { 1.0f, 0.5f }, Case { 3.0f, 0.3f }, Case { 0.6f, 0.6f } })
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " depth " << c.depth);
        const auto wet = with ({ { "chorusMix", 1.0f }, { "chorusDepth", c.depth }, { "chorusRate", c.rate } });
        constexpr int step = 16;
        const double trackRate = chainRate / step;
        const int from = (int) (0.5 * chainRate);
        const auto track = withoutMean (frequencyTrack (wet.getReadPointer (0) + from, length - from, f0, chainRate, 60.0, step));
        const int skip = (int) (0.1 * trackRate);
        const int n = (int) track.size() - skip;
        const double measuredRate = refinePeakFrequency (track.data() + skip, n, c.rate, 0.3 * c.rate, trackRate);
        EXPECT_NEAR (measuredRate / c.rate, 1.0, 0.03);
        const double expectedSwing = f0 * 2.0 * pi * c.rate * 0.01 * c.depth;
        EXPECT_NEAR (toneAmplitude (track.data() + skip, n, c.rate, trackRate) / expectedSwing, 1.0, 0.1);
    }
}
