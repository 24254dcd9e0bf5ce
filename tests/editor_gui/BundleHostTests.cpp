// The bundle's editor in a host of its own: this program run again as a plug-in host (not as an
// application, so nothing of JUCE's application set-up helps the plug-in), whose X error handler
// ends it as a host's default handler does. The host is opened, scrolled and closed again and
// again, and killed with the editor open.

#include "EditorFixture.h"
#include "XDisplayAccess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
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
    explicit HostProcess (std::vector<std::string> arguments)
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

//==============================================================================
/** The host side, run as `<this program> --bundle-editor-host hold|cycles [rounds]`. */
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

    for (int round = 0; round < rounds; ++round)
    {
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

    std::printf ("host: %d rounds done\n", rounds);
    std::fflush (stdout);
    return 0;
#else
    juce::ignoreUnused (argc, argv);
    return 1;
#endif
}
