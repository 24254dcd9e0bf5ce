#pragma once

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <cstdlib>
#include <optional>
#include <unistd.h>

#include "presets/PresetManager.h"

namespace presets_test
{
    // Parameter layout used by the preset tests.
    inline juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "strikePosition", 1 }, "Strike", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "malletHardness", 1 }, "Mallet", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "damping", 1 }, "Damping", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.7f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "overtoneBrightness", 1 }, "Overtone", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "acousticBrightness", 1 }, "Acoustic", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.7f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "airAbsorption", 1 }, "Air", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "airAbsorptionTime", 1 }, "Air Time", juce::NormalisableRange<float> (0.1f, 10.0f, 0.1f, 0.5f), 2.0f));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "material", 1 }, "Material", juce::StringArray { "Bronze", "Brass", "Steel", "Aluminum", "Cast Iron" }, 0));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "inharmonicity", 1 }, "Inharm", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "bloomSpeed", 1 }, "Bloom Speed", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "bloomAmount", 1 }, "Bloom Amount", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bloomFineEnabled", 1 }, "Bloom Fine Controls", false));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "bloomSpeedLow", 1 }, "Bloom Speed Low", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "bloomSpeedMid", 1 }, "Bloom Speed Mid", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "bloomSpeedHigh", 1 }, "Bloom Speed High", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "bloomAmountLow", 1 }, "Bloom Amount Low", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "bloomAmountMid", 1 }, "Bloom Amount Mid", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "bloomAmountHigh", 1 }, "Bloom Amount High", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "shimmer", 1 }, "Shimmer", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.2f));
        layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "unisonCount", 1 }, "Unison", 1, 4, 1));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "unisonDetune", 1 }, "Detune", juce::NormalisableRange<float> (0.0f, 50.0f, 0.1f, 1.0f), 10.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "octaveBlendSub", 1 }, "Sub", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "octaveBlendOct", 1 }, "Oct", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "stereoSpread", 1 }, "Spread", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "partialTuning", 1 }, "Partial Tune", juce::NormalisableRange<float> (-100.0f, 100.0f, 0.1f, 1.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "nonlinearEffects", 1 }, "Nonlinear", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "strikeNoiseChar", 1 }, "Noise", juce::StringArray { "Click", "Thud", "Ping" }, 0));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "attackLevel", 1 }, "Attack Amount", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "velocityCurve", 1 }, "Velocity", juce::StringArray { "Linear", "Exponential", "Logarithmic" }, 0));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "pitchEnvelope", 1 }, "Pitch Env", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "pitchEnvTime", 1 }, "P.Env Time", juce::NormalisableRange<float> (5.0f, 200.0f, 1.0f, 0.5f), 50.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "strikeTime", 1 }, "Strike Time", juce::NormalisableRange<float> (5.0f, 100.0f, 0.1f, 1.0f), 30.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "brilliance", 1 }, "Brilliance", juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f, 1.0f), 50.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "bodyTime", 1 }, "Body Time", juce::NormalisableRange<float> (100.0f, 5000.0f, 1.0f, 1.0f), 1500.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "humSustain", 1 }, "Hum Sustain", juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f, 1.0f), 50.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "humanize", 1 }, "Humanize", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.3f));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "lpFilterEnabled", 1 }, "LP Filter", false));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "lpFilterCutoff", 1 }, "LP Cutoff", juce::NormalisableRange<float> (200.0f, 20000.0f, 1.0f, 0.3f), 20000.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "tuning_masterTune", 1 }, "Master Tune", juce::NormalisableRange<float> (400.0f, 480.0f, 0.1f, 1.0f), 440.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "tuning_octaveStretch", 1 }, "Octave Stretch", juce::NormalisableRange<float> (0.95f, 1.25f, 0.001f, 1.0f), 1.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "tuning_pitchBendRange", 1 }, "Pitch Bend Range", juce::NormalisableRange<float> (1.0f, 48.0f, 1.0f, 1.0f), 2.0f));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "tuning_temperamentPreset", 1 }, "Temperament", juce::StringArray { "Equal 12-TET", "Pythagorean", "Zarlino", "Meantone (1/4)", "Werckmeister III", "Kirnberger III", "Vallotti", "Well Tempered", "Just Intonation", "Bohlen-Pierce", "Custom" }, 0));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "highFidelity", 1 }, "High Fidelity", false));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "chorusBypass", 1 }, "Chorus Bypass", false));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "chorusRate", 1 }, "Chorus Rate", juce::NormalisableRange<float> (0.1f, 10.0f, 0.01f, 1.0f), 1.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "chorusDepth", 1 }, "Chorus Depth", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "chorusMix", 1 }, "Chorus Mix", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "delayBypass", 1 }, "Delay Bypass", false));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "delayTime", 1 }, "Delay Time", juce::NormalisableRange<float> (0.001f, 2.0f, 0.001f, 1.0f), 0.375f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "delayFeedback", 1 }, "Delay Feedback", juce::NormalisableRange<float> (0.0f, 0.95f, 0.01f, 1.0f), 0.3f));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "delayMode", 1 }, "Delay Mode", juce::StringArray { "Normal", "PingPong" }, 0));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "delayMix", 1 }, "Delay Mix", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "eqBypass", 1 }, "EQ Bypass", false));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "eqLowGain", 1 }, "EQ Low", juce::NormalisableRange<float> (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "eqMidGain", 1 }, "EQ Mid", juce::NormalisableRange<float> (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "eqMidFreq", 1 }, "EQ Mid Freq", juce::NormalisableRange<float> (200.0f, 8000.0f, 1.0f, 0.5f), 1000.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "eqHighGain", 1 }, "EQ High", juce::NormalisableRange<float> (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "reverbBypass", 1 }, "Reverb Bypass", false));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "reverbSize", 1 }, "Reverb Size", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "reverbDamp", 1 }, "Reverb Damp", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "reverbPredelay", 1 }, "Reverb Pre-delay", juce::NormalisableRange<float> (0.0f, 200.0f, 1.0f, 1.0f), 20.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "reverbMix", 1 }, "Reverb Mix", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.3f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "reverbMod", 1 }, "Reverb Mod", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.2f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "reverbShimmer", 1 }, "Reverb Shimmer", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "outputGain", 1 }, "Output", juce::NormalisableRange<float> (-24.0f, 12.0f, 0.1f, 1.0f), 0.0f));
        return layout;
    }

    // The smallest processor that can own a parameter state.
    class TestProcessor : public juce::AudioProcessor
    {
    public:
        TestProcessor() : apvts (*this, nullptr, "Parameters", createLayout()) {}

        const juce::String getName() const override                  { return "Tindral"; }
        void prepareToPlay (double, int) override                     {}
        void releaseResources() override                              {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override                  { return 0.0; }
        bool acceptsMidi() const override                             { return true; }
        bool producesMidi() const override                            { return false; }
        juce::AudioProcessorEditor* createEditor() override           { return nullptr; }
        bool hasEditor() const override                               { return false; }
        int getNumPrograms() override                                 { return 1; }
        int getCurrentProgram() override                              { return 0; }
        void setCurrentProgram (int) override                         {}
        const juce::String getProgramName (int) override              { return {}; }
        void changeProgramName (int, const juce::String&) override    {}
        void getStateInformation (juce::MemoryBlock&) override        {}
        void setStateInformation (const void*, int) override          {}

        juce::AudioProcessorValueTreeState apvts;
    };

    // A fresh temporary folder used as the user's home folder for the life of the object:
    // HOME points at it, and it is deleted afterwards. No test touches the real home folder.
    class ScopedTempHome
    {
    public:
        ScopedTempHome()
            : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("tindral_presets_test_" + juce::String (::getpid()) + "_"
                                         + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
        {
            folder.createDirectory();

            if (const char* old = std::getenv ("HOME"))
                oldHome = old;

            ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        }

        ~ScopedTempHome()
        {
            if (oldHome.has_value())
                ::setenv ("HOME", oldHome->c_str(), 1);
            else
                ::unsetenv ("HOME");

            folder.deleteRecursively();
        }

        juce::File presetRoot() const { return folder.getChildFile ("Library/Tindral/Presets"); }

        const juce::File folder;

    private:
        std::optional<std::string> oldHome;
    };

    // A tuning stand-in that the custom-state callbacks read and write.
    struct FakeTuning
    {
        juce::var state = makeState ({ 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200 },
                                     "12-TET Standard", 0);
        int setterCalls = 0;

        static juce::var makeState (std::initializer_list<double> intervals, const juce::String& name, int tonic)
        {
            juce::Array<juce::var> list;
            for (auto cents : intervals)
                list.add (cents);

            auto* object = new juce::DynamicObject();
            object->setProperty ("intervals", list);
            object->setProperty ("scaleName", name);
            object->setProperty ("tonic", tonic);
            return juce::var (object);
        }

        void connect (PresetManager& manager)
        {
            manager.setCustomStateCallbacks ([this] { return state; },
                                             [this] (const juce::var& v) { ++setterCalls; state = v; });
        }
    };

    // Collects the log lines written while it exists.
    class CapturingLogger : public juce::Logger
    {
    public:
        CapturingLogger()  { juce::Logger::setCurrentLogger (this); }
        ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

        void logMessage (const juce::String& message) override { lines.add (message); }

        juce::StringArray lines;
    };

    // Files below the folder, as paths relative to it, sorted (hidden ones included).
    inline juce::StringArray listTree (const juce::File& folder)
    {
        juce::StringArray paths;

        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
            paths.add (f.getRelativePathFrom (folder));

        paths.sort (false);
        return paths;
    }

    inline void writeFile (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }

    inline juce::RangedAudioParameter& parameter (TestProcessor& p, const juce::String& id)
    {
        auto* param = p.apvts.getParameter (id);
        EXPECT_NE (param, nullptr) << id;
        return *param;
    }

    inline float plainValue (TestProcessor& p, const juce::String& id)
    {
        return p.apvts.getRawParameterValue (id)->load();
    }
}
