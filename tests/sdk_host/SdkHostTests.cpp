// The built bundle in a host written on Steinberg's SDK alone. Every case runs in a child process
// of its own that loads the module itself, so a case that crashes the host fails on its own; the
// child reports its failed checks on stderr.
#include <gtest/gtest.h>

#include "SdkHostCase.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

namespace
{
using namespace SdkHostCase;

std::set<std::string> subprocessFilesInTemp()
{
    std::set<std::string> found;

    for (const char* folder : { "/tmp", "/var/tmp" })
        if (auto* dir = opendir (folder))
        {
            while (auto* entry = readdir (dir))
                if (std::strstr (entry->d_name, "juce_linux_subprocess") != nullptr)
                    found.insert (std::string (folder) + "/" + entry->d_name);

            closedir (dir);
        }

    return found;
}
} // namespace

//==============================================================================
TEST (SdkHost, ProcessBeforeActivationIsSafe)
{
    runHostCase ([] (Instance& plugin, Checks& checks) {
        checks.expect (plugin.setup (sampleRate, 512), "setupProcessing failed");

        // Some hosts process between setupProcessing and setActive.
        for (int block = 0; block < 8; ++block)
        {
            plugin.process (512, block == 0 ? std::vector<Vst::Event> { Instance::noteOn (60, 0.9f) } : std::vector<Vst::Event> {}, {});
            checks.expect (SdkHost::allFinite (plugin.output[0]), "output before activation not finite");
        }

        checks.expect (plugin.setActive (true), "setActive failed");
        plugin.process (512, { Instance::noteOn (64, 0.9f) }, {});
        checks.expect (render (plugin, 0.2, 512, checks) > 1.0e-3, "no sound once active");
        plugin.setActive (false);
    });
}

TEST (SdkHost, NoteReleasedDuringBypassIsSilentAfterIt)
{
    runHostCase ([] (Instance& plugin, Checks& checks) {
        const auto bypass = plugin.bypassParameter();
        checks.expect (bypass != Vst::kNoParamId, "no bypass parameter");

        plugin.setup (sampleRate, 4096);
        plugin.setActive (true);

        // Only the voices sound: the effects with memories are switched off.
        for (auto* title : { "Reverb Bypass", "Delay Bypass", "Chorus Bypass" })
            plugin.setParameter (findParameter (plugin, title), 1.0);

        plugin.process (256, { Instance::noteOn (60, 1.0f) }, {});
        checks.expect (render (plugin, 0.3, 256, checks) > 1.0e-3, "the note does not sound");

        // Bypassed long enough for the released note's tail to have ended unheard.
        plugin.setParameter (bypass, 1.0);
        plugin.process (256, {}, {});
        plugin.process (256, { Instance::noteOff (60, 100) }, {});
        checks.expect (render (plugin, 20.0, 4096, checks) == 0.0, "bypassed output not silent");

        plugin.setParameter (bypass, 0.0);
        const double after = render (plugin, 0.5, 256, checks);
        checks.expect (after < 1.0e-5, "the note released during bypass rings on, RMS " + std::to_string (after));
        plugin.setActive (false);
    });
}

TEST (SdkHost, NotesOnEveryChannelSoundAndRelease)
{
    runHostCase ([] (Instance& plugin, Checks& checks) {
        plugin.setup (sampleRate, 512);
        plugin.setActive (true);

        // Only the voices sound, and a released note fades out within a few seconds.
        for (auto* title : { "Reverb Bypass", "Delay Bypass", "Chorus Bypass" })
            plugin.setParameter (findParameter (plugin, title), 1.0);
        plugin.setParameter (findParameter (plugin, "Damping"), 1.0);

        for (int channel : { 0, 1, 9, 15 })
        {
            const auto which = " on channel " + std::to_string (channel);
            plugin.process (512, { Instance::noteOn (64, 1.0f, 0, channel) }, {});
            checks.expect (render (plugin, 0.3, 512, checks) > 1.0e-3, "no sound from a note" + which);

            plugin.process (512, { Instance::noteOff (64, 0, channel) }, {});
            render (plugin, 4.5, 512, checks);
            const double after = render (plugin, 0.5, 512, checks);
            checks.expect (after == 0.0, "a note released" + which + " rings on, RMS " + std::to_string (after));
        }
        plugin.setActive (false);
    });
}

TEST (SdkHost, TypedDisplayTextReadsBackAsTheSameValue)
{
    runHostCase ([] (Instance& plugin, Checks& checks) {
        const auto parameters = plugin.automatableParameters();
        checks.expect (parameters.size() >= 65, "fewer parameters than expected");

        for (const auto& info : parameters)
        {
            for (double value : { 0.0, 0.07, 0.25, 0.5, 0.731, 0.9, 1.0 })
            {
                const auto text = plugin.valueText (info.id, value);
                const double back = plugin.valueForText (info.id, text);
                const auto backText = back >= 0.0 ? plugin.valueText (info.id, back) : std::string ("(refused)");

                checks.expect (backText == text,
                               titleOf (info) + ": typed \"" + text + "\" reads back as \"" + backText + "\"");
            }
        }
    });
}

TEST (SdkHost, StateRestoresEveryValueWhateverTheParametersWereSetTo)
{
    runHostCase ([] (Instance& saved, Checks& checks) {
        std::mt19937 random (1313);
        std::uniform_real_distribution<double> uniform (0.0, 1.0);
        const auto parameters = saved.automatableParameters();

        auto prepare = [] (Instance& plugin) {
            plugin.setup (sampleRate, 64);
            plugin.setActive (true);
        };

        // The saved instance: switches on or off, stepped values on a step, others anywhere.
        prepare (saved);
        std::vector<double> savedValues;

        for (const auto& info : parameters)
        {
            double value = uniform (random);

            if (info.stepCount > 0)
                value = std::round (value * info.stepCount) / info.stepCount;

            savedValues.push_back (value);
            saved.setParameter (info.id, value);
        }

        saved.process (64, {}, {});
        const auto state = saved.getState();
        checks.expect (! state.empty(), "empty state");

        // A fresh instance that only restores the state: what the state says. Its values show
        // as the saved ones (a switch exactly: it is on or off).
        Instance restored (TINDRAL_VST3_BUNDLE);
        prepare (restored);
        restored.setState (state);
        restored.process (64, {}, {});

        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const auto id = parameters[i].id;
            const bool isSwitch = parameters[i].stepCount == 1;
            checks.expect (isSwitch ? restored.parameter (id) == savedValues[i]
                                    : restored.valueText (id, restored.parameter (id)) == saved.valueText (id, savedValues[i]),
                           titleOf (parameters[i]) + ": restored " + std::to_string (restored.parameter (id))
                               + ", saved " + std::to_string (savedValues[i]));
        }

        // Another fresh instance whose parameters a host set first, in random order; a switch is
        // set to an in-between value on the saved side (0.43 for off), which reads the same.
        Instance other (TINDRAL_VST3_BUNDLE);
        prepare (other);
        std::vector<size_t> order (parameters.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::shuffle (order.begin(), order.end(), random);

        for (auto i : order)
        {
            const bool isSwitch = parameters[i].stepCount == 1;
            const double value = isSwitch ? (savedValues[i] > 0.5 ? 0.57 : 0.43) : uniform (random);
            other.setParameter (parameters[i].id, value);
            other.process (64, {}, {});
        }

        other.setState (state);
        other.process (64, {}, {});

        for (size_t i = 0; i < parameters.size(); ++i)
            checks.expect (std::abs (other.parameter (parameters[i].id) - restored.parameter (parameters[i].id)) < 1.0e-6,
                           titleOf (parameters[i]) + ": reads " + std::to_string (other.parameter (parameters[i].id))
                               + " after the restore, the state says " + std::to_string (restored.parameter (parameters[i].id)));

        for (auto* plugin : { &saved, &restored, &other })
            plugin->setActive (false);
    });
}

TEST (SdkHost, StateClaimingMorePrivateDataThanItHoldsChangesNothing)
{
    runHostCase ([] (Instance& plugin, Checks& checks) {
        const auto before = plugin.getState();

        // 32 bytes, then a claimed private data size of 100,000,000 and the wrapper's marker.
        std::vector<char> crafted (32, 'x');
        const std::uint64_t claimed = 100000000;
        const char* marker = "JUCEPrivateData";
        crafted.insert (crafted.end(), reinterpret_cast<const char*> (&claimed), reinterpret_cast<const char*> (&claimed) + 8);
        crafted.insert (crafted.end(), marker, marker + std::strlen (marker));
        checks.expect (crafted.size() == 55, "crafted block is not 55 bytes");

        plugin.setState (crafted);
        checks.expect (plugin.getState() == before, "a crafted state changed the plug-in's state");
    });
}

TEST (SdkHost, BlocksLongerThanAnnouncedAreProcessed)
{
    runHostCase ([] (Instance& plugin, Checks& checks) {
        constexpr int announced = 64;
        constexpr int longBlock = announced * 32;

        plugin.setup (sampleRate, announced);
        plugin.setActive (true);

        double level = 0.0;

        for (int block = 0; block < 24; ++block)
        {
            plugin.process (longBlock, { Instance::noteOn (48 + block, 0.8f, block * 50) }, {});
            checks.expect (SdkHost::allFinite (plugin.output[0]) && SdkHost::allFinite (plugin.output[1]),
                           "long block output not finite");
            level = std::max (level, SdkHost::rms (plugin.output[0], 0, (size_t) longBlock));
        }

        checks.expect (level > 1.0e-3, "long blocks are silent");
        plugin.process (announced, {}, {});
        plugin.setActive (false);
    });
}

TEST (SdkHost, EditorWithoutDisplayIsRefusedAndLeavesNothing)
{
    EXPECT_EXIT (
        {
            unsetenv ("DISPLAY");
            unsetenv ("WAYLAND_DISPLAY");
            const auto filesBefore = subprocessFilesInTemp();
            Checks checks;

            {
                Instance plugin (TINDRAL_VST3_BUNDLE);
                checks.expect (plugin.isValid(), "the bundle did not load: " + plugin.error());

                if (plugin.isValid())
                {
                    auto view = plugin.createView (Vst::ViewType::kEditor);
                    checks.expect (view == nullptr, "an editor view was offered without a display");
                }
            }

            for (const auto& file : subprocessFilesInTemp())
                checks.expect (filesBefore.count (file) != 0, "left behind: " + file);

            std::fputs (checks.failures.c_str(), stderr);
            std::fflush (stderr);
            _exit (checks.failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}

TEST (SdkHost, StateCallsFromAnotherThreadWhileProcessing)
{
    runHostCase ([] (Instance& plugin, Checks& checks) {
        plugin.setup (sampleRate, 256);
        plugin.setActive (true);

        std::atomic<bool> stop { false };
        std::atomic<bool> finite { true };

        std::thread audio ([&] {
            for (int block = 0; ! stop.load(); ++block)
            {
                const int note = 40 + block % 40;
                plugin.process (256, { Instance::noteOn (note, 0.7f), Instance::noteOff (note - 3, 128) }, {});

                if (! SdkHost::allFinite (plugin.output[0]) || ! SdkHost::allFinite (plugin.output[1]))
                    finite = false;
            }
        });

        const auto first = plugin.getState();

        for (int round = 0; round < 40; ++round)
        {
            const auto state = plugin.getState();
            checks.expect (! state.empty(), "empty state while processing");
            plugin.setState (round % 2 == 0 ? first : state);
        }

        stop = true;
        audio.join();

        checks.expect (finite.load(), "output not finite while the state changed");
        checks.expect (plugin.getState() == first, "the last restored state does not read back");
        plugin.setActive (false);
    });
}
