#pragma once

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <cstdlib>
#include <optional>
#include <unistd.h>

#include "engine/ParameterLayout.h"
#include "presets/PresetManager.h"
#include "common/LayoutProcessor.h"

namespace PresetTest
{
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

// A preset manager over the instrument's parameters, in a temporary home folder.
struct PresetManagerTest : public ::testing::Test
{
    ScopedTempHome home;
    LayoutProcessor processor;
    PresetManager manager { processor.getParameterState(), "Tindral" };

    juce::File factory() const { return home.presetRoot().getChildFile ("Factory"); }
    juce::File user() const { return home.presetRoot().getChildFile ("User"); }
};

// The same, with the tuning stand-in behind the manager's custom-state callbacks.
struct PresetManagerWithTuningTest : public PresetManagerTest
{
    FakeTuning tuning;

    void SetUp() override { tuning.connect (manager); }
};

// Collects the log lines written while it exists.
class CapturingLogger : public juce::Logger
{
public:
    CapturingLogger() { juce::Logger::setCurrentLogger (this); }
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

inline juce::RangedAudioParameter& parameter (LayoutProcessor& p, const juce::String& id)
{
    auto* param = p.apvts.getParameter (id);
    EXPECT_NE (param, nullptr) << id;
    return *param;
}

inline float plainValue (LayoutProcessor& p, const juce::String& id)
{
    return p.apvts.getRawParameterValue (id)->load();
}
}
