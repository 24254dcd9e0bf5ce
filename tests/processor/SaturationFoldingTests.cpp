// Folding measured as a musician hears it: every factory preset through the processor, high
// notes, the spectrum at two reference pitches. A real component (a partial, or a harmonic or
// combination of partials below half the rate) moves up with the tuning; a component folded
// back from above half the rate moves elsewhere.
#include <gtest/gtest.h>

#include "common/AudioMeasure.h"
#include "processor/ProcessorTestSupport.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <vector>

using namespace AudioTest;
using namespace ProcessorTest;

namespace
{
constexpr int fftOrder = 15;
constexpr int fftSize = 1 << fftOrder;

/** Magnitude spectrum (0 .. fftSize/2) of one channel, Blackman-Harris windowed (sidelobes near
    -92 dB, far below what is measured). */
std::vector<double> spectrum (const float* x)
{
    std::vector<float> data (2 * fftSize, 0.0f);
    for (int i = 0; i < fftSize; ++i)
    {
        const double t = 2.0 * pi * i / fftSize;
        const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
        data[(size_t) i] = (float) (w * x[i]);
    }
    juce::dsp::FFT fft (fftOrder);
    fft.performFrequencyOnlyForwardTransform (data.data());
    return { data.begin(), data.begin() + fftSize / 2 + 1 };
}

/** The left channel of one note through the processor with a preset, the analysis window
    starting after the strike. The chorus, delay and reverb are bypassed: their modulations
    spread every line by amounts that do not follow the tuning, which would hide what folds. */
std::vector<double> noteSpectrum (const FactoryPreset* preset, double sampleRate, int note, float referencePitch)
{
    TindralAudioProcessor processor;
    processor.prepareToPlay (sampleRate, 512);
    if (preset != nullptr)
        applyFactoryPreset (processor, *preset);
    setPlain (processor, "tuning_masterTune", referencePitch);
    for (auto id : { "chorusBypass", "delayBypass", "reverbBypass" })
        setPlain (processor, id, 1.0f);

    BellVoice::seedNoiseForTesting (31);
    processor.noteOnFromUI (note, 1.0f);

    const int skip = (int) (0.02 * sampleRate);
    juce::AudioBuffer<float> out (2, skip + fftSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < out.getNumSamples(); start += 512)
    {
        juce::AudioBuffer<float> block (2, std::min (512, out.getNumSamples() - start));
        processor.processBlock (block, midi);
        for (int channel = 0; channel < 2; ++channel)
            out.copyFrom (channel, start, block, channel, 0, block.getNumSamples());
    }
    return spectrum (out.getReadPointer (0, skip));
}

struct FoldedComponent
{
    double hz = 0, decibels = -300; // relative to the strongest component
};

/** The strongest component of the render at 440 Hz that does not move with the tuning. */
FoldedComponent strongestFolded (const std::vector<double>& at440, const std::vector<double>& shifted, double sampleRate)
{
    const double ratio = 442.55 / 440.0; // ten cents
    const double strongest = *std::max_element (at440.begin(), at440.end());
    const double floor = strongest * std::pow (10.0, -80.0 / 20.0);
    const int bins = (int) at440.size();
    FoldedComponent worst;

    for (int k = 8; k < bins - 8; ++k)
    {
        const double level = at440[(size_t) k];
        if (level < floor)
            continue;
        bool isPeak = true;
        for (int d = -6; d <= 6 && isPeak; ++d)
            isPeak = d == 0 || at440[(size_t) (k + d)] < level;
        if (! isPeak)
            continue;

        // A real component sits ten cents higher at the other pitch, about as strong.
        const int moved = (int) std::lround (k * ratio);
        double there = 0;
        for (int d = -3; d <= 3; ++d)
            if (moved + d < bins)
                there = std::max (there, shifted[(size_t) (moved + d)]);
        if (there >= level * 0.3)
            continue;

        const double decibels = toDecibels (level / strongest);
        if (decibels > worst.decibels)
            worst = { k * sampleRate / fftSize, decibels };
    }
    return worst;
}
} // namespace

TEST (SaturationFolding, NoFactoryPresetFoldsAComponentAboveMinus70DecibelsAtHighNotes)
{
    const auto presets = createFactoryPresets();
    std::vector<const FactoryPreset*> cases { nullptr }; // the default parameters first
    for (const auto& preset : presets)
        cases.push_back (&preset);

    for (const auto* preset : cases)
        for (double rate : { 44100.0, 48000.0 })
            for (int note : { 96, 108 })
            {
                const auto name = preset != nullptr ? preset->name : juce::String ("Default");
                SCOPED_TRACE (testing::Message() << name << ", note " << note << " at " << rate << " Hz");
                const auto at440 = noteSpectrum (preset, rate, note, 440.0f);
                const auto shifted = noteSpectrum (preset, rate, note, 442.55f);
                const auto folded = strongestFolded (at440, shifted, rate);
                std::cout << name << " " << note << " " << rate << ": " << folded.hz << " Hz at " << folded.decibels << " dB\n";
                EXPECT_LT (folded.decibels, -70.0) << "a folded line at " << folded.hz << " Hz";
            }
}
