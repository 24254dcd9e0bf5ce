// CPU cost of the whole processor (voices, soft clip, chorus, delay, reverb, equaliser, meters)
// in its worst case: 16 voices, each with 4 unison voices and sub-octave and octave layers.

#include <benchmark/benchmark.h>

#include "engine/TindralAudioProcessor.h"

#include <cstdlib>

namespace
{
void wholeProcessorWorstCase (benchmark::State& state)
{
    // The processor installs factory presets under the home folder: keep them out of the real one.
    static juce::TemporaryFile home;
    home.getFile().createDirectory();
    setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    TindralAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    for (auto [id, value] : { std::pair { "unisonCount", 4.0f }, { "unisonDetune", 20.0f }, { "octaveBlendSub", 0.6f },
                              { "octaveBlendOct", 0.4f }, { "shimmer", 1.0f }, { "bloomAmount", 0.5f },
                              { "bodyTime", 5000.0f }, { "humSustain", 100.0f }, { "brilliance", 100.0f },
                              { "highFidelity", 1.0f }, { "chorusMix", 0.5f }, { "delayMix", 0.3f },
                              { "reverbMix", 0.3f }, { "reverbShimmer", 0.5f } })
    {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    juce::MidiBuffer strike, none;
    for (int v = 0; v < 16; ++v)
        strike.addEvent (juce::MidiMessage::noteOn (1, 40 + 3 * v, 0.9f), 0);

    juce::AudioBuffer<float> buffer (2, blockSize);
    int blockIndex = 0;

    for (auto _ : state)
    {
        // Strike all sixteen again every two seconds, so every voice keeps sounding.
        processor.processBlock (buffer, blockIndex++ % 188 == 0 ? strike : none);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.counters["cpu_s_per_audio_s"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (wholeProcessorWorstCase)->Unit (benchmark::kMillisecond)->MinTime (1.0)->Repetitions (3);
