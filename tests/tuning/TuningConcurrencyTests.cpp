/*
 * Stresses TuningEngine with many threads that at once change tuning settings, select
 * temperaments, read the lists and look up bent notes. After each round, the engine's table is
 * compared exactly with a fresh engine built from the final settings. The test also checks the
 * size rules linking intervals, modeIntervals and the note count.
 */
#include "tuning/TuningEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace
{
/** A new engine given the settings the old one ended with: its table is a fresh computation. */
void expectTableMatchesFreshComputation (TuningEngine& engine, int round)
{
    // The final settings are copied into a new engine. The comparison uses ASSERT_EQ with no
    // tolerance, so every table entry must match bit for bit.
    TuningEngine fresh;
    fresh.setMasterTune (engine.getMasterTune());
    fresh.setOctaveStretch (engine.getOctaveStretch());
    fresh.setScale (engine.getIntervals(), engine.getDisplayName());
    fresh.setTonic (engine.getTonic());

    for (int note = 0; note < TuningEngine::numMidiNotes; ++note)
        ASSERT_EQ (engine.getTableFrequency (note), fresh.getTableFrequency (note))
            << "round " << round << ", note " << note << " holds a stale frequency";
}

std::vector<double> randomScale (std::mt19937& random)
{
    std::uniform_int_distribution<int> degrees (1, 19);
    std::uniform_real_distribution<double> step (20.0, 250.0);

    std::vector<double> cents { 0.0 };
    const int count = degrees (random);
    for (int i = 0; i < count; ++i)
        cents.push_back (cents.back() + step (random));
    return cents;
}
}

// The audio thread (tuning parameters, voices), the message thread (the page) and host threads
// (state restore) change and read the engine at once, more threads than there are cores so that
// rebuilds get interrupted. Whatever order the changes land in, the table must end up as computed
// from the final settings.
TEST (TuningConcurrency, RebuildsFromSeveralThreadsEndWithAFreshTable)
{
    constexpr int rounds = 40;
    constexpr int changesPerThread = 60;
    // Uses at least 6 threads, and twice the core count where that is larger. When
    // hardware_concurrency reports 0, the result is 6.
    const int numThreads = (int) std::max (6u, 2 * std::thread::hardware_concurrency());

    for (int round = 0; round < rounds; ++round)
    {
        TuningEngine engine;
        std::atomic<bool> go { false };
        std::atomic<int> badLookups { 0 };

        auto changeAndRead = [&] (int threadIndex) {
            // The seed depends on the round and the thread, so each thread repeats its own
            // sequence of operations from run to run while the interleaving of threads still
            // varies.
            std::mt19937 random ((unsigned) (round * 1000 + threadIndex));
            std::uniform_int_distribution<int> operation (0, 8), note (0, 127), bend (-8192, 8191),
                tonic (0, 11), index (0, 12), temperament (0, 10), stretchSteps (0, 300);
            std::uniform_real_distribution<double> tune (400.0, 480.0), cents (0.0, 1200.0);

            // Each thread spins here until go is set, so all threads begin changing the engine
            // together.
            while (! go.load())
                std::this_thread::yield();

            for (int i = 0; i < changesPerThread; ++i)
            {
                switch (operation (random))
                {
                    // clang-format off
                    case 0:  engine.setMasterTune (tune (random)); break;
                    case 1:  engine.setOctaveStretch (0.95f + 0.001f * (float) stretchSteps (random)); break;
                    case 2:  engine.loadTemperamentPreset (temperament (random)); break;
                    case 3:  engine.setScale (randomScale (random), "Page scale"); break;
                    case 4:  engine.setInterval (index (random), cents (random)); break;
                    case 5:  engine.setTonic (tonic (random)); break;
                    case 6:  engine.setPitchBendRange ((float) (1 + index (random))); break;
                    case 7:  engine.selectTemperament (temperament (random)); break;
                    // clang-format on
                    default:
                    {
                        const auto intervals = engine.getIntervals();
                        const auto name = engine.getDisplayName();
                        // A reader counts as bad if it sees an empty list, a first entry other
                        // than 0, or an empty name.
                        if (intervals.empty() || intervals.front() != 0.0 || name.isEmpty())
                            ++badLookups;
                        break;
                    }
                }

                // A voice starting, bending and stopping between the changes.
                const int key = note (random);
                // The bend is scaled from the 14-bit range into about −1 to just under 1.
                engine.setNoteBend (key, (float) bend (random) / 8192.0f);
                const double hz = engine.getFrequencyForNote (key);
                engine.clearNoteBend (key);

                // The negation also counts a NaN frequency as bad, since both comparisons fail for
                // NaN.
                if (! (std::isfinite (hz) && hz > 0.0))
                    ++badLookups;
            }
        };

        std::vector<std::thread> threads;
        for (int t = 0; t < numThreads; ++t)
            threads.emplace_back (changeAndRead, t);

        go = true;
        for (auto& thread : threads)
            thread.join();

        EXPECT_EQ (badLookups.load(), 0) << "round " << round;
        expectTableMatchesFreshComputation (engine, round);

        {
            const auto tuning = engine.getTuning();
            ASSERT_EQ (tuning->intervals.size(), tuning->modeIntervals.size());
            // The two lists have the same length, and the note count is one less than that length
            // (the period entry).
            ASSERT_EQ ((size_t) engine.getNoteCount(), tuning->intervals.size() - 1);
        }

        // An ASSERT failing inside the helper returns only from the helper, so this check stops
        // the remaining rounds.
        if (HasFatalFailure())
            return;
    }
}
