#pragma once

// A private Xvfb server for tests that open windows.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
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
        (its lock file held by another server) makes Xvfb exit at once, and the next is tried.
        A server that has not reported its display within `startLimit` is given up, and the
        reason is kept, so that a stuck server fails the tests at once instead of holding each
        of them until its own time limit. */
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        for (int number = firstDisplayNumber; number < firstDisplayNumber + 200 && pid <= 0 && failure.empty(); ++number)
            if (tryToStart (number))
                setenv ("DISPLAY", (":" + std::to_string (number)).c_str(), 1);

        if (pid <= 0 && failure.empty())
            failure = "no display number from :" + std::to_string (firstDisplayNumber) + " on was free";
    }

    ~VirtualDisplay() { stop(); }

    bool isRunning() const { return pid > 0; }
    int getProcessId() const { return (int) pid; }

    /** Why the server is not running (empty while it runs). */
    const std::string& getFailure() const { return failure; }

    static constexpr std::chrono::seconds startLimit { 60 };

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
        const auto deadline = std::chrono::steady_clock::now() + startLimit;
        bool timedOut = false;

        for (char c = 0; pid > 0 && c != '\n';)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
            pollfd readable { fds[0], POLLIN, 0 };

            if (left <= 0 || poll (&readable, 1, (int) left) == 0)
            {
                timedOut = true;
                break;
            }

            if (read (fds[0], &c, 1) != 1)
                break;

            if (c != '\n')
                written += c;
        }

        close (fds[0]);

        if (pid > 0 && ! timedOut && written == std::to_string (number))
            return true;

        if (timedOut)
            failure = "Xvfb did not report display :" + std::to_string (number) + " within " + std::to_string (startLimit.count()) + " s";

        stop();
        return false;
    }

    void stop()
    {
        if (pid > 0)
        {
            // A server stuck in the kernel may not end at once: it is left after a while.
            kill (pid, SIGTERM);

            for (int waited = 0; waited < 5000 && waitpid (pid, nullptr, WNOHANG) == 0; ++waited)
            {
                if (waited == 2000)
                    kill (pid, SIGKILL);

                usleep (1000);
            }
        }

        pid = -1;
    }

    pid_t pid = -1;
    std::string failure;
};

}
