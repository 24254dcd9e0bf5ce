#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/voice/BellVoice.h"
#include "editor/NativeFunctionTargets.h"
#include "engine/ParameterLayout.h"
#include "engine/effects/EffectChain.h"
#include "presets/PresetManager.h"
#include "tuning/TuningEngine.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

/** The framework's synthesiser with its lock exposed, so that the per-block copy of the
    settings into the voices and the editor's list of sounding notes see whole blocks. */
class BellSynthesiser : public juce::Synthesiser
{
public:
    /** The most voices the instrument plays; voice stealing keeps its candidates in a list this long. */
    static constexpr int maxVoices = 16;

    const juce::CriticalSection& getVoiceLock() const noexcept { return lock; }

    /** Ends notes while the host bypasses the instrument: note-offs, pedals released and
        all-notes-off reach the voices as usual; note-ons are ignored. */
    void handleReleasesWhileBypassed (const juce::MidiMessage& message);

protected:
    /** The framework's stealing order (same note first, then the oldest released, then the
        oldest without a key down, then the oldest unprotected; the lowest and highest held notes
        are protected) without building a list on the heap, as it runs on the audio thread. */
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* soundToPlay,
                                              int midiChannel, int midiNoteNumber) const override;
};

/** Tindral's audio processor: owns the parameters, the synthesiser with its sixteen bell
    voices, the effects, the tuning engine, the preset manager, the meters and the held-note mask. */
class TindralAudioProcessor : public juce::AudioProcessor,
                              public juce::AudioProcessorValueTreeState::Listener
{
public:
    TindralAudioProcessor();
    ~TindralAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** The tuning as {"intervals", "scaleName", "tonic"}: always an object. */
    juce::var getCustomState();
    /** Applies a custom state to the tuning engine; anything that is not an object is ignored. */
    void setCustomState (const juce::var& state);

    /** Parallel lists of the notes the voices are sounding and their tuned frequencies, in voice order. */
    void getActiveNotesAndFrequencies (std::vector<int>& notes, std::vector<double>& frequencies);
    void noteOnFromUI (int note, float velocity);
    void noteOffFromUI (int note);
    /** Releases every note that noteOnFromUI started and no noteOffFromUI has ended yet: the
        page that played them went away (the editor closed, or its page was opened anew), and
        the key releases they wait for can no longer come. */
    void endNotesFromUI();

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    /** True when a display is there for the editor to open on. */
    static bool canShowEditor();
    void installFactoryPresets();

    /** The parameters, as the host, presets, the plug-in state and the editor see them. */
    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return apvts; }
    /** What the editor's native functions and file dialogs act on. */
    NativeFunctionTargets getNativeFunctionTargets();
    /** The meter level of the left (0) or right (1) output: each block's peak, or the level
        before it times 0.85 when that is higher. */
    float getMeterLevel (int channel) const noexcept;
    /** The notes held by MIDI or the page: bit n of word n / 64 for note n. */
    std::array<uint64_t, 2> getHeldNoteMask() const noexcept;
    /** Counts the tuning changes that reach the engine from outside the editor's page: a preset
        or a restored state handing over its scale and tonic, and the tuning parameters moving.
        An open editor compares it on every tick and has its page read the tuning again. */
    std::uint32_t getTuningChangeCount() const noexcept { return tuningChangeCount.load(); }

    /** The soft clip of the output: unchanged up to 0.9, then bent smoothly towards 1.0. */
    static float softClip (float x) noexcept { return EffectChain::softClip (x); }
    /** The one-pole low-pass coefficient c for a cut-off at a sample rate. */
    static float lowPassCoefficient (float cutoffHz, double sampleRate) noexcept
    {
        return EffectChain::lowPassCoefficient (cutoffHz, sampleRate);
    }

private:
    /** Tests reach the processor's parts through this one door (tests/common/ProcessorTestAccess.h). */
    friend struct ProcessorTestAccess;

    std::atomic<std::uint32_t> tuningChangeCount { 0 };

    std::atomic<float> meterLevelLeft { 0.0f };
    std::atomic<float> meterLevelRight { 0.0f };
    std::array<std::atomic<uint64_t>, 2> heldNoteMask { { 0, 0 } };

    BellSynthesiser synth;
    EffectChain effectChain;
    TuningEngine tuningEngine;

    double currentSampleRate = 44100.0;
    const juce::MidiBuffer noMidi; // the voices render on without events while bypassed

    juce::AudioProcessorValueTreeState apvts;
    PresetManager presetManager;

    /** Each parameter's value, in the order of ParamIDs::all; the audio thread reads parameters
        only through these, cached when the processor is prepared. */
    std::array<std::atomic<float>*, ParamIDs::all.size()> parameterValues {};

    /** The notes the user interface started and has not ended, one bit per note as in
        heldNoteMask. Used on the message thread only, as noteOnFromUI, noteOffFromUI and
        endNotesFromUI are. */
    std::array<uint64_t, 2> notesFromUI { { 0, 0 } };

    void setNoteHeld (int note, bool held) noexcept;
    void markHeldNotes (const juce::MidiBuffer& midiMessages) noexcept;
    void copySettingsIntoVoices();
    /** Touches, off the audio thread, the code and tables that the voices' rendering will use
        for the first time, so that the audio thread takes no page fault. */
    void touchAudioThreadMemory (double sampleRate);
    EffectChain::Settings readChainSettings() const noexcept;
    void updateMeters (float peakLeft, float peakRight) noexcept;

    static constexpr const char* tuningParameterIDs[] { ParamIDs::tuning_masterTune, ParamIDs::tuning_octaveStretch,
                                                        ParamIDs::tuning_pitchBendRange, ParamIDs::tuning_temperamentPreset };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TindralAudioProcessor)
};
