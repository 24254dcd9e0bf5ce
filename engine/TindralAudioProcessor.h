#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/voice/BellVoice.h"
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

    /** Counts the tuning changes that reach the engine from outside the editor's page: a preset
        or a restored state handing over its scale and tonic, and the tuning parameters moving.
        An open editor compares it on every tick and has its page read the tuning again. */
    std::atomic<std::uint32_t> tuningChangeCount { 0 };

    std::atomic<float> meterLevelLeft { 0.0f };
    std::atomic<float> meterLevelRight { 0.0f };
    std::array<std::atomic<uint64_t>, 2> heldNoteMask { { 0, 0 } };

    BellSynthesiser synth;
    EffectChain effectChain;
    TuningEngine tuningEngine;

    double currentSampleRate = 44100.0;
    const juce::MidiBuffer noMidi; // the voices render on without events while bypassed

    std::atomic<float>* strikePosition = nullptr;
    std::atomic<float>* malletHardness = nullptr;
    std::atomic<float>* damping = nullptr;
    std::atomic<float>* overtoneBrightness = nullptr;
    std::atomic<float>* acousticBrightness = nullptr;
    std::atomic<float>* airAbsorption = nullptr;
    std::atomic<float>* airAbsorptionTime = nullptr;
    std::atomic<float>* material = nullptr;
    std::atomic<float>* inharmonicity = nullptr;
    std::atomic<float>* bloomSpeed = nullptr;
    std::atomic<float>* bloomAmount = nullptr;
    std::atomic<float>* bloomFineEnabled = nullptr;
    std::atomic<float>* bloomSpeedLow = nullptr;
    std::atomic<float>* bloomSpeedMid = nullptr;
    std::atomic<float>* bloomSpeedHigh = nullptr;
    std::atomic<float>* bloomAmountLow = nullptr;
    std::atomic<float>* bloomAmountMid = nullptr;
    std::atomic<float>* bloomAmountHigh = nullptr;
    std::atomic<float>* shimmer = nullptr;
    std::atomic<float>* unisonCount = nullptr;
    std::atomic<float>* unisonDetune = nullptr;
    std::atomic<float>* octaveBlendSub = nullptr;
    std::atomic<float>* octaveBlendOct = nullptr;
    std::atomic<float>* stereoSpread = nullptr;
    std::atomic<float>* partialTuning = nullptr;
    std::atomic<float>* nonlinearEffects = nullptr;
    std::atomic<float>* strikeNoiseChar = nullptr;
    std::atomic<float>* attackLevel = nullptr;
    std::atomic<float>* velocityCurve = nullptr;
    std::atomic<float>* pitchEnvelope = nullptr;
    std::atomic<float>* pitchEnvTime = nullptr;
    std::atomic<float>* strikeTime = nullptr;
    std::atomic<float>* brilliance = nullptr;
    std::atomic<float>* bodyTime = nullptr;
    std::atomic<float>* humSustain = nullptr;
    std::atomic<float>* humanize = nullptr;
    std::atomic<float>* lpFilterEnabled = nullptr;
    std::atomic<float>* lpFilterCutoff = nullptr;
    std::atomic<float>* highFidelity = nullptr;
    std::atomic<float>* tuning_masterTune = nullptr;
    std::atomic<float>* tuning_octaveStretch = nullptr;
    std::atomic<float>* tuning_pitchBendRange = nullptr;
    std::atomic<float>* tuning_temperamentPreset = nullptr;
    std::atomic<float>* outputGain = nullptr;
    std::atomic<float>* chorusBypass = nullptr;
    std::atomic<float>* chorusRate = nullptr;
    std::atomic<float>* chorusDepth = nullptr;
    std::atomic<float>* chorusMix = nullptr;
    std::atomic<float>* delayBypass = nullptr;
    std::atomic<float>* delayTime = nullptr;
    std::atomic<float>* delayFeedback = nullptr;
    std::atomic<float>* delayMode = nullptr;
    std::atomic<float>* delayMix = nullptr;
    std::atomic<float>* eqBypass = nullptr;
    std::atomic<float>* eqLowGain = nullptr;
    std::atomic<float>* eqMidGain = nullptr;
    std::atomic<float>* eqMidFreq = nullptr;
    std::atomic<float>* eqHighGain = nullptr;
    std::atomic<float>* reverbBypass = nullptr;
    std::atomic<float>* reverbSize = nullptr;
    std::atomic<float>* reverbDamp = nullptr;
    std::atomic<float>* reverbPredelay = nullptr;
    std::atomic<float>* reverbMix = nullptr;
    std::atomic<float>* reverbMod = nullptr;
    std::atomic<float>* reverbShimmer = nullptr;

    juce::AudioProcessorValueTreeState apvts;
    PresetManager presetManager;

    /** The soft clip of the output: unchanged up to 0.9, then bent smoothly towards 1.0. */
    static float softClip (float x) noexcept { return EffectChain::softClip (x); }
    /** The one-pole low-pass coefficient c for a cut-off at a sample rate. */
    static float lowPassCoefficient (float cutoffHz, double sampleRate) noexcept
    {
        return EffectChain::lowPassCoefficient (cutoffHz, sampleRate);
    }

private:
    /** The notes the user interface started and has not ended, one bit per note as in
        heldNoteMask. Used on the message thread only, as the three functions above are. */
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
