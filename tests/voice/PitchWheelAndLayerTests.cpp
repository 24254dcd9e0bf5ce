// The voice inside the framework's synthesiser: pitch wheel, per-note bends, and layers that
// change while a note sounds.

#include <gtest/gtest.h>

#include "voice/VoiceTestSupport.h"

using namespace AudioTest;
using namespace VoiceTest;

namespace
{
// Builds a framework synthesiser whose voices all share one tuning engine, so the test reads the
// bends the voices store through `engine`; `voice` keeps the first voice added, which is the only
// one when numVoices is 1.
struct SynthRig
{
    static constexpr double rate = 48000.0;

    TuningEngine engine;
    juce::Synthesiser synth;
    BellVoice* voice = nullptr;

    explicit SynthRig (const BellVoiceSettings& settings, int numVoices = 1)
    {
        for (int i = 0; i < numVoices; ++i)
        {
            auto* v = new BellVoice (&engine);
            // Copies only the settings part of the voice, leaving its note state as constructed.
            static_cast<BellVoiceSettings&> (*v) = settings;
            // The voice is prepared at the rig's rate before the synthesiser takes it over.
            v->prepare (rate);
            synth.addVoice (v);
            if (voice == nullptr)
                voice = v;
        }
        synth.addSound (new BellSound());
        synth.setCurrentPlaybackSampleRate (rate);
    }

    /** Renders numSamples with the given events (sample position, message) into a new buffer. */
    juce::AudioBuffer<float> render (int numSamples, std::initializer_list<std::pair<int, juce::MidiMessage>> events = {})
    {
        juce::MidiBuffer midi;
        for (const auto& [position, message] : events)
            midi.addEvent (message, position);
        juce::AudioBuffer<float> buffer (2, numSamples);
        buffer.clear();
        // One call renders the whole span; the synthesiser hands each event to the voice as it
        // reaches that event's position.
        synth.renderNextBlock (buffer, midi, 0, numSamples);
        return buffer;
    }

    // The bend the engine holds for the note, or TuningEngine::noBend once it has been cleared.
    float bendOf (int note) const { return engine.getNoteBend (note); }
};

// Wheel values run 0..16383 with 8192 as the centre; every message goes on channel 1.
juce::MidiMessage wheel (int value) { return juce::MidiMessage::pitchWheel (1, value); }
juce::MidiMessage on (int note) { return juce::MidiMessage::noteOn (1, note, 1.0f); }
juce::MidiMessage off (int note) { return juce::MidiMessage::noteOff (1, note); }
} // namespace

TEST (BellVoicePitchWheel, WheelPositionsAreStoredAsTheNotesBend)
{
    SynthRig rig (steadySettings());
    rig.render (512, { { 0, on (60) } });

    struct Case
    {
        int value;
        float bend;
    };
    // Each stored bend is (value − 8192) / 8192: 0 gives −1, 16383 gives 8191/8192, 8192 gives 0
    // and 4096 gives −0.5.
    for (auto c : { Case { 0, -1.0f }, Case { 16383, 8191.0f / 8192.0f }, Case { 8192, 0.0f }, Case { 4096, -0.5f } })
    {
        rig.render (64, { { 0, wheel (c.value) } });
        EXPECT_FLOAT_EQ (rig.bendOf (60), c.bend) << c.value;
    }

    // The wheel sets a bend 10 samples before the note-off, so only the stop can have cleared it.
    rig.render (64, { { 0, wheel (16383) }, { 10, off (60) } });
    EXPECT_EQ (rig.bendOf (60), TuningEngine::noBend) << "stopNote clears the bend";
}

TEST (BellVoicePitchWheel, ASoundingNoteFollowsTheWheel)
{
    auto settings = steadySettings();
    settings.bodyTime = 5000.0f;
    SynthRig rig (settings);
    // One second is 48000 samples.
    const int second = (int) SynthRig::rate;

    const auto before = rig.render (second, { { 0, on (69) } });
    const auto after = rig.render (second, { { 0, wheel (16383) } });

    // The expected pitch assumes a bend range of 2 semitones: a full-up wheel bends by 2 ×
    // 8191/8192 semitones, taking 440 Hz to about 493.9 Hz.
    const double bent = 440.0 * std::pow (2.0, 2.0 * (8191.0 / 8192.0) / 12.0);
    // Skips the first quarter second so the attack stays out of the measurement.
    const double measuredBefore = refinePeakFrequency (before.getReadPointer (0) + second / 4, second * 3 / 4, 440.0, 5.0, SynthRig::rate);
    const double measuredAfter = refinePeakFrequency (after.getReadPointer (0), second, bent, 5.0, SynthRig::rate);
    EXPECT_NEAR (cents (measuredBefore, 440.0), 0.0, 0.2);
    EXPECT_NEAR (cents (measuredAfter, bent), 0.0, 0.2);
    // The voice's bend factor must be the plain ratio of the bent pitch to the table pitch.
    EXPECT_NEAR (rig.voice->getPitchBendFactor(), bent / 440.0, 1e-6);

    // Back to the centre: the note returns to its table pitch.
    const auto centred = rig.render (second, { { 0, wheel (8192) } });
    EXPECT_NEAR (cents (refinePeakFrequency (centred.getReadPointer (0), second, 440.0, 5.0, SynthRig::rate), 440.0), 0.0, 0.2);
}

TEST (BellVoicePitchWheel, ABendIsClearedWhenTheVoiceEndsByItself)
{
    // A quickly fading note ends by itself while its key is still held; the framework calls
    // no stopNote, and a later wheel centring no longer reaches the ended voice.
    auto settings = steadySettings();
    // With high fidelity off, a note that stays quiet long enough may end by itself.
    settings.highFidelity = false;
    settings.strikeTime = 10.0f;
    settings.bodyTime = 200.0f;
    settings.humSustain = 0.0f;
    settings.brilliance = 0.0f;
    settings.damping = 1.0f;
    settings.material = 3;
    SynthRig rig (settings);

    // The bend is stored 100 samples after the strike, while the key is still held.
    rig.render (512, { { 0, on (60) }, { 100, wheel (16383) } });
    EXPECT_GT (rig.bendOf (60), 0.99f);
    for (int block = 0; block < 4000 && rig.voice->isSounding(); ++block)
        rig.render (512);
    // A voice still sounding after 4000 blocks of 512 samples means the note never ended by
    // itself.
    ASSERT_FALSE (rig.voice->isSounding());
    EXPECT_EQ (rig.bendOf (60), TuningEngine::noBend);

    // The next strike with the wheel centred sounds unbent.
    rig.render (64, { { 0, wheel (8192) }, { 10, off (60) }, { 20, on (60) } });
    // With the wheel centred, the engine reports middle C at its table pitch again, so no bend
    // survived the voice's end.
    EXPECT_NEAR (rig.engine.getFrequencyForNote (60), 261.6256, 1e-3);
}

TEST (BellVoicePitchWheel, ABendTheWheelStoredDuringTheReleaseIsClearedWhenTheVoiceFadesOut)
{
    auto settings = steadySettings();
    SynthRig rig (settings);
    // The note-off at sample 100 puts the voice into its tail-off.
    rig.render (512, { { 0, on (60) }, { 100, off (60) } });
    ASSERT_TRUE (rig.voice->isReleasing());
    rig.render (64, { { 0, wheel (0) } });
    // A wheel move during the release still stores a bend, −1 for value 0.
    EXPECT_EQ (rig.bendOf (60), -1.0f);

    // Releasing with tail-off at damping 0.7: a 1.25 s time constant, 100 dB down after 14.4 s.
    for (int block = 0; block < 2000 && rig.voice->isSounding(); ++block)
        rig.render (512);
    // 2000 blocks of 512 samples last about 21.3 s, longer than the 14.4 s the release needs.
    ASSERT_FALSE (rig.voice->isSounding());
    EXPECT_EQ (rig.bendOf (60), TuningEngine::noBend);
}

TEST (BellVoicePitchWheel, AnInactiveVoiceStoresNoBend)
{
    SynthRig rig (steadySettings());
    // The voice has played no note, so this wheel move must store nothing in the engine.
    rig.voice->pitchWheelMoved (0);
    EXPECT_EQ (rig.bendOf (0), TuningEngine::noBend);
}

//==============================================================================
TEST (BellVoiceLayers, RaisingUnisonOrBlendsDuringANoteNeverReplaysAnEarlierNote)
{
    const double rate = 48000.0;

    auto wide = steadySettings();
    wide.unisonCount = 3;
    wide.octaveBlendSub = 1.0f;
    wide.octaveBlendOct = 1.0f;
    wide.bodyTime = 5000.0f;

    // `narrow` differs from `wide` only in playing one unison voice with both blends off.
    auto narrow = wide;
    narrow.unisonCount = 1;
    narrow.octaveBlendSub = 0.0f;
    narrow.octaveBlendOct = 0.0f;

    // `used` first plays a wide note to its end; `fresh` never played. Both then play the same
    // narrow note.
    BellVoice used, fresh;
    startSeeded (used, wide, rate, 48, 1.0f, 1);
    render (used, 4096);
    // Stopping without tail-off ends the wide note well within the second rendered next.
    used.stopNote (0.0f, false);
    render (used, (int) rate);
    ASSERT_FALSE (used.isSounding());
    startSeeded (used, narrow, rate, 72, 1.0f, 2);
    // Both voices play the same note with the same seed, so their random draws match.
    startSeeded (fresh, narrow, rate, 72, 1.0f, 2);

    // After one block the settings are raised to layers the narrow note never prepared; any old
    // partial state left in them would make the two outputs differ.
    auto renderWithRaise = [&] (BellVoice& voice) {
        juce::AudioBuffer<float> buffer (2, 8192);
        buffer.clear();
        voice.renderNextBlock (buffer, 0, 512);
        voice.unisonCount = 3;
        voice.octaveBlendSub = 1.0f;
        voice.octaveBlendOct = 0.5f;
        for (int start = 512; start < 8192; start += 512)
            voice.renderNextBlock (buffer, start, 512);
        return buffer;
    };

    const auto a = renderWithRaise (used);
    const auto b = renderWithRaise (fresh);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 8192; ++i)
            ASSERT_EQ (a.getSample (channel, i), b.getSample (channel, i)) << "sample " << i;

    // Layers the narrow note left unprepared stay switched off even after the raise.
    for (auto kind : { BellVoice::subOctaveLayer, BellVoice::octaveLayer })
        for (int j = 0; j < BellVoice::numPartials; ++j)
            EXPECT_FALSE (used.getPartialState (kind, 0, j).active);
    for (int u = 1; u < BellVoice::maxUnison; ++u)
        EXPECT_FALSE (used.getPartialState (BellVoice::mainLayer, u, 0).active);
}

//==============================================================================
TEST (BellVoicePitchWheel, ANoteStruckUnderAHeldWheelSoundsBentFromItsFirstBlock)
{
    auto settings = steadySettings();
    settings.bodyTime = 5000.0f;
    settings.malletHardness = 1.0f; // no attack fade: the first block is at full level

    struct Case
    {
        int wheelValue;
        double semitones;
    };
    // The wheel values give bends of 1, −1 and 0.5 of the range; 12288 gives (12288 − 8192) / 8192
    // = 0.5, which is 1 semitone.
    for (auto c : { Case { 16383, 2.0 * 8191.0 / 8192.0 }, Case { 0, -2.0 }, Case { 12288, 1.0 } })
    {
        SCOPED_TRACE (c.wheelValue);
        // Each case gets a new rig so that no bend carries over from the case before.
        SynthRig rig (settings);

        // The wheel moves while nothing sounds; then the note is struck and the wheel held.
        rig.render (64, { { 0, wheel (c.wheelValue) } });
        const auto firstBlocks = rig.render (2048, { { 0, on (69) } });
        const auto later = rig.render ((int) SynthRig::rate / 2);

        const double bent = 440.0 * std::pow (2.0, c.semitones / 12.0);
        const double atStart = refinePeakFrequency (firstBlocks.getReadPointer (0), 2048, bent, 30.0, SynthRig::rate);
        const double afterwards = refinePeakFrequency (later.getReadPointer (0), later.getNumSamples(), bent, 5.0, SynthRig::rate);
        // The first 2048 samples are a short window, so this check gets a wider 5-cent tolerance
        // than the later ones.
        EXPECT_NEAR (cents (atStart, bent), 0.0, 5.0) << "measured " << atStart << " Hz";
        EXPECT_NEAR (cents (afterwards, bent), 0.0, 0.2) << "no jump at a later wheel message either";
        // Partial 1 has ratio 1 in every ratio set, so its unbent increment times the rate, times
        // the bend factor, is the sounding fundamental.
        EXPECT_NEAR (rig.voice->getPartialState (BellVoice::mainLayer, 0, 1).phaseIncrement * SynthRig::rate * rig.voice->getPitchBendFactor(),
                     bent, bent * 1e-5);

        // Moving the wheel back to the centre brings the note to its table pitch, and the
        // note's release clears its bend.
        const auto centred = rig.render ((int) SynthRig::rate / 2, { { 0, wheel (8192) } });
        EXPECT_NEAR (cents (refinePeakFrequency (centred.getReadPointer (0), centred.getNumSamples(), 440.0, 5.0, SynthRig::rate), 440.0), 0.0, 0.2);
        // The wheel is set again just before the note-off, so only the release can have cleared
        // the bend.
        rig.render (64, { { 0, wheel (c.wheelValue) }, { 10, off (69) } });
        EXPECT_EQ (rig.bendOf (69), TuningEngine::noBend);
    }
}

TEST (BellVoicePitchWheel, ANoteStruckWithTheWheelCentredIsNotBent)
{
    SynthRig rig (steadySettings());
    rig.render (64, { { 0, wheel (8192) } });
    rig.render (512, { { 0, on (69) } });
    // A centred wheel at the strike stores no bend.
    EXPECT_EQ (rig.bendOf (69), TuningEngine::noBend);
    EXPECT_EQ (rig.voice->getPitchBendFactor(), 1.0f);
    // Note 69 unbent: partial 1 advances 440/48000 of a cycle per sample.
    EXPECT_NEAR (rig.voice->getPartialState (BellVoice::mainLayer, 0, 1).phaseIncrement * SynthRig::rate, 440.0, 1e-3);
}
