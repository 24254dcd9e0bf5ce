// Loads the built Tindral.vst3 through JUCE's VST3 hosting, as a host would, and measures it.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "tuning/TuningEngine.h"

#include <cmath>
#include <functional>
#include <cstdlib>

namespace
{
/** Access to the framework's binary framing of XML state, without an instance. */
struct StateFraming : juce::AudioProcessor
{
    using juce::AudioProcessor::copyXmlToBinary;
    using juce::AudioProcessor::getXmlFromBinary;
};

/** Changes the plug-in's own state inside a JUCE host's VST3 state: the component's part holds the
    plug-in's binary XML block, which may be followed by the VST3 wrapper's own data (kept as is). */
juce::MemoryBlock withPluginState (const juce::MemoryBlock& hostState,
                                   const std::function<void (juce::XmlElement&)>& change)
{
    // The host's state is itself framed binary XML, so it is parsed first to reach the component's
    // part; anything that is not such a block leaves head null, and the function then returns an
    // empty block.
    auto head = StateFraming::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock componentState;

    // The component's part is stored as base64 text inside the IComponent element; an absent
    // element or text that does not decode gives an empty result.
    if (component == nullptr || ! componentState.fromBase64Encoding (component->getAllSubText()))
        return {};

    // The decoded component block starts with the plug-in's own framed XML, which is parsed here
    // so the callback can edit it.
    auto pluginXml = StateFraming::getXmlFromBinary (componentState.getData(), (int) componentState.getSize());

    if (pluginXml == nullptr)
        return {};

    // The framing is an 8-byte header whose second 32-bit word (bits 32 to 63) gives the XML
    // text's length, so the plug-in's chunk is taken to end at 8 plus that length; a length of
    // 1000 puts the tail at byte 1008.
    const auto chunkSize = 8 + (size_t) componentState.getBitRange (32, 32);
    // Whatever follows the chunk is copied before the change and appended unchanged afterwards;
    // jmin gives a zero size instead of an unsigned wrap when the stated length reaches past the
    // block's end.
    juce::MemoryBlock tail (static_cast<const char*> (componentState.getData()) + chunkSize,
                            componentState.getSize() - juce::jmin (chunkSize, componentState.getSize()));

    // The callback edits the parsed XML in place; it is then framed again the same way, with the
    // kept tail after it.
    change (*pluginXml);
    juce::MemoryBlock newComponentState;
    StateFraming::copyXmlToBinary (*pluginXml, newComponentState);
    newComponentState.append (tail.getData(), tail.getSize());

    // Only the text under IComponent is replaced, so head's other children stay as they were when
    // head is framed again as the whole host state.
    component->deleteAllTextElements();
    component->addTextElement (newComponentState.toBase64Encoding());

    juce::MemoryBlock result;
    StateFraming::copyXmlToBinary (*head, result);
    return result;
}

// One format object and one scanned description are shared by every test in the suite; each test
// loads its own fresh instances from them.
class PluginHost : public ::testing::Test
{
protected:
    // HOME is redirected before the framework starts and the bundle is scanned; the static
    // TemporaryFile keeps the directory path in use for the whole run.
    static void SetUpTestSuite()
    {
        // The plug-in writes its factory presets under the home folder: keep them out of the real one.
        static juce::TemporaryFile home;
        home.getFile().createDirectory();
        // setenv overwrites any existing HOME, with the third argument set to 1, so the plug-in
        // sees only the temporary folder.
        setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);

        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        format = std::make_unique<juce::VST3PluginFormat>();

        juce::OwnedArray<juce::PluginDescription> found;
        // Exactly one plug-in type must be found in the bundle whose path the macro holds; that
        // type's description is copied for load to use.
        format->findAllTypesForFile (found, TINDRAL_VST3_BUNDLE);
        ASSERT_EQ (found.size(), 1) << "bundle: " << TINDRAL_VST3_BUNDLE;
        description = *found[0];
    }

    static void TearDownTestSuite()
    {
        // The format is released before the framework shuts down, the reverse of the order in
        // which SetUpTestSuite creates them.
        format.reset();
        initialiser.reset();
    }

    static std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        // On failure the instance is null and error holds the reason; EXPECT_NE only records the
        // failure, so each caller asserts on the result itself.
        auto instance = format->createInstanceFromDescription (description, sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        // Names are matched exactly on up to 100 characters, and the first match wins; an unknown
        // name fails the test and returns null, which setByText then skips.
        for (auto* p : instance.getParameters())
            if (p->getName (100) == name)
                return p;

        ADD_FAILURE() << "no parameter " << name;
        return nullptr;
    }

    /** Sets a parameter from its text, as a host's generic editor would. */
    static void setByText (juce::AudioPluginInstance& instance, const juce::String& name, const juce::String& text)
    {
        // getValueForText maps the display text to the normalised 0 to 1 value that
        // setValueNotifyingHost expects.
        if (auto* p = parameter (instance, name))
            p->setValueNotifyingHost (p->getValueForText (text));
    }

    /** A plain sine, without the effects, to measure pitch against. */
    static void makePlain (juce::AudioPluginInstance& instance)
    {
        // Each named control is set to zero through its text, and Unison to one voice, so that the
        // peak search finds a single steady partial at the note's pitch.
        for (auto name : { "Shimmer", "Pitch Env", "Humanize", "Partial Tune", "Nonlinear", "Sub", "Oct", "Air",
                           "Chorus Mix", "Delay Mix", "Reverb Mix" })
            setByText (instance, name, "0");

        setByText (instance, "Unison", "1");
    }

    /** Renders the given MIDI, block by block, and returns the left channel. */
    static std::vector<float> render (juce::AudioPluginInstance& instance, double sampleRate, int blockSize,
                                      int totalSamples, const juce::MidiBuffer& midi, bool* allFinite = nullptr)
    {
        // The rate and block size are set on every call, so one instance can be rendered
        // repeatedly at different settings; releaseResources closes each render.
        instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance.prepareToPlay (sampleRate, blockSize);

        std::vector<float> left;
        left.reserve ((size_t) totalSamples);
        juce::AudioBuffer<float> buffer (2, juce::jmax (1, blockSize));
        bool finite = true;

        // The last block may be short: 88200 samples in blocks of 512 gives 172 full blocks and
        // one of 136.
        for (int start = 0; start < totalSamples; start += blockSize)
        {
            const int n = juce::jmin (blockSize, totalSamples - start);
            // The buffer is shrunk without reallocating and without clearing, so the short last
            // block reuses the same memory.
            buffer.setSize (2, n, false, false, true);
            juce::MidiBuffer blockMidi;

            // Events are moved to block-relative positions; any event at or past totalSamples
            // never reaches the plug-in.
            for (const auto m : midi)
                if (m.samplePosition >= start && m.samplePosition < start + n)
                    blockMidi.addEvent (m.getMessage(), m.samplePosition - start);

            instance.processBlock (buffer, blockMidi);

            // Finiteness is checked on both channels, although only the left channel is returned.
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < n; ++i)
                    finite = finite && std::isfinite (buffer.getSample (ch, i));

            for (int i = 0; i < n; ++i)
                left.push_back (buffer.getSample (0, i));
        }

        instance.releaseResources();

        if (allFinite != nullptr)
            *allFinite = finite;

        return left;
    }

    // A single note-on at sample 0 on MIDI channel 1, with velocity as a float from 0 to 1.
    static juce::MidiBuffer noteOn (int note, float velocity = 0.8f)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, velocity), 0);
        return midi;
    }

    /** The frequency of the strongest spectral peak within ±3 % of an expected frequency:
        a Hann-windowed DFT evaluated on a fine grid, refined by a parabola through the top three points. */
    static double measurePeak (const std::vector<float>& signal, double sampleRate, double expected)
    {
        // A Hann window, here with an n − 1 denominator, lowers the leakage from other partials
        // that would pull the peak; the signal needs at least two samples.
        const size_t n = signal.size();
        std::vector<double> windowed (n);

        for (size_t i = 0; i < n; ++i)
            windowed[i] = signal[i] * (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (double) (n - 1)));

        // A Goertzel recurrence gives the DFT magnitude at any frequency, not only at bin centres,
        // which is what the fine search needs.
        auto magnitudeAt = [&] (double f) {
            const double w = 2.0 * juce::MathConstants<double>::pi * f / sampleRate;
            double s1 = 0, s2 = 0;
            const double coeff = 2.0 * std::cos (w);

            for (size_t i = 0; i < n; ++i)
            {
                const double s0 = windowed[i] + coeff * s1 - s2;
                s2 = s1;
                s1 = s0;
            }

            return std::sqrt (s1 * s1 + s2 * s2 - coeff * s1 * s2);
        };

        double bestF = expected, bestM = -1.0;
        // The coarse step is a quarter bin: 2 s at 48 kHz gives n = 96000, bins of 0.5 Hz and
        // steps of 0.125 Hz, so ±3 % around 440 Hz takes about 211 evaluations.
        const double coarseStep = sampleRate / (double) n / 4.0;

        for (double f = expected * 0.97; f <= expected * 1.03; f += coarseStep)
            if (auto m = magnitudeAt (f); m > bestM)
                bestM = m, bestF = f;

        double step = coarseStep;

        // Each round moves to the vertex of the parabola through three points, clamped to one step
        // so it never jumps past a neighbour, then halves the step; after 12 rounds the step is
        // about 3e-5 Hz.
        for (int round = 0; round < 12; ++round)
        {
            const double a = magnitudeAt (bestF - step), b = magnitudeAt (bestF), c = magnitudeAt (bestF + step);
            const double denom = a - 2.0 * b + c;
            const double offset = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
            bestF += juce::jlimit (-1.0, 1.0, offset) * step;
            step *= 0.5;
        }

        return bestF;
    }

    // One cent is a ratio of 2^(1/1200), so 440.254 Hz against 440 Hz is about 1 cent.
    static double cents (double measured, double expected) { return 1200.0 * std::log2 (measured / expected); }

    // Static inline members hold the state that SetUpTestSuite creates, so that it is shared
    // across the suite's tests.
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    static inline std::unique_ptr<juce::VST3PluginFormat> format;
    static inline juce::PluginDescription description;
};

// The scanned description is checked first, then a loaded instance's MIDI handling and buses.
TEST_F (PluginHost, DescribesItselfAsTheInstrument)
{
    EXPECT_EQ (description.name, "Tindral");
    EXPECT_EQ (description.manufacturerName, "Veltrane Audio");
    EXPECT_EQ (description.category, "Instrument|Synth");
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.pluginFormatName, "VST3");

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTotalNumInputChannels(), 0);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
}

// 65 named automatable parameters are expected in order, followed by one more at index 65 that is
// checked only for containing "bypass".
TEST_F (PluginHost, OffersTheSixtyFiveParametersAndBypass)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    juce::StringArray names;
    for (auto* p : instance->getParameters())
        if (p->isAutomatable())
            names.add (p->getName (100));

    const juce::StringArray expected {
        "Strike", "Mallet", "Damping", "Overtone", "Acoustic", "Air", "Air Time", "Material", "Inharm",
        "Bloom Speed", "Bloom Amount", "Bloom Fine Controls", "Bloom Speed Low", "Bloom Speed Mid",
        "Bloom Speed High", "Bloom Amount Low", "Bloom Amount Mid", "Bloom Amount High", "Shimmer", "Unison",
        "Detune", "Sub", "Oct", "Spread", "Partial Tune", "Nonlinear", "Noise", "Attack Amount", "Velocity",
        "Pitch Env", "P.Env Time", "Strike Time", "Brilliance", "Body Time", "Hum Sustain", "Humanize",
        "LP Filter", "LP Cutoff", "Master Tune", "Octave Stretch", "Pitch Bend Range", "Temperament",
        "High Fidelity", "Chorus Bypass", "Chorus Rate", "Chorus Depth", "Chorus Mix", "Delay Bypass",
        "Delay Time", "Delay Feedback", "Delay Mode", "Delay Mix", "EQ Bypass", "EQ Low", "EQ Mid",
        "EQ Mid Freq", "EQ High", "Reverb Bypass", "Reverb Size", "Reverb Damp", "Reverb Pre-delay",
        "Reverb Mix", "Reverb Mod", "Reverb Shimmer", "Output"
    };

    // The count is asserted before the loop so that names[i] and names[65] stay in range.
    ASSERT_EQ (names.size(), 66) << names.joinIntoString (", ");

    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (names[i], expected[i]) << "parameter " << i;

    EXPECT_TRUE (names[65].containsIgnoreCase ("bypass")) << names[65];
}

TEST_F (PluginHost, NotesSoundAtTheirEqualTemperedPitch)
{
    constexpr double sampleRate = 48000.0;

    struct Case
    {
        int note;
        double hz;
    };
    // Middle C is 440 × 2^(−9/12) ≈ 261.6256 Hz in equal temperament; at 440 Hz, 0.5 cents is
    // about 0.13 Hz.
    for (auto [note, hz] : { Case { 69, 440.0 }, Case { 60, 261.6256 } })
    {
        auto instance = load (sampleRate);
        ASSERT_NE (instance, nullptr);
        makePlain (*instance);

        const auto signal = render (*instance, sampleRate, 512, (int) sampleRate * 2, noteOn (note));
        const double measured = measurePeak (signal, sampleRate, hz);
        EXPECT_NEAR (cents (measured, hz), 0.0, 0.5) << "note " << note << " measured " << measured << " Hz";
    }
}

TEST_F (PluginHost, ACustomTuningFromTheStateSetsThePitches)
{
    constexpr double sampleRate = 48000.0;
    // The intervals are in cents, ending on the 1200-cent octave; the reference engine, given the
    // same scale, supplies the frequency each note should have.
    const std::vector<double> scale { 0.0, 231.0, 498.0, 702.0, 933.0, 1200.0 };

    TuningEngine reference;
    reference.setScale (scale, "Pentatonic test");

    for (int note : { 57, 62, 67 })
    {
        auto instance = load (sampleRate);
        ASSERT_NE (instance, nullptr);
        makePlain (*instance);

        juce::MemoryBlock state;
        instance->getStateInformation (state);

        bool hadCustomState = false;
        // The state's CustomState element gets the same scale as JSON; the test requires that
        // element to exist, so a state without it fails instead of passing untuned.
        const auto changed = withPluginState (state, [&] (juce::XmlElement& xml) {
            if (auto* custom = xml.getChildByName ("CustomState"))
            {
                hadCustomState = true;
                custom->setAttribute ("data", R"({"intervals": [0, 231, 498, 702, 933, 1200], "scaleName": "Pentatonic test", "tonic": 0})");
            }
        });

        ASSERT_TRUE (hadCustomState);
        // The edited state is applied before rendering, and render then prepares the instance
        // again at the test's rate.
        instance->setStateInformation (changed.getData(), (int) changed.getSize());

        const double expected = reference.getFrequencyForNote (note);
        const auto signal = render (*instance, sampleRate, 512, (int) sampleRate * 2, noteOn (note));
        EXPECT_NEAR (cents (measurePeak (signal, sampleRate, expected), expected), 0.0, 0.5) << "note " << note;
    }
}

TEST_F (PluginHost, StateRoundTripRestoresTheSameInstrument)
{
    constexpr double sampleRate = 44100.0;
    auto original = load (sampleRate);
    ASSERT_NE (original, nullptr);

    makePlain (*original);
    setByText (*original, "Material", "Steel");
    setByText (*original, "Body Time", "2500");
    setByText (*original, "Temperament", "Werckmeister III");
    setByText (*original, "Master Tune", "432");

    juce::MemoryBlock state;
    original->getStateInformation (state);

    auto restored = load (sampleRate);
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int) state.getSize());

    for (auto* p : original->getParameters())
        if (p->isAutomatable())
            EXPECT_EQ (p->getCurrentValueAsText(), restored->getParameters()[p->getParameterIndex()]->getCurrentValueAsText())
                << p->getName (100);

    // The restored instance saves exactly what it was given.
    juce::MemoryBlock restoredState;
    restored->getStateInformation (restoredState);
    EXPECT_EQ (restoredState, state);

    // Each note draws its own random partial levels (the voices' noise source is seeded per
    // thread), so the two renders are compared by pitch and level, not sample by sample.
    const auto a = render (*original, sampleRate, 512, 88200, noteOn (64, 0.9f));
    const auto b = render (*restored, sampleRate, 512, 88200, noteOn (64, 0.9f));

    // Note 64 is five semitones below 69, so the equal-tempered expectation is 432 × 2^(−5/12) ≈
    // 323.7 Hz; the search window of ±3 % still covers the temperament's offset.
    const double expected = 432.0 * std::pow (2.0, -5.0 / 12.0);
    const double pitchA = measurePeak (a, sampleRate, expected);
    const double pitchB = measurePeak (b, sampleRate, expected);
    // The two instances must agree to within 0.05 cents, which is far tighter than their offset
    // from equal temperament.
    EXPECT_NEAR (cents (pitchA, pitchB), 0.0, 0.05);
    EXPECT_NEAR (cents (pitchA, expected), 0.0, 15.0); // Werckmeister's E sits a few cents off equal temperament

    auto rms = [] (const std::vector<float>& x) {
        double sum = 0;
        for (auto v : x)
            sum += (double) v * v;
        return std::sqrt (sum / (double) x.size());
    };

    // Levels from a chord of eight, so that the notes' random partial levels average out.
    juce::MidiBuffer chord;
    // Notes 60, 62 and so on up to 74 make eight voices struck together at sample 0.
    for (int note = 60; note < 76; note += 2)
        chord.addEvent (juce::MidiMessage::noteOn (1, note, 0.7f), 0);

    const auto chordA = render (*original, sampleRate, 512, 44100, chord);
    const auto chordB = render (*restored, sampleRate, 512, 44100, chord);
    EXPECT_GT (rms (chordA), 1e-3);
    // The restored chord's level must be within 30 % of the original's.
    EXPECT_NEAR (rms (chordB) / rms (chordA), 1.0, 0.3);
}

TEST_F (PluginHost, RendersFiniteOutputAtEveryRateAndBlockSize)
{
    juce::MidiBuffer midi;
    // Thirteen notes, 20, 27 and so on up to 104, each starting at the sample equal to its note
    // number, so with one-sample blocks each note arrives in its own block.
    for (int note = 20; note < 110; note += 7)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), note);

    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        auto instance = load (sampleRate);
        ASSERT_NE (instance, nullptr);
        setByText (*instance, "Nonlinear", "1");
        setByText (*instance, "Reverb Mix", "1");
        setByText (*instance, "Reverb Shimmer", "1");

        // Blocks of 1 exercise per-sample processing, while 4096 covers the 8192 samples in just
        // two blocks.
        for (int blockSize : { 1, 64, 512, 4096 })
        {
            bool finite = false;
            const auto out = render (*instance, sampleRate, blockSize, 8192, midi, &finite);
            EXPECT_TRUE (finite) << sampleRate << " Hz, blocks of " << blockSize;
            // Only the left channel's largest positive sample is checked, showing that the notes
            // sounded at each setting.
            EXPECT_GT (*std::max_element (out.begin(), out.end()), 0.001f) << sampleRate << " Hz, blocks of " << blockSize;
        }

        // A zero-length block is legal and changes nothing.
        instance->prepareToPlay (sampleRate, 512);
        // A prepared instance is given a buffer of zero samples; the test checks only that
        // processBlock returns.
        juce::AudioBuffer<float> empty (2, 0);
        juce::MidiBuffer none;
        instance->processBlock (empty, none);
        instance->releaseResources();
    }
}
} // namespace
