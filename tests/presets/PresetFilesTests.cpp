/*
 * Tests how the preset manager saves, names, loads and steps through preset files, using a fixture
 * that provides a processor, a manager, a fake tuning and temporary preset folders. Each test sets
 * parameter values or tuning state and calls the manager's save or load methods or
 * applyPresetJson. It then checks the parameters, the tuning state, currentPresetName,
 * presetNameCache and the files on disk. The two fixture helpers take a snapshot of every
 * parameter in getParameters order, so that a round trip can be compared value by value.
 */
#include "PresetTestSupport.h"
#include "presets/SafeParsing.h"

#include <sys/resource.h>
#include <csignal>

using namespace PresetTest;

namespace
{
struct PresetFilesTest : public PresetManagerWithTuningTest
{
    // Moves every parameter away from its default to a value of its own.
    void setDistinctValues()
    {
        // The counter starts from one, so the first parameter gets 0.137 and the eighth gets 1.096
        // mod 1 = 0.096. Since 137 and 1000 share no factor, the first 1000 steps never repeat a
        // value, so all 65 parameters differ from one another.
        int i = 0;
        for (auto* p : processor.getParameters())
            p->setValueNotifyingHost (std::fmod (0.137f * (float) ++i, 1.0f));
    }

    // The values come out in getParameters order, so comparing two snapshots also checks that each
    // value went back to the same parameter.
    std::vector<float> normalisedValues()
    {
        std::vector<float> values;
        for (auto* p : processor.getParameters())
            values.push_back (p->getValue());
        return values;
    }
};
}

TEST_F (PresetFilesTest, UserPresetRoundTripsEveryParameterAndTheTuning)
{
    // The count of 65 is also hard-coded in the JSON member check below, so adding a parameter
    // means changing both places.
    ASSERT_EQ (processor.getParameters().size(), 65);
    setDistinctValues();
    const auto saved = normalisedValues();
    // The tuning name holds a non-ASCII character, which the text checks below expect to be
    // written into the file as raw UTF-8.
    tuning.state = FakeTuning::makeState ({ 0, 203.9, 386.3, 1200 }, juce::String::fromUTF8 ("Just \xe2\x80\x93 mine"), 4);

    ASSERT_TRUE (manager.savePreset ("My Bell"));
    EXPECT_EQ (manager.currentPresetName.get(), "My Bell");
    EXPECT_EQ (manager.presetNameCache, juce::StringArray ("My Bell"));

    const auto file = user().getChildFile ("My Bell.json");
    const auto text = file.loadFileAsString();
    // containsAnyOf treats its argument as a set of characters, so this fails on any CR or LF: the
    // saved file must be a single line.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_TRUE (text.contains (juce::String::fromUTF8 ("Just \xe2\x80\x93 mine"))); // not escaped
    // These two checks fix the exact layout: parameters come first with strikePosition leading,
    // and version and plugin close the object.
    EXPECT_TRUE (text.startsWith ("{\"parameters\": {\"strikePosition\": "));
    EXPECT_TRUE (text.endsWith ("\"version\": \"1.0.0\", \"plugin\": \"Tindral\"}"));

    const auto json = juce::JSON::parse (text);
    const auto& members = json["parameters"].getDynamicObject()->getProperties();
    ASSERT_EQ (members.size(), 65);
    // The JSON members must appear in the same order as the processor's parameters, compared by
    // parameter ID.
    for (int i = 0; i < 65; ++i)
        EXPECT_EQ (members.getName (i).toString(),
                   dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[i])->getParameterID());

    // Change everything, then load it back.
    for (auto* p : processor.getParameters())
        p->setValueNotifyingHost (p->getDefaultValue());
    // The tuning is cleared and the name is changed so that the load has to restore both; a load
    // that did nothing would fail the checks.
    const auto savedTuning = tuning.state;
    tuning.state = juce::var();
    manager.currentPresetName = "Other";

    ASSERT_TRUE (manager.loadPreset ("My Bell"));
    EXPECT_EQ (manager.currentPresetName.get(), "My Bell");
    EXPECT_EQ (normalisedValues(), saved);
    EXPECT_EQ (juce::JSON::toString (tuning.state), juce::JSON::toString (savedTuning));

    // The same through the "User" category and through the file itself.
    tuning.state = juce::var();
    // The category "User" resolves to the user folder, so the same file is found by this route as
    // well.
    ASSERT_TRUE (manager.loadFactoryPreset ("User", "My Bell"));
    EXPECT_EQ (juce::JSON::toString (tuning.state), juce::JSON::toString (savedTuning));
}

TEST_F (PresetFilesTest, SavingTwiceReplacesTheFile)
{
    ASSERT_TRUE (manager.savePreset ("Twice"));
    parameter (processor, "damping").setValueNotifyingHost (0.11f);
    ASSERT_TRUE (manager.savePreset ("Twice"));
    EXPECT_EQ (manager.getAllPresetNames(), juce::StringArray ("Twice"));
    // The value read back from the file must equal 0.11f exactly after going from float to JSON
    // and back, and the second save must have replaced the first rather than adding a file.
    EXPECT_EQ ((float) (double) juce::JSON::parse (user().getChildFile ("Twice.json"))["parameters"]["damping"], 0.11f);
    EXPECT_EQ (listTree (user()), juce::StringArray ("Twice.json"));
}

TEST_F (PresetFilesTest, NamesThatAreNotPlainFileNamesAreRefused)
{
    // These files sit where the traversal names below would lead, so any escape from the preset
    // folders would show up in the tree snapshot.
    writeFile (factory().getChildFile ("Ambient/Drone.json"), R"({"parameters": {"damping": 0.25}})");
    writeFile (home.folder.getChildFile ("Library/Tindral/outside.json"), R"({"parameters": {"damping": 0.75}})");
    writeFile (home.folder.getChildFile ("outside.json"), R"({"parameters": {"damping": 0.75}})");
    const auto treeBefore = listTree (home.folder);

    // The names cover empty input, parent steps with either separator, absolute and home-relative
    // paths, bare dots, hidden names, and a category-qualified path to a factory file that really
    // exists.
    const char* names[] = { "", "../outside", "../../outside", "..\\outside", "..", ".", "/tmp/evil", "~/evil",
                            "~", "a/b", "a\\b", ".hidden", "User/../../outside", "Ambient/Drone" };

    // Refusals are expected to be silent; the logger must stay empty, as checked below.
    CapturingLogger log;
    for (const auto* name : names)
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (manager.savePreset (name));
        EXPECT_FALSE (manager.loadPreset (name));
        EXPECT_FALSE (manager.loadFactoryPreset ("Ambient", name));
        EXPECT_FALSE (manager.loadFactoryPreset ("User", name));
        // Each bad name is also tried as the category argument.
        EXPECT_FALSE (manager.loadFactoryPreset (name, "Drone"));
        EXPECT_FALSE (manager.isFactoryPreset (name));
    }

    // Bytes that are not text: a stray lead byte could swallow the separator after it.
    for (const char* raw : { "Bad\xdf/../../outside", "\xc0\xaf..\xc0\xafoutside", "Drone\xff", "Distan\xf4 Cathedral" })
    {
        // The length is passed explicitly so that every byte, including invalid sequences, reaches
        // the name check.
        const auto name = juce::String::fromUTF8 (raw, (int) std::strlen (raw));
        EXPECT_FALSE (manager.savePreset (name));
        EXPECT_FALSE (manager.loadPreset (name));
        EXPECT_FALSE (manager.loadFactoryPreset (name, "Drone"));
        EXPECT_FALSE (manager.loadFactoryPreset ("Ambient", name));
    }

    // After every refusal nothing has been logged, written or loaded: the tree, the name and
    // damping are all as before.
    EXPECT_TRUE (log.lines.isEmpty());
    EXPECT_EQ (listTree (home.folder), treeBefore);
    EXPECT_EQ (manager.currentPresetName.get(), "Default");
    EXPECT_EQ (parameter (processor, "damping").getValue(), parameter (processor, "damping").getDefaultValue());

    // A name with dots inside, or beyond ASCII, is still a plain name.
    EXPECT_TRUE (manager.savePreset ("v1.2 final"));
    EXPECT_TRUE (user().getChildFile ("v1.2 final.json").existsAsFile());
    EXPECT_TRUE (manager.savePreset (juce::String::fromUTF8 ("Gl\xc3\xb6"
                                                             "ckchen \xe9\x90\x98")));
    EXPECT_TRUE (manager.loadPreset (juce::String::fromUTF8 ("Gl\xc3\xb6"
                                                             "ckchen \xe9\x90\x98")));
    EXPECT_TRUE (manager.loadFactoryPreset ("Ambient", "Drone"));
}

TEST_F (PresetFilesTest, AFailedSaveKeepsTheOldFileAndReportsFailure)
{
    ASSERT_TRUE (manager.savePreset ("Keep"));
    const auto oldText = user().getChildFile ("Keep.json").loadFileAsString();
    // The name is changed and the cache cleared so the test can see that a failed save touches
    // neither.
    manager.currentPresetName = "Before";
    manager.presetNameCache.clear();

    // A tuning big enough to overrun a file-size limit as a full disk would.
    juce::Array<juce::var> manyIntervals;
    // 20000 numbers serialise to far more than the 8192-byte limit set below, so the write is
    // bound to overrun it.
    for (int i = 0; i < 20000; ++i)
        manyIntervals.add (i * 0.5);
    tuning.state = juce::var (manyIntervals);
    parameter (processor, "damping").setValueNotifyingHost (0.0f);

    rlimit old {};
    getrlimit (RLIMIT_FSIZE, &old);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which would end the process by default; with the
    // signal ignored, the write fails instead. The limit is restored before the handler so the low
    // limit is never in force without the signal being ignored.
    auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 8192;
    setrlimit (RLIMIT_FSIZE, &limited);
    const bool saved = manager.savePreset ("Keep");
    setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (saved);
    // The old file must be unchanged and no temporary file left beside it.
    EXPECT_EQ (user().getChildFile ("Keep.json").loadFileAsString(), oldText);
    EXPECT_EQ (listTree (user()), juce::StringArray ("Keep.json"));
    EXPECT_EQ (manager.currentPresetName.get(), "Before");
    EXPECT_TRUE (manager.presetNameCache.isEmpty());

    // A folder standing where the file would go.
    user().getChildFile ("Blocked.json").createDirectory();
    EXPECT_FALSE (manager.savePreset ("Blocked"));
    EXPECT_TRUE (user().getChildFile ("Blocked.json").isDirectory());
}

TEST_F (PresetFilesTest, ApplyingPresetJson)
{
    const auto defaultDamping = parameter (processor, "damping").getValue();

    // applies is what applyPresetJson returns, damping is the normalised value expected
    // afterwards, and setterCalls counts the tuning setter calls for that case.
    struct Case
    {
        const char* json;
        bool applies;
        float damping;
        int setterCalls;
    };
    // clang-format off
    const Case cases[] = {
        { R"([1, 2, 3])",                                                         false, defaultDamping, 0 },
        { R"("text")",                                                            false, defaultDamping, 0 },
        { R"(not json)",                                                          false, defaultDamping, 0 },
        { R"({"customState": {"tonic": 3}})",                                     true,  defaultDamping, 1 },
        { R"({"parameters": {"damping": 0.25, "noSuchParameter": 1}})",          true,  0.25f,          0 },
        { R"({"parameters": [0.1, 0.2], "customState": null})",                   true,  defaultDamping, 1 },
        { R"({"parameters": {"damping": "0.4"}})",                                true,  0.4f,           0 },
        { R"({"parameters": {"damping": 7}})",                                    true,  1.0f,           0 },
        { R"({"parameters": {"damping": -3}})",                                   true,  0.0f,           0 },
        { R"({"parameters": {"damping": 1e400}})",                                true,  defaultDamping, 0 },
        { R"({"parameters": {"damping": nan}})",                                  false, defaultDamping, 0 },
        { R"({"factory": true, "parameters": {"damping": 0.3, "bodyTime": 3200}})", true, 0.3f,          0 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        // Damping and the setter count are reset for each case so one row cannot affect the next.
        parameter (processor, "damping").setValueNotifyingHost (defaultDamping);
        tuning.setterCalls = 0;

        EXPECT_EQ (manager.applyPresetJson (juce::JSON::parse (c.json)), c.applies);
        EXPECT_NEAR (parameter (processor, "damping").getValue(), c.damping, 1.0e-6f);
        EXPECT_EQ (tuning.setterCalls, c.setterCalls);
        // Even an overflowing number such as 1e400 must leave a finite plain value.
        EXPECT_TRUE (std::isfinite (plainValue (processor, "damping")));
    }

    // The "factory" mark turns plain values into normalised ones; without it they are normalised.
    ASSERT_TRUE (manager.applyPresetJson (juce::JSON::parse (R"({"factory": true, "parameters": {"bodyTime": 3200, "unisonCount": 0.67}})")));
    EXPECT_EQ (plainValue (processor, "bodyTime"), 3200.0f);
    EXPECT_EQ (plainValue (processor, "unisonCount"), 3.0f);
    // The string "yes" does not count as the factory mark, so 0.5 is taken as normalised and gives
    // the plain value 2550.
    ASSERT_TRUE (manager.applyPresetJson (juce::JSON::parse (R"({"factory": "yes", "parameters": {"bodyTime": 0.5}})")));
    EXPECT_EQ (plainValue (processor, "bodyTime"), 2550.0f);
}

TEST_F (PresetFilesTest, LoadingByNameCategoryAndFile)
{
    writeFile (factory().getChildFile ("A/Twin.json"), R"({"parameters": {"damping": 0.1}})");
    writeFile (factory().getChildFile ("B/Twin.json"), R"({"parameters": {"damping": 0.2}})");
    writeFile (user().getChildFile ("Twin.json"), R"({"parameters": {"damping": 0.3}})");
    writeFile (factory().getChildFile ("A/Broken.json"), R"({"parameters": )");
    writeFile (user().getChildFile ("Broken.json"), R"({"parameters": {"damping": 0.6}})");
    user().getChildFile ("Folder.json").createDirectory();

    // The first category of the scan wins over later ones and over the user preset.
    const auto first = factory().findChildFiles (juce::File::findDirectories, false, "*")[0].getFileName();
    ASSERT_TRUE (manager.loadPreset ("Twin"));
    EXPECT_FLOAT_EQ (parameter (processor, "damping").getValue(), first == "A" ? 0.1f : 0.2f);

    // A factory file that does not parse falls through to the user preset.
    ASSERT_TRUE (manager.loadPreset ("Broken"));
    EXPECT_FLOAT_EQ (parameter (processor, "damping").getValue(), 0.6f);

    ASSERT_TRUE (manager.loadFactoryPreset ("B", "Twin"));
    EXPECT_FLOAT_EQ (parameter (processor, "damping").getValue(), 0.2f);
    ASSERT_TRUE (manager.loadFactoryPreset ("User", "Twin"));
    EXPECT_FLOAT_EQ (parameter (processor, "damping").getValue(), 0.3f);

    manager.currentPresetName = "Kept";
    // Naming the category directly gives no fallback: a broken file there fails the load. None of
    // these failures may change the current name.
    EXPECT_FALSE (manager.loadFactoryPreset ("A", "Broken"));
    EXPECT_FALSE (manager.loadFactoryPreset ("Nowhere", "Twin"));
    EXPECT_FALSE (manager.loadFactoryPreset ("", "Twin"));
    EXPECT_FALSE (manager.loadPreset ("Folder"));
    EXPECT_FALSE (manager.loadPreset ("Missing"));
    EXPECT_FALSE (manager.loadPresetFromFile (juce::File()));
    EXPECT_FALSE (manager.loadPresetFromFile (user()));
    EXPECT_EQ (manager.currentPresetName.get(), "Kept");

    // Any file, any extension: the name is the file name without extension.
    const auto elsewhere = home.folder.getChildFile ("Downloads/Bells.txt");
    // A different "plugin" value does not stop the load, and loading from a file sets the name
    // without copying the file into the user folder.
    writeFile (elsewhere, R"({"plugin": "Other", "parameters": {"damping": 0.45}})");
    ASSERT_TRUE (manager.loadPresetFromFile (elsewhere));
    EXPECT_EQ (manager.currentPresetName.get(), "Bells");
    EXPECT_FLOAT_EQ (parameter (processor, "damping").getValue(), 0.45f);
    EXPECT_FALSE (home.presetRoot().getChildFile ("User/Bells.json").exists());

    // A file far larger than any preset is not read at all.
    const auto big = home.folder.getChildFile ("big.json");
    // The file is 32 + 64 = 96 bytes, over the 64-byte limit, so nothing is returned; the default
    // limit accepts it.
    writeFile (big, R"({"parameters": {"damping": 0.2}})" + juce::String::repeatedString (" ", 64));
    EXPECT_EQ (loadTextFileSafely (big, 64), juce::String());
    EXPECT_TRUE (loadTextFileSafely (big).startsWith ("{\"parameters\""));

    // Deeply nested text is refused, not parsed.
    const auto deep = home.folder.getChildFile ("deep.json");
    // 300000 open brackets would nest too deeply to parse, so the load must refuse this file
    // rather than try.
    writeFile (deep, "{\"parameters\": " + juce::String::repeatedString ("[", 300000));
    EXPECT_FALSE (manager.loadPresetFromFile (deep));
}

TEST_F (PresetFilesTest, NextAndPreviousStepThroughTheCache)
{
    // An empty object counts as a loadable preset, so all four files can be stepped to.
    for (auto name : { "A", "B", "C", "D" })
        writeFile (user().getChildFile (juce::String (name) + ".json"), "{}");

    // A current name outside the list steps to the first (next) or the last (previous).
    EXPECT_EQ (manager.selectNextPreset(), "A");
    EXPECT_EQ (manager.presetNameCache, juce::StringArray ({ "A", "B", "C", "D" }));
    manager.currentPresetName = "Default";
    EXPECT_EQ (manager.selectPreviousPreset(), "D");
    EXPECT_EQ (manager.selectNextPreset(), "A");     // wraps forwards
    EXPECT_EQ (manager.selectPreviousPreset(), "D"); // wraps backwards
    EXPECT_EQ (manager.currentPresetName.get(), "D");

    // A preset removed from disk is skipped, in both directions.
    manager.currentPresetName = "A";
    // B disappears after the cache is built; the step skips it and the cache is rebuilt without
    // it.
    user().getChildFile ("B.json").deleteFile();
    EXPECT_EQ (manager.selectNextPreset(), "C");
    EXPECT_EQ (manager.presetNameCache, juce::StringArray ({ "A", "C", "D" }));
    user().getChildFile ("A.json").deleteFile();
    EXPECT_EQ (manager.selectPreviousPreset(), "D");
    EXPECT_EQ (manager.currentPresetName.get(), "D");

    // A preset that no longer parses is stepped past as well.
    writeFile (user().getChildFile ("E.json"), "{broken");
    manager.refreshPresetList();
    // E is added by the refresh, fails to parse when reached after D, and the step wraps on to C.
    EXPECT_EQ (manager.selectNextPreset(), "C"); // D -> E (broken) -> C
    EXPECT_EQ (manager.currentPresetName.get(), "C");

    // Nothing loadable: the first choice is answered and nothing changes.
    user().deleteRecursively();
    // With the folder gone, the step still answers its first candidate, D, while the name stays C
    // and the cache ends up empty; the next call has nothing to step to and returns the current
    // name.
    EXPECT_EQ (manager.selectNextPreset(), "D");
    EXPECT_EQ (manager.currentPresetName.get(), "C");
    EXPECT_TRUE (manager.presetNameCache.isEmpty());
    EXPECT_EQ (manager.selectNextPreset(), "C"); // no presets at all: the current name
}
