// The time of the blocks that first use the instrument's memory: a freshly prepared processor at
// the hardest settings plays a chord on every voice, and a quarter of a second later a chord that
// takes every voice over, and a block later another. Each run is a process of its own (a processor
// made after another may reuse memory the first one used), 64 MB of other memory is read between
// preparing and the first chord (as a host's other work would), and each block's fastest time
// over the runs is kept, as a timing through a host would.
//
// Per host setting, the output has one line:
//   "first-chord <rate>Hz <block>: first <t> us (<f>), takeover <t> us (<f>), next <t> us (<f>),
//    others' median <t> us (<f>), most <t> us (<f>); faults first <n>, takeover <n>, next <n>;
//    prepare <t> ms"
// where each (<f>) is the time as a fraction of the block's duration and the faults are the minor
// page faults of the playing thread in those blocks.
//
// Options: --runs <n> (default 5).

#include "bench/BenchCases.h"
#include "engine/TindralAudioProcessor.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace
{
struct HostSetting
{
    double sampleRate;
    int blockSize;
};

constexpr HostSetting hostSettings[] { { 48000.0, 128 }, { 96000.0, 128 }, { 44100.0, 64 }, { 48000.0, 64 } };

long minorFaultsOfThisThread()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

int takeoverBlockOf (const HostSetting& setting) { return (int) (0.25 * setting.sampleRate) / setting.blockSize; }

int numBlocksOf (const HostSetting& setting) { return 2 * takeoverBlockOf (setting); }

/** One run, in the calling process: each block's time in microseconds, then each block's faults,
    then the time prepareToPlay took. */
std::vector<double> playOnce (const HostSetting& setting)
{
    // The processor writes its factory presets under the home folder: a fresh one.
    char home[] = "/tmp/first-chord-bench-XXXXXX";
    if (mkdtemp (home) != nullptr)
        setenv ("HOME", home, 1);

    const juce::ScopedJuceInitialiser_GUI juce;
    TindralAudioProcessor processor;
    for (const auto& [id, value] : BenchCases::hardestParameters())
    {
        auto* parameter = processor.getParameterState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    const auto prepareStart = std::chrono::steady_clock::now();
    processor.prepareToPlay (setting.sampleRate, setting.blockSize);
    const double prepareMicroseconds = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - prepareStart).count();

    const int numVoices = BellSynthesiser::maxVoices;
    auto firstChord = BenchCases::chordOnEveryVoice (36, numVoices);
    auto takeover = BenchCases::chordOnEveryVoice (37, numVoices);
    auto secondTakeover = BenchCases::chordOnEveryVoice (38, numVoices);
    juce::MidiBuffer none;
    const int takeoverBlock = takeoverBlockOf (setting);
    const int numBlocks = numBlocksOf (setting);

    // Between preparing and the first chord a host does other work: the voices' memory is no
    // longer in the processor's caches when the chord comes.
    std::vector<char> otherWork ((size_t) 64 << 20, 1);
    volatile long otherSum = std::accumulate (otherWork.begin(), otherWork.end(), 0L);
    (void) otherSum;

    juce::AudioBuffer<float> buffer (2, setting.blockSize);
    for (int channel = 0; channel < 2; ++channel)
        std::fill (buffer.getWritePointer (channel), buffer.getWritePointer (channel) + setting.blockSize, 0.0f);
    std::vector<double> results ((size_t) (2 * numBlocks + 1), 0.0);
    results.back() = prepareMicroseconds;

    for (int block = 0; block < numBlocks; ++block)
    {
        auto& midi = block == 0 ? firstChord : block == takeoverBlock   ? takeover
                                           : block == takeoverBlock + 1 ? secondTakeover
                                                                        : none;
        const long faultsBefore = minorFaultsOfThisThread();
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        const auto end = std::chrono::steady_clock::now();
        results[(size_t) block] = std::chrono::duration<double, std::micro> (end - start).count();
        results[(size_t) (numBlocks + block)] = (double) (minorFaultsOfThisThread() - faultsBefore);
    }

    juce::File (home).deleteRecursively();
    return results;
}

/** One run in a child process, its results read back through a pipe; empty when it failed. */
std::vector<double> playInChild (const HostSetting& setting)
{
    int ends[2];
    if (pipe (ends) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0)
    {
        close (ends[0]);
        const auto results = playOnce (setting);
        const auto bytes = results.size() * sizeof (double);
        const bool written = write (ends[1], results.data(), bytes) == (ssize_t) bytes;
        _exit (written ? 0 : 1);
    }
    close (ends[1]);
    std::vector<double> results ((size_t) (2 * numBlocksOf (setting) + 1));
    const auto bytes = results.size() * sizeof (double);
    size_t got = 0;
    for (ssize_t n; got < bytes && (n = read (ends[0], reinterpret_cast<char*> (results.data()) + got, bytes - got)) > 0;)
        got += (size_t) n;
    close (ends[0]);
    int status = 0;
    waitpid (child, &status, 0);
    if (got != bytes || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return {};
    return results;
}
} // namespace

int main (int argc, char** argv)
{
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], "--runs") == 0)
            runs = std::max (1, std::atoi (argv[i + 1]));

    for (const auto& setting : hostSettings)
    {
        const int numBlocks = numBlocksOf (setting);
        const int takeoverBlock = takeoverBlockOf (setting);
        std::vector<double> fastest ((size_t) numBlocks, 1.0e30), faults ((size_t) numBlocks, 0.0);
        double prepareMicroseconds = 1.0e30;
        for (int run = 0; run < runs; ++run)
        {
            const auto results = playInChild (setting);
            if (results.empty())
            {
                std::fprintf (stderr, "first-chord: a run failed\n");
                return 1;
            }
            prepareMicroseconds = std::min (prepareMicroseconds, results.back());
            for (int block = 0; block < numBlocks; ++block)
            {
                fastest[(size_t) block] = std::min (fastest[(size_t) block], results[(size_t) block]);
                faults[(size_t) block] = std::max (faults[(size_t) block], results[(size_t) (numBlocks + block)]);
            }
        }

        std::vector<double> others;
        for (int block = 1; block < numBlocks; ++block)
            if (block != takeoverBlock && block != takeoverBlock + 1)
                others.push_back (fastest[(size_t) block]);
        std::sort (others.begin(), others.end());

        const double blockMicroseconds = 1.0e6 * setting.blockSize / setting.sampleRate;
        auto shown = [&] (double microseconds) {
            char text[64];
            std::snprintf (text, sizeof (text), "%.0f us (%.2f)", microseconds, microseconds / blockMicroseconds);
            return std::string (text);
        };
        std::printf ("first-chord %.0fHz %d: first %s, takeover %s, next %s, others' median %s, most %s; faults first %.0f, takeover %.0f, next %.0f; prepare %.1f ms\n",
                     setting.sampleRate, setting.blockSize, shown (fastest[0]).c_str(), shown (fastest[(size_t) takeoverBlock]).c_str(),
                     shown (fastest[(size_t) takeoverBlock + 1]).c_str(), shown (others[others.size() / 2]).c_str(),
                     shown (others.back()).c_str(), faults[0], faults[(size_t) takeoverBlock], faults[(size_t) takeoverBlock + 1], prepareMicroseconds / 1000.0);
        std::fflush (stdout);
    }
    return 0;
}
