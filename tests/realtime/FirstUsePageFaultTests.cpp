// The audio thread never takes a page fault once the processor is prepared: not in the first
// chord, when the voices' memory is first written, nor when a chord takes over sounding voices and
// their spare voices play the fading notes, nor when the effects' lines first fill. The minor faults
// of the thread that plays are counted by the kernel (getrusage with RUSAGE_THREAD).

#include <gtest/gtest.h>

#include "bench/BenchCases.h"
#include "engine/TindralAudioProcessor.h"
#include "tests/common/ProcessorTestAccess.h"
#include "common/PageFaults.h"
#include "common/TemporaryHome.h"
#include "common/ThreadWithStack.h"
#include "processor/ProcessorTestSupport.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
struct HostSetting
{
    double sampleRate;
    int blockSize;
};

std::string nameOf (const testing::TestParamInfo<HostSetting>& info)
{
    return std::to_string ((int) info.param.sampleRate) + "Hz_" + std::to_string (info.param.blockSize);
}

class FirstUse : public testing::TestWithParam<HostSetting>
{
};
} // namespace

TEST_P (FirstUse, NoPageFaultOnTheAudioThreadFromTheFirstChordOn)
{
    const auto [sampleRate, blockSize] = GetParam();

    TemporaryHome home;
    const juce::ScopedJuceInitialiser_GUI juce;
    TindralAudioProcessor processor;
    for (const auto& [id, value] : BenchCases::hardestParameters())
        ProcessorTest::setPlain (processor, id, value);
    processor.prepareToPlay (sampleRate, blockSize);

    // The first chord strikes every voice; a quarter of a second later a second chord takes every
    // voice over, and a third one a block later takes them over again while the second's notes
    // still fade, so that both spare voices of each voice play. Then the chord rings on until the
    // delay's and the reverb's lines have been written through.
    auto firstChord = BenchCases::chordOnEveryVoice (36, BellSynthesiser::maxVoices);
    auto takeover = BenchCases::chordOnEveryVoice (37, BellSynthesiser::maxVoices);
    auto secondTakeover = BenchCases::chordOnEveryVoice (38, BellSynthesiser::maxVoices);
    juce::MidiBuffer none;
    const int takeoverBlock = (int) (0.25 * sampleRate) / blockSize;
    ShimmerReverb reverbOfTheSameSize;
    reverbOfTheSameSize.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    const int linesLength = std::max (StereoDelay::maximumDelaySamples + 2, reverbOfTheSameSize.getTailLengthSamples());
    const int numBlocks = takeoverBlock + 2 + linesLength / blockSize + 1;

    // The host's buffers, written before it plays, as a host's are.
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int channel = 0; channel < 2; ++channel)
        std::fill (buffer.getWritePointer (channel), buffer.getWritePointer (channel) + blockSize, 0.0f);
    std::vector<long> faultsOfBlock ((size_t) numBlocks, 0);
    int sounding = 0;

    auto play = [&] {
        touchStack (stackUsedByHost);
        for (int block = 0; block < numBlocks; ++block)
        {
            auto& midi = block == 0 ? firstChord : block == takeoverBlock   ? takeover
                                               : block == takeoverBlock + 1 ? secondTakeover
                                                                            : none;
            const long before = minorFaultsOfThisThread();
            processor.processBlock (buffer, midi);
            faultsOfBlock[(size_t) block] = minorFaultsOfThisThread() - before;
        }
        for (int i = 0; i < ProcessorTestAccess::synth (processor).getNumVoices(); ++i)
            sounding += ProcessorTestAccess::synth (processor).getVoice (i)->isVoiceActive() ? 1 : 0;
    };
    const bool pinned = pinResidentPages();
    ASSERT_TRUE (runOnFreshlyMappedStack (play));
    unpinPages();

    std::string faultingBlocks;
    long total = 0;
    for (int block = 0; block < numBlocks; ++block)
    {
        total += faultsOfBlock[(size_t) block];
        if (faultsOfBlock[(size_t) block] > 0)
            faultingBlocks += " " + std::to_string (block) + ":" + std::to_string (faultsOfBlock[(size_t) block]);
    }

    EXPECT_EQ (sounding, BellSynthesiser::maxVoices) << "every voice still plays the last chord";
    EXPECT_EQ (total, 0) << "minor page faults (block:faults, the takeover at block " << takeoverBlock << "):" << faultingBlocks
                         << (pinned ? "" : " (the pages in memory could not be pinned)");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (RealTime, FirstUse, testing::Values (HostSetting { 48000.0, 128 },
                                                               HostSetting { 96000.0, 128 },
                                                               HostSetting { 44100.0, 64 },
 HostSetting { 48000.0, 8192 }),
                          nameOf);
// clang-format on

TEST (RealTime, PreparingLeavesTheNoiseWhereItWas)
{
    // Preparing renders notes of its own to map what rendering uses; seeded renders must not
    // hear of it.
    TemporaryHome home;
    const juce::ScopedJuceInitialiser_GUI juce;
    TindralAudioProcessor processor;

    auto drawsAfter = [] (auto&& between) {
        BellVoice::seedNoiseForTesting (99);
        between();
        std::vector<float> draws;
        for (int i = 0; i < 4; ++i)
            draws.push_back (BellVoice::nextNoiseValue());
        draws.push_back (BellVoice::nextRandomShimmerPhase());
        return draws;
    };
    EXPECT_EQ (drawsAfter ([] {}), drawsAfter ([&] { processor.prepareToPlay (96000.0, 256); }));
}
