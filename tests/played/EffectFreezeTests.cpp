// An effect whose mix is taken to 0 and brought back, on a held note: it fades out with its mix
// and comes back without a burst of what it held before.
#include <gtest/gtest.h>

#include "engine/ParameterLayout.h"
#include "played/PlayedScene.h"

#include <ostream>
#include <string>

namespace
{
using namespace PlayedScene;

struct MixedEffect
{
    const char* name;
    const char* mixId;

    friend std::ostream& operator<< (std::ostream& out, const MixedEffect& effect) { return out << effect.name; }
};

class EffectMixToZeroAndBack : public ::testing::TestWithParam<MixedEffect>
{
};

TEST_P (EffectMixToZeroAndBack, NeitherClicksNorBurstsAboveFourKilohertz)
{
    const auto effect = GetParam();
    Scene steady;
    steady.seconds = 4.5;
    steady.velocity = 1.0f;
    steady.note = 72;
    for (const char* id : { ParamIDs::chorusMix, ParamIDs::delayMix, ParamIDs::reverbMix })
        steady.settings.push_back ({ id, juce::String (id) == effect.mixId ? 0.5f : 0.0f });

    Scene changed = steady;
    changed.changes = { { blockAt (changed, 0.6), effect.mixId, 0.0f }, { blockAt (changed, 3.0), effect.mixId, 0.5f } };

    const auto withChange = render (changed);
    const auto without = render (steady);

    // Taking the mix down removes the effect's share, which may not add anything of its own; it
    // comes back no louder than it would have been had it stayed.
    EXPECT_LE (bandExcessDb (withChange, without, 4000.0), 6.0) << effect.name;
}

INSTANTIATE_TEST_SUITE_P (Effects, EffectMixToZeroAndBack,
                          ::testing::Values (MixedEffect { "chorus", ParamIDs::chorusMix }, MixedEffect { "delay", ParamIDs::delayMix },
                                             MixedEffect { "reverb", ParamIDs::reverbMix }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
