// Every parameter of the effect chain automated on a held note, as a host does it between
// blocks: swept over half a second and jumped in one step. The sound approaches the new value
// without zipper noise or a click.
#include <gtest/gtest.h>

#include "engine/ParameterLayout.h"
#include "played/PlayedScene.h"

#include <ostream>
#include <string>
#include <vector>

namespace
{
using namespace PlayedScene;

enum class Motion
{
    sweep,
    jump
};

struct Automation
{
    const char* id;
    float from, to;
    Motion motion;
    std::vector<Setting> extra; // on top of the scene's settings

    friend std::ostream& operator<< (std::ostream& out, const Automation& a)
    {
        return out << a.id << (a.motion == Motion::sweep ? " sweep " : " jump ") << a.from << " -> " << a.to;
    }
};

/** Every effect audible on a held note, the equaliser shaping it; the delay repeats once so
    that its echo of the strike lies before the change. */
std::vector<Setting> audibleChain()
{
    return { { ParamIDs::chorusMix, 0.4f }, { ParamIDs::chorusRate, 1.0f }, { ParamIDs::chorusDepth, 0.5f }, { ParamIDs::delayMix, 0.4f }, { ParamIDs::delayTime, 0.25f }, { ParamIDs::delayFeedback, 0.0f }, { ParamIDs::reverbMix, 0.3f }, { ParamIDs::reverbSize, 0.5f }, { ParamIDs::reverbPredelay, 20.0f }, { ParamIDs::eqLowGain, 3.0f }, { ParamIDs::eqMidGain, -3.0f }, { ParamIDs::eqHighGain, 3.0f }, { ParamIDs::lpFilterEnabled, 0.0f } };
}

constexpr double changeStart = 0.6, sweepEnd = 1.1, settleSeconds = 0.2, sceneLength = 1.6;

Scene sceneFor (const Automation& a, float heldValue)
{
    Scene scene;
    scene.seconds = sceneLength;
    scene.note = 64;
    scene.velocity = 1.0f;
    scene.settings = audibleChain();
    scene.settings.insert (scene.settings.end(), a.extra.begin(), a.extra.end());
    scene.settings.push_back ({ a.id, heldValue });
    return scene;
}

class ChainAutomation : public ::testing::TestWithParam<Automation>
{
};

TEST_P (ChainAutomation, HasNoZipperNoiseNorClick)
{
    const auto& a = GetParam();
    auto changed = sceneFor (a, a.from);
    changed.changes = move (changed, a.id, a.from, a.to, changeStart, a.motion == Motion::sweep ? sweepEnd : changeStart);

    // Zipper noise and clicks come while the value moves and as the sound settles after it;
    // later the render may drift from both references in ways that are no click (a shimmer
    // building from a different moment, echoes of a different delay).
    const double from = changeStart - 0.05, to = (a.motion == Motion::sweep ? sweepEnd : changeStart) + settleSeconds;
    auto cut = [from, to] (const juce::AudioBuffer<float>& audio) {
        const int start = (int) (from * sampleRate), length = (int) ((to - from) * sampleRate);
        juce::AudioBuffer<float> part (audio.getNumChannels(), length);
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            part.copyFrom (ch, 0, audio, ch, start, length);
        return part;
    };
    const auto withChange = cut (render (changed));
    const auto heldAtOld = cut (render (sceneFor (a, a.from)));
    const auto heldAtNew = cut (render (sceneFor (a, a.to)));

    double worstAt = 0.0;
    const double figure = zipperDb (withChange, { &heldAtOld, &heldAtNew }, 8000.0, &worstAt);
    RecordProperty ("zipperDb", juce::String (figure, 1).toStdString());
    EXPECT_LE (figure, -60.0) << "worst at " << from + worstAt << " s";
}

std::vector<Automation> everyChainParameter()
{
    const Setting lowPassOn { ParamIDs::lpFilterEnabled, 1.0f };
    const Setting echoes { ParamIDs::delayFeedback, 0.5f };

    // Each continuous parameter over a wide part of its range, swept and jumped.
    const std::vector<Automation> continuous {
        { ParamIDs::lpFilterCutoff, 300.0f, 12000.0f, Motion::sweep, { lowPassOn } },
        { ParamIDs::chorusRate, 0.5f, 4.0f, Motion::sweep, {} },
        { ParamIDs::chorusDepth, 0.2f, 1.0f, Motion::sweep, {} },
        { ParamIDs::chorusMix, 0.1f, 0.9f, Motion::sweep, {} },
        { ParamIDs::delayTime, 0.25f, 0.1f, Motion::sweep, {} },
        { ParamIDs::delayFeedback, 0.0f, 0.8f, Motion::sweep, {} },
        { ParamIDs::delayMix, 0.1f, 0.9f, Motion::sweep, {} },
        { ParamIDs::reverbSize, 0.2f, 0.9f, Motion::sweep, {} },
        { ParamIDs::reverbDamp, 0.1f, 0.9f, Motion::sweep, {} },
        { ParamIDs::reverbPredelay, 0.0f, 120.0f, Motion::sweep, {} },
        { ParamIDs::reverbMix, 0.1f, 0.9f, Motion::sweep, {} },
        { ParamIDs::reverbMod, 0.0f, 1.0f, Motion::sweep, {} },
        // Shimmer builds on itself: taken up, it grows from a different moment than in a render
        // that had it all along, so it is swept down, where that cannot add.
        { ParamIDs::reverbShimmer, 0.8f, 0.0f, Motion::sweep, {} },
        { ParamIDs::eqLowGain, -12.0f, 12.0f, Motion::sweep, {} },
        { ParamIDs::eqMidGain, -12.0f, 12.0f, Motion::sweep, {} },
        { ParamIDs::eqMidFreq, 300.0f, 5000.0f, Motion::sweep, {} },
        { ParamIDs::eqHighGain, -12.0f, 12.0f, Motion::sweep, {} },
    };

    std::vector<Automation> all;
    for (const auto& sweep : continuous)
    {
        all.push_back (sweep);
        auto jump = sweep;
        jump.motion = Motion::jump;
        all.push_back (jump);
    }

    all.push_back ({ ParamIDs::reverbShimmer, 0.0f, 0.8f, Motion::jump, {} });

    // Switches, each way.
    for (const auto& [id, extra] : std::vector<std::pair<const char*, std::vector<Setting>>> {
             { ParamIDs::lpFilterEnabled, { { ParamIDs::lpFilterCutoff, 2000.0f } } },
             { ParamIDs::chorusBypass, {} },
             { ParamIDs::delayBypass, {} },
             { ParamIDs::delayMode, { echoes } },
             { ParamIDs::reverbBypass, {} },
             { ParamIDs::eqBypass, {} } })
    {
        all.push_back ({ id, 0.0f, 1.0f, Motion::jump, extra });
        all.push_back ({ id, 1.0f, 0.0f, Motion::jump, extra });
    }
    return all;
}

std::string caseName (const ::testing::TestParamInfo<Automation>& info)
{
    const auto& a = info.param;
    std::string name = std::string (a.id) + (a.motion == Motion::sweep ? "Sweep" : "Jump");
    if (a.to < a.from)
        name += "Down";
    return name;
}

INSTANTIATE_TEST_SUITE_P (EveryChainParameter, ChainAutomation, ::testing::ValuesIn (everyChainParameter()), caseName);
} // namespace
