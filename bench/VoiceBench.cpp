// CPU cost of the bell voices and the effects, in CPU seconds per second of audio at 48 kHz
// in 512-sample blocks, for the production voice and for the plain scalar reference model.
//
//   (a) worst case: 16 voices, 4 unison voices with sub-octave and octave layers (96 partials
//       each), shimmer and bloom on, then delay, shimmer reverb and equaliser;
//   (b) 16 voices at unison 1 with the default settings, voices only;
//   (c) delay, reverb (with shimmer) and equaliser alone.

#include <benchmark/benchmark.h>

#include "engine/BellVoice.h"
#include "engine/BellVoiceKernel.h"
#include "engine/ShimmerReverb.h"
#include "engine/StereoDelay.h"
#include "engine/ThreeBandEq.h"
#include "tests/voice/ReferenceBellVoice.h"
#include "tuning/TuningEngine.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Every cost divides by the audio length of one block: 512 / 48000 is about 10.67 ms.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numVoices = 16;

// Turns up every setting that adds work: four unison voices with both sub-octave and octave
// layers, full shimmer, bloom and brilliance, long body and hum, high fidelity.
BellVoiceSettings worstCaseSettings()
{
    BellVoiceSettings s;
    s.unisonCount = 4;
    s.unisonDetune = 20.0f;
    s.octaveBlendSub = 0.6f;
    s.octaveBlendOct = 0.4f;
    s.shimmer = 1.0f;
    s.bloomAmount = 0.5f;
    s.bloomSpeed = 0.5f;
    s.bodyTime = 5000.0f;
    s.humSustain = 100.0f;
    s.brilliance = 100.0f;
    s.highFidelity = true;
    return s;
}

// Leaves unison, octave layers, shimmer and brilliance at their defaults, but keeps bloomSpeed,
// bodyTime, humSustain and highFidelity equal to the worst case.
BellVoiceSettings unisonOneSettings()
{
    BellVoiceSettings s; // the parameters' defaults
    s.bloomSpeed = 0.5f;
    s.bodyTime = 5000.0f;
    s.humSustain = 100.0f;
    s.highFidelity = true;
    return s;
}

// One stereo effects chain, prepared once in the constructor and run in place on the voices'
// buffer, in the order delay, reverb, equaliser.
struct Effects
{
    StereoDelay delay;
    ShimmerReverb reverb;
    ThreeBandEq eq;

    Effects()
    {
        // Two channels and a 512-sample maximum block, matching the buffers that process is given.
        const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };
        delay.prepare (spec);
        reverb.prepare (spec);
        eq.prepare (spec);
    }

    // The setters run before every block, so their cost is part of each measured block; they
    // always receive the same values.
    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::dsp::AudioBlock<float> block (buffer);
        const juce::dsp::ProcessContextReplacing<float> context (block);

        delay.setDelayTime (0.375f);
        delay.setFeedback (0.5f);
        delay.setMode (1);
        delay.setMix (0.3f);
        delay.process (context);

        reverb.setSize (0.8f);
        reverb.setDamping (0.4f);
        reverb.setPredelay (20.0f);
        reverb.setMix (0.4f);
        reverb.setModulation (0.3f);
        reverb.setShimmer (0.5f);
        reverb.process (context);

        eq.setLowGain (3.0f);
        eq.setMidGain (-2.0f);
        eq.setMidFrequency (1200.0f);
        eq.setHighGain (4.0f);
        eq.process (context);
    }
};

/** Sixteen voices of one kind that keep sounding: a voice that ends is struck again. */
template <typename Voice>
struct VoiceBank
{
    // Every voice holds a pointer to this engine; being declared before voices, it is destroyed
    // after them.
    TuningEngine engine;
    std::vector<std::unique_ptr<Voice>> voices;
    // Counts the notes struck so far across all voices, so each restart picks the next pitch in
    // the sequence.
    int nextNote = 0;

    explicit VoiceBank (const BellVoiceSettings& settings)
    {
        // The noise is seeded with a fixed value before any voice is made, so production and
        // reference banks start from the same noise.
        BellVoice::seedNoiseForTesting (2024);
        for (int i = 0; i < numVoices; ++i)
        {
            auto voice = std::make_unique<Voice> (&engine);
            // Overwrites only the BellVoiceSettings part of the voice, which the cast requires
            // Voice to derive from.
            static_cast<BellVoiceSettings&> (*voice) = settings;
            voice->prepare (sampleRate);
            voices.push_back (std::move (voice));
        }
    }

    void render (juce::AudioBuffer<float>& buffer)
    {
        for (auto& voice : voices)
        {
            if (! voice->isSounding())
                voice->startNote (40 + (nextNote++ * 7) % 48, 0.9f, nullptr, 8192);
            // All sixteen voices render the whole block into the same buffer.
            voice->renderNextBlock (buffer, 0, buffer.getNumSamples());
        }
    }
};

template <typename Voice>
void runVoices (benchmark::State& state, const BellVoiceSettings& settings, bool withEffects)
{
    // Flushes denormal numbers to zero, so the voices' decaying tails cannot slow the arithmetic
    // and skew the timings.
    const juce::ScopedNoDenormals noDenormals;
    VoiceBank<Voice> bank (settings);
    Effects effects;
    juce::AudioBuffer<float> buffer (2, blockSize);

    // Past the bloom and into the body of every note before measuring.
    for (int warmUp = 0; warmUp < 10; ++warmUp)
    {
        // Each warm-up block starts from silence, exactly as in the timed loop.
        buffer.clear();
        bank.render (buffer);
    }

    // One iteration renders one 512-sample block.
    for (auto _ : state)
    {
        buffer.clear();
        bank.render (buffer);
        if (withEffects)
            effects.process (buffer);
        // These two calls make the rendered samples count as used, so the compiler cannot drop the
        // rendering.
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    // The value is the seconds of audio rendered; kIsRate divides it by elapsed time and kInvert
    // flips the result. For example, 1000 blocks are 10.67 s of audio; done in 0.5 s, that is 21.3
    // and, inverted, 0.047 CPU s per audio s.
    state.counters["cpu_s_per_audio_s"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Worst case is timed with effects after the voices; unison one is timed with voices only.
void worstCaseProduction (benchmark::State& state) { runVoices<BellVoice> (state, worstCaseSettings(), true); }
void worstCaseReference (benchmark::State& state)  { runVoices<ReferenceBellVoice> (state, worstCaseSettings(), true); }
void unisonOneProduction (benchmark::State& state) { runVoices<BellVoice> (state, unisonOneSettings(), false); }
void unisonOneReference (benchmark::State& state)  { runVoices<ReferenceBellVoice> (state, unisonOneSettings(), false); }

// Times the effects chain on its own, fed fresh low-level noise every block.
void effectsAlone (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    Effects effects;
    juce::AudioBuffer<float> buffer (2, blockSize);
    // A fixed seed, so every run feeds the same input.
    juce::Random random (1);

    for (auto _ : state)
    {
        // Filling the buffer is left out of the timing; only the effects processing is measured.
        state.PauseTiming();
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, random.nextFloat() * 0.2f - 0.1f);
        state.ResumeTiming();

        effects.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["cpu_s_per_audio_s"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** Keeps each run's CPU seconds per second of audio, for the summary after the table. */
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    // Keyed by benchmark name without its suffix, holding the lowest cost seen over that
    // benchmark's repetitions.
    std::map<std::string, double> costs;

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            // Aggregate rows such as mean, median and standard deviation are skipped; only single
            // repetitions count.
            if (run.run_type != Run::RT_Iteration)
                continue;
            // CPU time per iteration comes in run.time_unit; dividing by the unit's multiplier
            // gives seconds. For example, 2 ms per block is 0.002 s, and 0.002 / 0.01067 gives a
            // cost of about 0.19 s/s.
            const double secondsPerBlock = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier (run.time_unit);
            const double cost = secondsPerBlock / (blockSize / sampleRate);
            const auto name = run.benchmark_name();
            // Turns a name such as "worstCaseProduction/min_time:0.500/repeats:5" into
            // "worstCaseProduction", the key main looks up. A name with no '/' is kept whole.
            const auto key = name.substr (0, name.find ('/'));
            // Other processes share the machine: the least contended repetition is the cost.
            costs[key] = costs.count (key) ? std::min (costs[key], cost) : cost;
        }
        // Passes the runs on so the usual console table is still printed.
        ConsoleReporter::ReportRuns (runs);
    }
};
} // namespace

// All five are reported in milliseconds. The worst-case reference gets a longer minimum time and
// fewer repetitions than the others.
BENCHMARK (worstCaseProduction)->Unit (benchmark::kMillisecond)->MinTime (0.5)->Repetitions (5);
BENCHMARK (worstCaseReference)->Unit (benchmark::kMillisecond)->MinTime (1.0)->Repetitions (3);
BENCHMARK (unisonOneProduction)->Unit (benchmark::kMillisecond)->MinTime (0.5)->Repetitions (5);
BENCHMARK (unisonOneReference)->Unit (benchmark::kMillisecond)->MinTime (0.5)->Repetitions (3);
BENCHMARK (effectsAlone)->Unit (benchmark::kMillisecond)->MinTime (0.5)->Repetitions (5);

int main (int argc, char** argv)
{
    // Initialize removes the flags it recognises; anything left over ends the program with status
    // 1.
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    // Prints the selected kernel target, so the costs below can be tied to the kernel that ran.
    std::printf ("Bell voice kernel: %s\n", bellkernel::selectedTargetName());

    RecordingReporter reporter;
    // The reporter collects the costs as it prints each run.
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    // A cost of 0 means no run of that name reported, for example when a filter left it out.
    auto cost = [&] (const char* name) { return reporter.costs.count (name) ? reporter.costs[name] : 0.0; };
    auto line = [&] (const char* label, const char* production, const char* reference)
    {
        const double p = cost (production), r = cost (reference);
        // Nothing is printed without a production cost. The ratio is shown only when a reference
        // cost exists: 0.8 against 0.1 prints 8.0x.
        if (p <= 0.0)
            return;
        if (r > 0.0)
            std::printf ("%-44s %8.4f s/s   reference %8.4f s/s   reference / production %6.1fx\n", label, p, r, r / p);
        else
            std::printf ("%-44s %8.4f s/s\n", label, p);
    };

    std::printf ("\nCPU seconds per second of audio (48 kHz, %d-sample blocks, one core; best repetition):\n", blockSize);
    line ("(a) worst case, 16 x 96 partials + effects", "worstCaseProduction", "worstCaseReference");
    line ("(b) 16 voices at unison 1", "unisonOneProduction", "unisonOneReference");
    line ("(c) delay, reverb and equaliser alone", "effectsAlone", "");
    // As with every line, it appears only when a run of this name reported a cost.
    line ("(d) whole processor, worst case, 16 voices", "wholeProcessorWorstCase", "");
    return 0;
}
