/*  Fuzz target for everything that reads presets and saved state from outside:
    preset files, preset JSON, the host's state block, state XML, and preset and category names
    as the page hands them over.

    It runs on a temporary home folder holding the factory set. After every input it checks
    that nothing changed outside Presets/User, that anything saved there is a plain preset file
    directly in it, and that every parameter still holds a finite value; any violation aborts.
*/

#include <juce_audio_processors/juce_audio_processors.h>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

#include "engine/ParameterLayout.h"
#include "presets/PresetManager.h"
#include "presets/SafeParsing.h"
#include "tests/common/LayoutProcessor.h"

namespace
{
class SilentLogger : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

struct FuzzWorld
{
    juce::ScopedJuceInitialiser_GUI juce;
    SilentLogger logger;
    juce::File base;
    juce::File home;
    juce::File presetRoot;
    juce::File userFolder;
    juce::File inputFile;
    std::unique_ptr<LayoutProcessor> processor;
    std::unique_ptr<PresetManager> manager;
    juce::var tuningState;
    juce::StringArray snapshot;

    FuzzWorld()
    {
        juce::Logger::setCurrentLogger (&logger);

        // A memory-backed folder where there is one: every save is flushed to disk.
        const juce::File shm ("/dev/shm");
        base = (shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory))
                   .getChildFile ("tindral_fuzz_" + juce::String (::getpid()));
        base.deleteRecursively();
        home = base.getChildFile ("home");
        home.createDirectory();
        base.getChildFile ("outside/keep.json").create();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        processor = std::make_unique<LayoutProcessor>();
        manager = std::make_unique<PresetManager> (processor->getParameterState(), "Tindral");
        manager->setCustomStateCallbacks ([this] { return tuningState; },
                                          [this] (const juce::var& v) { tuningState = v; });
        installFactoryPresets (*manager);

        presetRoot = manager->getPresetsDirectory();
        userFolder = presetRoot.getChildFile ("User");
        inputFile = base.getChildFile ("input.bin");
        snapshot = describeEverythingButUserPresets();

        if (snapshot.size() < 25)
            std::abort();
    }

    ~FuzzWorld()
    {
        juce::Logger::setCurrentLogger (nullptr);
        manager.reset();
        processor.reset();
        base.deleteRecursively();
    }

    // Every file below the base with its size and time, and every folder, except the user
    // presets (which a save may add) and the harness's own input file.
    juce::StringArray describeEverythingButUserPresets() const
    {
        juce::StringArray lines;

        for (const auto& f : base.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
            if (f != userFolder && ! f.isAChildOf (userFolder) && f != inputFile)
                lines.add (f.isDirectory() ? f.getRelativePathFrom (base) + "/"
                                           : f.getRelativePathFrom (base) + " " + juce::String (f.getSize())
                                                 + " " + juce::String (f.getLastModificationTime().toMilliseconds()));

        lines.sort (false);
        return lines;
    }

    void check()
    {
        if (describeEverythingButUserPresets() != snapshot)
            std::abort(); // something was written outside the user presets

        for (const auto& f : userFolder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
            if (f.getParentDirectory() != userFolder || f.isDirectory() || ! f.hasFileExtension ("json")
                || f.getFileName().startsWithChar ('.'))
                std::abort();

        for (auto* id : ParamIDs::all)
            if (! std::isfinite (processor->getParameterState().getRawParameterValue (id)->load()))
                std::abort();

        userFolder.deleteRecursively();
    }
};

FuzzWorld* world = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    world = new FuzzWorld();
    std::atexit ([] { delete world; world = nullptr; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    auto& w = *world;
    auto& manager = *w.manager;
    const auto mode = data[0] % 6;
    const auto* payload = data + 1;
    const auto payloadSize = size - 1;
    const auto text = textFromUtf8Safely (payload, payloadSize);

    // The payload split at its first line break, as clean text and as raw bytes (which may not
    // be valid UTF-8: names must be refused then, never misread).
    const auto* newline = static_cast<const uint8_t*> (std::memchr (payload, '\n', payloadSize));
    const auto firstLength = newline != nullptr ? (size_t) (newline - payload) : payloadSize;
    const auto* rest = newline != nullptr ? newline + 1 : payload + payloadSize;
    const auto restLength = (size_t) (payload + payloadSize - rest);
    const auto firstLine = textFromUtf8Safely (payload, firstLength);
    const auto afterFirstLine = textFromUtf8Safely (rest, restLength);
    const auto rawAfterFirstLine = juce::String::fromUTF8 (reinterpret_cast<const char*> (rest), (int) restLength);

    switch (mode)
    {
        case 0: // a preset file picked in the load dialog
        {
            w.inputFile.replaceWithData (payload, payloadSize);
            manager.loadPresetFromFile (w.inputFile);
            break;
        }

        case 1: // preset JSON
            manager.applyPresetJson (parseJsonSafely (text));
            break;

        case 2: // the host's state block
            if (auto xml = PresetManager::stateXmlFromBinary (payload, (int) payloadSize))
            {
                manager.restoreStateXml (*xml);
                if (manager.createStateXml() == nullptr)
                    std::abort();
            }
            break;

        case 3: // state XML text
            if (auto xml = parseXmlSafely (text))
                manager.restoreStateXml (*xml);
            break;

        case 4: // names from the page: category, then name after the first line break
        {
            const auto& category = firstLine;
            const auto& name = afterFirstLine;

            manager.loadPreset (rawAfterFirstLine);
            manager.loadFactoryPreset (category, rawAfterFirstLine);
            if (manager.savePreset (rawAfterFirstLine)
                && (w.userFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) != 1
                    || ! w.userFolder.getChildFile (rawAfterFirstLine + ".json").existsAsFile()))
                std::abort();
            w.check();

            manager.loadFactoryPreset (category, name);
            manager.loadPreset (name);
            manager.isFactoryPreset (name);

            const auto before = w.userFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
            if (manager.savePreset (name))
            {
                if (! w.userFolder.getChildFile (name + ".json").existsAsFile()
                    || w.userFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) != before + 1)
                    std::abort();
                if (! manager.loadPreset (name))
                    std::abort();
            }
            break;
        }

        case 5: // a user preset written under a fuzzed name with fuzzed content, then stepped through
        {
            const auto name = firstLine.substring (0, 64);
            if (PresetManager::isUsableName (name))
            {
                w.userFolder.createDirectory();
                const auto file = w.userFolder.getChildFile (name + ".json");
                if (file.getParentDirectory() == w.userFolder)
                {
                    file.replaceWithData (rest, restLength);
                    manager.refreshPresetList();
                    manager.selectNextPreset();
                    manager.selectPreviousPreset();
                }
            }
            break;
        }

        default:
            break;
    }

    w.check();
    return 0;
}
