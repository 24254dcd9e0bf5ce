#include "engine/TindralAudioProcessor.h"

#include "engine/dsp/TouchMemory.h"

#include "editor/TindralAudioProcessorEditor.h"
#include "engine/ParameterLayout.h"
#include "presets/FactoryPresets.h"
#include "tuning/ScalaFormat.h"

#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

namespace
{
constexpr int numVoices = BellSynthesiser::maxVoices;
constexpr float meterDecay = 0.85f;
/** The block size the processor is prepared for before the host announces its own. */
constexpr int defaultBlockSize = 512;
} // namespace

namespace
{
//==============================================================================
/** A voice field that takes a parameter's value before each block, by the field's type. */
template <typename Field>
struct VoiceSetting
{
    const char* id;
    Field BellVoice::*field;
};

// clang-format off
constexpr VoiceSetting<float> voiceFloatSettings[] {
    { ParamIDs::strikePosition,     &BellVoice::strikePosition },
    { ParamIDs::malletHardness,     &BellVoice::malletHardness },
    { ParamIDs::damping,            &BellVoice::damping },
    { ParamIDs::overtoneBrightness, &BellVoice::overtoneBrightness },
    { ParamIDs::acousticBrightness, &BellVoice::acousticBrightness },
    { ParamIDs::airAbsorption,      &BellVoice::airAbsorption },
    { ParamIDs::airAbsorptionTime,  &BellVoice::airAbsorptionTime },
    { ParamIDs::inharmonicity,      &BellVoice::inharmonicity },
    { ParamIDs::bloomSpeed,         &BellVoice::bloomSpeed },
    { ParamIDs::bloomAmount,        &BellVoice::bloomAmount },
    { ParamIDs::bloomSpeedLow,      &BellVoice::bloomSpeedLow },
    { ParamIDs::bloomSpeedMid,      &BellVoice::bloomSpeedMid },
    { ParamIDs::bloomSpeedHigh,     &BellVoice::bloomSpeedHigh },
    { ParamIDs::bloomAmountLow,     &BellVoice::bloomAmountLow },
    { ParamIDs::bloomAmountMid,     &BellVoice::bloomAmountMid },
    { ParamIDs::bloomAmountHigh,    &BellVoice::bloomAmountHigh },
    { ParamIDs::shimmer,            &BellVoice::shimmer },
    { ParamIDs::unisonDetune,       &BellVoice::unisonDetune },
    { ParamIDs::octaveBlendSub,     &BellVoice::octaveBlendSub },
    { ParamIDs::octaveBlendOct,     &BellVoice::octaveBlendOct },
    { ParamIDs::stereoSpread,       &BellVoice::stereoSpread },
    { ParamIDs::partialTuning,      &BellVoice::partialTuning },
    { ParamIDs::nonlinearEffects,   &BellVoice::nonlinearEffects },
    { ParamIDs::attackLevel,        &BellVoice::attackLevel },
    { ParamIDs::pitchEnvelope,      &BellVoice::pitchEnvelope },
    { ParamIDs::pitchEnvTime,       &BellVoice::pitchEnvTime },
    { ParamIDs::strikeTime,         &BellVoice::strikeTime },
    { ParamIDs::brilliance,         &BellVoice::brilliance },
    { ParamIDs::bodyTime,           &BellVoice::bodyTime },
    { ParamIDs::humSustain,         &BellVoice::humSustain },
    { ParamIDs::humanize,           &BellVoice::humanize },
    { ParamIDs::outputGain,         &BellVoice::outputGain },
};
// clang-format on

/** Read as whole numbers within the parameter's range (a choice's index, the unison count). */
// clang-format off
constexpr VoiceSetting<int> voiceIntSettings[] {
    { ParamIDs::material,        &BellVoice::material },
    { ParamIDs::unisonCount,     &BellVoice::unisonCount },
    { ParamIDs::strikeNoiseChar, &BellVoice::strikeNoiseChar },
    { ParamIDs::velocityCurve,   &BellVoice::velocityCurve },
};
// clang-format on

/** Switches: on above 0.5. */
// clang-format off
constexpr VoiceSetting<bool> voiceBoolSettings[] {
    { ParamIDs::bloomFineEnabled, &BellVoice::bloomFineEnabled },
    { ParamIDs::highFidelity,     &BellVoice::highFidelity },
};
// clang-format on

static_assert (std::size (voiceFloatSettings) + std::size (voiceIntSettings) + std::size (voiceBoolSettings) == 38,
               "the voice takes 38 settings from the parameters");

/** A parameter's place in ParamIDs::all, which is also its cached pointer's place; a compile
    error for an unknown ID. */
constexpr size_t parameterIndexOf (const char* id)
{
    for (size_t i = 0; i < ParamIDs::all.size(); ++i)
        if (ParameterSpecs::sameText (ParamIDs::all[i], id))
            return i;

    throw "no such parameter";
}

/** A voice setting with its source and, for whole numbers, its range resolved at compile time. */
template <typename Field>
struct ResolvedVoiceSetting
{
    size_t source = 0; // the place of the parameter's cached pointer
    Field BellVoice::*field = nullptr;
    int minimum = 0, maximum = 0;
};

template <typename Field, size_t size>
constexpr std::array<ResolvedVoiceSetting<Field>, size> resolve (const VoiceSetting<Field> (&settings)[size])
{
    std::array<ResolvedVoiceSetting<Field>, size> resolved {};

    for (size_t i = 0; i < size; ++i)
    {
        const auto* spec = ParameterSpecs::find (settings[i].id);

        if (spec == nullptr)
            throw "no such parameter";

        resolved[i] = { parameterIndexOf (settings[i].id), settings[i].field, (int) spec->start, (int) spec->end };
    }

    return resolved;
}

constexpr auto resolvedFloatSettings = resolve (voiceFloatSettings);
constexpr auto resolvedIntSettings = resolve (voiceIntSettings);
constexpr auto resolvedBoolSettings = resolve (voiceBoolSettings);

/** A setting of the effect chain and the cached pointer it is read from. */
struct ChainSetting
{
    const char* id;
    float EffectChain::Settings::*field;
};

// clang-format off
constexpr ChainSetting chainSettings[] {
    { ParamIDs::lpFilterEnabled, &EffectChain::Settings::lpFilterEnabled },
    { ParamIDs::lpFilterCutoff,  &EffectChain::Settings::lpFilterCutoff },
    { ParamIDs::chorusBypass,    &EffectChain::Settings::chorusBypass },
    { ParamIDs::chorusRate,      &EffectChain::Settings::chorusRate },
    { ParamIDs::chorusDepth,     &EffectChain::Settings::chorusDepth },
    { ParamIDs::chorusMix,       &EffectChain::Settings::chorusMix },
    { ParamIDs::delayBypass,     &EffectChain::Settings::delayBypass },
    { ParamIDs::delayTime,       &EffectChain::Settings::delayTime },
    { ParamIDs::delayFeedback,   &EffectChain::Settings::delayFeedback },
    { ParamIDs::delayMode,       &EffectChain::Settings::delayMode },
    { ParamIDs::delayMix,        &EffectChain::Settings::delayMix },
    { ParamIDs::reverbBypass,    &EffectChain::Settings::reverbBypass },
    { ParamIDs::reverbSize,      &EffectChain::Settings::reverbSize },
    { ParamIDs::reverbDamp,      &EffectChain::Settings::reverbDamp },
    { ParamIDs::reverbPredelay,  &EffectChain::Settings::reverbPredelay },
    { ParamIDs::reverbMix,       &EffectChain::Settings::reverbMix },
    { ParamIDs::reverbMod,       &EffectChain::Settings::reverbMod },
    { ParamIDs::reverbShimmer,   &EffectChain::Settings::reverbShimmer },
    { ParamIDs::eqBypass,        &EffectChain::Settings::eqBypass },
    { ParamIDs::eqLowGain,       &EffectChain::Settings::eqLowGain },
    { ParamIDs::eqMidGain,       &EffectChain::Settings::eqMidGain },
    { ParamIDs::eqMidFreq,       &EffectChain::Settings::eqMidFreq },
    { ParamIDs::eqHighGain,      &EffectChain::Settings::eqHighGain },
};
// clang-format on

static_assert (std::size (chainSettings) == EffectChain::numSettings, "every setting of the chain is read from its parameter");

struct ResolvedChainSetting
{
    size_t source = 0; // the place of the parameter's cached pointer
    float EffectChain::Settings::*field = nullptr;
};

constexpr std::array<ResolvedChainSetting, std::size (chainSettings)> resolveChainSettings()
{
    std::array<ResolvedChainSetting, std::size (chainSettings)> resolved {};
    for (size_t i = 0; i < resolved.size(); ++i)
        resolved[i] = { parameterIndexOf (chainSettings[i].id), chainSettings[i].field };
    return resolved;
}

constexpr auto resolvedChainSettings = resolveChainSettings();
} // namespace

TindralAudioProcessor::TindralAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Parameters", createParameterLayout()),
      presetManager (apvts, "Tindral")
{
    for (int i = 0; i < numVoices; ++i)
    {
        auto* voice = new BellVoice();
        voice->setTuningEngine (&tuningEngine);
        synth.addVoice (voice);
    }

    synth.addSound (new BellSound());

    // Prepared at once for the default rate, as some hosts process before they activate.
    prepareToPlay (currentSampleRate, defaultBlockSize);

    for (auto* id : tuningParameterIDs)
        apvts.addParameterListener (id, this);

    presetManager.setCustomStateCallbacks ([this] { return getCustomState(); },
                                           [this] (const juce::var& state) { setCustomState (state); });
    installFactoryPresets();
}

TindralAudioProcessor::~TindralAudioProcessor()
{
    for (auto* id : tuningParameterIDs)
        apvts.removeParameterListener (id, this);
}

const juce::String TindralAudioProcessor::getName() const { return "Tindral"; }
double TindralAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool TindralAudioProcessor::acceptsMidi() const { return true; }
bool TindralAudioProcessor::producesMidi() const { return false; }
int TindralAudioProcessor::getNumPrograms() { return 1; }
int TindralAudioProcessor::getCurrentProgram() { return 0; }
void TindralAudioProcessor::setCurrentProgram (int) {}
void TindralAudioProcessor::changeProgramName (int, const juce::String&) {}

const juce::String TindralAudioProcessor::getProgramName (int index)
{
    // The one program is named: VST3 hosts (and the VST3 validator) require every program of a
    // program list to have a name.
    return index == 0 ? "Default" : juce::String();
}

bool TindralAudioProcessor::hasEditor() const
{
    return canShowEditor();
}

bool TindralAudioProcessor::canShowEditor()
{
    // Without a display (no X server, as in a host scanning plug-ins on a build machine) the
    // web view's helper process cannot start: the host is told there is no editor.
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

juce::AudioProcessorEditor* TindralAudioProcessor::createEditor()
{
    if (! canShowEditor())
        return nullptr;

    return new TindralAudioProcessorEditor (*this);
}

juce::AudioProcessorValueTreeState::ParameterLayout TindralAudioProcessor::createParameterLayout()
{
    return createTindralParameterLayout();
}

void TindralAudioProcessor::installFactoryPresets()
{
    ::installFactoryPresets (presetManager);
}

void TindralAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A rate that is not a positive number is refused: the last good one (44.1 kHz before any)
    // stays, so the voices and effects never compute with it.
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        sampleRate = currentSampleRate;

    currentSampleRate = sampleRate;

    synth.setCurrentPlaybackSampleRate (sampleRate);

    for (int i = 0; i < synth.getNumVoices(); ++i)
        if (auto* voice = dynamic_cast<BellVoice*> (synth.getVoice (i)))
            voice->prepare (sampleRate);

    effectChain.prepare (sampleRate, maximumExpectedSamplesPerBlock);

    for (size_t i = 0; i < ParamIDs::all.size(); ++i)
    {
        parameterValues[i] = apvts.getRawParameterValue (ParamIDs::all[i]);
        jassert (parameterValues[i] != nullptr);
    }

    touchAudioThreadMemory (sampleRate);
}

void TindralAudioProcessor::touchAudioThreadMemory (double sampleRate)
{
    // The voices touched their own memory when they were made, and the effect chain writes its
    // lines when it is prepared. What rendering runs and reads: the instrument's code and
    // tables, and what only rendering maps (the maths library's code).
    touchModuleCode (reinterpret_cast<const void*> (&BellKernel::renderPartials));
    BellVoice::renderEveryPathOnce (sampleRate);
}

void TindralAudioProcessor::releaseResources()
{
    effectChain.reset();
}

void TindralAudioProcessor::copySettingsIntoVoices()
{
    std::array<float, resolvedFloatSettings.size()> floatValues;
    std::array<int, resolvedIntSettings.size()> intValues;
    std::array<bool, resolvedBoolSettings.size()> boolValues;

    for (size_t i = 0; i < floatValues.size(); ++i)
        floatValues[i] = parameterValues[resolvedFloatSettings[i].source]->load();

    for (size_t i = 0; i < intValues.size(); ++i)
    {
        const auto& setting = resolvedIntSettings[i];
        // Clamped before it is converted: a float beyond the range of int, or not a number, has
        // no int to become.
        const float value = parameterValues[setting.source]->load();
        intValues[i] = std::isfinite (value) ? (int) juce::jlimit ((float) setting.minimum, (float) setting.maximum, value)
                                             : setting.minimum;
    }

    for (size_t i = 0; i < boolValues.size(); ++i)
        boolValues[i] = parameterValues[resolvedBoolSettings[i].source]->load() > 0.5f;

    // Under the synthesiser's lock, so that a voice started from the on-screen keyboard on the
    // message thread always sees one block's complete settings.
    const juce::ScopedLock sl (synth.getVoiceLock());

    for (int i = 0; i < synth.getNumVoices(); ++i)
    {
        auto* voice = dynamic_cast<BellVoice*> (synth.getVoice (i));

        if (voice == nullptr)
            continue;

        for (size_t j = 0; j < floatValues.size(); ++j)
            voice->*resolvedFloatSettings[j].field = floatValues[j];

        for (size_t j = 0; j < intValues.size(); ++j)
            voice->*resolvedIntSettings[j].field = intValues[j];

        for (size_t j = 0; j < boolValues.size(); ++j)
            voice->*resolvedBoolSettings[j].field = boolValues[j];
    }
}

void TindralAudioProcessor::setNoteHeld (int note, bool held) noexcept
{
    auto& word = heldNoteMask[(size_t) (note / 64)];
    const uint64_t bit = uint64_t { 1 } << (note % 64);

    if (held)
        word.fetch_or (bit);
    else
        word.fetch_and (~bit);
}

void TindralAudioProcessor::markHeldNotes (const juce::MidiBuffer& midiMessages) noexcept
{
    for (const auto metadata : midiMessages)
    {
        if (metadata.numBytes < 3)
            continue;

        const int status = metadata.data[0] & 0xF0;
        const int note = metadata.data[1] & 0x7F;
        const int velocity = metadata.data[2];

        if (status == 0x90 && velocity != 0)
            setNoteHeld (note, true);
        else if (status == 0x80 || status == 0x90)
            setNoteHeld (note, false);
    }
}

void TindralAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // An instrument has no input to pass through: bypassed, it is silent. A key released
    // meanwhile must not ring on when the bypass ends, nor stay marked as held: releases reach
    // the voices, which go on rendering unheard, so their tails end in time as they would.
    buffer.clear();
    copySettingsIntoVoices();

    for (const auto metadata : midiMessages)
    {
        // Channel messages only: a longer (system exclusive) message would be copied to the heap.
        if (metadata.numBytes > 3)
            continue;

        const auto message = metadata.getMessage();

        if (message.isNoteOff())
            setNoteHeld (message.getNoteNumber(), false);

        synth.handleReleasesWhileBypassed (message);
    }

    synth.renderNextBlock (buffer, noMidi, 0, buffer.getNumSamples());
    buffer.clear();

    auto decayMeter = [] (std::atomic<float>& level) { level.exchange (level.load() * meterDecay); };
    decayMeter (meterLevelLeft);
    decayMeter (meterLevelRight);
}

NativeFunctionTargets TindralAudioProcessor::getNativeFunctionTargets()
{
    return { tuningEngine,
             presetManager,
             [this] (int note, float velocity) { noteOnFromUI (note, velocity); },
             [this] (int note) { noteOffFromUI (note); } };
}

float TindralAudioProcessor::getMeterLevel (int channel) const noexcept
{
    return channel == 0 ? meterLevelLeft.load() : meterLevelRight.load();
}

std::array<uint64_t, 2> TindralAudioProcessor::getHeldNoteMask() const noexcept
{
    return { heldNoteMask[0].load(), heldNoteMask[1].load() };
}

EffectChain::Settings TindralAudioProcessor::readChainSettings() const noexcept
{
    EffectChain::Settings settings;
    for (const auto& setting : resolvedChainSettings)
        settings.*setting.field = parameterValues[setting.source]->load();
    return settings;
}

void TindralAudioProcessor::updateMeters (float peakLeft, float peakRight) noexcept
{
    auto updateMeter = [] (std::atomic<float>& level, float peak) {
        const float decayed = level.load() * meterDecay;
        level.exchange (decayed > peak ? decayed : peak);
    };

    updateMeter (meterLevelLeft, peakLeft);
    updateMeter (meterLevelRight, peakRight);
}

void TindralAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    buffer.clear();
    copySettingsIntoVoices();
    markHeldNotes (midiMessages);

    synth.renderNextBlock (buffer, midiMessages, 0, buffer.getNumSamples());

    const auto output = effectChain.process (buffer, readChainSettings());

    // A voice that went wrong never reached the host, and the chain dropped it; the notes stop
    // (a bell voice whose own values went wrong has already ended and let go of what it held).
    if (output.inputWasNonFinite)
        synth.allNotesOff (0, false);

    updateMeters (output.peakLeft, output.peakRight);
}

void TindralAudioProcessor::getActiveNotesAndFrequencies (std::vector<int>& notes, std::vector<double>& frequencies)
{
    notes.clear();
    frequencies.clear();

    const juce::ScopedLock sl (synth.getVoiceLock());

    for (int i = 0; i < synth.getNumVoices(); ++i)
    {
        auto* voice = synth.getVoice (i);

        if (voice != nullptr && voice->isVoiceActive())
        {
            const int note = voice->getCurrentlyPlayingNote();
            notes.push_back (note);
            frequencies.push_back (tuningEngine.getFrequencyForNote (note));
        }
    }
}

void TindralAudioProcessor::noteOnFromUI (int note, float velocity)
{
    note = juce::jlimit (0, 127, note);
    velocity = std::isfinite (velocity) ? juce::jlimit (0.0f, 1.0f, velocity) : 0.0f;

    notesFromUI[(size_t) (note / 64)] |= uint64_t { 1 } << (note % 64);
    setNoteHeld (note, true);
    synth.noteOn (1, note, velocity);
}

void TindralAudioProcessor::noteOffFromUI (int note)
{
    note = juce::jlimit (0, 127, note);

    notesFromUI[(size_t) (note / 64)] &= ~(uint64_t { 1 } << (note % 64));
    setNoteHeld (note, false);
    synth.noteOff (1, note, 0.0f, true);
}

void TindralAudioProcessor::endNotesFromUI()
{
    for (int note = 0; note < 128; ++note)
        if ((notesFromUI[(size_t) (note / 64)] >> (note % 64) & 1u) != 0)
            noteOffFromUI (note);
}

//==============================================================================
void TindralAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = presetManager.createStateXml())
        copyXmlToBinary (*xml, destData);
}

void TindralAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A block that is not a readable state changes nothing at all.
    if (auto xml = PresetManager::stateXmlFromBinary (data, sizeInBytes))
        presetManager.restoreStateXml (*xml);
}

juce::var TindralAudioProcessor::getCustomState()
{
    auto object = std::make_unique<juce::DynamicObject>();

    // One value: the intervals, name and tonic saved always belong together.
    const auto tuning = tuningEngine.getTuning();
    juce::Array<juce::var> intervals;
    for (auto cents : tuning->intervals)
        intervals.add (cents);

    object->setProperty ("intervals", intervals);
    object->setProperty ("scaleName", tuning->name);
    object->setProperty ("tonic", tuning->tonic);
    return juce::var (object.release());
}

void TindralAudioProcessor::setCustomState (const juce::var& state)
{
    auto* object = state.getDynamicObject();

    if (object == nullptr)
        return;

    const auto* intervals = object->getProperty ("intervals").getArray();

    // A scale larger than any scale file may hold is refused whole: the tuning stays as it is.
    if (intervals != nullptr && (size_t) intervals->size() > Scala::maxScaleDegrees + 1)
        return;

    if (intervals != nullptr)
    {
        std::vector<double> values;
        values.reserve ((size_t) intervals->size());

        for (const auto& value : *intervals)
            values.push_back ((double) value);

        if (! values.empty())
        {
            auto name = object->getProperty ("scaleName").toString();
            tuningEngine.setScale (values, name.isEmpty() ? juce::String ("Custom") : name);
        }
    }

    // Read as a double and clamped before converting, so a huge tonic clamps instead of wrapping.
    const double tonic = object->getProperty ("tonic");
    tuningEngine.setTonic (std::isfinite (tonic) ? (int) juce::jlimit (0.0, 11.0, tonic) : 0);
    ++tuningChangeCount;
}

void TindralAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (! std::isfinite (newValue))
        return;

    if (parameterID == ParamIDs::tuning_masterTune)
        tuningEngine.setMasterTune ((double) newValue);
    else if (parameterID == ParamIDs::tuning_octaveStretch)
        tuningEngine.setOctaveStretch (newValue);
    else if (parameterID == ParamIDs::tuning_pitchBendRange)
        tuningEngine.setPitchBendRange (newValue);
    else if (parameterID == ParamIDs::tuning_temperamentPreset)
        tuningEngine.selectTemperament ((int) newValue); // lock-free: this may be the audio thread
    else
        return;

    // The bend range is not shown anywhere, but counting it too keeps the rule simple.
    ++tuningChangeCount;
}

//==============================================================================
void BellSynthesiser::handleReleasesWhileBypassed (const juce::MidiMessage& message)
{
    const int channel = message.getChannel();

    if (message.isNoteOff())
        noteOff (channel, message.getNoteNumber(), message.getFloatVelocity(), true);
    else if (message.isAllNotesOff() || message.isAllSoundOff())
        allNotesOff (channel, true);
    else if (message.isSustainPedalOff())
        handleSustainPedal (channel, false);
    else if (message.isSostenutoPedalOff())
        handleSostenutoPedal (channel, false);
}

juce::SynthesiserVoice* BellSynthesiser::findVoiceToSteal (juce::SynthesiserSound* soundToPlay,
                                                           int, int midiNoteNumber) const
{
    // The candidates, oldest first, in a fixed list on the stack (insertion sort: at most 16).
    std::array<juce::SynthesiserVoice*, (size_t) maxVoices> candidates {};
    size_t numCandidates = 0;
    juce::SynthesiserVoice* low = nullptr; // lowest note not yet released
    juce::SynthesiserVoice* top = nullptr; // highest note not yet released

    for (auto* voice : voices)
    {
        if (numCandidates == candidates.size() || ! voice->canPlaySound (soundToPlay))
            continue;

        size_t position = numCandidates++;

        for (; position > 0 && voice->wasStartedBefore (*candidates[position - 1]); --position)
            candidates[position] = candidates[position - 1];

        candidates[position] = voice;

        if (! voice->isPlayingButReleased())
        {
            const int note = voice->getCurrentlyPlayingNote();

            if (low == nullptr || note < low->getCurrentlyPlayingNote())
                low = voice;

            if (top == nullptr || note > top->getCurrentlyPlayingNote())
                top = voice;
        }
    }

    // With one held note, only the lowest is protected.
    if (top == low)
        top = nullptr;

    const auto oldest = [&] (auto&& isStealable) -> juce::SynthesiserVoice* {
        for (size_t i = 0; i < numCandidates; ++i)
            if (isStealable (*candidates[i]))
                return candidates[i];

        return nullptr;
    };

    const auto unprotected = [low, top] (const juce::SynthesiserVoice& v) { return &v != low && &v != top; };

    if (auto* v = oldest ([midiNoteNumber] (const juce::SynthesiserVoice& candidate) { return candidate.getCurrentlyPlayingNote() == midiNoteNumber; }))
        return v;

    if (auto* v = oldest ([&] (const juce::SynthesiserVoice& candidate) { return unprotected (candidate) && candidate.isPlayingButReleased(); }))
        return v;

    if (auto* v = oldest ([&] (const juce::SynthesiserVoice& candidate) { return unprotected (candidate) && ! candidate.isKeyDown(); }))
        return v;

    if (auto* v = oldest (unprotected))
        return v;

    return top != nullptr ? top : low;
}
