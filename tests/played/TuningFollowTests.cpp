// Tuning changes under held notes, played through the processor as a host plays it (48 kHz,
// 512-sample blocks) and measured as an ear would: the held notes' pitch follows the change
// within 50 ms, the change itself does not click, and a later touch of the pitch wheel moves
// the pitch by no more than the touch.

#include "common/AudioMeasure.h"
#include "engine/ParameterLayout.h"
#include "engine/TindralAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int changeBlock = 94; // about 1.0 s
constexpr int wheelBlock = 160; // about 1.7 s
constexpr int numBlocks = 200;  // about 2.1 s
constexpr int changeAt = changeBlock * blockSize;
constexpr int wheelAt = wheelBlock * blockSize;
constexpr int pitchWindow = 4096;
constexpr int followTime = 2400; // 50 ms

/** Sets a parameter to a plain value the way a host does, through the processor's parameter list. */
void setPlainValue (juce::AudioProcessor& processor, const char* id, float plainValue)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == id)
        {
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (plainValue));
            return;
        }

    FAIL() << "no parameter " << id;
}

/** A note whose partial at the played pitch stands alone: harmonic partials, no vibrato, one
    unison voice, no humanising and no reverb. */
void setPlainBell (juce::AudioProcessor& processor)
{
    setPlainValue (processor, ParamIDs::inharmonicity, 0.0f);
    setPlainValue (processor, ParamIDs::shimmer, 0.0f);
    setPlainValue (processor, ParamIDs::unisonCount, 1.0f);
    setPlainValue (processor, ParamIDs::humanize, 0.0f);
    setPlainValue (processor, ParamIDs::reverbMix, 0.0f);
    setPlainValue (processor, ParamIDs::reverbBypass, 1.0f);
}

struct Scene
{
    const char* name;
    const char* parameter;
    float from, to;
    std::vector<int> notes;
    std::vector<double> hzBefore, hzAfter; // the notes' pitches in the old and the new tuning
};

double equalTempered (int note, double reference = 440.0)
{
    return reference * std::exp2 ((note - 69) / 12.0);
}

const double middleC = equalTempered (60);

std::vector<Scene> scenes()
{
    return {
        { "Master Tune 440 to 452", ParamIDs::tuning_masterTune, 440.0f, 452.0f, { 69, 76 }, { 440.0, equalTempered (76) }, { 452.0, equalTempered (76, 452.0) } },
        { "Equal to Meantone", ParamIDs::tuning_temperamentPreset, 0.0f, 3.0f, { 64, 67 }, { equalTempered (64), equalTempered (67) }, { middleC * std::exp2 (386.31 / 1200.0), middleC * std::exp2 (696.58 / 1200.0) } },
        { "Octave Stretch 1 to 1.01", ParamIDs::tuning_octaveStretch, 1.0f, 1.01f, { 81 }, { equalTempered (81) }, { 440.0 * std::exp2 (1.01) } },
    };
}

/** Renders the scene's notes, struck at the start and held; the tuning parameter moves at
    changeBlock when `change` is set, and the wheel is touched by 1/8192 of its travel at
    wheelBlock. Returns the left channel. */
std::vector<float> render (const Scene& scene, bool change)
{
    TindralAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    setPlainBell (processor);
    setPlainValue (processor, scene.parameter, scene.from);

    std::vector<float> left;
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int block = 0; block < numBlocks; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            for (int note : scene.notes)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
        if (block == wheelBlock)
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 8193), 0);
        if (change && block == changeBlock)
            setPlainValue (processor, scene.parameter, scene.to);

        buffer.clear();
        processor.processBlock (buffer, midi);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    return left;
}

double pitchAt (const std::vector<float>& x, int start, double nearHz)
{
    return AudioTest::refinePeakFrequency (x.data() + start, pitchWindow, nearHz, nearHz * 0.02, sampleRate);
}

double cents (double hz, double reference)
{
    return 1200.0 * std::log2 (hz / reference);
}

/** A fourth-order Butterworth high-pass at 8 kHz (two biquads), applied twice: what lies above
    8 kHz, where a click shows and a held bell of these notes has nothing of its own. */
std::vector<float> above8kHz (const std::vector<float>& x)
{
    std::vector<double> y (x.begin(), x.end());
    const double w = 2.0 * AudioTest::pi * 8000.0 / sampleRate;
    for (double q : { 0.5412, 1.3066, 0.5412, 1.3066 })
    {
        const double alpha = std::sin (w) / (2.0 * q), c = std::cos (w), a0 = 1.0 + alpha;
        const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0, a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& v : y)
        {
            const double in = v;
            v = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = in, y2 = y1, y1 = v;
        }
    }
    return std::vector<float> (y.begin(), y.end());
}

double energy (const std::vector<float>& x, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return sum;
}
} // namespace

TEST (TuningFollow, HeldNotesFollowTuningChangesWithoutClickAndTheWheelAddsNoJump)
{
    for (const auto& scene : scenes())
    {
        SCOPED_TRACE (scene.name);
        const auto changed = render (scene, true);
        const auto unchanged = render (scene, false);

        for (size_t n = 0; n < scene.notes.size(); ++n)
        {
            SCOPED_TRACE ("note " + std::to_string (scene.notes[n]));
            const double before = pitchAt (changed, changeAt - pitchWindow, scene.hzBefore[n]);
            EXPECT_NEAR (cents (before, scene.hzBefore[n]), 0.0, 0.5) << "the old tuning before the change";

            const double followed = pitchAt (changed, changeAt + followTime, scene.hzAfter[n]);
            EXPECT_NEAR (cents (followed, scene.hzAfter[n]), 0.0, 0.5) << "the new tuning 50 ms after the change";

            // The wheel moves by 1/8192 of its travel (0.02 cents with a range of 2 semitones).
            const double beforeWheel = pitchAt (changed, wheelAt - pitchWindow, scene.hzAfter[n]);
            const double afterWheel = pitchAt (changed, wheelAt, scene.hzAfter[n]);
            EXPECT_NEAR (cents (afterWheel, beforeWheel), 0.0, 0.2) << "a touch of the wheel jumps";
        }

        // The change adds no energy above 8 kHz beyond the same render without it, per 10 ms,
        // measured against the full-band level.
        const auto highChanged = above8kHz (changed), highUnchanged = above8kHz (unchanged);
        constexpr int window = 480;
        double worst = -300.0;
        for (int start = changeAt - window; start < changeAt + 10 * window; start += window)
        {
            const double excess = energy (highChanged, start, window) - energy (highUnchanged, start, window);
            worst = std::max (worst, 10.0 * std::log10 (std::max (excess, 1e-30) / energy (unchanged, start, window)));
        }
        EXPECT_LE (worst, -60.0) << "the change clicks";
    }
}
