// What the SDK host's cases share: each case runs in a child process of its own with a fresh
// instance of the bundle, and reports its failed checks on stderr.
#pragma once

#include <gtest/gtest.h>

#include "SdkHost.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace SdkHostCase
{
using SdkHost::Instance;
namespace Vst = Steinberg::Vst;

constexpr double sampleRate = 44100.0;

/** The failed checks of one case, written to stderr when the child ends. */
struct Checks
{
    std::string failures;

    void expect (bool ok, const std::string& what)
    {
        if (! ok && failures.size() < 4000)
            failures += what + "\n";
    }
};

/** Runs body (Instance&, Checks&) in a child process with a fresh instance of the bundle. */
template <typename Body>
void runHostCase (Body body)
{
    EXPECT_EXIT (
        {
            Checks checks;
            {
                Instance plugin (TINDRAL_VST3_BUNDLE);
                checks.expect (plugin.isValid(), "the bundle did not load: " + plugin.error());

                if (plugin.isValid())
                    body (plugin, checks);
            }

            std::fputs (checks.failures.c_str(), stderr);
            std::fflush (stderr);
            _exit (checks.failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}

inline std::string titleOf (const Vst::ParameterInfo& info)
{
    std::string title;
    for (auto c : info.title)
    {
        if (c == 0)
            break;
        title += (char) c;
    }
    return title;
}

inline Vst::ParamID findParameter (const Instance& plugin, const std::string& title)
{
    for (const auto& info : plugin.automatableParameters())
        if (titleOf (info) == title)
            return info.id;

    return Vst::kNoParamId;
}

/** Renders seconds of audio in blocks; answers the RMS of the left channel over all of it. */
inline double render (Instance& plugin, double seconds, int blockSize, Checks& checks)
{
    const int blocks = (int) (seconds * sampleRate / blockSize);
    double sum = 0.0;

    for (int b = 0; b < blocks; ++b)
    {
        plugin.process (blockSize, {}, {});
        checks.expect (SdkHost::allFinite (plugin.output[0]), "output not finite");
        const double r = SdkHost::rms (plugin.output[0], 0, plugin.output[0].size());
        sum += r * r;
    }

    return blocks > 0 ? std::sqrt (sum / blocks) : 0.0;
}
} // namespace SdkHostCase
