// Every setting the voices take, swept and jumped on a held note as a host automates it, with
// the effects off: the change adds no zipper noise or click above 8 kHz that the ear would hear.
#include <gtest/gtest.h>

#include "engine/ParameterLayout.h"
#include "played/PlayedScene.h"

#include <ostream>
#include <string>

namespace
{
using namespace PlayedScene;

/** A voice setting moved on a held note from `from` (where the note starts) to `to`. */
struct VoiceSettingMove
{
    const char* id;
    float from, to;
    const char* name = nullptr;   // for a second move of the same setting
    const char* alsoId = nullptr; // a setting of the held note that the move needs, and its value
    float alsoValue = 0.0f;

    friend std::ostream& operator<< (std::ostream& out, const VoiceSettingMove& move)
    {
        return out << move.id << " " << move.from << " -> " << move.to;
    }
};

constexpr double sweepStart = 0.3, sweepEnd = 1.3, jumpAt = 0.6;

/** A held note struck at full velocity with every layer kind and some of each per-sample stage
    sounding, through no effect. */
Scene heldNote (const VoiceSettingMove& move)
{
    Scene scene;
    scene.seconds = 2.0;
    scene.note = 60;
    scene.velocity = 1.0f;
    // clang-format off
    scene.settings = {
        { ParamIDs::chorusBypass, 1.0f },     { ParamIDs::delayBypass, 1.0f },     { ParamIDs::reverbBypass, 1.0f },
        { ParamIDs::eqBypass, 1.0f },         { ParamIDs::lpFilterEnabled, 0.0f }, { ParamIDs::highFidelity, 1.0f },
        { ParamIDs::unisonCount, 2.0f },      { ParamIDs::octaveBlendSub, 0.4f },  { ParamIDs::octaveBlendOct, 0.4f },
        { ParamIDs::shimmer, 0.4f },          { ParamIDs::nonlinearEffects, 0.2f },
        { ParamIDs::airAbsorption, 0.2f },    { ParamIDs::airAbsorptionTime, 3.0f },
        { ParamIDs::bloomAmount, 0.5f },      { ParamIDs::pitchEnvelope, 0.5f },   { ParamIDs::pitchEnvTime, 200.0f },
    };
    // clang-format on
    if (move.alsoId != nullptr)
        scene.settings.push_back ({ move.alsoId, move.alsoValue });
    scene.settings.push_back ({ move.id, move.from });
    return scene;
}

class VoiceSettingAutomation : public ::testing::TestWithParam<VoiceSettingMove>
{
};

TEST_P (VoiceSettingAutomation, SweepAndJumpAddNoZipperAboveEightKilohertz)
{
    const auto move = GetParam();
    const auto held = heldNote (move);
    auto heldAtTarget = held;
    heldAtTarget.settings.push_back ({ move.id, move.to });

    auto swept = held;
    swept.changes = PlayedScene::move (swept, move.id, move.from, move.to, sweepStart, sweepEnd);
    auto jumped = held;
    jumped.changes = PlayedScene::move (jumped, move.id, move.from, move.to, jumpAt, jumpAt);

    const auto before = render (held);
    const auto after = render (heldAtTarget);
    const double sweep = zipperDb (render (swept), { &before, &after });
    const double jump = zipperDb (render (jumped), { &before, &after });

    std::cout << move << ": sweep " << sweep << " dB, jump " << jump << " dB" << std::endl;
    EXPECT_LE (sweep, -60.0) << "sweep";
    EXPECT_LE (jump, -60.0) << "jump";
}

// Every float setting of the voices, both switches, the unison count and the choices, each over
// a wide part of its range (the blends and unison count also down, which fades layers out).
// clang-format off
const VoiceSettingMove everyVoiceSetting[] {
    { ParamIDs::strikePosition, 0.1f, 0.9f },
    { ParamIDs::malletHardness, 0.1f, 0.9f },
    { ParamIDs::damping, 0.1f, 0.9f },
    { ParamIDs::overtoneBrightness, 0.1f, 0.9f },
    { ParamIDs::acousticBrightness, 0.1f, 0.9f },
    { ParamIDs::airAbsorption, 0.0f, 1.0f },
    { ParamIDs::airAbsorptionTime, 0.5f, 8.0f },
    { ParamIDs::airAbsorptionTime, 10.0f, 0.1f, "AirTimeDownAtFullAir", ParamIDs::airAbsorption, 1.0f },
    { ParamIDs::inharmonicity, 0.1f, 0.9f },
    { ParamIDs::bloomSpeed, 0.0f, 1.0f },
    { ParamIDs::bloomAmount, 0.0f, 1.0f },
    { ParamIDs::bloomSpeedLow, 0.0f, 1.0f },
    { ParamIDs::bloomSpeedMid, 0.0f, 1.0f },
    { ParamIDs::bloomSpeedHigh, 0.0f, 1.0f },
    { ParamIDs::bloomAmountLow, 0.0f, 1.0f },
    { ParamIDs::bloomAmountMid, 0.0f, 1.0f },
    { ParamIDs::bloomAmountHigh, 0.0f, 1.0f },
    { ParamIDs::shimmer, 0.0f, 1.0f },
    { ParamIDs::unisonDetune, 0.0f, 50.0f },
    { ParamIDs::octaveBlendSub, 0.4f, 1.0f },
    { ParamIDs::octaveBlendSub, 0.4f, 0.0f, "SubDown" },
    { ParamIDs::octaveBlendOct, 0.4f, 1.0f },
    { ParamIDs::octaveBlendOct, 0.4f, 0.0f, "OctDown" },
    { ParamIDs::stereoSpread, 0.0f, 1.0f },
    { ParamIDs::partialTuning, -100.0f, 100.0f },
    { ParamIDs::nonlinearEffects, 0.0f, 1.0f },
    { ParamIDs::nonlinearEffects, 1.0f, 0.0f, "NonlinearOffFourVoices", ParamIDs::unisonCount, 4.0f },
    { ParamIDs::attackLevel, 0.0f, 1.0f },
    { ParamIDs::pitchEnvelope, 0.0f, 1.0f },
    { ParamIDs::pitchEnvTime, 5.0f, 200.0f },
    { ParamIDs::strikeTime, 5.0f, 100.0f },
    { ParamIDs::brilliance, 0.0f, 100.0f },
    { ParamIDs::bodyTime, 1500.0f, 100.0f },
    { ParamIDs::bodyTime, 100.0f, 5000.0f, "BodyTimeUp" },
    { ParamIDs::humSustain, 0.0f, 100.0f },
    { ParamIDs::humanize, 0.0f, 1.0f },
    { ParamIDs::outputGain, 12.0f, -24.0f },
    { ParamIDs::outputGain, -24.0f, 12.0f, "OutputUp" },
    { ParamIDs::unisonCount, 4.0f, 1.0f },
    { ParamIDs::unisonCount, 1.0f, 3.0f, "UnisonUp" },
    { ParamIDs::bloomFineEnabled, 0.0f, 1.0f },
    { ParamIDs::highFidelity, 0.0f, 1.0f },
    { ParamIDs::material, 0.0f, 4.0f },
    { ParamIDs::strikeNoiseChar, 0.0f, 2.0f },
    { ParamIDs::velocityCurve, 0.0f, 2.0f },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P (EveryVoiceSetting, VoiceSettingAutomation, ::testing::ValuesIn (everyVoiceSetting),
                          [] (const auto& info) { return std::string (info.param.name != nullptr ? info.param.name : info.param.id); });
} // namespace
