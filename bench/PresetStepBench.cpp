// Cost of one "next preset" step over a run of presets that do not load: it should grow in
// step with the number of broken presets (one load attempt each), not with its square.

#include <benchmark/benchmark.h>

#include "engine/TindralAudioProcessor.h"
#include "tests/common/ProcessorTestAccess.h"

#include <cstdlib>

namespace
{
void nextPresetOverBrokenOnes (benchmark::State& state)
{
    static juce::TemporaryFile home;
    home.getFile().createDirectory();
    setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);

    const auto brokenCount = (int) state.range (0);
    const auto presetHome = home.getFile().getChildFile ("bench_" + juce::String (brokenCount));
    presetHome.createDirectory();

    TindralAudioProcessor processor;
    auto& manager = ProcessorTestAccess::presetManager (processor);
    manager.setHomeFolder (presetHome);

    // "A" loads; "B0000" ... follow it and do not; "Z" loads again after them.
    const auto user = manager.getPresetsDirectory().getChildFile ("User");
    user.createDirectory();
    user.getChildFile ("A.json").replaceWithText ("{}");
    user.getChildFile ("Z.json").replaceWithText ("{}");

    for (int i = 0; i < brokenCount; ++i)
        user.getChildFile ("B" + juce::String (i).paddedLeft ('0', 5) + ".json").replaceWithText ("{broken");

    manager.refreshPresetList();

    for (auto _ : state)
    {
        manager.currentPresetName = "A";
        benchmark::DoNotOptimize (manager.selectNextPreset());
    }

    state.SetComplexityN (brokenCount);
    presetHome.deleteRecursively();
}
}

BENCHMARK (nextPresetOverBrokenOnes)->RangeMultiplier (4)->Range (64, 1024)->Unit (benchmark::kMillisecond)->Complexity();
