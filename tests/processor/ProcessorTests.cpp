// The processor in-process: block processing, the held-note mask, meters, state and tuning parameters.
#include <gtest/gtest.h>

#include "engine/TindralAudioProcessor.h"
#include "tests/common/ProcessorTestAccess.h"
#include "processor/ProcessorTestSupport.h"
#include "presets/SafeParsing.h"
#include "tuning/ScalaFormat.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <cstdlib>
#include <vector>

namespace
{
/** The processor writes factory presets under the home folder: point it at a temporary one. */
struct TemporaryHome : ::testing::Environment
{
    // Runs once before any test, because the environment is registered globally. setenv with
    // overwrite set to 1 replaces any existing HOME, so every processor these tests build resolves
    // its home folder to this temporary directory.
    void SetUp() override
    {
        home.getFile().createDirectory();
        setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    }

    juce::TemporaryFile home;
};

// Registration happens during static initialisation. gtest takes ownership of the environment
// object and calls its SetUp before the first test. The variable exists only to make that call
// happen.
const auto* const temporaryHome = ::testing::AddGlobalTestEnvironment (new TemporaryHome());

// copyXmlToBinary and getXmlFromBinary are protected static members of juce::AudioProcessor. These
// using-declarations make them public, so tests can unpack and repack state blobs in the framing
// the processor itself uses. The type is never instantiated.
struct StateFraming : juce::AudioProcessor
{
    using juce::AudioProcessor::copyXmlToBinary;
    using juce::AudioProcessor::getXmlFromBinary;
};

// Fixture prepared at 48 kHz with 512-sample blocks. It goes through the processor's public calls
// plus ProcessorTestAccess for the synth, tuning engine, preset manager and effect chain.
class Processor : public ::testing::Test
{
protected:
    void SetUp() override { processor.prepareToPlay (48000.0, 512); }

    // Plain value in, normalised value set. An unknown id fails the assertion and returns from
    // this helper only.
    void set (const juce::String& id, float plainValue)
    {
        auto* p = processor.getParameterState().getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    float get (const juce::String& id) { return processor.getParameterState().getRawParameterValue (id)->load(); }

    // Sets all four effect bypass switches. The output is then the voices without chorus, delay,
    // reverb or equaliser.
    void bypassEffects()
    {
        for (auto id : { "chorusBypass", "delayBypass", "reverbBypass", "eqBypass" })
            set (id, 1.0f);
    }

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { processor.processBlock (buffer, midi); }

    void processSilence (int numSamples = 512)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        juce::MidiBuffer midi;
        process (buffer, midi);
    }

    // The held-note mask is read as 64-bit words. Note n sits at bit n % 64 of word n / 64, so
    // note 100 is bit 36 of word 1, and note 63 is the top bit of word 0.
    uint64_t word (int index) { return processor.getHeldNoteMask()[(size_t) index]; }

    // Declared before the processor, so the JUCE framework is up before the processor is built and
    // torn down after it.
    juce::ScopedJuceInitialiser_GUI juce;
    TindralAudioProcessor processor;
};

// The curve is the identity up to ±0.9, then bends toward ±1. 0.95 gives 0.946212 and 1.0 gives
// 0.976159. It is odd-symmetric, so −1.0 gives −0.976159. Far inputs such as 2.0 and −50 saturate
// at exactly ±1.
TEST (SoftClip, BendsOnlyAboveNineTenths)
{
    struct Case
    {
        float in, out;
    };
    for (auto [in, out] : { Case { 0.0f, 0.0f }, Case { 0.5f, 0.5f }, Case { 0.9f, 0.9f }, Case { -0.9f, -0.9f },
                            Case { 0.95f, 0.946212f }, Case { 1.0f, 0.976159f }, Case { -1.0f, -0.976159f },
                            Case { 2.0f, 1.0f }, Case { -50.0f, -1.0f } })
        EXPECT_NEAR (TindralAudioProcessor::softClip (in), out, 2e-6f) << in;
}

// The expected values fit 1 − exp(−2π·fc/fs). For 1000 Hz at 48 kHz: 2π·1000/48000 ≈ 0.1309,
// exp(−0.1309) ≈ 0.8773, giving 0.1227. For 20 kHz at 44.1 kHz the ratio is 0.4535, giving 0.9421.
TEST (LowPass, CoefficientFollowsCutoffAndRate)
{
    EXPECT_NEAR (TindralAudioProcessor::lowPassCoefficient (20000.0f, 44100.0), 0.94213f, 1e-5f);
    EXPECT_NEAR (TindralAudioProcessor::lowPassCoefficient (1000.0f, 48000.0), 0.12269f, 1e-5f);
}

TEST_F (Processor, FixedAnswers)
{
    EXPECT_EQ (processor.getName(), "Tindral");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // With a single program, any index asked for is ignored and the current program stays 0.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (5), "");
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    // The editor is offered only where there is a display to open it on.
    const bool haveDisplay = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    EXPECT_EQ (processor.hasEditor(), haveDisplay);
    if (! haveDisplay)
        EXPECT_EQ (processor.createEditor(), nullptr);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);
    // The synth has 16 voices, which bounds how many notes can sound at once.
    EXPECT_EQ (ProcessorTestAccess::synth (processor).getNumVoices(), 16);
}

// The mask is keyed by note number only. Notes set on one channel are cleared by messages on
// another.
TEST_F (Processor, HeldNoteMaskFollowsMidiOnEveryChannel)
{
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Note 63 goes to word 0 bit 63, note 64 to word 1 bit 0, and note 100 to word 1 bit 36.
    // Channels 3, 16 and 1 all mark the same mask.
    midi.addEvent (juce::MidiMessage::noteOn (3, 63, 0.5f), 0);
    midi.addEvent (juce::MidiMessage::noteOn (16, 64, 0.5f), 1);
    midi.addEvent (juce::MidiMessage::noteOn (1, 100, 0.5f), 2);
    process (buffer, midi);
    EXPECT_EQ (word (0), uint64_t { 1 } << 63);
    EXPECT_EQ (word (1), (uint64_t { 1 } << 0) | (uint64_t { 1 } << 36));

    // Controllers, pitch wheel and programs leave the mask as it is; an empty buffer too.
    midi.clear();
    // Controller 64, a pitch-wheel move and a program change are all non-note messages. None of
    // them may touch the mask.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 1);
    midi.addEvent (juce::MidiMessage::programChange (1, 5), 2);
    process (buffer, midi);
    midi.clear();
    process (buffer, midi);
    EXPECT_EQ (word (0), uint64_t { 1 } << 63);

    // A note-on with velocity 0 and a note-off with a velocity both clear.
    midi.clear();
    // Status 0x95 is a note-on on channel 6. With velocity 0, MIDI treats it as a note-off. It
    // clears note 63 although that note was struck on channel 3. The note-off on channel 2
    // likewise clears 64, struck on channel 16, leaving only bit 36 for note 100.
    midi.addEvent (juce::MidiMessage (0x95, 63, 0), 0);
    midi.addEvent (juce::MidiMessage::noteOff (2, 64, 0.7f), 1);
    process (buffer, midi);
    EXPECT_EQ (word (0), 0u);
    EXPECT_EQ (word (1), uint64_t { 1 } << 36);
}

TEST_F (Processor, NotesOnEveryMidiChannelSoundAndReleaseAsOnChannelOne)
{
    // A note struck and released on any channel, with the same seeded strike, is held by a
    // voice on that channel until its release and renders exactly what it renders on channel 1.
    struct Played
    {
        juce::AudioBuffer<float> out;
        std::string voiceStates; // per block: 'h' held on the note's channel, 'r' released, '-' neither
    };
    // Each channel gets a fresh processor, and the noise source is reseeded to 11. The strike is
    // identical, so any difference can only come from the channel.
    auto play = [] (int channel) {
        TindralAudioProcessor fresh;
        fresh.prepareToPlay (48000.0, 512);
        BellVoice::seedNoiseForTesting (11);

        // 40 blocks of 512 samples. The note-off lands in block 20 at sample offset 100, so blocks
        // 0–19 are held and 20–39 released.
        constexpr int blocks = 40, releaseBlock = 20;
        Played played { juce::AudioBuffer<float> (2, blocks * 512), {} };
        for (int block = 0; block < blocks; ++block)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            if (block == 0)
                midi.addEvent (juce::MidiMessage::noteOn (channel, 69, 1.0f), 0);
            if (block == releaseBlock)
                midi.addEvent (juce::MidiMessage::noteOff (channel, 69), 100);
            fresh.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                played.out.copyFrom (ch, block * 512, buffer, ch, 0, 512);

            // Scans every voice for one that plays the channel being tested. Block by block, this
            // records whether the note is held, ringing after release, or gone.
            char state = '-';
            for (int i = 0; i < ProcessorTestAccess::synth (fresh).getNumVoices(); ++i)
            {
                const auto* voice = ProcessorTestAccess::synth (fresh).getVoice (i);
                if (voice->isKeyDown() && voice->isPlayingChannel (channel))
                    state = 'h';
                else if (voice->isPlayingButReleased() && voice->isPlayingChannel (channel))
                    state = 'r';
            }
            played.voiceStates += state;
        }
        return played;
    };

    const auto channelOne = play (1);
    // The channel-1 note must be audible before its release. Otherwise the exact comparisons below
    // could pass on silence.
    ASSERT_GT (channelOne.out.getMagnitude (0, 0, 20 * 512), 0.05f);
    // The voice is still sounding in its release through block 39, so there is no '-' anywhere in
    // the 40 states.
    EXPECT_EQ (channelOne.voiceStates, std::string (20, 'h') + std::string (20, 'r'));
    for (int channel = 2; channel <= 16; ++channel)
    {
        const auto other = play (channel);
        EXPECT_EQ (other.voiceStates, channelOne.voiceStates) << "channel " << channel;
        float largest = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < other.out.getNumSamples(); ++i)
                largest = std::max (largest, std::abs (other.out.getSample (ch, i) - channelOne.out.getSample (ch, i)));
        // Exact equality, sample for sample on both channels, not a tolerance.
        EXPECT_EQ (largest, 0.0f) << "channel " << channel;
    }
}

// noteOnFromUI clamps the note to 0..127. 200 becomes 127, marking word 1 bit 63, and −5 becomes
// 0, marking word 0 bit 0. The velocities 1.7 and −1 are out of range too, yet both notes are
// listed as sounding below.
TEST_F (Processor, KeyboardCallsClampAndMarkTheMask)
{
    processor.noteOnFromUI (200, 1.7f);
    EXPECT_EQ (word (1), uint64_t { 1 } << 63);
    processor.noteOnFromUI (-5, -1.0f);
    EXPECT_EQ (word (0), 1u);

    std::vector<int> notes;
    std::vector<double> frequencies;
    // Both clamped notes are listed, each with the frequency the tuning engine gives for it.
    processor.getActiveNotesAndFrequencies (notes, frequencies);
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_EQ (notes[0], 127);
    EXPECT_EQ (notes[1], 0);
    EXPECT_DOUBLE_EQ (frequencies[0], ProcessorTestAccess::tuningEngine (processor).getFrequencyForNote (127));

    // 300 clamps to 127, so this clears word 1 bit 63.
    processor.noteOffFromUI (300);
    EXPECT_EQ (word (1), 0u);
    processor.noteOffFromUI (50); // not held: the clear bit stays clear
    EXPECT_EQ (word (0), 1u);

    // A released note is still listed while its voice sounds its tail.
    processor.getActiveNotesAndFrequencies (notes, frequencies);
    // The note is released but still listed, exactly once, while its voice rings.
    EXPECT_EQ (std::count (notes.begin(), notes.end(), 127), 1);
}

TEST_F (Processor, NotesThePageLeftHeldEndOnceWhenItGoes)
{
    // True only if some active voice plays the note with its key still down. A note ringing after
    // release does not count.
    const auto keyDown = [this] (int note) {
        for (int i = 0; i < ProcessorTestAccess::synth (processor).getNumVoices(); ++i)
            if (auto* voice = ProcessorTestAccess::synth (processor).getVoice (i); voice->isVoiceActive() && voice->getCurrentlyPlayingNote() == note && voice->isKeyDown())
                return true;
        return false;
    };
    // Plays a note through the MIDI buffer of processBlock, the route a host uses. This is unlike
    // noteOnFromUI, which the page uses.
    const auto playFromHost = [this] (int note) {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
        process (buffer, midi);
    };

    // The page holds 48, 55 and 100 (52 it released itself); the host holds 60.
    for (int note : { 48, 52, 55, 100 })
        processor.noteOnFromUI (note, 0.8f);
    // 52 is released by the page itself, so endNotesFromUI has nothing left to end for it.
    processor.noteOffFromUI (52);
    playFromHost (60);
    ASSERT_TRUE (keyDown (48) && keyDown (55) && keyDown (100) && keyDown (60));

    processor.endNotesFromUI();
    // Word 0 keeps only bit 60: the page's 48 and 55 are cleared. Word 1, which held 100 at bit
    // 36, is empty.
    EXPECT_EQ (word (0), uint64_t { 1 } << 60) << "only the host's note stays held";
    EXPECT_EQ (word (1), 0u);
    for (int note : { 48, 55, 100 })
        EXPECT_FALSE (keyDown (note)) << note;
    EXPECT_TRUE (keyDown (60));

    // Each note the page started ends once: a note the host plays later on the same key is not
    // ended again.
    playFromHost (48);
    processor.endNotesFromUI();
    EXPECT_TRUE (keyDown (48));
    EXPECT_EQ (word (0), (uint64_t { 1 } << 60) | (uint64_t { 1 } << 48));

    // The ended notes ring out and fall silent: released with a 1.25 s time constant, a note
    // is 90 dB below its peak within some 13 s.
    for (int block = 0; block < 48000 * 20 / 512; ++block)
        processSilence();
    std::vector<int> notes;
    std::vector<double> frequencies;
    processor.getActiveNotesAndFrequencies (notes, frequencies);
    for (int note : { 55, 100 })
        EXPECT_EQ (std::count (notes.begin(), notes.end(), note), 0) << note;
}

TEST_F (Processor, NoSoundingVoicesGiveEmptyLists)
{
    // The lists start with stale contents, which must be cleared rather than appended to.
    std::vector<int> notes { 1, 2 };
    std::vector<double> frequencies { 3.0 };
    processor.getActiveNotesAndFrequencies (notes, frequencies);
    EXPECT_TRUE (notes.empty());
    EXPECT_TRUE (frequencies.empty());
}

TEST_F (Processor, MetersHoldPeaksAndFallByAFixedFactor)
{
    // The meters fall by a factor of 0.85 per block when the block's peak is lower. Left goes 1.0,
    // 0.85, 0.7225; right goes 0.5, 0.425, 0.36125.
    ProcessorTestAccess::setMeterLevels (processor, 1.0f, 0.5f);
    processSilence();
    EXPECT_FLOAT_EQ (processor.getMeterLevel (0), 0.85f);
    processSilence();
    EXPECT_FLOAT_EQ (processor.getMeterLevel (0), 0.7225f);
    EXPECT_FLOAT_EQ (processor.getMeterLevel (1), 0.5f * 0.85f * 0.85f);

    // A mono buffer: the right meter only decays.
    juce::AudioBuffer<float> mono (1, 128);
    juce::MidiBuffer midi;
    process (mono, midi);
    EXPECT_FLOAT_EQ (processor.getMeterLevel (1), 0.5f * 0.85f * 0.85f * 0.85f);

    // A note lifts both meters to the block's peak.
    bypassEffects();
    processor.noteOnFromUI (69, 1.0f);
    juce::AudioBuffer<float> buffer (2, 2048);
    process (buffer, midi);
    // Two blocks after the second silent block, the left meter has decayed to 0.7225·0.85·0.85 ≈
    // 0.522. It then reads whichever is larger, that or the note's peak in this block.
    EXPECT_FLOAT_EQ (processor.getMeterLevel (0), std::max (buffer.getMagnitude (0, 0, 2048), 0.7225f * 0.85f * 0.85f));
}

TEST_F (Processor, MetersReadEachBlocksOutputPeakWhateverChangedTheSamples)
{
    // The meters take the peak of the output as the effects leave it: after the soft clip, the
    // low-pass, an effect or an equaliser that boosts, in one piece or in the pieces a block
    // longer than the prepared size is cut into.
    struct Case
    {
        const char* name;
        ProcessorTest::Settings settings;
        int blockLength;
    };
    // clang-format off
    const Case cases[] {
        { "defaults",                  {},                                                                   512 },
        { "effects off",               { { "chorusBypass", 1 }, { "delayBypass", 1 }, { "reverbBypass", 1 },
                                         { "eqBypass", 1 } },                                                512 },
        { "low-pass",                  { { "lpFilterEnabled", 1 }, { "lpFilterCutoff", 300 } },              512 },
        { "equaliser boosts",          { { "reverbBypass", 1 }, { "eqHighGain", 12 }, { "eqMidGain", 9 } },  512 },
        { "all effects and boost",     { { "chorusMix", 0.5f }, { "delayMix", 0.5f }, { "reverbMix", 0.8f },
                                         { "eqLowGain", 6 } },                                               512 },
        { "longer blocks, boost",      { { "eqMidGain", -12 }, { "reverbMix", 0.6f } },                      1500 },
        { "longer blocks, flat",       {},                                                                   2048 },
        { "loud, clipped",             { { "outputGain", 12 }, { "chorusBypass", 1 }, { "delayBypass", 1 },
                                         { "reverbBypass", 1 }, { "eqBypass", 1 } },                         512 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TindralAudioProcessor fresh;
        fresh.prepareToPlay (48000.0, 512);
        for (auto [id, value] : c.settings)
        {
            auto* p = fresh.getParameterState().getParameter (id);
            ASSERT_NE (p, nullptr) << id;
            p->setValueNotifyingHost (p->convertTo0to1 (value));
        }
        // Eight notes at full velocity across the range give a loud, busy signal for every effect
        // setting. The "loud, clipped" case adds 12 dB of output gain to drive the soft clip.
        for (int note : { 48, 60, 67, 72, 76, 84, 91, 96 })
            fresh.noteOnFromUI (note, 1.0f);

        juce::MidiBuffer midi;
        float expectedLeft = 0.0f, expectedRight = 0.0f;
        // Twelve blocks show both the rise to the notes' peak and the per-block decay rule.
        for (int block = 0; block < 12; ++block)
        {
            juce::AudioBuffer<float> buffer (2, c.blockLength);
            fresh.processBlock (buffer, midi);
            // The expected meter follows the same rule block by block: previous reading × 0.85, or
            // the block's output peak, whichever is larger. With 1500- and 2048-sample blocks the
            // peak covers the whole returned buffer, not one internal piece.
            expectedLeft = std::max (expectedLeft * 0.85f, buffer.getMagnitude (0, 0, c.blockLength));
            expectedRight = std::max (expectedRight * 0.85f, buffer.getMagnitude (1, 0, c.blockLength));
            // Exact equality means the meter reads the very samples returned to the caller, after
            // every stage.
            ASSERT_EQ (fresh.getMeterLevel (0), expectedLeft) << "block " << block;
            ASSERT_EQ (fresh.getMeterLevel (1), expectedRight) << "block " << block;
        }
        // The last left reading must be clearly above zero, so no case passes on silence.
        EXPECT_GT (expectedLeft, 0.01f) << "a sound to meter";
    }
}

TEST_F (Processor, LowPassSmoothsAndResumesFromItsMemory)
{
    bypassEffects();
    set ("lpFilterEnabled", 1.0f);
    set ("lpFilterCutoff", 200.0f);
    // Note 96 is high, far above the 200 Hz cutoff, so the filter has much to remove.
    processor.noteOnFromUI (96, 1.0f);

    juce::AudioBuffer<float> filtered (2, 4096);
    juce::MidiBuffer midi;
    process (filtered, midi);
    // With the other effects bypassed, the filter's state after the block is expected to equal
    // exactly the last sample written to channel 0.
    const float memory = ProcessorTestAccess::effectChain (processor).getLowPassMemory (0);
    EXPECT_EQ (memory, filtered.getSample (0, 4095));

    // Switched off, it crossfades to the unfiltered signal over a few milliseconds, running on
    // meanwhile; then its memory holds still until it is switched on again.
    set ("lpFilterEnabled", 0.0f);
    // The 1024 samples cover the crossfade, during which the filter keeps running. A nonzero
    // memory afterwards shows it was not reset on switching off.
    processSilence (1024);
    const float memoryWhenOff = ProcessorTestAccess::effectChain (processor).getLowPassMemory (0);
    EXPECT_NE (memoryWhenOff, 0.0f);
    // 2048 more samples with the filter off leave its memory unchanged. Switching it on again
    // resumes from this value.
    processSilence (2048);
    EXPECT_EQ (ProcessorTestAccess::effectChain (processor).getLowPassMemory (0), memoryWhenOff);

    // Filtering a high note at 200 Hz removes most of it: the same seeded strike with and without.
    const ProcessorTest::Settings dry { { "chorusBypass", 1.0f }, { "delayBypass", 1.0f }, { "reverbBypass", 1.0f }, { "eqBypass", 1.0f } };
    auto lowPassed = dry;
    lowPassed.insert (lowPassed.end(), { { "lpFilterEnabled", 1.0f }, { "lpFilterCutoff", 200.0f } });
    // Two seeds, so the result does not hang on one noise pattern.
    for (int seed : { 7, 1234 })
    {
        const auto unfilteredNote = ProcessorTest::renderSeededNotes (dry, 4096, { 96 }, seed);
        const auto filteredNote = ProcessorTest::renderSeededNotes (lowPassed, 4096, { 96 }, seed);
        EXPECT_GT (unfilteredNote.getRMSLevel (0, 0, 4096), 0.01f) << "seed " << seed;
        // The filtered strike must keep under 30% of the unfiltered RMS, over the same 4096
        // samples of channel 0.
        EXPECT_LT (filteredNote.getRMSLevel (0, 0, 4096), 0.3f * unfilteredNote.getRMSLevel (0, 0, 4096)) << "seed " << seed;
    }
}

/** A fresh processor playing one note with a seeded noise source, with the given parameters,
    rendered in blocks of blockSize samples. */
juce::AudioBuffer<float> renderSeededNote (const ProcessorTest::Settings& settings,
                                           int numSamples = 24000, int seed = 1234, int blockSize = 512)
{
    // By default, note 72 for 24000 samples (0.5 s at 48 kHz) with seed 1234. Every call builds a
    // fresh processor, so two calls with the same arguments should match.
    return ProcessorTest::renderSeededNotes (settings, numSamples, { 72 }, seed, blockSize);
}

// Largest absolute difference over both channels from sample `from` on. Both buffers need at least
// two channels and b at least as many samples as a.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    float d = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = from; i < a.getNumSamples(); ++i)
            d = std::max (d, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return d;
}

TEST (ProcessorEffects, SeededNotesRenderIdentically)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // Reverb, delay and chorus all carry state. Rendering identically shows they start from the
    // same state in every fresh processor.
    const auto a = renderSeededNote ({ { "reverbMix", 0.5f }, { "delayMix", 0.4f }, { "chorusMix", 0.3f } });
    const auto b = renderSeededNote ({ { "reverbMix", 0.5f }, { "delayMix", 0.4f }, { "chorusMix", 0.3f } });
    EXPECT_GT (a.getMagnitude (0, 0, a.getNumSamples()), 0.01f);
    EXPECT_EQ (largestDifference (a, b), 0.0f);
}

TEST (ProcessorEffects, GatesFollowBypassAndMix)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const std::pair<const char*, float> otherEffectsOff[] { { "chorusBypass", 1.0f }, { "reverbBypass", 1.0f }, { "eqBypass", 1.0f } };
    // Chorus, reverb and equaliser stay bypassed, so only the delay settings vary between renders.
    auto with = [&] (std::initializer_list<std::pair<const char*, float>> extra) {
        std::vector<std::pair<const char*, float>> all (std::begin (otherEffectsOff), std::end (otherEffectsOff));
        all.insert (all.end(), extra.begin(), extra.end());
        // blockSize equals numSamples, so each render is a single processBlock of 9600 samples,
        // longer than the 512 the processor was prepared for.
        return renderSeededNote (all, 9600, 99, 9600); // one block of 9600 samples
    };

    const auto dry = with ({ { "delayBypass", 1.0f } });

    // The delay at a mix of 0.001 or less, or bypassed, is not run at all: the output is the dry note.
    EXPECT_EQ (largestDifference (with ({ { "delayMix", 0.0f } }), dry), 0.0f);
    EXPECT_EQ (largestDifference (with ({ { "delayBypass", 1.0f }, { "delayMix", 1.0f } }), dry), 0.0f);

    // Running, it changes the output.
    const auto delayed = with ({ { "delayMix", 0.5f }, { "delayTime", 0.1f }, { "delayFeedback", 0.0f } });
    // The comparison starts at sample 4900, so the difference must show in the later part of the
    // block rather than at the strike.
    EXPECT_GT (largestDifference (delayed, dry, 4900), 0.01f);

    // The equaliser runs whenever it is not bypassed, even flat.
    const auto flatEq = with ({ { "delayBypass", 1.0f }, { "eqBypass", 0.0f } });
    // A flat equaliser stays within 1e-3 of the dry note but need not match it exactly.
    EXPECT_LT (largestDifference (flatEq, dry), 1e-3f);
}

/** A voice that has gone wrong: it renders NaN into the block. */
struct BrokenVoice : juce::SynthesiserVoice
{
    // Accepts every sound and does nothing on start. stopNote clears the note, so once stopped the
    // voice is inactive and renders nothing.
    bool canPlaySound (juce::SynthesiserSound*) override { return true; }
    void startNote (int, float, juce::SynthesiserSound*, int) override {}
    void stopNote (float, bool) override { clearCurrentNote(); }
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}
    // While active, writes one NaN into every channel at the middle sample of each range it is
    // asked to render.
    void renderNextBlock (juce::AudioBuffer<float>& buffer, int start, int num) override
    {
        if (isVoiceActive())
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, start + num / 2, std::numeric_limits<float>::quiet_NaN());
    }
};

TEST_F (Processor, NonFiniteVoiceOutputIsSilencedAndDoesNotStick)
{
    // Full reverb, half delay and no predelay give the effects memories that carry from block to
    // block, where a NaN would otherwise linger.
    set ("reverbMix", 1.0f);
    set ("delayMix", 0.5f);
    set ("reverbPredelay", 0.0f);

    // A real note first fills those memories with sound.
    processor.noteOnFromUI (60, 1.0f);
    processSilence();

    // clearVoices removes the bell voices. The synth takes ownership of the BrokenVoice passed as
    // a raw pointer.
    ProcessorTestAccess::synth (processor).clearVoices();
    ProcessorTestAccess::synth (processor).addVoice (new BrokenVoice());
    // Note 61 starts the broken voice, whose NaN then enters the mix.
    processor.noteOnFromUI (61, 1.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    // Every sample of five blocks must be finite: the NaN is removed in the first block and never
    // comes back.
    for (int block = 0; block < 5; ++block)
    {
        process (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "block " << block;
    }

    // The broken voice was stopped and the effects start again from clean memories.
    EXPECT_FALSE (ProcessorTestAccess::synth (processor).getVoice (0)->isVoiceActive());
    // A low-pass memory of exactly 0 shows that the effect state was reset, not left holding the
    // NaN.
    EXPECT_EQ (ProcessorTestAccess::effectChain (processor).getLowPassMemory (0), 0.0f);

    ProcessorTestAccess::synth (processor).clearVoices();
    // A working bell voice replaces the broken one, bound to the same tuning engine. The processor
    // is prepared again after adding it, before the note plays.
    auto* voice = new BellVoice (&ProcessorTestAccess::tuningEngine (processor));
    ProcessorTestAccess::synth (processor).addVoice (voice);
    processor.prepareToPlay (48000.0, 512);
    processor.noteOnFromUI (67, 1.0f);

    float peak = 0.0f;
    for (int block = 0; block < 20; ++block)
    {
        process (buffer, midi);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
        peak = std::max (peak, buffer.getMagnitude (0, 0, 512));
    }
    // Sound returns after the reset: the silencing did not stick.
    EXPECT_GT (peak, 0.001f);
}

TEST_F (Processor, TuningParametersReachTheEngine)
{
    // Setting the reference pitch to 432 Hz also moves A4 (note 69) to 432 Hz.
    set ("tuning_masterTune", 432.0f);
    EXPECT_NEAR (ProcessorTestAccess::tuningEngine (processor).getMasterTune(), 432.0, 1e-3);
    EXPECT_NEAR (ProcessorTestAccess::tuningEngine (processor).getFrequencyForNote (69), 432.0, 1e-3);

    set ("tuning_octaveStretch", 1.01f);
    EXPECT_NEAR (ProcessorTestAccess::tuningEngine (processor).getOctaveStretch(), 1.01f, 1e-4f);

    set ("tuning_pitchBendRange", 12.0f);
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getPitchBendRange(), 12.0f);

    // The last interval near 1902 cents is the 3:1 ratio, since 1200·log2 3 ≈ 1901.96.
    set ("tuning_temperamentPreset", 9.0f); // Bohlen-Pierce repeats at the tritave
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getTemperamentPreset(), 9);
    const auto bohlenPierce = ProcessorTestAccess::tuningEngine (processor).getIntervals();
    EXPECT_NEAR (bohlenPierce.back(), 1902.0, 0.5);

    set ("tuning_temperamentPreset", 10.0f); // Custom keeps the scale
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getIntervals(), bohlenPierce);
}

// An open editor has its page read the tuning again whenever the count moves: it must move for
// every change from a preset, a restored state or a tuning parameter, and not for the page's own.
TEST_F (Processor, TuningChangesFromOutsideThePageAreCounted)
{
    // Taken before the loop, so the "state restored" case applies a real state. It must still
    // count, though the tuning it brings back matches what was saved.
    juce::MemoryBlock savedState;
    processor.getStateInformation (savedState);

    const struct
    {
        const char* what;
        std::function<void()> change;
        bool counted;
    } cases[] = {
        // clang-format off
        { "state restored",          [&] { processor.setStateInformation (savedState.getData(), (int) savedState.getSize()); }, true },
        { "preset's custom state",   [&] { ProcessorTestAccess::presetManager (processor).customStateSetter (juce::JSON::parse (R"({"intervals": [0, 500, 1200], "scaleName": "P", "tonic": 2})")); }, true },
        { "reference pitch param",   [&] { set ("tuning_masterTune", 445.0f); }, true },
        { "stretch param",           [&] { set ("tuning_octaveStretch", 1.02f); }, true },
        { "temperament param",       [&] { set ("tuning_temperamentPreset", 3.0f); }, true },
        { "bend range param",        [&] { set ("tuning_pitchBendRange", 7.0f); }, true },
        { "voice param",             [&] { set ("damping", 0.25f); }, false },
        { "not a custom state",      [&] { processor.setCustomState (juce::var (5)); }, false },
        { "page sets the tonic",     [&] { ProcessorTestAccess::tuningEngine (processor).setTonic (5); }, false },
        { "page sets the pitch",     [&] { ProcessorTestAccess::tuningEngine (processor).setMasterTune (450.0); }, false },
        { "page sets an interval",   [&] { ProcessorTestAccess::tuningEngine (processor).setInterval (1, 480.0); }, false },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        // Only whether the count moved is checked, not by how much. A change that moves it twice
        // passes too.
        const auto before = processor.getTuningChangeCount();
        c.change();
        EXPECT_EQ (processor.getTuningChangeCount() != before, c.counted) << c.what;
    }
}

TEST_F (Processor, StateRestoresParametersTuningAndPresetName)
{
    // Every parameter away from its default, to a value it can hold exactly.
    juce::Array<float> written;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        // Each normalised value goes to 1 if its default is below 0.5, else to 0. Both ends of the
        // range can be held exactly, and the value always ends up away from the default.
        const float target = ranged->getDefaultValue() < 0.5f ? 1.0f : 0.0f;
        ranged->setValueNotifyingHost (target);
        // Records the value as the parameter stores it after setting, which the restored instance
        // must reproduce.
        written.add (ranged->getValue());
    }

    ProcessorTestAccess::tuningEngine (processor).setScale ({ 0.0, 150.0, 400.0, 1200.0 }, "Three steps");
    ProcessorTestAccess::tuningEngine (processor).setTonic (4);
    ProcessorTestAccess::presetManager (processor).currentPresetName = "My Bell";

    juce::MemoryBlock state;
    processor.getStateInformation (state);

    TindralAudioProcessor restored;
    // A never-prepared instance restores the state on its own. Restoring must not depend on
    // prepareToPlay.
    restored.setStateInformation (state.getData(), (int) state.getSize());

    // Parameters are compared by index, which relies on both instances listing them in the same
    // order.
    for (int i = 0; i < written.size(); ++i)
        EXPECT_FLOAT_EQ (restored.getParameters()[i]->getValue(), written[i]) << restored.getParameters()[i]->getName (100);

    EXPECT_EQ (ProcessorTestAccess::tuningEngine (restored).getIntervals(), (std::vector<double> { 0.0, 150.0, 400.0, 1200.0 }));
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (restored).getDisplayName(), "Three steps");
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (restored).getTonic(), 4);
    EXPECT_EQ (ProcessorTestAccess::presetManager (restored).currentPresetName.get(), "My Bell");
    for (int note = 0; note < 128; ++note)
        EXPECT_DOUBLE_EQ (ProcessorTestAccess::tuningEngine (restored).getFrequencyForNote (note), ProcessorTestAccess::tuningEngine (processor).getFrequencyForNote (note));
}

TEST_F (Processor, StateRestoredOverAnotherTemperamentKeepsTheSavedTuning)
{
    // The saved temperament parameter reaches the instance before the saved scale does, so the
    // scale wins however the instance's own temperament differed; without a saved scale the
    // restored temperament decides.
    struct Case
    {
        int savedTemperament, instanceTemperament;
    };
    // Cases mix differing temperaments, including 10 ("Custom") as the saved one and as the
    // instance's, and 0 on both sides.
    for (auto c : { Case { 0, 3 }, Case { 3, 0 }, Case { 5, 9 }, Case { 10, 2 }, Case { 0, 10 } })
    {
        SCOPED_TRACE (testing::Message() << "saved temperament " << c.savedTemperament << ", instance's " << c.instanceTemperament);
        auto setTemperament = [] (TindralAudioProcessor& p, int index) {
            auto* parameter = p.getParameterState().getParameter ("tuning_temperamentPreset");
            parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index));
        };

        TindralAudioProcessor saved;
        setTemperament (saved, c.savedTemperament);
        ProcessorTestAccess::tuningEngine (saved).setScale ({ 0.0, 180.0, 390.0, 705.0, 1200.0 }, "Saved scale");
        ProcessorTestAccess::tuningEngine (saved).setTonic (2);
        juce::MemoryBlock state;
        saved.getStateInformation (state);

        TindralAudioProcessor instance;
        setTemperament (instance, c.instanceTemperament);
        ProcessorTestAccess::tuningEngine (instance).setTonic (7);
        // Guards the test. The instance's scale must already differ from the saved one, or the
        // restore checks below would prove nothing.
        ASSERT_NE (ProcessorTestAccess::tuningEngine (instance).getIntervals(), ProcessorTestAccess::tuningEngine (saved).getIntervals());
        instance.setStateInformation (state.getData(), (int) state.getSize());

        // Exact comparison of plain values: the restored temperament index is the saved one.
        EXPECT_EQ (instance.getParameterState().getRawParameterValue ("tuning_temperamentPreset")->load(), (float) c.savedTemperament);
        EXPECT_EQ (ProcessorTestAccess::tuningEngine (instance).getIntervals(), ProcessorTestAccess::tuningEngine (saved).getIntervals());
        EXPECT_EQ (ProcessorTestAccess::tuningEngine (instance).getDisplayName(), "Saved scale");
        EXPECT_EQ (ProcessorTestAccess::tuningEngine (instance).getTonic(), 2);
        for (int note = 0; note < 128; ++note)
            ASSERT_DOUBLE_EQ (ProcessorTestAccess::tuningEngine (instance).getFrequencyForNote (note), ProcessorTestAccess::tuningEngine (saved).getFrequencyForNote (note)) << "note " << note;

        // The same state without its scale: the instance plays the saved temperament.
        auto xml = StateFraming::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        xml->deleteAllChildElementsWithTagName ("CustomState");
        juce::MemoryBlock withoutScale;
        StateFraming::copyXmlToBinary (*xml, withoutScale);

        // temperamentOnly has the saved temperament set directly and is the reference. other
        // starts from the instance's temperament and gets the stripped state.
        TindralAudioProcessor temperamentOnly, other;
        setTemperament (temperamentOnly, c.savedTemperament);
        setTemperament (other, c.instanceTemperament);
        other.setStateInformation (withoutScale.getData(), (int) withoutScale.getSize());
        if (c.savedTemperament != 10) // "Custom" keeps whatever scale the instance had
            EXPECT_EQ (ProcessorTestAccess::tuningEngine (other).getIntervals(), ProcessorTestAccess::tuningEngine (temperamentOnly).getIntervals());
    }
}

TEST_F (Processor, DefaultCustomStateIsEqualTemperament)
{
    // With nothing changed, the custom state is an object with 13 intervals at 100-cent steps from
    // 0 to 1200, the name "12-TET Standard" and tonic 0.
    auto state = processor.getCustomState();
    ASSERT_TRUE (state.isObject());
    const auto* intervals = state["intervals"].getArray();
    ASSERT_NE (intervals, nullptr);
    ASSERT_EQ (intervals->size(), 13);
    for (int i = 0; i < 13; ++i)
        EXPECT_DOUBLE_EQ ((double) (*intervals)[i], 100.0 * i);
    EXPECT_EQ (state["scaleName"].toString(), "12-TET Standard");
    EXPECT_EQ ((int) state["tonic"], 0);
}

TEST_F (Processor, CustomStateEdgeCases)
{
    const auto original = ProcessorTestAccess::tuningEngine (processor).getIntervals();

    // An empty interval list leaves the scale as it was, while the tonic in the same object still
    // applies. Each field is taken on its own.
    processor.setCustomState (juce::JSON::parse (R"({"intervals": [], "scaleName": "X", "tonic": 3})"));
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getIntervals(), original);
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getTonic(), 3);

    // Four intervals give a note count of 3. Without a scaleName the display name is "Custom".
    // Tonic 14 becomes 11, not 2 as wrapping by 12 would give, though the scale has only 3 notes.
    processor.setCustomState (juce::JSON::parse (R"({"intervals": [0, 200, 400, 1200], "tonic": 14})"));
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getNoteCount(), 3);
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getDisplayName(), "Custom");
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getTonic(), 11);

    // An array and a plain number are not objects. Both are ignored, and the tonic stays 11.
    processor.setCustomState (juce::JSON::parse ("[1, 2, 3]"));
    processor.setCustomState (juce::var (5));
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getTonic(), 11);

    // A huge tonic clamps rather than wrapping.
    processor.setCustomState (juce::JSON::parse (R"({"tonic": 1e10})"));
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getTonic(), 11);
    processor.setCustomState (juce::JSON::parse (R"({"tonic": -1e10})"));
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getTonic(), 0);
}

TEST_F (Processor, UnreadableStateChangesNothing)
{
    set ("bodyTime", 4000.0f);
    ProcessorTestAccess::presetManager (processor).currentPresetName = "Kept";

    // Eight bytes are too short to hold the framing, the text lacks the framework's binary XML
    // framing, and a null pointer comes with size 0. None of them may change a parameter or the
    // preset name.
    const char shortBlob[] = "12345678";
    processor.setStateInformation (shortBlob, 8);
    const char notMagic[] = "not the framework's binary xml at all";
    processor.setStateInformation (notMagic, (int) sizeof (notMagic));
    processor.setStateInformation (nullptr, 0);

    EXPECT_EQ (get ("bodyTime"), 4000.0f);
    EXPECT_EQ (ProcessorTestAccess::presetManager (processor).currentPresetName.get(), "Kept");
}

TEST_F (Processor, StateRestoreRules)
{
    // Packs an edited XML with the framework's framing and restores it, the way a host would hand
    // over state.
    auto restore = [this] (const juce::XmlElement& xml) {
        juce::MemoryBlock blob;
        StateFraming::copyXmlToBinary (xml, blob);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    };

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    auto xml = StateFraming::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);

    // Lower-case root tag still restores; no currentPreset gives "Default"; no CustomState keeps the tuning.
    xml->setTagName ("parameters");
    xml->removeAttribute ("currentPreset");
    xml->deleteAllChildElementsWithTagName ("CustomState");
    // bodyTime set to 3333 shows that parameters still restore under the renamed root tag.
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == "bodyTime")
            param->setAttribute ("value", 3333.0);

    // Tonic 5 is set before the restore. It stays because the state has no CustomState to replace
    // it.
    ProcessorTestAccess::tuningEngine (processor).setTonic (5);
    restore (*xml);
    EXPECT_EQ (get ("bodyTime"), 3333.0f);
    EXPECT_EQ (ProcessorTestAccess::presetManager (processor).currentPresetName.get(), "Default");
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getTonic(), 5);

    // A value that is no finite number keeps the parameter's value; deeply nested custom state
    // is refused without harm.
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == "bodyTime")
            param->setAttribute ("value", "nan");
    auto* custom = xml->createNewChildElement ("CustomState");
    // 200000 opening brackets form a deeply nested JSON text. The unchanged tonic shows it was
    // refused, and the test reaching its end shows refusing it did no harm.
    custom->setAttribute ("data", juce::String::repeatedString ("[", 200000));
    restore (*xml);
    EXPECT_TRUE (std::isfinite (get ("bodyTime")));
    EXPECT_EQ (get ("bodyTime"), 3333.0f);
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getTonic(), 5);
}

TEST_F (Processor, PreparingTwiceKeepsTheSamePointersAndChorusSettings)
{
    // Pointers cached at construction must stay the same after preparing again at another rate and
    // block size, so anything holding them stays valid.
    auto* before = ProcessorTestAccess::cachedValue (processor, "reverbShimmer");
    processor.prepareToPlay (96000.0, 64);
    EXPECT_EQ (ProcessorTestAccess::cachedValue (processor, "reverbShimmer"), before);
    EXPECT_NE (ProcessorTestAccess::cachedValue (processor, "strikePosition"), nullptr);
    EXPECT_EQ (ProcessorTestAccess::sampleRate (processor), 96000.0);
}
} // namespace

//==============================================================================
TEST (ProcessorLifecycle, ProcessesBeforeItIsPrepared)
{
    // Some hosts process between creating and activating a plug-in.
    juce::ScopedJuceInitialiser_GUI juce;
    TindralAudioProcessor processor;

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // The note goes into the first block only; the buffer is cleared after each call, so the note
    // is struck once.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.9f), 0);
    float peak = 0.0f;

    for (int block = 0; block < 8; ++block)
    {
        processor.processBlock (buffer, midi);
        midi.clear();
        peak = std::max (peak, buffer.getMagnitude (0, 0, 512));
        // Checks every channel of each block. Running unprepared must not produce NaN or infinity.
        ASSERT_TRUE (std::isfinite (buffer.getMagnitude (0, 512)));
    }

    // The unprepared processor still plays: the note's peak over eight blocks is audible.
    EXPECT_GT (peak, 1.0e-3f);
}

TEST_F (Processor, NoteReleasedWhileBypassedEndsAndIsNoLongerHeld)
{
    bypassEffects();
    // On any MIDI channel: a release is a release whichever channel it arrives on.
    for (int channel : { 1, 2, 10, 16 })
    {
        SCOPED_TRACE (testing::Message() << "channel " << channel);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        // Two notes struck in a normal block first, so there is something to release during the
        // bypass.
        midi.addEvent (juce::MidiMessage::noteOn (channel, 60, 1.0f), 0);
        midi.addEvent (juce::MidiMessage::noteOn (channel, 67, 1.0f), 0);
        process (buffer, midi);
        ASSERT_GT (buffer.getMagnitude (0, 0, 512), 1.0e-3f);

        // Bypassed: both keys released, a new key struck; nothing is heard meanwhile.
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOff (channel, 60), 10);
        // Status 0x90 + channel − 1 is a note-on on this channel. Velocity 0 makes it a release of
        // 67.
        midi.addEvent (juce::MidiMessage (0x90 + channel - 1, 67, 0), 20);
        midi.addEvent (juce::MidiMessage::noteOn (channel, 72, 1.0f), 30);
        // Bypassed processing is silent. Both masks are also empty, so note 72, struck during the
        // bypass and at word 1 bit 8, is not held.
        processor.processBlockBypassed (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
        EXPECT_EQ (word (0), 0u);
        EXPECT_EQ (word (1), 0u);

        // The released notes end unheard while the bypass lasts; after it, silence.
        midi.clear();
        // 2000 blocks of 512 samples, about 21.3 s at 48 kHz, all silent, while the released
        // voices run out.
        for (int block = 0; block < 2000; ++block)
        {
            processor.processBlockBypassed (buffer, midi);
            ASSERT_EQ (buffer.getMagnitude (0, 512), 0.0f);
        }

        // After the bypass, one normal block is nearly silent and no voice is active. Neither the
        // released notes nor 72 sound.
        process (buffer, midi);
        EXPECT_LT (buffer.getMagnitude (0, 512), 1.0e-6f);
        for (int i = 0; i < ProcessorTestAccess::synth (processor).getNumVoices(); ++i)
            EXPECT_FALSE (ProcessorTestAccess::synth (processor).getVoice (i)->isVoiceActive()) << "voice " << i;
    }
}

TEST_F (Processor, RestoredSwitchReadsAsTheStateSays)
{
    // A host may set a switch to an in-between value; a state saying "off" must read 0 after it.
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    for (auto* id : { "highFidelity", "lpFilterEnabled", "chorusBypass", "delayBypass", "eqBypass", "reverbBypass" })
    {
        auto* p = processor.getParameterState().getParameter (id);
        // Normalised 0.43 reads back as plain 0 for these switches, yet the stored normalised
        // value stays 0.43 until the state is restored.
        p->setValueNotifyingHost (0.43f);
        ASSERT_EQ (get (id), 0.0f) << id;
    }

    processor.setStateInformation (state.getData(), (int) state.getSize());

    // After the restore, the normalised value itself is exactly 0, not the in-between 0.43 left by
    // the host.
    for (auto* id : { "highFidelity", "lpFilterEnabled", "chorusBypass", "delayBypass", "eqBypass", "reverbBypass" })
        EXPECT_EQ (processor.getParameterState().getParameter (id)->getValue(), 0.0f) << id;
}

TEST_F (Processor, StateEntriesForNoParameterAreNotKept)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    auto xml = StateFraming::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);

    for (int i = 0; i < 50; ++i)
    {
        // Fifty PARAM entries with ids no parameter has. They are added to an otherwise valid
        // state.
        auto* junk = xml->createNewChildElement ("PARAM");
        junk->setAttribute ("id", "padding" + juce::String (i));
        junk->setAttribute ("value", 1.0);
    }
    // bodyTime is changed as well, so the test sees that the real entries still apply around the
    // junk.
    xml->getChildByAttribute ("id", "bodyTime")->setAttribute ("value", 2500.0);

    juce::MemoryBlock padded;
    StateFraming::copyXmlToBinary (*xml, padded);
    processor.setStateInformation (padded.getData(), (int) padded.getSize());
    EXPECT_EQ (get ("bodyTime"), 2500.0f);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    auto savedXml = StateFraming::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (savedXml, nullptr);
    // Saving again writes only real parameters: none of the padding ids come back.
    EXPECT_EQ (savedXml->getChildByAttribute ("id", "padding0"), nullptr);
    EXPECT_EQ (savedXml->getNumChildElements(), 66); // 65 parameters and the custom state
}

TEST_F (Processor, StateLargerThanAPresetFileIsRefused)
{
    set ("bodyTime", 4000.0f);
    ProcessorTestAccess::presetManager (processor).currentPresetName = "Kept";

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    auto xml = StateFraming::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    xml->getChildByAttribute ("id", "bodyTime")->setAttribute ("value", 1000.0);
    xml->setAttribute ("currentPreset", "Huge");

    // Within the cap the state applies; padded beyond it, nothing changes.
    juce::MemoryBlock fits;
    StateFraming::copyXmlToBinary (*xml, fits);
    // Guards the test. The unpadded state must be under the cap, so its later success is not
    // itself a size case.
    ASSERT_LT ((juce::int64) fits.getSize(), maxPresetFileBytes);

    // An attribute of maxPresetFileBytes characters pushes the packed state past the cap.
    xml->setAttribute ("padding", juce::String::repeatedString ("x", (int) maxPresetFileBytes));
    juce::MemoryBlock huge;
    StateFraming::copyXmlToBinary (*xml, huge);
    processor.setStateInformation (huge.getData(), (int) huge.getSize());
    EXPECT_EQ (get ("bodyTime"), 4000.0f);
    EXPECT_EQ (ProcessorTestAccess::presetManager (processor).currentPresetName.get(), "Kept");

    // Applied after the refused one, the state that fits still takes effect. The refusal left the
    // processor able to restore.
    processor.setStateInformation (fits.getData(), (int) fits.getSize());
    EXPECT_EQ (get ("bodyTime"), 1000.0f);
    EXPECT_EQ (ProcessorTestAccess::presetManager (processor).currentPresetName.get(), "Huge");
}

TEST_F (Processor, CustomScaleLargerThanAScaleFileIsRefused)
{
    // Builds intervals 0, 1, …, degrees: degrees + 1 entries, the unison included, with tonic 5.
    auto customState = [] (size_t degrees) {
        juce::Array<juce::var> intervals;
        intervals.ensureStorageAllocated ((int) degrees + 1);
        for (size_t i = 0; i <= degrees; ++i)
            intervals.add ((double) i);

        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("intervals", intervals);
        object->setProperty ("scaleName", "Many");
        object->setProperty ("tonic", 5);
        return juce::var (object.release());
    };

    // One degree over the limit refuses the whole state. The default 13 intervals stay, and so
    // does tonic 0: the tonic in the refused state is not applied.
    processor.setCustomState (customState (Scala::maxScaleDegrees + 1));
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getIntervals().size(), 13u);
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getTonic(), 0);

    // The largest a scale file may hold is taken.
    processor.setCustomState (customState (Scala::maxScaleDegrees));
    // Exactly the limit is accepted: maxScaleDegrees + 1 entries with the unison, and the tonic 5
    // applies.
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getIntervals().size(), Scala::maxScaleDegrees + 1);
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getTonic(), 5);
}

// A scale with degrees below the unison (and a period below it) travels whole in the custom
// state: through the plug-in state into a new instance, and through a saved user preset.
TEST_F (Processor, DegreesBelowTheUnisonSurviveStateAndPresets)
{
    // Degrees below zero, unsorted, and a period of −100 cents. The scale must travel as given,
    // neither sorted nor clamped.
    const std::vector<double> scale { 0, -30.99719, 500, -203.91, -100 };
    ProcessorTestAccess::tuningEngine (processor).setScale (scale, "Below");
    ProcessorTestAccess::tuningEngine (processor).setTonic (3);

    // Each degree must match within 1e-9 cents, allowing only for how numbers are written into the
    // state.
    const auto expectScale = [&scale] (const std::vector<double>& read) {
        ASSERT_EQ (read.size(), scale.size());
        for (size_t i = 0; i < read.size(); ++i)
            EXPECT_NEAR (read[i], scale[i], 1.0e-9) << "degree " << i;
    };

    juce::MemoryBlock state;
    processor.getStateInformation (state);

    TindralAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    expectScale (ProcessorTestAccess::tuningEngine (restored).getIntervals());
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (restored).getDisplayName(), "Below");
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (restored).getTonic(), 3);

    // Frequency ratios within 1e-12 of 1 for all 128 notes: the restored tuning is the same.
    for (int note = 0; note < 128; ++note)
        EXPECT_NEAR (ProcessorTestAccess::tuningEngine (restored).getFrequencyForNote (note) / ProcessorTestAccess::tuningEngine (processor).getFrequencyForNote (note), 1.0, 1.0e-12);

    ASSERT_TRUE (ProcessorTestAccess::presetManager (processor).savePreset ("Below the unison"));
    // The scale is replaced before loading, so the checks below can only pass through the preset.
    ProcessorTestAccess::tuningEngine (processor).setScale ({ 0, 1200 }, "Other");
    ASSERT_TRUE (ProcessorTestAccess::presetManager (processor).loadPreset ("Below the unison"));
    expectScale (ProcessorTestAccess::tuningEngine (processor).getIntervals());
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getDisplayName(), "Below");
}
