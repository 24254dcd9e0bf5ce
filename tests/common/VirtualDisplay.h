#pragma once

// A private Xvfb server for tests that open windows.

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestDisplay
{
/** An Xvfb server of our own, ended when this goes.

        Its display number is taken from :91 upwards, never the lowest free one: a program that
        loads JUCE's windowing code with no DISPLAY set connects to :0, so another test program
        running beside this one (the VST3 validator, the plug-in host tests) would otherwise
        find our server there and die with an X I/O error when it ends. A number that is taken
        (its lock file held by another server) makes Xvfb exit at once, and the next is tried. */
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        for (int number = firstDisplayNumber; number < firstDisplayNumber + 200 && pid <= 0; ++number)
            if (tryToStart (number))
                setenv ("DISPLAY", (":" + std::to_string (number)).c_str(), 1);
    }

    ~VirtualDisplay() { stop(); }

    bool isRunning() const { return pid > 0; }
    int getProcessId() const { return (int) pid; }

private:
    static constexpr int firstDisplayNumber = 91;

    /** Starts a server on the display number; true once it accepts connections there. */
    bool tryToStart (int number)
    {
        int fds[2];
        if (pipe (fds) != 0)
            return false;

        pid = fork();

        if (pid == 0)
        {
            // The server ends with this program, even when it is killed.
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            close (fds[0]);
            const auto display = ":" + std::to_string (number);
            const auto fd = std::to_string (fds[1]);
            execlp ("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                    "-nolisten", "tcp", "-noreset", static_cast<char*> (nullptr));
            _exit (127);
        }

        close (fds[1]);

        // The server writes its display number when it is ready; a server that cannot take
        // the number exits, which closes the pipe with nothing written.
        std::string written;
        char c;

        while (pid > 0 && read (fds[0], &c, 1) == 1 && c != '\n')
            written += c;

        close (fds[0]);

        if (pid > 0 && written == std::to_string (number))
            return true;

        stop();
        return false;
    }

    void stop()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }

        pid = -1;
    }

    pid_t pid = -1;
};

}
