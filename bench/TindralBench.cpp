// CPU seconds per second of audio, measured on the calling thread's CPU clock, as the median of
// several runs:
//
//   hardest  16 voices at unison 4 with sub-octave and octave layers, shimmer, saturation, pitch
//            envelope, air absorption and fine bloom, each voice struck again every 2 s (the
//            strikes spread over the 2 s), through chorus, delay, shimmer reverb and equaliser;
//            at 44.1, 48 and 96 kHz in 64- and 512-sample blocks, and at 48 kHz / 512 through
//            the scalar reference voice as well;
//   typical  the whole processor with the default parameters, 16 notes struck every 2 s;
//   plain    16 voices of the voice's default settings (one layer, no pitch envelope) struck
//            every 2 s, with no effects: the voice kernel's commonest work, measured alone;
//   effects  chorus, delay, shimmer reverb and equaliser alone on noise;
//   idle     the whole processor with the default parameters and no notes.
//
// Options: --only <case> runs one case, --block <n> and --rate <hz> keep only the hardest case's
// runs in that block size or at that rate, --quick makes every run short, --target <name> runs the
// vectorised code (the voice kernel and the reverb's) on that one of Highway's instruction sets
// (AVX3, AVX2, SSE4, ...) instead of the best this machine offers, so that one machine measures
// the slower paths too, --without <loop>,... (or all) sends the runs of the voice kernel's
// specialised loops named through its plain loop, to measure what each gains, and --lowest-note <n>
// strikes the hardest and plain cases' voices from note n upwards instead of 36 (their notes
// span four octaves; n at most 79), to measure high notes, and --count-runs prints how many
// runs took each specialised loop.
//
// The output ends with one line per case: "tindral-bench <case> <rate>Hz <block>: <cost> s/s on <target>",
// and "tindral-bench hardest-vs-reference 48000Hz 512: <ratio>x on <target>".

#include "engine/voice/BellVoice.h"
#include "engine/voice/BellVoiceKernel.h"
#include "engine/TindralAudioProcessor.h"
#include "bench/BenchCases.h"
#include "tests/voice/ReferenceBellVoice.h"
#include "tuning/TuningEngine.h"

#include <hwy/targets.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int numVoices = 16;
constexpr double restrikeSeconds = 2.0;

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

struct Options
{
    double measuredSeconds = 4.0; // audio per run
    int runs = 5;
    int lowestNote = 36; // of the voices struck alone
};

/** Renders warm-up audio, then `runs` stretches of audio, and returns the median cost. */
double medianCost (const Options& options, double sampleRate, int blockSize, double warmUpSeconds,
                   const std::function<void()>& renderBlock)
{
    const int warmUpBlocks = (int) (warmUpSeconds * sampleRate / blockSize);
    for (int b = 0; b < warmUpBlocks; ++b)
        renderBlock();

    const int blocksPerRun = std::max (1, (int) (options.measuredSeconds * sampleRate / blockSize));
    std::vector<double> costs;
    for (int run = 0; run < options.runs; ++run)
    {
        const double start = threadSeconds();
        for (int b = 0; b < blocksPerRun; ++b)
            renderBlock();
        const double cpu = threadSeconds() - start;
        costs.push_back (cpu / ((double) blocksPerRun * blockSize / sampleRate));
    }

    std::sort (costs.begin(), costs.end());
    const auto n = costs.size();
    return n % 2 == 1 ? costs[n / 2] : 0.5 * (costs[n / 2 - 1] + costs[n / 2]);
}

/** Sixteen voices of one kind, each struck again every two seconds, the strikes spread evenly. */
template <typename Voice>
struct StrikingVoices
{
    TuningEngine engine;
    std::vector<std::unique_ptr<Voice>> voices;
    int lowestNote;
    double sampleRate;
    long long samplesDone = 0;
    int strikes = 0;

    StrikingVoices (const BellVoiceSettings& settings, int lowest, double rate) : lowestNote (lowest), sampleRate (rate)
    {
        BellVoice::seedNoiseForTesting (2024);
        for (int i = 0; i < numVoices; ++i)
        {
            auto voice = std::make_unique<Voice> (&engine);
            static_cast<BellVoiceSettings&> (*voice) = settings;
            voice->prepare (rate);
            voices.push_back (std::move (voice));
        }
    }

    void render (juce::AudioBuffer<float>& buffer)
    {
        const int n = buffer.getNumSamples();
        const auto period = (long long) (restrikeSeconds * sampleRate);
        for (int v = 0; v < numVoices; ++v)
        {
            auto& voice = *voices[(size_t) v];
            const long long offset = period * v / numVoices;
            // Strike when this block holds the voice's next strike time (at the block's start).
            const long long next = samplesDone <= offset ? offset : offset + ((samplesDone - offset + period - 1) / period) * period;
            if (next < samplesDone + n)
            {
                voice.startNote (lowestNote + (strikes++ * 7) % 48, 0.9f, nullptr, 8192);
            }
            voice.renderNextBlock (buffer, 0, n);
        }
        samplesDone += n;
    }
};

template <typename Voice>
double hardestCost (const Options& options, double sampleRate, int blockSize)
{
    const juce::ScopedNoDenormals noDenormals;
    StrikingVoices<Voice> voices (BenchCases::hardestSettings(), options.lowestNote, sampleRate);
    BenchCases::AudibleEffectChain effects (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);

    return medianCost (options, sampleRate, blockSize, restrikeSeconds, [&] {
        buffer.clear();
        voices.render (buffer);
        effects.process (buffer);
    });
}

/** The voices alone, each a single layer with the default settings. */
double plainCost (const Options& options, double sampleRate, int blockSize)
{
    const juce::ScopedNoDenormals noDenormals;
    StrikingVoices<BellVoice> voices (BellVoiceSettings {}, options.lowestNote, sampleRate);
    juce::AudioBuffer<float> buffer (2, blockSize);

    return medianCost (options, sampleRate, blockSize, restrikeSeconds, [&] {
        buffer.clear();
        voices.render (buffer);
    });
}

double effectsCost (const Options& options, double sampleRate, int blockSize)
{
    const juce::ScopedNoDenormals noDenormals;
    BenchCases::AudibleEffectChain effects (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);

    // Noise at about -20 dB, made before the clock starts: a fresh stretch for every block.
    constexpr int noiseBlocks = 64;
    juce::AudioBuffer<float> noise (2, blockSize * noiseBlocks);
    juce::Random random (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (ch, i, random.nextFloat() * 0.2f - 0.1f);

    int blockIndex = 0;
    return medianCost (options, sampleRate, blockSize, 1.0, [&] {
        const int at = (blockIndex++ % noiseBlocks) * blockSize;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, noise, ch, at, blockSize);
        effects.process (buffer);
    });
}

/** The whole processor with its default parameters; with notes, 16 struck every two seconds. */
double processorCost (const Options& options, double sampleRate, int blockSize, bool withNotes)
{
    TindralAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    BellVoice::seedNoiseForTesting (7);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto period = (long long) (restrikeSeconds * sampleRate);
    long long samplesDone = 0;
    int strikes = 0;

    return medianCost (options, sampleRate, blockSize, restrikeSeconds, [&] {
        midi.clear();
        if (withNotes)
        {
            for (int v = 0; v < numVoices; ++v)
            {
                const long long offset = period * v / numVoices;
                const long long phase = ((samplesDone - offset) % period + period) % period;
                const long long untilStrike = phase == 0 ? 0 : period - phase;
                if (untilStrike < blockSize)
                {
                    const int note = 40 + (strikes++ * 5) % 48;
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), (int) untilStrike);
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), (int) untilStrike);
                }
            }
        }
        processor.processBlock (buffer, midi);
        samplesDone += blockSize;
    });
}

struct Result
{
    std::string name;
    double sampleRate;
    int blockSize;
    double cost;
};
} // namespace

int main (int argc, char** argv)
{
    Options options;
    std::string only;       // --only <case>: run one case alone (for profiling)
    int onlyBlock = 0;      // --block <n>: the hardest case in this block size alone
    double onlyRate = 0;    // --rate <hz>: the hardest case at this sample rate alone
    std::string targetName; // --target <name>: Highway's instruction set to run on
    bool countRuns = false; // --count-runs: count the runs through each specialised loop of the voice kernel
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--quick") == 0)
        {
            options.measuredSeconds = 0.5;
            options.runs = 1;
        }
        else if (std::strcmp (argv[i], "--count-runs") == 0)
            countRuns = true;
        else if (std::strcmp (argv[i], "--lowest-note") == 0 && i + 1 < argc)
            options.lowestNote = std::clamp (std::atoi (argv[++i]), 0, 127 - 48); // MIDI notes all
        else if (std::strcmp (argv[i], "--without") == 0 && i + 1 < argc)
        {
            if (! BenchCases::turnOffSpecialisedRuns (argv[++i], "tindral_bench"))
                return 2;
        }
        else if (std::strcmp (argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else if (std::strcmp (argv[i], "--block") == 0 && i + 1 < argc)
            onlyBlock = std::atoi (argv[++i]);
        else if (std::strcmp (argv[i], "--rate") == 0 && i + 1 < argc)
            onlyRate = std::atof (argv[++i]);
        else if (std::strcmp (argv[i], "--target") == 0 && i + 1 < argc)
            targetName = argv[++i];
    }

    // Every vectorised function dispatches through Highway's one choice of target: leaving it
    // only the one asked for moves the voice kernel and the reverb's kernel alike.
    if (! targetName.empty())
    {
        const auto target = BenchCases::findTarget (targetName);
        if (target == 0)
        {
            std::fprintf (stderr, "tindral_bench: no target %s here; this machine runs:", targetName.c_str());
            for (const auto available : hwy::SupportedAndGeneratedTargets())
                std::fprintf (stderr, " %s", hwy::TargetName (available));
            std::fprintf (stderr, "\n");
            return 2;
        }
        hwy::DisableTargets (~target);
    }
    const std::string target = BellKernel::selectedTargetName();
    if (! targetName.empty() && target != targetName)
    {
        std::fprintf (stderr, "tindral_bench: asked for %s, but the kernel runs %s\n", targetName.c_str(), target.c_str());
        return 2;
    }
    auto wanted = [&] (const char* name) { return only.empty() || only == name; };
    BellKernel::countSpecialisedRuns (countRuns);

    // The processor installs factory presets under the home folder: keep them out of the real one.
    juce::TemporaryFile home;
    home.getFile().createDirectory();
    setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    std::printf ("Bell voice and reverb kernels: %s\n", target.c_str());
    std::printf ("Medians of %d runs of %.1f s of audio each, CPU seconds per second of audio:\n", options.runs, options.measuredSeconds);
    std::fflush (stdout);

    std::vector<Result> results;
    auto add = [&] (const char* name, double rate, int block, double cost) {
        results.push_back ({ name, rate, block, cost });
        std::printf ("  %-10s %6.0f Hz %4d: %.5f s/s\n", name, rate, block, cost);
        std::fflush (stdout);
    };

    if (wanted ("hardest"))
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int block : { 64, 512 })
                if ((onlyBlock == 0 || block == onlyBlock) && (onlyRate <= 0 || rate == onlyRate))
                    add ("hardest", rate, block, hardestCost<BellVoice> (options, rate, block));

    // The reference is about two orders slower: fewer and shorter runs.
    Options referenceOptions = options;
    referenceOptions.measuredSeconds = std::min (options.measuredSeconds, 2.0);
    referenceOptions.runs = std::min (options.runs, 3);
    if (wanted ("reference"))
        add ("reference", 48000.0, 512, hardestCost<ReferenceBellVoice> (referenceOptions, 48000.0, 512));

    if (wanted ("typical"))
        add ("typical", 48000.0, 512, processorCost (options, 48000.0, 512, true));
    if (wanted ("plain"))
        add ("plain", 48000.0, 512, plainCost (options, 48000.0, 512));
    if (wanted ("effects"))
        add ("effects", 48000.0, 512, effectsCost (options, 48000.0, 512));
    if (wanted ("idle"))
        add ("idle", 48000.0, 512, processorCost (options, 48000.0, 512, false));

    if (countRuns)
    {
        std::printf ("Runs of a vector group through the voice kernel's specialised loops:");
        for (const auto& [name, run] : BenchCases::specialisedRunNames())
            std::printf (" %s %llu", name.c_str(), BellKernel::specialisedRunCount (run));
        std::printf ("\n");
    }
    std::printf ("\n");
    double hardest48 = 0, reference48 = 0;
    for (const auto& r : results)
    {
        if (r.name == "reference")
        {
            reference48 = r.cost;
            continue;
        }
        if (r.name == "hardest" && r.sampleRate == 48000.0 && r.blockSize == 512)
            hardest48 = r.cost;
        std::printf ("tindral-bench %s %.0fHz %d: %.4f s/s on %s\n", r.name.c_str(), r.sampleRate, r.blockSize, r.cost, target.c_str());
    }
    if (hardest48 > 0 && reference48 > 0)
        std::printf ("tindral-bench hardest-vs-reference 48000Hz 512: %.1fx on %s\n", reference48 / hardest48, target.c_str());
    return 0;
}
