// Values a careless or broken host sends that the engine must survive: settings that are not
// numbers, jumps of the equaliser's settings and tuning changes inside process().
#include <gtest/gtest.h>

#include "SdkHostCase.h"
#include "common/CountingMalloc.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace SdkHostCase;

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr int blockSize = 512;

/** Renders blocks of silence input for seconds; every block must be finite. Answers the RMS of
    the left channel over all of it. */
double renderChecked (Instance& plugin, double seconds, Checks& checks, const std::string& when)
{
    const int blocks = std::max (1, (int) (seconds * sampleRate / blockSize));
    double sum = 0.0;
    bool finite = true;

    for (int b = 0; b < blocks; ++b)
    {
        plugin.process (blockSize, {}, {});
        finite = finite && SdkHost::allFinite (plugin.output[0]) && SdkHost::allFinite (plugin.output[1]);
        const double r = SdkHost::rms (plugin.output[0], 0, plugin.output[0].size());
        sum += r * r;
    }

    checks.expect (finite, "output not finite " + when);
    return std::sqrt (sum / blocks);
}

double peakOf (const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (auto s : samples)
        peak = std::max (peak, std::abs (s));
    return (double) peak;
}
} // namespace

TEST (SdkHostGuards, NoteReleasedAsDampingBecomesNotANumberLeavesLaterNotesSounding)
{
    runHostCase ([] (Instance& plugin, Checks& checks) {
        plugin.setup (sampleRate, blockSize);
        plugin.setActive (true);
        const auto damping = findParameter (plugin, "Damping");
        checks.expect (damping != Vst::kNoParamId, "no Damping parameter");

        plugin.process (blockSize, { Instance::noteOn (60, 0.9f) }, {});
        renderChecked (plugin, 0.1, checks, "while the note is held");

        // The release starts in the very block in which the setting stops being a number.
        plugin.process (blockSize, { Instance::noteOff (60, 100) }, { { damping, notANumber } });
        checks.expect (SdkHost::allFinite (plugin.output[0]), "output not finite in the block of the change");
        renderChecked (plugin, 0.2, checks, "after the release");

        plugin.process (blockSize, {}, { { damping, 0.7 } });
        renderChecked (plugin, 0.5, checks, "with the setting back");

        plugin.process (blockSize, { Instance::noteOn (64, 0.9f) }, {});
        checks.expect (renderChecked (plugin, 0.3, checks, "for a later note") > 1.0e-3, "a later note is silent");
        plugin.setActive (false);
    });
}

TEST (SdkHostGuards, ReverbSettingsThatAreNotNumbersNeverReachTheOutputNorOutlastTheValue)
{
    for (const char* title : { "Reverb Size", "Reverb Damp" })
    {
        SCOPED_TRACE (title);
        runHostCase ([title] (Instance& plugin, Checks& checks) {
            plugin.setup (sampleRate, blockSize);
            plugin.setActive (true);
            const auto setting = findParameter (plugin, title);
            checks.expect (setting != Vst::kNoParamId, std::string ("no parameter ") + title);

            plugin.process (blockSize, { Instance::noteOn (60, 0.9f), Instance::noteOn (67, 0.8f) }, {});
            renderChecked (plugin, 0.2, checks, "before the change");

            plugin.process (blockSize, {}, { { setting, notANumber } });
            checks.expect (SdkHost::allFinite (plugin.output[0]) && SdkHost::allFinite (plugin.output[1]),
                           "output not finite in the block of the change");
            renderChecked (plugin, 0.2, checks, "while the setting is not a number");

            plugin.process (blockSize, {}, { { setting, 0.5 } });
            renderChecked (plugin, 0.2, checks, "with the setting back");

            plugin.process (blockSize, { Instance::noteOn (72, 0.9f) }, {});
            checks.expect (renderChecked (plugin, 0.3, checks, "for a later note") > 1.0e-3, "a later note is silent");
            plugin.setActive (false);
        });
    }
}

TEST (SdkHostGuards, EqualiserJumpsMoveTheOutputWithoutBursts)
{
    // A jump of one setting over its whole range with the bands boosted: the output right after
    // it rises no more than 1 dB above the larger of the steady outputs before and after it.
    struct Jump
    {
        const char* title;
        double from, to; // normalised
    };
    const double midFreq206Hz = std::sqrt ((206.0 - 200.0) / 7800.0); // the frequency's skew is 0.5
    const Jump jumps[] = {
        { "EQ Mid Freq", 1.0, midFreq206Hz },
        { "EQ Mid Freq", 0.0, 1.0 },
        { "EQ Low", 0.0, 1.0 },
        { "EQ Low", 1.0, 0.0 },
        { "EQ Mid", 0.0, 1.0 },
        { "EQ Mid", 1.0, 0.0 },
        { "EQ High", 0.0, 1.0 },
        { "EQ High", 1.0, 0.0 },
    };

    for (const auto& jump : jumps)
    {
        SCOPED_TRACE (std::string (jump.title) + " from " + std::to_string (jump.from) + " to " + std::to_string (jump.to));
        runHostCase ([jump] (Instance& plugin, Checks& checks) {
            plugin.setup (sampleRate, 256);
            plugin.setActive (true);

            // Only the voices and the equaliser: long, undamped bells in a chord over the range.
            for (auto* title : { "Reverb Bypass", "Delay Bypass", "Chorus Bypass" })
                plugin.setParameter (findParameter (plugin, title), 1.0);
            plugin.setParameter (findParameter (plugin, "Damping"), 0.0);
            plugin.setParameter (findParameter (plugin, "Body Time"), 1.0);
            for (auto* title : { "EQ Low", "EQ Mid", "EQ High" })
                plugin.setParameter (findParameter (plugin, title), 1.0);
            const auto setting = findParameter (plugin, jump.title);
            plugin.setParameter (setting, jump.from);

            plugin.process (256, { Instance::noteOn (24, 1.0f), Instance::noteOn (36, 1.0f), Instance::noteOn (43, 1.0f), Instance::noteOn (60, 1.0f), Instance::noteOn (84, 1.0f) },
                            {});

            auto peakOver = [&] (int blocks, std::vector<std::pair<Vst::ParamID, double>> changes) {
                double peak = 0.0;
                for (int b = 0; b < blocks; ++b)
                {
                    plugin.process (256, {}, b == 0 ? changes : std::vector<std::pair<Vst::ParamID, double>> {});
                    checks.expect (SdkHost::allFinite (plugin.output[0]), "output not finite");
                    peak = std::max ({ peak, peakOf (plugin.output[0]), peakOf (plugin.output[1]) });
                }
                return peak;
            };

            peakOver (20, {}); // the strike passes
            const double before = peakOver (20, {});
            const double atJump = peakOver (12, { { setting, jump.to } });
            const double after = peakOver (20, {});
            const double allowed = std::max (before, after) * std::pow (10.0, 1.0 / 20.0);
            checks.expect (atJump <= allowed, "peak " + std::to_string (atJump) + " at the jump, steady " + std::to_string (before)
                                                  + " before and " + std::to_string (after) + " after");
            plugin.setActive (false);
        });
    }
}

//==============================================================================
// Allocations made by the thread that runs the plug-in's process(), counted while it runs.
namespace
{
void countInsideProcess (bool entering)
{
    countingAllocations = entering;
}
} // namespace

TEST (SdkHostGuards, TuningChangesInsideProcessAllocateNothing)
{
    runHostCase ([] (Instance& plugin, Checks& checks) {
        plugin.setup (sampleRate, blockSize);
        plugin.setActive (true);
        const auto temperament = findParameter (plugin, "Temperament");
        const auto masterTune = findParameter (plugin, "Master Tune");
        const auto stretch = findParameter (plugin, "Octave Stretch");
        const auto damping = findParameter (plugin, "Damping");
        checks.expect (temperament != Vst::kNoParamId && masterTune != Vst::kNoParamId && stretch != Vst::kNoParamId,
                       "a tuning parameter is missing");

        plugin.process (blockSize, { Instance::noteOn (60, 0.9f) }, {});
        plugin.process (blockSize, {}, { { damping, 0.5 } });
        plugin.aroundProcess = countInsideProcess;

        // Another parameter changing inside process() is the baseline: it allocates nothing.
        allocationCount = 0;
        for (int block = 0; block < 20; ++block)
            plugin.process (blockSize, {}, { { damping, 0.3 + 0.02 * block } });
        checks.expect (allocationCount == 0, std::to_string (allocationCount) + " allocations for another parameter");

        auto changeTuning = [&] (int block) {
            const double step = (double) (block % 10);
            plugin.process (blockSize, {}, { { temperament, step / 10.0 }, { masterTune, step / 9.0 }, { stretch, 1.0 - step / 9.0 } });
        };

        // The framework's list of a parameter's listeners makes its room on the first change it
        // passes on; that is the framework's, once per parameter, not the tuning's.
        allocationCount = 0;
        changeTuning (1);
        checks.expect (allocationCount <= 3, std::to_string (allocationCount) + " allocations for the first tuning changes");

        allocationCount = 0;
        for (int block = 0; block < 40; ++block)
            changeTuning (block);
        checks.expect (allocationCount == 0, std::to_string (allocationCount) + " allocations for the tuning parameters");

        plugin.aroundProcess = nullptr;
        plugin.setActive (false);
    });
}
