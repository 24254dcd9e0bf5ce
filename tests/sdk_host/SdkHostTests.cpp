// The built bundle in a host written on Steinberg's SDK alone. Every case runs in a child process
// of its own that loads the module itself, so a case that crashes the host fails on its own; the
// child reports its failed checks on stderr.
#include <gtest/gtest.h>

#include "SdkHostCase.h"
#include "common/PageFaults.h"
#include "common/ThreadWithStack.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

namespace
{
using namespace SdkHostCase;

// Collects, from /tmp and /var/tmp, the files whose names contain the subprocess marker; a folder
// that cannot be opened is skipped. The editor case lists these before and after, and any new name
// is a file left behind.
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

/** The state XML inside a state block (the framework's binary XML: a magic number, the text's
    length, the text and a zero). */
std::string stateXmlText (const std::vector<char>& state)
{
    // The header is a 4-byte magic and a 4-byte length, so a block of 8 bytes or fewer holds no
    // text.
    if (state.size() <= 8)
        return {};

    std::uint32_t length = 0;
    // memcpy reads the length without an unaligned access, in the host's byte order, just as
    // stateBlock writes it.
    std::memcpy (&length, state.data() + 4, sizeof (length));
    // Capped at the bytes actually present. Example: stateBlock("<x/>") has length 5 and 13 bytes
    // in all; 5 bytes are read, "<x/>" and its zero, and c_str() cuts at that zero.
    const std::string text (state.data() + 8, std::min ((size_t) length, state.size() - 8));
    return text.c_str(); // up to the terminating zero
}

/** A state block holding this XML text, as the framework writes one. */
std::vector<char> stateBlock (const std::string& xml)
{
    // The length counts the terminating zero; the vector starts zeroed, so its last byte is that
    // zero.
    const std::uint32_t magic = 0x21324356, length = (std::uint32_t) xml.size() + 1;
    std::vector<char> block (8 + xml.size() + 1, 0);
    std::memcpy (block.data(), &magic, sizeof (magic));
    std::memcpy (block.data() + 4, &length, sizeof (length));
    std::memcpy (block.data() + 8, xml.data(), xml.size());
    return block;
}

size_t countOf (const std::string& text, const std::string& needle)
{
    size_t count = 0;
    // Counts matches that do not overlap, resuming after each one: countOf("aaaa", "aa") is 2.
    for (auto at = text.find (needle); at != std::string::npos; at = text.find (needle, at + needle.size()))
        ++count;
    return count;
}

/** The PARAM element of a parameter ID in a state's XML, from "<PARAM" to "/>"; npos when absent. */
std::pair<size_t, size_t> paramElement (const std::string& xml, const std::string& id)
{
    // Only matches an element whose first attribute is this id, written exactly in this form.
    const auto start = xml.find ("<PARAM id=\"" + id + "\"");
    if (start == std::string::npos)
        return { std::string::npos, 0 };
    // The length runs through the closing "/>": an element starting at 10 whose "/>" is at 40
    // gives {10, 32}.
    return { start, xml.find ("/>", start) + 2 - start };
}

std::string withParamElement (std::string xml, const std::string& id, const std::string& element)
{
    const auto [start, length] = paramElement (xml, id);
    // When the element is absent, the XML is returned unchanged.
    return start == std::string::npos ? xml : xml.replace (start, length, element);
}

/** The value attribute of a parameter's PARAM element as a number; NaN when absent or not a number. */
double paramValue (const std::string& xml, const std::string& id)
{
    const auto [start, length] = paramElement (xml, id);
    if (start == std::string::npos)
        return std::numeric_limits<double>::quiet_NaN();

    const auto element = xml.substr (start, length);
    const auto at = element.find ("value=\"");
    if (at == std::string::npos)
        return std::numeric_limits<double>::quiet_NaN();

    // The text between value=" and the next quote; the 7 skipped characters are value=".
    const auto text = element.substr (at + 7, element.find ('"', at + 7) - at - 7);
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    // Only a non-empty text that strtod reads completely is a number: "0.4x" and "" both give NaN.
    return end != nullptr && *end == 0 && ! text.empty() ? value : std::numeric_limits<double>::quiet_NaN();
}

/** The automatable parameters that are not switches, choices or whole numbers. */
std::vector<Vst::ParameterInfo> continuousParameters (const Instance& plugin)
{
    std::vector<Vst::ParameterInfo> result;
    for (const auto& info : plugin.automatableParameters())
        if (info.stepCount == 0)
            result.push_back (info);
    return result;
}

/** True when a note played now sounds, with every sample finite. */
bool playsANote (Instance& plugin, Checks& checks, int note = 60)
{
    // The first block holds the note-on and must be finite on both channels; the level is then
    // taken over the next 0.3 s, and the note is released before returning.
    plugin.process (256, { Instance::noteOn (note, 0.9f) }, {});
    const bool finite = SdkHost::allFinite (plugin.output[0]) && SdkHost::allFinite (plugin.output[1]);
    const double level = render (plugin, 0.3, 256, checks);
    plugin.process (256, { Instance::noteOff (note) }, {});
    return finite && level > 1.0e-3;
}
} // namespace

//==============================================================================
TEST (SdkHost, ProcessBeforeActivationIsSafe)
{
    // The processor is set up but not activated, so these first blocks only have to be finite;
    // sound is only required after setActive.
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
        // Without a bypass parameter the case still runs on, but its first check has already
        // failed.
        const auto bypass = plugin.bypassParameter();
        checks.expect (bypass != Vst::kNoParamId, "no bypass parameter");

        plugin.setup (sampleRate, 4096);
        plugin.setActive (true);

        // Only the voices sound: the effects with memories are switched off.
        for (auto* title : { "Reverb Bypass", "Delay Bypass", "Chorus Bypass" })
            plugin.setParameter (findParameter (plugin, title), 1.0);

        // The note must sound before bypass is switched on, or the later silence proves nothing.
        plugin.process (256, { Instance::noteOn (60, 1.0f) }, {});
        checks.expect (render (plugin, 0.3, 256, checks) > 1.0e-3, "the note does not sound");

        // Bypassed long enough for the released note's tail to have ended unheard.
        plugin.setParameter (bypass, 1.0);
        // One block with bypass on, then the note-off at sample 100 of the next, so the release
        // happens while bypassed.
        plugin.process (256, {}, {});
        plugin.process (256, { Instance::noteOff (60, 100) }, {});
        // (int) (20 * 44100 / 4096) = 215 blocks of 4096, and every one of them must be exactly
        // zero.
        checks.expect (render (plugin, 20.0, 4096, checks) == 0.0, "bypassed output not silent");

        plugin.setParameter (bypass, 0.0);
        // Once bypass is off, the released note must not come back: 0.5 s below 1.0e-5 RMS.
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
        // Full damping, so that a released note fades within the 4.5 s skipped below.
        plugin.setParameter (findParameter (plugin, "Damping"), 1.0);

        // Channels counted from 0: the first, the second, the tenth and the last of the 16.
        for (int channel : { 0, 1, 9, 15 })
        {
            const auto which = " on channel " + std::to_string (channel);
            plugin.process (512, { Instance::noteOn (64, 1.0f, 0, channel) }, {});
            checks.expect (render (plugin, 0.3, 512, checks) > 1.0e-3, "no sound from a note" + which);

            plugin.process (512, { Instance::noteOff (64, 0, channel) }, {});
            // The first 4.5 s after the release are rendered and discarded; the next 0.5 s must be
            // exactly zero.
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
        // The values include both ends and uneven points, so a parameter's text must read back
        // wherever it is shown.
        checks.expect (parameters.size() >= 65, "fewer parameters than expected");

        for (const auto& info : parameters)
        {
            for (double value : { 0.0, 0.07, 0.25, 0.5, 0.731, 0.9, 1.0 })
            {
                const auto text = plugin.valueText (info.id, value);
                const double back = plugin.valueForText (info.id, text);
                // A refused text shows as "(refused)", which never equals a real display text, so
                // a refusal fails the check.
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
        // A fixed seed gives the same values on every run, so a failure can be repeated.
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

        // One block lets the processor take the queued changes before the state is read.
        saved.process (64, {}, {});
        const auto state = saved.getState();
        checks.expect (! state.empty(), "empty state");

        // A fresh instance that only restores the state: what the state says. Its values show
        // as the saved ones (a switch exactly: it is on or off).
        Instance restored (TINDRAL_VST3_BUNDLE);
        prepare (restored);
        restored.setState (state);
        // Restored without any parameter having been set, so only the state shapes its values.
        restored.process (64, {}, {});

        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const auto id = parameters[i].id;
            // A switch must come back exactly 0 or 1; other parameters are compared by the text
            // the controller shows, so a difference below the display's precision still passes.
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
        // The same generator drives the shuffle, so the order also repeats from run to run.
        std::shuffle (order.begin(), order.end(), random);

        for (auto i : order)
        {
            const bool isSwitch = parameters[i].stepCount == 1;
            // Switches get 0.57 or 0.43, on the same side of 0.5 as the saved value; the restore
            // must still settle them exactly like the restored instance.
            const double value = isSwitch ? (savedValues[i] > 0.5 ? 0.57 : 0.43) : uniform (random);
            other.setParameter (parameters[i].id, value);
            // One block after each change, so every change reaches the processor in a block of its
            // own.
            other.process (64, {}, {});
        }

        other.setState (state);
        other.process (64, {}, {});

        // After the restore, nothing set beforehand may remain: every value must match the
        // instance that only restored, within 1.0e-6.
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
        // The state before the crafted block, which must read back unchanged afterwards.
        const auto before = plugin.getState();

        // 32 bytes, then a claimed private data size of 100,000,000 and the wrapper's marker.
        std::vector<char> crafted (32, 'x');
        const std::uint64_t claimed = 100000000;
        const char* marker = "JUCEPrivateData";
        // 32 filler bytes, then the claimed size as 8 bytes in host byte order, then the
        // 15-character marker: 32 + 8 + 15 = 55.
        crafted.insert (crafted.end(), reinterpret_cast<const char*> (&claimed), reinterpret_cast<const char*> (&claimed) + 8);
        crafted.insert (crafted.end(), marker, marker + std::strlen (marker));
        checks.expect (crafted.size() == 55, "crafted block is not 55 bytes");

        plugin.setState (crafted);
        // Compared byte for byte: the plug-in must ignore the block entirely.
        checks.expect (plugin.getState() == before, "a crafted state changed the plug-in's state");
    });
}

TEST (SdkHost, BlocksLongerThanAnnouncedAreProcessed)
{
    runHostCase ([] (Instance& plugin, Checks& checks) {
        constexpr int announced = 64;
        // 64 * 32 = 2048 samples, each block far above the announced maximum.
        constexpr int longBlock = announced * 32;

        plugin.setup (sampleRate, announced);
        plugin.setActive (true);

        double level = 0.0;

        for (int block = 0; block < 24; ++block)
        {
            // A new note each block, 48 upwards, at offset block * 50, at most 1150 and so always
            // inside the 2048 samples.
            plugin.process (longBlock, { Instance::noteOn (48 + block, 0.8f, block * 50) }, {});
            checks.expect (SdkHost::allFinite (plugin.output[0]) && SdkHost::allFinite (plugin.output[1]),
                           "long block output not finite");
            // The loudest block counts, so one sounding block is enough to pass.
            level = std::max (level, SdkHost::rms (plugin.output[0], 0, (size_t) longBlock));
        }

        checks.expect (level > 1.0e-3, "long blocks are silent");
        // An ordinary block of the announced size before deactivating.
        plugin.process (announced, {}, {});
        plugin.setActive (false);
    });
}

TEST (SdkHost, EditorWithoutDisplayIsRefusedAndLeavesNothing)
{
    // Written out rather than through runHostCase, because the display variables must be unset and
    // the temp files listed before the instance loads.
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
                    // Without a display the controller must answer no view at all.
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

        // The audio thread processes blocks without pause while the main thread reads and writes
        // the state.
        std::thread audio ([&] {
            for (int block = 0; ! stop.load(); ++block)
            {
                const int note = 40 + block % 40;
                // Each block starts one note and, at sample 128, releases the note three semitones
                // below.
                plugin.process (256, { Instance::noteOn (note, 0.7f), Instance::noteOff (note - 3, 128) }, {});

                if (! SdkHost::allFinite (plugin.output[0]) || ! SdkHost::allFinite (plugin.output[1]))
                    finite = false;
            }
        });

        // The state before any restore; the loop puts it back every other round.
        const auto first = plugin.getState();

        for (int round = 0; round < 40; ++round)
        {
            const auto state = plugin.getState();
            checks.expect (! state.empty(), "empty state while processing");
            // Even rounds restore the first state and odd rounds the one just read, so round 39
            // writes back what round 38 restored: the first state, which the final check expects.
            plugin.setState (round % 2 == 0 ? first : state);
        }

        stop = true;
        // The thread is stopped and joined before the checks, so finite is final when read.
        audio.join();

        checks.expect (finite.load(), "output not finite while the state changed");
        checks.expect (plugin.getState() == first, "the last restored state does not read back");
        plugin.setActive (false);
    });
}

//==============================================================================
// Hostile hosts: values, calls and states a careless or broken host can send.

TEST (SdkHost, DeeplyNestedStateIsRefusedEvenOnASmallStack)
{
    runHostCase ([] (Instance& plugin, Checks& checks) {
        plugin.setup (sampleRate, 256);
        plugin.setActive (true);
        // The state before, which the refused restore must leave intact.
        const auto before = plugin.getState();
        auto xml = stateXmlText (before);
        const auto root = xml.find ("<Parameters");
        checks.expect (root != std::string::npos, "the state is not the expected XML");

        // A stray quote after an empty attribute value: the parser reads on after it and nests
        // every following element in the one before, about 100 KB of them.
        std::string nested = "<PARAM id=\"damping\" value=\"\"x\"";
        // 33000 copies of "<a>" are 99000 bytes; with the rest of the state, the block passes the
        // 100 KB checked below.
        for (int i = 0; i < 33000; ++i)
            nested += "<a>";
        // Inserted just after the root element's opening tag.
        xml.insert (xml.find ('>', root) + 1, nested);
        const auto hostile = stateBlock (xml);
        checks.expect (hostile.size() > 100000, "the hostile state is smaller than 100 KB");

        // A host's worker thread may have a stack of 1 MB.
        auto restore = [&] { plugin.setState (hostile); };
        // 1 << 20 bytes; a false answer means the thread could not be made, and the restore did
        // not run.
        checks.expect (runOnThreadWithStack (1 << 20, restore), "no thread with a 1 MB stack");

        checks.expect (plugin.getState() == before, "the refused state changed the plug-in's state");
        // The refused state must also leave the plug-in able to play.
        checks.expect (playsANote (plugin, checks), "no sound after the refused state");
        plugin.setActive (false);
    });
}

TEST (SdkHost, StateThatWouldKeepTheParserReadingForEverIsRefused)
{
    runHostCase ([] (Instance& plugin, Checks& checks) {
        // If the restore never returns, SIGALRM ends the child after 60 s, and EXPECT_EXIT sees no
        // exit code of 0.
        alarm (60); // a restore that never ends fails the case instead of holding up the run

        const auto before = plugin.getState();
        auto xml = stateXmlText (before);
        const auto root = xml.find ("<Parameters");
        checks.expect (root != std::string::npos, "the state is not the expected XML");

        // A processing instruction followed by text inside the root element.
        xml.insert (xml.find ('>', root) + 1, "<?x?>y");
        // The restore must end on its own and be ignored.
        plugin.setState (stateBlock (xml));

        checks.expect (plugin.getState() == before, "the refused state changed the plug-in's state");
        // Cancels the pending alarm once the restore has returned.
        alarm (0);
    });
}

TEST (SdkHost, MidiMappingAnswersOnlyForItsOwnBusChannelsAndControllers)
{
    runHostCase ([] (Instance& plugin, Checks& checks) {
        Vst::ParamID id = Vst::kNoParamId;
        // Controller 7 on the first channel, counted from 0, must be mapped to a parameter.
        checks.expect (plugin.midiControllerAssignment (0, 0, 7, id) == Steinberg::kResultTrue && id != Vst::kNoParamId,
                       "controller 7 on channel 1 is not assigned");

        struct Query
        {
            Steinberg::int32 bus;
            Steinberg::int16 channel;
            Vst::CtrlNumber controller;
        };

        // clang-format off
        const Query outOfRange[] {
            { 1, 0, 7 }, { -1, 0, 7 }, { 1000, 0, 7 },
            { 0, 0, -1 }, { 0, 0, 130 }, { 0, 0, 4096 }, { 0, 0, std::numeric_limits<Vst::CtrlNumber>::min() },
            { 0, 16, 7 }, { 0, -1, 7 }, { 0, 255, 7 }, { 0, -32768, 7 }, { 0, 32767, 7 },
        };
        // clang-format on

        for (const auto& q : outOfRange)
        {
            // A known ID before each query shows in the message whether a refused query still
            // wrote one.
            id = 12345;
            const auto answer = plugin.midiControllerAssignment (q.bus, q.channel, q.controller, id);
            // Every query outside the plug-in's bus, its 16 channels or its controller numbers
            // must answer kResultFalse.
            checks.expect (answer == Steinberg::kResultFalse,
                           "bus " + std::to_string (q.bus) + ", channel " + std::to_string (q.channel) + ", controller "
                               + std::to_string (q.controller) + " answered " + std::to_string (answer) + " with ID "
                               + std::to_string (id));
        }
    });
}

TEST (SdkHost, BrokenProcessDataIsAnsweredSafely)
{
    runHostCase ([] (Instance& plugin, Checks& checks) {
        plugin.setup (sampleRate, 512);
        plugin.setActive (true);

        // A negative sample count: nothing is processed, the buffers stay as the host left them.
        for (int claimed : { -1, -512, std::numeric_limits<int>::min() })
        {
            // Buffers of 512 samples all hold 0.25; a negative claim must answer kResultFalse and
            // leave every one of them at 0.25.
            const auto answer = plugin.processClaiming (claimed, 512, 0.25f, { Instance::noteOn (60, 0.9f) }, {});
            checks.expect (answer == Steinberg::kResultFalse,
                           std::to_string (claimed) + " samples answered " + std::to_string (answer));
            checks.expect (std::all_of (plugin.output[0].begin(), plugin.output[0].end(), [] (float s) { return s == 0.25f; }),
                           std::to_string (claimed) + " samples: the buffer was written");
        }

        // System exclusive data whose pointer is null, beside a note in the same block.
        Vst::Event sysex {};
        sysex.type = Vst::Event::kDataEvent;
        sysex.data.type = Vst::DataEvent::kMidiSysEx;
        sysex.data.size = 16;
        // A size of 16 with a null pointer: data that claims bytes it does not have.
        sysex.data.bytes = nullptr;

        // The note at offset 10 must still play, and the block must answer kResultTrue.
        const auto answer = plugin.process (256, { sysex, Instance::noteOn (64, 0.9f, 10) }, {});
        checks.expect (answer == Steinberg::kResultTrue, "the block with empty sysex data answered " + std::to_string (answer));
        checks.expect (render (plugin, 0.3, 256, checks) > 1.0e-3, "the note beside the empty sysex data is silent");
        checks.expect (playsANote (plugin, checks), "no sound after the broken blocks");
        plugin.setActive (false);
    });
}

TEST (SdkHost, NonFiniteParameterValuesAreRefused)
{
    runHostCase ([] (Instance& plugin, Checks& checks) {
        plugin.setup (sampleRate, 256);
        plugin.setActive (true);
        const auto parameters = continuousParameters (plugin);
        // Only continuous parameters are used, so a value of 0.3 stays in range for each of them.
        checks.expect (parameters.size() >= 50, "fewer continuous parameters than expected");

        for (const auto& info : parameters)
            plugin.setParameter (info.id, 0.3);
        // One block so that 0.3 reaches the processor before the readings are taken.
        plugin.process (256, {}, {});

        std::vector<double> kept;
        // The controller's readings after 0.3, which every bad value must leave exactly as they
        // are.
        for (const auto& info : parameters)
            kept.push_back (plugin.parameter (info.id));

        // Quiet NaN with both signs and both infinities.
        const double bad[] { std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() };

        for (const double value : bad)
        {
            // Through the controller and the next block's changes together, then the changes alone.
            for (const auto& info : parameters)
                plugin.setParameter (info.id, value);
            // The bad value goes in through setParameter, so both controller and processor see it.
            plugin.process (256, { Instance::noteOn (60, 0.9f) }, {});
            checks.expect (SdkHost::allFinite (plugin.output[0]), "output not finite after " + std::to_string (value));

            std::vector<std::pair<Vst::ParamID, double>> changes;
            for (const auto& info : parameters)
                changes.emplace_back (info.id, value);
            // Then through the block's changes alone, the path a host's automation takes.
            plugin.process (256, {}, changes);
            checks.expect (SdkHost::allFinite (plugin.output[0]), "output not finite after " + std::to_string (value));
            plugin.process (256, { Instance::noteOff (60) }, {});

            // The controller must read exactly what it read before the bad values.
            for (size_t i = 0; i < parameters.size(); ++i)
                checks.expect (plugin.parameter (parameters[i].id) == kept[i],
                               titleOf (parameters[i]) + ": the controller reads " + std::to_string (plugin.parameter (parameters[i].id))
                                   + " after " + std::to_string (value));
        }

        // No attribute value in the saved XML may begin with nan or inf, with or without a minus
        // sign.
        const auto xml = stateXmlText (plugin.getState());
        for (auto* word : { "nan", "inf" })
            checks.expect (xml.find (std::string ("=\"") + word) == std::string::npos
                               && xml.find (std::string ("=\"-") + word) == std::string::npos,
                           std::string ("the state holds ") + word);

        // Typed texts that name no finite number leave the value where it is.
        for (const auto& info : parameters)
            for (auto* text : { "nan", "inf", "-inf", "1e400" })
            {
                // A refusal reads as -1, which fails the range check too: the plug-in has to
                // answer with a finite value between 0 and 1.
                const double read = plugin.valueForText (info.id, text);
                checks.expect (std::isfinite (read) && read >= 0.0 && read <= 1.0,
                               titleOf (info) + ": \"" + text + "\" reads as " + std::to_string (read));
            }

        checks.expect (playsANote (plugin, checks), "no sound after the refused values");
        plugin.setActive (false);
    });
}

TEST (SdkHost, BadSampleRatesAreRefusedAndAProperSetUpPlays)
{
    runHostCase ([] (Instance& first, Checks& checks) {
        first.setup (sampleRate, 256);
        first.setActive (true);
        // A baseline at 44.1 kHz before any bad rate.
        checks.expect (playsANote (first, checks), "no sound at 44.1 kHz");
        first.setActive (false);

        const double bad[] { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 0.0, -48000.0 };

        for (const double rate : bad)
        {
            // After a good rate, and in a fresh instance that never had one.
            Instance fresh (TINDRAL_VST3_BUNDLE);

            // Each bad rate is tried on the instance that already played and on one that never had
            // a rate.
            for (auto* plugin : { &first, &fresh })
            {
                const auto where = std::string (plugin == &first ? "after 44.1 kHz" : "fresh") + ", rate " + std::to_string (rate);
                // The setup result is ignored: whatever it answers, the plug-in must still play a
                // finite note.
                plugin->setup (rate, 256);
                plugin->setActive (true);
                checks.expect (playsANote (*plugin, checks), where + ": no sound or not finite");
                plugin->setActive (false);

                // A proper rate afterwards must bring the instance back to normal, checked with a
                // different note, 67.
                plugin->setup (48000.0, 256);
                plugin->setActive (true);
                checks.expect (playsANote (*plugin, checks, 67), where + ": no sound or not finite after a set-up at 48 kHz");
                plugin->setActive (false);
            }
        }
    });
}

TEST (SdkHost, RestoredStateSavesWhatThePluginPlays)
{
    runHostCase ([] (Instance& plugin, Checks& checks) {
        plugin.setup (sampleRate, 64);
        plugin.setActive (true);

        const auto damping = findParameter (plugin, "Damping");
        // A known value for damping, which the "nan" below must not replace.
        plugin.setParameter (damping, 0.3);
        plugin.process (64, {}, {});

        // A value that is not a number, one beyond the range, a garbled one, and an element with
        // a second id.
        auto xml = stateXmlText (plugin.getState());
        xml = withParamElement (xml, "damping", "<PARAM id=\"damping\" value=\"nan\"/>");
        xml = withParamElement (xml, "bodyTime", "<PARAM id=\"bodyTime\" value=\"99999\"/>");
        xml = withParamElement (xml, "strikePosition", "<PARAM id=\"strikePosition\" value=\"0.4x\"/>");
        // A second id attribute in the element for malletHardness; the checks below require each
        // id to be saved exactly once.
        xml = withParamElement (xml, "malletHardness", "<PARAM id=\"malletHardness\" id=\"shimmer\" value=\"0.9\"/>");
        plugin.setState (stateBlock (xml));
        plugin.process (64, {}, {});

        const auto saved = stateXmlText (plugin.getState());
        // The value that is not a number is ignored, and damping keeps 0.3.
        checks.expect (std::abs (plugin.parameter (damping) - 0.3) < 1.0e-6, "a \"nan\" in the state did not keep the value");
        checks.expect (std::abs (paramValue (saved, "damping") - 0.3) < 1.0e-6,
                       "damping saved as " + std::to_string (paramValue (saved, "damping")));
        // The value out of range must be saved as 5000.
        checks.expect (paramValue (saved, "bodyTime") == 5000.0, "bodyTime saved as " + std::to_string (paramValue (saved, "bodyTime")));
        checks.expect (std::isfinite (paramValue (saved, "strikePosition")), "strikePosition saved as it came");
        // A well-formed save holds 65 PARAM elements, one per parameter.
        checks.expect (countOf (saved, "<PARAM ") == 65, "the state holds " + std::to_string (countOf (saved, "<PARAM ")) + " PARAM elements");
        for (auto* id : { "malletHardness", "shimmer", "damping", "bodyTime" })
            checks.expect (countOf (saved, std::string ("id=\"") + id + "\"") == 1, std::string (id) + " is not saved exactly once");

        // What it saved restores to the same values, and saves itself again unchanged.
        Instance restored (TINDRAL_VST3_BUNDLE);
        restored.setup (sampleRate, 64);
        restored.setActive (true);
        // The saved XML is wrapped in a fresh block and restored into a new instance.
        restored.setState (stateBlock (saved));
        restored.process (64, {}, {});

        for (const auto& info : plugin.automatableParameters())
            checks.expect (std::abs (restored.parameter (info.id) - plugin.parameter (info.id)) < 1.0e-6,
                           titleOf (info) + ": plays " + std::to_string (plugin.parameter (info.id)) + ", its saved state "
                               + std::to_string (restored.parameter (info.id)));

        // Saving again must give the same XML text, so a save and a restore reach a fixed point.
        checks.expect (stateXmlText (restored.getState()) == saved, "the saved state does not restore to itself");
        restored.setActive (false);
        plugin.setActive (false);
    });
}

namespace
{
/** Minor page faults of the calling thread inside the plug-in's process() calls. */
long faultsInsideProcess = 0;

// atEntry is taken on entry and the difference added on exit, so only faults inside the plug-in's
// process add up across all blocks.
void countFaultsInsideProcess (bool entering)
{
    static long atEntry = 0;
    if (entering)
        atEntry = minorFaultsOfThisThread();
    else
        faultsInsideProcess += minorFaultsOfThisThread() - atEntry;
}
} // namespace

TEST (SdkHost, FirstChordAndTakeoverTakeNoPageFaultInsideProcess)
{
    runHostCase ([] (Instance& plugin, Checks& checks) {
        // The costliest voices (four unison voices with both octave layers, shimmer, saturation,
        // pitch envelope, air absorption and fine bloom) and every effect audible, the delay at
        // its longest, restored as a project would be.
        const std::pair<const char*, const char*> hardest[] {
            { "unisonCount", "4" },
            { "octaveBlendSub", "0.6" },
            { "octaveBlendOct", "0.4" },
            { "shimmer", "1" },
            { "nonlinearEffects", "0.6" },
            { "pitchEnvelope", "1" },
            { "airAbsorption", "0.5" },
            { "bloomFineEnabled", "1" },
            { "bloomAmountLow", "1" },
            { "bloomAmountMid", "1" },
            { "bloomAmountHigh", "1" },
            { "highFidelity", "1" },
            { "lpFilterEnabled", "1" },
            { "chorusMix", "0.3" },
            { "delayTime", "2" },
            { "delayMix", "0.3" },
            { "reverbSize", "1" },
            { "reverbMix", "0.4" },
            { "reverbShimmer", "0.5" },
        };
        // Each named element is swapped for one with the given value, and the whole is restored as
        // a project is before the set-up.
        auto xml = stateXmlText (plugin.getState());
        for (const auto& [id, value] : hardest)
        {
            checks.expect (paramElement (xml, id).first != std::string::npos, std::string ("no parameter ") + id + " in the state");
            xml = withParamElement (xml, id, std::string ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>");
        }
        plugin.setState (stateBlock (xml));

        const double rate = 48000.0;
        const int blockSize = 128;
        plugin.setup (rate, blockSize);
        plugin.setActive (true);

        // A chord on every voice; a quarter of a second later a chord that takes every voice over,
        // and a block later another, while the last one's notes still fade; then on until the
        // delay's line has been written through.
        auto chord = [] (int lowestNote) {
            std::vector<Vst::Event> events;
            // 16 notes three semitones apart: chord(36) plays 36, 39, up to 81.
            for (int n = 0; n < 16; ++n)
                events.push_back (Instance::noteOn (lowestNote + 3 * n, 0.9f));
            return events;
        };
        const auto firstChord = chord (36), takeover = chord (37), secondTakeover = chord (38);
        // (int) (0.25 * 48000) / 128 = 12000 / 128 = 93 blocks.
        const int takeoverBlock = (int) (0.25 * rate) / blockSize;
        // 93 + (int) (4.5 * 48000) / 128 = 93 + 1687 = 1780 blocks in all.
        const int numBlocks = takeoverBlock + (int) (4.5 * rate) / blockSize;

        // When pinning fails, the run goes on and the failure message says so.
        const bool pinned = pinResidentPages();
        touchStack (stackUsedByHost);
        // The hook is set only for the measured loop and taken off again after it.
        plugin.aroundProcess = countFaultsInsideProcess;
        std::string faultingBlocks;
        for (int block = 0; block < numBlocks; ++block)
        {
            const long before = faultsInsideProcess;
            plugin.process (blockSize,
                            block == 0                   ? firstChord
                            : block == takeoverBlock     ? takeover
                            : block == takeoverBlock + 1 ? secondTakeover
                                                         : std::vector<Vst::Event> {},
                            {});
            // Each block that faulted is written as block:faults, for example " 93:2", until the
            // text reaches 400 characters.
            if (faultsInsideProcess > before && faultingBlocks.size() < 400)
                faultingBlocks += " " + std::to_string (block) + ":" + std::to_string (faultsInsideProcess - before);
        }
        plugin.aroundProcess = nullptr;
        unpinPages();

        // Not a single minor fault is allowed inside process across all 1780 blocks.
        checks.expect (faultsInsideProcess == 0, "minor page faults inside process (block:faults, the takeover at block "
                                                     + std::to_string (takeoverBlock) + "):" + faultingBlocks
                                                     + (pinned ? "" : " (the pages in memory could not be pinned)"));
        plugin.setActive (false);
    });
}
