// Starting notes, rendering voices and running the effects allocate nothing: this program
// replaces the global allocation functions (C++ and C) with counting ones.

#include <gtest/gtest.h>

#include "engine/voice/BellVoice.h"
#include "engine/effects/ShimmerReverb.h"
#include "engine/effects/StereoDelay.h"
#include "engine/effects/ThreeBandEq.h"
#include "engine/TindralAudioProcessor.h"
#include "tests/common/ProcessorTestAccess.h"
#include "tuning/TuningEngine.h"

#include "common/CountingMalloc.h"
#include "common/TemporaryHome.h"
#include "common/TuningEngineTestAccess.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <new>
#include <vector>

namespace
{
// Used by both replaced operator new forms. A request for zero bytes still asks malloc for one
// byte, so every new returns a distinct pointer that is not null. A failed malloc throws
// std::bad_alloc, as operator new must, rather than returning null.
void* allocate (std::size_t size)
{
    // Counted by malloc below.
    if (void* p = std::malloc (size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

/** A processor prepared at 48 kHz for blocks of 256 samples. */
struct PreparedProcessor
{
    // Members are built in the order declared and destroyed in reverse, so the temporary home and
    // the JUCE initialiser exist before the processor and outlive it.
    TemporaryHome home;
    const juce::ScopedJuceInitialiser_GUI juce;
    TindralAudioProcessor processor;
    // Runs after all three members are built, so every test that uses this struct starts from a
    // processor already prepared at 48 kHz with 256-sample blocks.
    PreparedProcessor() { processor.prepareToPlay (48000.0, 256); }
};

/** Counts the allocations the calling thread makes while `body` runs. */
template <typename Body>
int allocationsDuring (Body&& body)
{
    // The count is reset before the flag goes on, so an earlier run's total never adds to this
    // one. Only allocations made while the flag is true are counted.
    allocationCount = 0;
    countingAllocations = true;
    body();
    countingAllocations = false;
    return allocationCount;
}
} // namespace

// With these replaced, every new and delete in the program goes through std::malloc and std::free.
// This includes gtest's and JUCE's, so the counting layer sees them. The sized deletes ignore the
// size and just free.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

TEST (RealTime, TheCounterSeesAllocations)
{
    // One new of 16 bytes must count as exactly one allocation. This proves the replaced operator
    // really reaches the counted malloc before the other tests trust a zero.
    EXPECT_EQ (allocationsDuring ([] { ::operator delete (::operator new (16)); }), 1);
}

TEST (RealTime, VoicesStartRenderBendAndReleaseWithoutAllocating)
{
    TuningEngine engine;
    BellSynthesiser synth;
    for (int i = 0; i < 4; ++i)
    {
        // Each voice gets the heaviest settings (four unison copies, both octave blends, full
        // shimmer and pitch envelope) before prepare, so the counted blocks exercise the costliest
        // paths. The synthesiser takes ownership through addVoice.
        auto* voice = new BellVoice (&engine);
        voice->unisonCount = 4;
        voice->octaveBlendSub = 0.5f;
        voice->octaveBlendOct = 0.5f;
        voice->shimmer = 1.0f;
        voice->bloomAmount = 0.7f;
        voice->pitchEnvelope = 1.0f;
        voice->airAbsorption = 0.5f;
        voice->nonlinearEffects = 0.5f;
        voice->prepare (48000.0);
        synth.addVoice (voice);
    }
    synth.addSound (new BellSound());
    synth.setCurrentPlaybackSampleRate (48000.0);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi, empty;
    midi.ensureSize (1024);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    midi.addEvent (juce::MidiMessage::noteOn (2, 67, 0.7f), 100);
    // A pitch-wheel value of 12000 lies above the centre of 8192, so it bends upward. The note-off
    // at 300 then releases note 60 after the bend, and note 72 starts while that release sounds.
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 200);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 300);
    midi.addEvent (juce::MidiMessage::noteOn (3, 72, 0.5f), 400);

    // The first block also lets the instruction-set dispatch and the thread's noise generator
    // settle; the counted blocks repeat every kind of event.
    synth.renderNextBlock (buffer, midi, 0, 512);

    // Of the 50 counted blocks, blocks 0, 10, 20, 30 and 40 replay all five events, so starts,
    // bends and releases happen five times each. The other 45 only render what is already
    // sounding.
    const int allocations = allocationsDuring ([&] {
        for (int block = 0; block < 50; ++block)
        {
            buffer.clear();
            synth.renderNextBlock (buffer, block % 10 == 0 ? midi : empty, 0, 512);
        }
    });
    EXPECT_EQ (allocations, 0);
}

TEST (RealTime, EffectsProcessAndTakeNewSettingsWithoutAllocating)
{
    const juce::dsp::ProcessSpec spec { 48000.0, 512, 2 };
    StereoDelay delay;
    ShimmerReverb reverb;
    ThreeBandEq eq;
    delay.prepare (spec);
    reverb.prepare (spec);
    eq.prepare (spec);

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    // A single impulse on the left channel. The buffer is processed in place and never cleared, so
    // each block feeds the previous block's output back through the effects and keeps them
    // sounding.
    buffer.setSample (0, 0, 1.0f);

    const int allocations = allocationsDuring ([&] {
        for (int block = 0; block < 20; ++block)
        {
            juce::dsp::AudioBlock<float> audio (buffer);
            const juce::dsp::ProcessContextReplacing<float> context (audio);
            // Rises from 0 to 0.95 in steps of 0.05, so nearly every setter gets a new value each
            // block. The delay's mode alternates between 0 and 1 through block % 2.
            const float change = (float) block / 20.0f;

            delay.setDelayTime (0.1f + change);
            delay.setFeedback (0.5f);
            delay.setMode (block % 2);
            delay.setMix (change);
            delay.process (context);

            reverb.setSize (change);
            reverb.setDamping (0.5f);
            reverb.setPredelay (50.0f * change);
            reverb.setMix (change);
            reverb.setModulation (0.5f);
            reverb.setShimmer (change);
            reverb.process (context);

            eq.setLowGain (-12.0f + 24.0f * change);
            eq.setMidGain (6.0f * change);
            eq.setMidFrequency (200.0f + 7000.0f * change);
            eq.setHighGain (12.0f * change);
            eq.process (context);
        }
    });
    EXPECT_EQ (allocations, 0);
}

TEST (RealTime, ProcessorStealsVoicesAndFollowsAutomationWithoutAllocating)
{
    PreparedProcessor prepared;
    auto& processor = prepared.processor;

    // Automation as a host's wrapper applies it on the audio thread: the value, then the listeners.
    std::vector<juce::RangedAudioParameter*> automated;
    for (auto* id : { "bodyTime", "shimmer", "reverbMix", "delayMix", "chorusMix", "lpFilterEnabled", "lpFilterCutoff", "unisonCount",
                      "tuning_temperamentPreset", "tuning_masterTune", "tuning_octaveStretch", "eqMidFreq", "eqLowGain",
                      // every switch of the effect chain and the values that glide or crossfade
                      "chorusBypass", "delayBypass", "reverbBypass", "eqBypass", "delayMode", "delayTime", "delayFeedback",
                      "reverbSize", "reverbPredelay", "reverbMod", "eqMidGain", "eqHighGain", "chorusRate", "chorusDepth" })
        automated.push_back (processor.getParameterState().getParameter (id));

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);

    auto runBlock = [&] (int block) {
        midi.clear();

        // Three new notes a block: from the sixth block on, every note steals a voice.
        for (int n = 0; n < 3; ++n)
            midi.addEvent (juce::MidiMessage::noteOn (1, 30 + (block * 3 + n) % 70, 0.8f), n * 40);
        // Releases the first of this block's three notes at sample 200, 200 samples after it
        // started. The note number is (block * 3) % 70, so it matches the n = 0 note above.
        midi.addEvent (juce::MidiMessage::noteOff (1, 30 + (block * 3) % 70), 200);

        // Cycles 0, 0.1, … 0.9 every ten blocks. Each parameter gets the same normalised value,
        // and setValue takes values from 0 to 1.
        const float position = (float) (block % 10) / 10.0f;
        for (auto* parameter : automated)
        {
            parameter->setValue (position);
            parameter->sendValueChangedMessageToListeners (position);
        }

        processor.processBlock (buffer, midi);
    };

    // Block 0 runs before counting starts, so anything allocated once on the first pass is left
    // out. Only blocks 1 to 39 are counted.
    runBlock (0);

    const int allocations = allocationsDuring ([&] {
        for (int block = 1; block < 40; ++block)
            runBlock (block);
    });

    // Every voice busy: the later notes were stolen ones.
    int activeVoices = 0;
    for (int i = 0; i < ProcessorTestAccess::synth (processor).getNumVoices(); ++i)
        activeVoices += ProcessorTestAccess::synth (processor).getVoice (i)->isVoiceActive() ? 1 : 0;

    EXPECT_EQ (activeVoices, ProcessorTestAccess::synth (processor).getNumVoices());
    EXPECT_EQ (allocations, 0);
}

TEST (RealTime, TuningParametersNeverWaitForTheTuningLock)
{
    PreparedProcessor prepared;
    auto& processor = prepared.processor;

    // Another thread holds the engine's lock (as a scale file being read would) while the
    // automation of every tuning parameter reaches the processor and notes start.
    std::promise<void> locked, release;
    // Takes the engine's writer lock and holds it until release is fulfilled. It signals locked
    // only once the guard exists.
    std::thread holder ([&] {
        const auto guard = TuningEngineTestAccess::holdWriterLock (ProcessorTestAccess::tuningEngine (processor));
        locked.set_value();
        release.get_future().wait();
    });
    // Waiting here ensures the audio thread starts only after the lock is already held.
    locked.get_future().wait();

    // launch::async forces a separate thread, which stands in for the audio thread.
    auto audio = std::async (std::launch::async, [&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; block < 30; ++block)
        {
            for (auto* id : { "tuning_temperamentPreset", "tuning_masterTune", "tuning_octaveStretch", "tuning_pitchBendRange" })
            {
                auto* parameter = processor.getParameterState().getParameter (id);
                // Position cycles every ten blocks. The last block, 29, leaves every tuning
                // parameter at 0.9, the setting the display-name check at the end reads.
                const float position = (float) (block % 10) / 10.0f;
                parameter->setValue (position);
                parameter->sendValueChangedMessageToListeners (position);
            }
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + block, 0.8f), 0);
            processor.processBlock (buffer, midi);
        }
    });

    // If the audio thread blocks on the lock, this times out after 20 seconds and finished is
    // false. The lock is released afterwards in either case, so the holder can be joined and the
    // audio task can finish before the locals it captures by reference are destroyed.
    const bool finished = audio.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
    release.set_value();
    holder.join();
    audio.wait();
    EXPECT_TRUE (finished) << "the audio thread waited for the tuning lock";

    // Off the audio thread the lists follow the last temperament selected.
    EXPECT_EQ (ProcessorTestAccess::tuningEngine (processor).getDisplayName(), TuningEngine::getTemperamentName (9));
}
