// The bundle's editor in a host of its own: this program run again as a plug-in host (not as an
// application, so nothing of JUCE's application set-up helps the plug-in), whose X error handler
// ends it as a host's default handler does. The host is opened, scrolled and closed again and
// again, and killed with the editor open.

#include "EditorFixture.h"
#include "MessageThreadGaps.h"
#include "XDisplayAccess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ProcessTree;

namespace
{
bool webContentRunning()
{
    for (auto id : findDescendants())
        if (juce::File ("/proc/" + juce::String (id) + "/cmdline").loadFileAsString().contains ("WebKitWebProcess"))
            return true;
    return false;
}

juce::Array<juce::File> helperProgramFiles()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .findChildFiles (juce::File::findFiles, false, "temp_*_juce_linux_subprocess");
}

/** This program started again as a host, its output (stdout and stderr) on a pipe. */
class HostProcess
{
public:
    /** Starts the host with the arguments; `environment` holds NAME=value settings added to
            (or replacing those of) this program's environment. */
    explicit HostProcess (std::vector<std::string> arguments, std::vector<std::string> environment = {})
    {
        int fds[2];
        if (pipe (fds) != 0)
            return;

        arguments.insert (arguments.begin(), { "/proc/self/exe", "--bundle-editor-host" });
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        pid = fork();

        if (pid == 0)
        {
            dup2 (fds[1], 1);
            dup2 (fds[1], 2);
            close (fds[0]);
            close (fds[1]);

            for (auto& setting : environment)
                putenv (setting.data());
            execv (argv[0], argv.data());
            _exit (127);
        }

        close (fds[1]);
        output = fds[0];
    }

    ~HostProcess()
    {
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }

        if (output >= 0)
            close (output);
    }

    /** Reads output until it holds the text or the time is up; true when it does. */
    bool waitForOutput (const juce::String& text, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! written.contains (text) && juce::Time::getMillisecondCounter() < end)
            if (readSome (100) == closed)
                break;

        return written.contains (text);
    }

    /** Waits for the host to end by itself; its exit status, or -1 after the timeout. */
    int waitForExit (int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (juce::Time::getMillisecondCounter() < end)
        {
            readSome (100);
            int status = 0;

            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                // What is left to read (the pipe may stay open: a helper that outlives
                // the host holds it).
                while (readSome (0) == someRead)
                {
                }
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            }
        }

        return -1;
    }

    /** Like waitForExit, calling `whileWaiting` about every 50 ms. */
    int waitForExitWatching (int timeoutMs, const std::function<void()>& whileWaiting)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (juce::Time::getMillisecondCounter() < end)
        {
            whileWaiting();
            const auto status = waitForExit (50);

            if (status != -1)
                return status;
        }

        return -1;
    }

    void killNow()
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        pid = -1;
    }

    int getProcessId() const { return (int) pid; }
    const juce::String& getOutput() const { return written; }

private:
    enum ReadResult
    {
        someRead,
        nothingYet,
        closed
    };

    ReadResult readSome (int timeoutMs)
    {
        pollfd fd { output, POLLIN, 0 };
        if (poll (&fd, 1, timeoutMs) <= 0)
            return nothingYet;

        char buffer[4096];
        const auto n = read (output, buffer, sizeof (buffer));
        if (n <= 0)
            return closed;

        written += juce::String::fromUTF8 (buffer, (int) n);
        return someRead;
    }

    pid_t pid = -1;
    int output = -1;
    juce::String written;
};

/** While this lives, the processes orphaned below this one (a killed host's helpers) come
        to this process instead of init, so they can be found; whatever of them is still
        running when this goes is ended by process id. */
class OrphansComeHere
{
public:
    OrphansComeHere() { prctl (PR_SET_CHILD_SUBREAPER, 1); }

    ~OrphansComeHere()
    {
        for (auto id : findDescendants())
        {
            kill (id, SIGKILL);
            waitpid (id, nullptr, 0);
        }

        prctl (PR_SET_CHILD_SUBREAPER, 0);
    }
};

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (50);
    return condition();
}
}

#ifdef TINDRAL_VST3_BUNDLE
TEST (BundleEditorInAHost, OpeningScrollingAndClosingNeverEndsTheHost)
{
    // Every other round the plug-in's window is destroyed from outside before the editor
    // closes, so that the plug-in's own X calls on it fail, as a host or window manager can
    // make them fail.
    OrphansComeHere orphans;
    HostProcess host ({ "cycles", "6" });
    const auto status = host.waitForExit (240000);

    EXPECT_EQ (status, 0) << host.getOutput();
    EXPECT_TRUE (host.getOutput().contains ("host: 6 rounds done")) << host.getOutput();
    EXPECT_FALSE (host.getOutput().contains ("reached its handler")) << host.getOutput();
    EXPECT_TRUE (waitUntil ([] { return findDescendants().empty(); }, 10000)) << describe (findDescendants());

    for (const auto& line : juce::StringArray::fromLines (host.getOutput()))
        if (line.contains ("stood still"))
            std::printf ("%s\n", line.toRawUTF8());
}

/** Every file and folder below `folder`, by path relative to it. */
juce::StringArray everythingBelow (const juce::File& folder)
{
    juce::StringArray paths;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        paths.add (entry.getFile().getRelativePathFrom (folder));
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, ".*", juce::File::findFilesAndDirectories))
        paths.addIfNotAlreadyThere (entry.getFile().getRelativePathFrom (folder));
    paths.sort (false);
    return paths;
}

TEST (BundleEditorInAHost, TenOpeningsLeaveNothingInTheHomeFolderAndStartOneHelperEach)
{
    // A home folder of the test's own, with the per-user folders the web view would use.
    juce::TemporaryFile homeHolder;
    const auto home = homeHolder.getFile();
    ASSERT_TRUE (home.createDirectory());
    const auto share = home.getChildFile (".local/share");
    const auto cache = home.getChildFile (".cache");
    ASSERT_TRUE (share.createDirectory() && cache.createDirectory());

    // And the per-session folder that every desktop session has (GTK's settings keep their
    // session files there; without one they would go into .cache).
    juce::TemporaryFile runtimeHolder;
    const auto runtime = runtimeHolder.getFile();
    ASSERT_TRUE (runtime.createDirectory());
    chmod (runtime.getFullPathName().toRawUTF8(), 0700);

    OrphansComeHere orphans;
    std::set<int> helpersSeen;
    const auto rounds = 10;

    {
        // Each round the host also makes an editor and deletes it unshown, as hosts do to learn
        // whether there is one: that starts no helper.
        HostProcess host ({ "cycles", std::to_string (rounds) },
                          { "HOME=" + home.getFullPathName().toStdString(), "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME=",
                            "XDG_RUNTIME_DIR=" + runtime.getFullPathName().toStdString() });
        // The helpers are the host's own children that run the helper program (the host also
        // runs other programs, and the web processes are the helpers' children).
        const auto hostId = juce::String (host.getProcessId());
        const auto status = host.waitForExitWatching (400000, [&] {
            for (auto id : findDescendants())
            {
                const auto folder = "/proc/" + juce::String (id);
                const auto parent = juce::File (folder + "/stat").loadFileAsString().fromLastOccurrenceOf (")", false, false).trim().fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
                if (parent == hostId && juce::File (folder + "/cmdline").loadFileAsString().contains ("_juce_linux_subprocess"))
                    helpersSeen.insert (id);
            }
        });

        ASSERT_EQ (status, 0) << host.getOutput();
        EXPECT_TRUE (host.getOutput().contains ("host: " + juce::String (rounds) + " rounds done")) << host.getOutput();
    }

    // One helper per opening; where the host destroyed the view's window (every second round)
    // the helper ends with it, and the editor may open its page again before it closes.
    EXPECT_GE ((int) helpersSeen.size(), rounds);
    EXPECT_LE ((int) helpersSeen.size(), rounds + rounds / 2);
    EXPECT_EQ (everythingBelow (share).joinIntoString ("\n"), "") << "left in .local/share";
    EXPECT_EQ (everythingBelow (cache).joinIntoString ("\n"), "") << "left in .cache";
    home.deleteRecursively();
    runtime.deleteRecursively();
}

TEST (BundleEditorInAHost, TheWebViewHelperEndsWhenItsHostIsKilled)
{
    OrphansComeHere orphans;

    const auto filesBefore = helperProgramFiles();
    std::set<int> helpers;

    {
        HostProcess host ({ "hold" });
        ASSERT_TRUE (host.waitForOutput ("host: editor open", 90000)) << host.getOutput();

        helpers = findDescendants();
        helpers.erase (host.getProcessId());
        ASSERT_TRUE (describe (helpers).contains ("_juce_linux_subprocess")) << describe (helpers);

        host.killNow();
    }

    // The helper sees its pipe close and ends; the web processes below it go with it.
    const auto reapAndList = [&] {
        for (auto id : helpers)
            waitpid (id, nullptr, WNOHANG);
        return stillAlive (helpers);
    };

    EXPECT_TRUE (waitUntil ([&] { return reapAndList().empty(); }, 15000))
        << reapAndList().size() << " still running:\n"
        << describe (std::set<int> (reapAndList().begin(), reapAndList().end()));
    const auto left = [&] {
        juce::Array<juce::File> files;
        for (const auto& file : helperProgramFiles())
            if (! filesBefore.contains (file))
                files.add (file);
        return files;
    };
    EXPECT_TRUE (left().isEmpty()) << left()[0].getFullPathName() << ": the helper's program file is left behind";

    for (const auto& file : left())
        file.deleteFile();
}
#endif

#ifdef TINDRAL_VST3_BUNDLE
/** Where the page's controls are, read from the editor's page in this process (the bundle shows
        the same page). */
class BundleEditorGestures : public EditorTest::EditorInBrowser
{
protected:
    juce::Rectangle<int> boxOf (const juce::String& selector)
    {
        const auto box = juce::JSON::parse (EditorTest::evaluate (browser(), "JSON.stringify(document.querySelector('" + selector + "').getBoundingClientRect())", 2000).toString());
        return juce::Rectangle<double> ((double) box["x"], (double) box["y"], (double) box["width"], (double) box["height"]).toNearestInt();
    }

    /** The lines the host printed between one "host: drag done" and the one before it. */
    static juce::StringArray dragLines (const juce::String& output, int drag)
    {
        juce::StringArray sections;
        sections.addTokens (output, "\n", "");
        juce::StringArray lines;
        int done = 0;
        for (const auto& line : sections)
        {
            if (line == "host: drag done")
                ++done;
            else if (done == drag && line.startsWith ("host: ") && ! line.contains ("editor open"))
                lines.add (line.fromFirstOccurrenceOf ("host: ", false, false));
        }
        return lines;
    }
};

TEST_F (BundleEditorGestures, ASliderDragAndAKnobDragAreEachOneGestureAsTheHostSeesIt)
{
    openPage();
    const auto track = boxOf ("[data-slider=\"damping\"] .track");
    const auto tab = boxOf (".tab[data-tab=\"effects\"]");
    user ("click('.tab[data-tab=\"effects\"]')");
    ASSERT_TRUE (EditorTest::pumpUntil ([&] { return boxOf ("#reverbSizeKnob").getWidth() > 0; }, 5000));
    const auto knob = boxOf ("#reverbSizeKnob");
    closeEditor();

    OrphansComeHere orphans;
    HostProcess host ({ "gestures",
                        std::to_string (track.getX()), std::to_string (track.getCentreY()), std::to_string (track.getWidth()),
                        std::to_string (tab.getCentreX()), std::to_string (tab.getCentreY()),
                        std::to_string (knob.getCentreX()), std::to_string (knob.getCentreY()) });
    const auto status = host.waitForExit (240000);
    ASSERT_EQ (status, 0) << host.getOutput();

    struct Case
    {
        int drag;
        const char* name;
    };
    for (const auto& c : { Case { 0, "Damping" }, Case { 1, "Reverb Size" } })
    {
        const auto lines = dragLines (host.getOutput(), c.drag);
        const auto text = lines.joinIntoString ("\n");
        ASSERT_GE (lines.size(), 4) << c.name << ":\n"
                                    << text;
        EXPECT_EQ (lines[0], juce::String ("begin ") + c.name) << text;
        EXPECT_EQ (lines[lines.size() - 1], juce::String ("end ") + c.name) << text;

        int values = 0;
        for (int i = 1; i < lines.size() - 1; ++i)
        {
            EXPECT_TRUE (lines[i].startsWith (juce::String ("value ") + c.name + " ")) << "inside the gesture: " << lines[i];
            ++values;
        }
        EXPECT_GE (values, 2) << text;
    }
}
#endif

//==============================================================================
#ifdef TINDRAL_VST3_BUNDLE
namespace
{
/** Writes every gesture and value change of the hosted plug-in's parameters, as the host sees
        them, one line each: "host: begin <name>", "host: value <name> <v>", "host: end <name>". */
class HostParameterLog final : private juce::AudioProcessorParameter::Listener
{
public:
    explicit HostParameterLog (juce::AudioPluginInstance& instanceToWatch) : instance (instanceToWatch)
    {
        for (auto* parameter : instance.getParameters())
            parameter->addListener (this);
    }

    ~HostParameterLog() override
    {
        for (auto* parameter : instance.getParameters())
            parameter->removeListener (this);
    }

    bool anyValueOf (const juce::String& name) const { return lines.joinIntoString ("\n").contains ("value " + name + " "); }
    void clear() { lines.clear(); }
    void print() const
    {
        for (const auto& line : lines)
            std::printf ("host: %s\n", line.toRawUTF8());
        std::fflush (stdout);
    }

private:
    juce::String nameOf (int index) const { return instance.getParameters()[index]->getName (64); }

    void parameterValueChanged (int index, float value) override
    {
        lines.add ("value " + nameOf (index) + " " + juce::String (value, 4));
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        lines.add ((starting ? "begin " : "end ") + nameOf (index));
    }

    juce::AudioPluginInstance& instance;
    juce::StringArray lines;
};

/** `gestures <track x> <track y> <track width> <effects tab x> <y> <knob x> <y>`, page positions
        in pixels from the editor's top left: a click on the Damping track until the page answers,
        then a drag along the track, the Effects tab, and a drag up a knob, each printed as the
        host saw it between "host: drag" lines. */
int runGestureHost (juce::AudioPluginInstance& instance,
                    const std::function<std::unique_ptr<juce::AudioProcessorEditor>()>& openEditor,
                    int argc,
                    char** argv)
{
    if (argc < 10)
        return 20;

    std::vector<int> at;
    for (int i = 3; i < 10; ++i)
        at.push_back (std::atoi (argv[i]));

    auto editor = openEditor();
    if (editor == nullptr || ! EditorTest::pumpUntil (webContentRunning, 60000))
        return 12;

    const auto origin = editor->getScreenPosition();
    const juce::Point<int> track (origin.x + at[0], origin.y + at[1]);
    const auto trackWidth = at[2];
    HostParameterLog log (instance);

    // The page is ready once a click on the track reaches the host.
    const auto ready = EditorTest::pumpUntil ([&] {
        XAccess::clickAt (track + juce::Point<int> (trackWidth / 10, 0));
        return EditorTest::pumpUntil ([&] { return log.anyValueOf ("Damping"); }, 1000);
    },
                                              60000);
    if (! ready)
        return 13;

    EditorTest::pumpFor (500);
    log.clear();

    const auto drag = [&] (juce::Point<int> from, juce::Point<int> to) {
        XAccess::dragBetween (from, to, 6);
        EditorTest::pumpFor (1500);
        log.print();
        log.clear();
        std::printf ("host: drag done\n");
        std::fflush (stdout);
    };

    drag (track + juce::Point<int> (trackWidth / 4, 0), track + juce::Point<int> (3 * trackWidth / 4, 0));

    XAccess::clickAt ({ origin.x + at[3], origin.y + at[4] });
    EditorTest::pumpFor (1500);
    log.clear();

    const juce::Point<int> knob (origin.x + at[5], origin.y + at[6]);
    drag (knob, knob - juce::Point<int> (0, 60));

    editor.reset();
    EditorTest::pumpFor (500);
    std::printf ("host: gestures done\n");
    std::fflush (stdout);
    return 0;
}
}
#endif

//==============================================================================
/** The host side, run as `<this program> --bundle-editor-host hold|cycles [rounds]`, or
    `gestures ...` (runGestureHost). */
int runBundleEditorHost (int argc, char** argv)
{
#ifdef TINDRAL_VST3_BUNDLE
    const juce::String mode (argc > 2 ? argv[2] : "");
    const int rounds = argc > 3 ? std::atoi (argv[3]) : 1;

    // First of all, as a host's own start-up would.
    XAccess::installHostErrorHandler();

    juce::ScopedJuceInitialiser_GUI gui;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, TINDRAL_VST3_BUNDLE);

    if (found.size() != 1)
        return 10;

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);

    if (instance == nullptr)
        return 11;

    // A host may make an editor only to learn that there is one, and delete it unshown.
    const auto makeAndDropEditor = [&] {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        editor.reset();
        EditorTest::pumpFor (200);
    };

    const auto openEditor = [&] {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        if (editor != nullptr)
        {
            editor->addToDesktop (0);
            editor->setVisible (true);
        }
        return editor;
    };

    if (mode == "hold")
    {
        auto editor = openEditor();
        if (editor == nullptr || ! EditorTest::pumpUntil (webContentRunning, 60000))
            return 12;

        EditorTest::pumpFor (500);
        std::printf ("host: editor open\n");
        std::fflush (stdout);

        for (;;)
            EditorTest::pumpFor (100);
    }

    if (mode == "gestures")
        return runGestureHost (*instance, openEditor, argc, argv);

    const EditorTest::MessageThreadGaps gaps;

    for (int round = 0; round < rounds; ++round)
    {
        makeAndDropEditor();
        auto editor = openEditor();
        if (editor == nullptr || ! EditorTest::pumpUntil (webContentRunning, 60000))
            return 12;

        EditorTest::pumpFor (500);
        const auto centre = editor->getScreenBounds().getCentre();

        for (int i = 0; i < 4; ++i)
        {
            XAccess::scrollAt (centre, 3);
            EditorTest::pumpFor (100);
        }

        if (! XAccess::hostHandlerSeesErrorOnOwnConnection())
        {
            std::printf ("host: errors on the host's own connection no longer reach its handler\n");
            return 4;
        }

        if (round % 2 == 1)
            for (auto window : XAccess::windowsOfOtherClientsBelow ((unsigned long) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle()))
                XAccess::destroyWindow (window);

        EditorTest::pumpFor (300);
        editor.reset();
        EditorTest::pumpFor (500);
        XAccess::sync();
    }

    instance.reset();
    EditorTest::pumpFor (500);

    if (! XAccess::hostHandlerSeesErrorOnOwnConnection())
    {
        std::printf ("host: after the plug-in went, errors on the host's own connection no longer reach its handler\n");
        return 5;
    }

    std::printf ("host: the message thread stood still for at most %.0f ms, %.0f ms of it not waiting for a processor\n",
                 gaps.longestMs(),
                 gaps.longestOwnMs());
    std::printf ("host: %d rounds done\n", rounds);
    std::fflush (stdout);
    return 0;
#else
    juce::ignoreUnused (argc, argv);
    return 1;
#endif
}
