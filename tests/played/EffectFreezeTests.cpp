// An effect whose mix is taken to 0 and brought back, on a held note: it fades out with its mix
// and comes back without a burst of what it held before.
#include <gtest/gtest.h>
#include "tests/common/ProcessorTestAccess.h"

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

    Scene withoutEffect = steady;
    for (auto& s : withoutEffect.settings)
        s.value = 0.0f;

    const auto withChange = render (changed);
    const auto without = render (steady);
    const auto dry = render (withoutEffect);

    // Taking the mix down leaves the signal without the effect's share (which may let through
    // what the effect's comb took away) and adds nothing of its own; brought back, the effect is
    // no louder than it would have been had it stayed.
    double worstAt = 0.0;
    const double excess = bandExcessDb (withChange, { &without, &dry }, 4000.0, 0.0, &worstAt);
    RecordProperty ("excessDb", juce::String (excess, 1).toStdString());
    EXPECT_LE (excess, 6.0) << effect.name << ", worst at " << worstAt << " s";
}

TEST_P (EffectMixToZeroAndBack, IsSkippedWhileItsMixIsZeroThoughTheNoteSounds)
{
    // Faded out and cleared, the effect holds nothing: it costs nothing until it is wanted again.
    const auto effect = GetParam();
    Scene scene;
    scene.seconds = 1.5;
    for (const char* id : { ParamIDs::chorusMix, ParamIDs::delayMix, ParamIDs::reverbMix })
        scene.settings.push_back ({ id, juce::String (id) == effect.mixId ? 0.5f : 0.0f });
    scene.changes = { { blockAt (scene, 0.6), effect.mixId, 0.0f } };

    bool idleBeforeTheChange = true, idleAfterTheFade = false;
    scene.beforeBlock = [&] (TindralAudioProcessor& processor, int block, juce::MidiBuffer&) {
        const auto& chain = ProcessorTestAccess::effectChain (processor);
        const bool idle = juce::String (effect.mixId) == ParamIDs::chorusMix  ? chain.isChorusIdle()
                          : juce::String (effect.mixId) == ParamIDs::delayMix ? chain.isDelayIdle()
                                                                              : chain.isReverbIdle();
        if (block == blockAt (scene, 0.5))
            idleBeforeTheChange = idle;
        if (block == blockAt (scene, 1.0))
            idleAfterTheFade = idle;
    };
    const auto audio = render (scene);

    EXPECT_FALSE (idleBeforeTheChange) << effect.name;
    EXPECT_TRUE (idleAfterTheFade) << effect.name;
    EXPECT_GT (audio.getMagnitude (0, (int) (1.4 * sampleRate), 2400), 1.0e-3f) << "the note still sounds";
}

INSTANTIATE_TEST_SUITE_P (Effects, EffectMixToZeroAndBack,
                          ::testing::Values (MixedEffect { "chorus", ParamIDs::chorusMix }, MixedEffect { "delay", ParamIDs::delayMix },
                                             MixedEffect { "reverb", ParamIDs::reverbMix }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
