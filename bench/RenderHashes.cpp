// Prints a hash of the exact bits of rendered audio, case by case, on one of Highway's instruction
// sets: the voices alone in the benchmark's hardest settings and in plainer ones, the effects on
// noise, and the whole processor with its defaults and every factory preset. Run it from two
// builds and compare the lines: a change meant only to move code must leave every line as it was.
//
//   tindral_render_hashes [--target AVX3|AVX2|SSE4|...] [--without <loop>,...|all]
//
// --without sends the runs of the voice kernel's specialised loops named (or all of them) through
// its plain loop, which must leave every line as it was except for shared-gains, whose sum is
// rounded in another order.
//
// Each output line reads "<case>: <64-bit hash> on <target>".

#include "bench/BenchCases.h"
#include "engine/TindralAudioProcessor.h"
#include "engine/voice/BellVoice.h"
#include "engine/voice/BellVoiceKernel.h"
#include "presets/FactoryPresets.h"
#include "tuning/TuningEngine.h"

#include <hwy/targets.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
/** FNV-1a over the bytes of every sample, channel by channel. */
struct BitHash
{
    uint64_t value = 1469598103934665603ull;

    void add (const juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const auto* bytes = reinterpret_cast<const unsigned char*> (buffer.getReadPointer (ch));
            for (size_t i = 0; i < (size_t) buffer.getNumSamples() * sizeof (float); ++i)
                value = (value ^ bytes[i]) * 1099511628211ull;
        }
    }
};

/** One layer, no pitch envelope, no saturation: the voice's plainest path. */
BellVoiceSettings plainSettings()
{
    BellVoiceSettings s;
    s.unisonCount = 1;
    s.pitchEnvelope = 0.0f;
    s.nonlinearEffects = 0.0f;
    s.shimmer = 0.0f;
    return s;
}

/** Sixteen voices struck again and again at spread times and notes, rendered for `seconds`. */
uint64_t voicesHash (const BellVoiceSettings& settings, double rate, int blockSize, double seconds)
{
    const juce::ScopedNoDenormals noDenormals;
    TuningEngine engine;
    BellVoice::seedNoiseForTesting (2024);
    std::vector<std::unique_ptr<BellVoice>> voices;
    for (int i = 0; i < 16; ++i)
    {
        voices.push_back (std::make_unique<BellVoice> (&engine));
        static_cast<BellVoiceSettings&> (*voices.back()) = settings;
        voices.back()->prepare (rate);
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    BitHash hash;
    int strikes = 0;
    const int blocks = (int) (seconds * rate / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int v = 0; v < 16; ++v)
        {
            // Each voice is struck again every 37 blocks, the voices a few blocks apart.
            if ((b + 3 * v) % 37 == 0)
                voices[(size_t) v]->startNote (24 + (strikes++ * 7) % 96, 0.3f + 0.05f * (float) (v % 12), nullptr, 8192);
            if ((b + 5 * v) % 53 == 0)
                voices[(size_t) v]->stopNote (0.5f, true);
            voices[(size_t) v]->renderNextBlock (buffer, 0, blockSize);
        }
        hash.add (buffer);
    }
    return hash.value;
}

uint64_t effectsHash (double rate, int blockSize, double seconds)
{
    const juce::ScopedNoDenormals noDenormals;
    BenchCases::AudibleEffectChain effects (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (1);
    BitHash hash;
    const int blocks = (int) (seconds * rate / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        // Bursts of noise with silence between them, so the idle paths run too.
        buffer.clear();
        if ((b / 40) % 3 == 0)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, random.nextFloat() * 0.2f - 0.1f);
        effects.process (buffer);
        hash.add (buffer);
    }
    return hash.value;
}

/** The processor with a factory preset (or its defaults), played on two channels with steals. */
uint64_t processorHash (const FactoryPreset* preset, double rate, int blockSize, double seconds)
{
    TindralAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    if (preset != nullptr)
        for (const auto& [id, value] : preset->parameters)
        {
            auto* p = processor.getParameterState().getParameter (id);
            p->setValueNotifyingHost (factoryValueIsNormalised (id) ? value : p->convertTo0to1 (value));
        }
    BellVoice::seedNoiseForTesting (7);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    BitHash hash;
    const int blocks = (int) (seconds * rate / blockSize);
    int strikes = 0;
    for (int b = 0; b < blocks; ++b)
    {
        midi.clear();
        if (b % 4 == 0 && b * blockSize < (int) (0.6 * seconds * rate))
        {
            const int note = 30 + (strikes * 11) % 80;
            midi.addEvent (juce::MidiMessage::noteOn (1 + strikes % 2, note, 0.4f + 0.03f * (float) (strikes % 20)), (strikes * 13) % blockSize);
            if (strikes % 3 == 0)
                midi.addEvent (juce::MidiMessage::noteOff (1 + strikes % 2, note), blockSize - 1);
            ++strikes;
        }
        buffer.clear();
        processor.processBlock (buffer, midi);
        hash.add (buffer);
    }
    return hash.value;
}

} // namespace

int main (int argc, char** argv)
{
    std::string targetName;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--target") == 0 && i + 1 < argc)
            targetName = argv[++i];
        else if (std::strcmp (argv[i], "--without") == 0 && i + 1 < argc)
        {
            if (! BenchCases::turnOffSpecialisedRuns (argv[++i], "tindral_render_hashes"))
                return 2;
        }

    if (! targetName.empty())
    {
        const auto target = BenchCases::findTarget (targetName);
        if (target == 0)
        {
            std::fprintf (stderr, "tindral_render_hashes: no target %s here\n", targetName.c_str());
            return 2;
        }
        hwy::DisableTargets (~target);
    }
    const std::string target = BellKernel::selectedTargetName();

    // The processor installs factory presets under the home folder: keep them out of the real one.
    juce::TemporaryFile home;
    home.getFile().createDirectory();
    setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    auto print = [&] (const std::string& name, uint64_t value) {
        std::printf ("%s: %016llx on %s\n", name.c_str(), (unsigned long long) value, target.c_str());
        std::fflush (stdout);
    };

    for (const auto& [rate, block] : std::vector<std::pair<double, int>> { { 48000.0, 512 }, { 44100.0, 64 }, { 96000.0, 512 } })
    {
        const auto where = " " + std::to_string ((int) rate) + "Hz " + std::to_string (block);
        print ("voices hardest" + where, voicesHash (BenchCases::hardestSettings(), rate, block, 5.0));
        print ("voices plain" + where, voicesHash (plainSettings(), rate, block, 5.0));
        print ("effects" + where, effectsHash (rate, block, 5.0));
    }

    print ("processor defaults", processorHash (nullptr, 48000.0, 256, 4.0));
    for (const auto& preset : createFactoryPresets())
        print ("processor " + (preset.category + "/" + preset.name).toStdString(), processorHash (&preset, 48000.0, 256, 4.0));
    return 0;
}
