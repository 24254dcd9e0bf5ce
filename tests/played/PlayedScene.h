#pragma once

// Scenes played through the processor as a host plays them (48 kHz, 512-sample blocks, a fresh
// instance per render, parameters moved between blocks) and the measures an ear applies to
// them: the zipper figure of a parameter change and the high-band excess over a render without
// the change.

#include <gtest/gtest.h>

#include "engine/TindralAudioProcessor.h"
#include "engine/voice/BellVoice.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace PlayedScene
{
/** The processor writes factory presets under the home folder: point it at a temporary one. */
struct TemporaryHome : ::testing::Environment
{
    void SetUp() override
    {
        home.getFile().createDirectory();
        setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    }

    juce::TemporaryFile home;
};

inline const auto* const temporaryHome = ::testing::AddGlobalTestEnvironment (new TemporaryHome());

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** The parameter of that ID, through the processor's public parameter list. */
inline juce::RangedAudioParameter& parameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            return *ranged;

    ADD_FAILURE() << "no parameter " << id;
    std::abort();
}

/** Sets a parameter to a plain value (in its own unit) as a host does: normalised, notifying. */
inline void setParameter (juce::AudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto& p = parameter (processor, id);
    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
}

struct Setting
{
    juce::String id;
    float value = 0.0f; // plain
};

/** A parameter set to a plain value before block `block` is processed. */
struct Change
{
    int block = 0;
    juce::String id;
    float value = 0.0f;
};

struct Scene
{
    std::vector<Setting> settings; // before the first block
    std::vector<Change> changes;   // between blocks
    int note = 60;
    float velocity = 0.8f;
    int midiChannel = 1;
    double seconds = 2.0;
    double releaseSeconds = -1.0; // note-off at this time; below 0 the note is held
    double sampleRate = PlayedScene::sampleRate;
    int blockSize = PlayedScene::blockSize;
    int noiseSeed = 7;
    /** Called before each block, after the changes of that block (optional). */
    std::function<void (TindralAudioProcessor&, int block, juce::MidiBuffer&)> beforeBlock;
};

inline int blockAt (const Scene& scene, double seconds)
{
    return (int) std::lround (seconds * scene.sampleRate / scene.blockSize);
}

/** A parameter moved from `from` to `to`: in equal steps once per block from startSeconds to
    endSeconds (a sweep), or in one step at startSeconds when the two times are equal (a jump). */
inline std::vector<Change> move (const Scene& scene, const juce::String& id, float from, float to, double startSeconds,
                                 double endSeconds)
{
    const int first = blockAt (scene, startSeconds);
    const int last = std::max (first, blockAt (scene, endSeconds));
    std::vector<Change> changes;
    for (int b = first; b <= last; ++b)
    {
        const float t = last == first ? 1.0f : (float) (b - first) / (float) (last - first);
        changes.push_back ({ b, id, from + (to - from) * t });
    }
    return changes;
}

/** The scene rendered by a fresh processor: both channels, the whole length. */
inline juce::AudioBuffer<float> render (const Scene& scene)
{
    TindralAudioProcessor processor;
    processor.prepareToPlay (scene.sampleRate, scene.blockSize);
    for (const auto& s : scene.settings)
        setParameter (processor, s.id, s.value);
    BellVoice::seedNoiseForTesting (scene.noiseSeed);

    const int numSamples = (int) std::lround (scene.seconds * scene.sampleRate);
    const int releaseSample = scene.releaseSeconds < 0.0 ? -1 : (int) std::lround (scene.releaseSeconds * scene.sampleRate);
    juce::AudioBuffer<float> out (2, numSamples);
    juce::AudioBuffer<float> block (2, scene.blockSize);
    juce::MidiBuffer midi;

    for (int start = 0, b = 0; start < numSamples; start += scene.blockSize, ++b)
    {
        const int n = std::min (scene.blockSize, numSamples - start);
        for (const auto& c : scene.changes)
            if (c.block == b)
                setParameter (processor, c.id, c.value);

        midi.clear();
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (scene.midiChannel, scene.note, scene.velocity), 0);
        if (releaseSample >= start && releaseSample < start + n)
            midi.addEvent (juce::MidiMessage::noteOff (scene.midiChannel, scene.note), releaseSample - start);
        if (scene.beforeBlock)
            scene.beforeBlock (processor, b, midi);

        block.setSize (2, n, false, false, true);
        block.clear();
        processor.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, block, ch, 0, n);
    }
    return out;
}

/** 10 ms at 48 kHz: the window the figures below are taken over. */
constexpr int windowSamples = 480;

/** Energy per window (sum of squares over both channels), after an eighth-order Butterworth
    high-pass at cutoffHz (four cookbook biquads in double precision), or of the whole band when
    cutoffHz is 0. */
inline std::vector<double> windowEnergies (const juce::AudioBuffer<float>& audio, double cutoffHz,
                                           double rate = sampleRate, int window = windowSamples)
{
    const int numWindows = audio.getNumSamples() / window;
    std::vector<double> energies ((size_t) numWindows, 0.0);

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        std::vector<double> x (audio.getReadPointer (ch), audio.getReadPointer (ch) + audio.getNumSamples());

        if (cutoffHz > 0.0)
        {
            // The Q of each second-order section of an eighth-order Butterworth filter.
            for (const double q : { 0.50979558, 0.60134489, 0.89997622, 2.56291545 })
            {
                const double w = 2.0 * juce::MathConstants<double>::pi * cutoffHz / rate;
                const double alpha = std::sin (w) / (2.0 * q), cw = std::cos (w);
                const double a0 = 1.0 + alpha;
                const double b0 = (1.0 + cw) / 2.0 / a0, b1 = -(1.0 + cw) / a0, b2 = b0;
                const double a1 = -2.0 * cw / a0, a2 = (1.0 - alpha) / a0;
                double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
                for (auto& v : x)
                {
                    const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
                    x2 = x1;
                    x1 = v;
                    y2 = y1;
                    y1 = y;
                    v = y;
                }
            }
        }

        for (int w = 0; w < numWindows; ++w)
            for (int i = 0; i < window; ++i)
                energies[(size_t) w] += x[(size_t) (w * window + i)] * x[(size_t) (w * window + i)];
    }
    return energies;
}

inline double energyToDb (double energy)
{
    return 10.0 * std::log10 (std::max (energy, 1.0e-30));
}

/** The zipper figure of a render with a change, in dB: per 10 ms window, the energy above 8 kHz
    beyond the larger of the references' (renders with the setting held at its old and at its new
    value), relative to the window's full-band energy; the loudest window. Windows quieter than
    -100 dB full band are left out. -60 dB is where zipper noise becomes audible. */
inline double zipperDb (const juce::AudioBuffer<float>& changed, const std::vector<const juce::AudioBuffer<float>*>& references,
                        double cutoffHz = 8000.0, double* worstAtSeconds = nullptr)
{
    const auto high = windowEnergies (changed, cutoffHz);
    const auto full = windowEnergies (changed, 0.0);
    std::vector<double> referenceHigh (high.size(), 0.0);
    for (const auto* reference : references)
    {
        const auto r = windowEnergies (*reference, cutoffHz);
        for (size_t w = 0; w < std::min (r.size(), referenceHigh.size()); ++w)
            referenceHigh[w] = std::max (referenceHigh[w], r[w]);
    }

    const double quietest = 1.0e-10 * windowSamples;
    double worst = -200.0;
    for (size_t w = 0; w < high.size(); ++w)
        if (full[w] > quietest && high[w] > referenceHigh[w])
        {
            const double figure = energyToDb (high[w] - referenceHigh[w]) - energyToDb (full[w]);
            if (figure > worst && worstAtSeconds != nullptr)
                *worstAtSeconds = (double) w * windowSamples / sampleRate;
            worst = std::max (worst, figure);
        }
    return worst;
}

/** How far the render with a change rises above the render without it in the band above
    cutoffHz, in dB: the loudest 10 ms window's ratio of the two energies, from `fromSeconds` on.
    A window where both are below -120 dB counts as equal. */
inline double bandExcessDb (const juce::AudioBuffer<float>& changed, const juce::AudioBuffer<float>& reference, double cutoffHz,
                            double fromSeconds = 0.0, double* worstAtSeconds = nullptr)
{
    const auto a = windowEnergies (changed, cutoffHz);
    const auto b = windowEnergies (reference, cutoffHz);
    const double floor = 1.0e-12 * windowSamples;
    double worst = -200.0;
    for (size_t w = (size_t) (fromSeconds * sampleRate / windowSamples); w < std::min (a.size(), b.size()); ++w)
    {
        const double excess = energyToDb (std::max (a[w], floor)) - energyToDb (std::max (b[w], floor));
        if (excess > worst && worstAtSeconds != nullptr)
            *worstAtSeconds = (double) w * windowSamples / sampleRate;
        worst = std::max (worst, excess);
    }
    return worst;
}
/** As above, over the larger of several references in each window (renders held at the old
    and at the new setting). */
inline double bandExcessDb (const juce::AudioBuffer<float>& changed, const std::vector<const juce::AudioBuffer<float>*>& references,
                            double cutoffHz, double fromSeconds = 0.0, double* worstAtSeconds = nullptr)
{
    const auto a = windowEnergies (changed, cutoffHz);
    std::vector<double> b (a.size(), 0.0);
    for (const auto* reference : references)
    {
        const auto r = windowEnergies (*reference, cutoffHz);
        for (size_t w = 0; w < std::min (r.size(), b.size()); ++w)
            b[w] = std::max (b[w], r[w]);
    }
    const double floor = 1.0e-12 * windowSamples;
    double worst = -200.0;
    for (size_t w = (size_t) (fromSeconds * sampleRate / windowSamples); w < a.size(); ++w)
    {
        const double excess = energyToDb (std::max (a[w], floor)) - energyToDb (std::max (b[w], floor));
        if (excess > worst && worstAtSeconds != nullptr)
            *worstAtSeconds = (double) w * windowSamples / sampleRate;
        worst = std::max (worst, excess);
    }
    return worst;
}
} // namespace PlayedScene
