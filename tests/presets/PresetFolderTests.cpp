// Preset folders holding things other than preset files: FIFOs, devices, dangling links,
// upper-case extensions, the leftovers of a killed save, and names at the edges.
#include "PresetTestSupport.h"
#include "presets/FactoryPresets.h"
#include "presets/SafeFileWriter.h"
#include "presets/SafeParsing.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace PresetTest;

namespace
{
const juce::String validPreset = "{\"parameters\": {\"strikePosition\": 0.75}}";

struct PresetFolderTest : public PresetManagerTest
{
    void makeFifo (const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0) << file.getFullPathName();
    }

    void makeLink (const juce::File& link, const juce::String& target)
    {
        link.getParentDirectory().createDirectory();
        ASSERT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
    }

    // Whatever the folders hold, every listed name loads, and by the way the listing says.
    void expectEveryListedPresetLoads()
    {
        for (const auto& name : manager.getAllPresetNames())
            EXPECT_TRUE (manager.loadPreset (name)) << name;

        for (const auto& [category, names] : manager.getPresetsByCategory())
            for (const auto& name : names)
                EXPECT_TRUE (manager.loadFactoryPreset (category, name)) << category << " / " << name;
    }
};

// One kind of entry that is not a preset file, made once in a category folder and once
// in the user folder under the name "Odd".
struct NotAPreset
{
    const char* description;
    std::function<void (PresetFolderTest&, const juce::File& folder)> make;
};

const NotAPreset notPresets[] = {
    { "FIFO", [] (PresetFolderTest& t, const juce::File& folder) { t.makeFifo (folder.getChildFile ("Odd.json")); } },
    { "link to /dev/zero", [] (PresetFolderTest& t, const juce::File& folder) { t.makeLink (folder.getChildFile ("Odd.json"), "/dev/zero"); } },
    { "dangling link", [] (PresetFolderTest& t, const juce::File& folder) { t.makeLink (folder.getChildFile ("Odd.json"), folder.getChildFile ("gone.json").getFullPathName()); } },
    { "upper-case extension", [] (PresetFolderTest&, const juce::File& folder) { writeFile (folder.getChildFile ("Odd.JSON"), validPreset); } },
    { "mixed-case extension", [] (PresetFolderTest&, const juce::File& folder) { writeFile (folder.getChildFile ("Odd.Json"), validPreset); } },
};
}

TEST_F (PresetFolderTest, EntriesThatAreNotPresetFilesAreNeitherListedNorCounted)
{
    for (const auto& entry : notPresets)
    {
        SCOPED_TRACE (entry.description);
        home.presetRoot().deleteRecursively();

        entry.make (*this, factory().getChildFile ("Bells"));
        entry.make (*this, user());

        EXPECT_FALSE (manager.hasFactoryPresets());
        EXPECT_FALSE (manager.isFactoryPreset ("Odd"));
        EXPECT_TRUE (manager.getAllPresetNames().isEmpty());
        EXPECT_TRUE (manager.getPresetsByCategory().empty());

        // So the factory set is still written when nothing else is there.
        installFactoryPresets (manager);
        EXPECT_EQ (manager.getAllPresetNames().size(), 25);
        expectEveryListedPresetLoads();
    }
}

TEST_F (PresetFolderTest, EntriesThatAreNotPresetFilesAreNeverRead)
{
    // With a FIFO or a device behind the name, a read would block or never end: each of these
    // must answer false at once and change nothing.
    for (const auto& entry : notPresets)
    {
        SCOPED_TRACE (entry.description);
        home.presetRoot().deleteRecursively();
        entry.make (*this, factory().getChildFile ("Bells"));
        entry.make (*this, user());

        parameter (processor, "strikePosition").setValueNotifyingHost (0.25f);
        manager.currentPresetName = "Before";

        EXPECT_FALSE (manager.loadPreset ("Odd"));
        EXPECT_FALSE (manager.loadFactoryPreset ("Bells", "Odd"));
        EXPECT_FALSE (manager.loadFactoryPreset ("User", "Odd"));
        EXPECT_FALSE (manager.loadPresetFromFile (user().getChildFile ("Odd.json")));

        EXPECT_FLOAT_EQ (parameter (processor, "strikePosition").getValue(), 0.25f);
        EXPECT_EQ (manager.currentPresetName.get(), "Before");
    }
}

TEST_F (PresetFolderTest, DevicesAndFifosChosenAsFilesAreRefused)
{
    const auto fifo = home.folder.getChildFile ("pipe.json");
    makeFifo (fifo);

    for (const auto& file : { juce::File ("/dev/zero"), juce::File ("/dev/urandom"), fifo })
    {
        SCOPED_TRACE (file.getFullPathName());
        EXPECT_FALSE (isRegularFile (file));
        EXPECT_EQ (loadTextFileSafely (file), juce::String());
        EXPECT_FALSE (manager.loadPresetFromFile (file));
    }
}

TEST_F (PresetFolderTest, ALinkToARegularFileIsAPreset)
{
    const auto real = home.folder.getChildFile ("elsewhere/Real.json");
    writeFile (real, validPreset);
    makeLink (user().getChildFile ("Linked.json"), real.getFullPathName());

    EXPECT_EQ (manager.getAllPresetNames(), juce::StringArray ("Linked"));
    EXPECT_TRUE (manager.loadPreset ("Linked"));
    EXPECT_FLOAT_EQ (parameter (processor, "strikePosition").getValue(), 0.75f);
}

TEST_F (PresetFolderTest, ReadsStopAtTheLimitWhateverTheFileClaims)
{
    const auto file = home.folder.getChildFile ("big.json");
    writeFile (file, juce::String::repeatedString ("x", 1000));

    juce::MemoryBlock data;
    EXPECT_TRUE (readRegularFileSafely (file, 1000, data));
    EXPECT_EQ (data.getSize(), 1000u);
    EXPECT_FALSE (readRegularFileSafely (file, 999, data));
    EXPECT_EQ (data.getSize(), 0u);
}

TEST_F (PresetFolderTest, AKilledSavesTemporaryFilesGoWhenTheFolderIsNextWritten)
{
    const auto stale = juce::Time::getCurrentTime() - juce::RelativeTime::milliseconds (staleTemporaryFileAgeMs + 60 * 1000);

    // What a save killed half-way leaves in each folder it writes, and things that only look alike.
    struct Leftover
    {
        const char* name;
        bool old;
        bool removed;
    };
    // clang-format off
    const Leftover leftovers[] = {
        { ".Loud_temp1a2b3c4d.json",      true,  true  },   // ours, long untouched
        { ".Deep Bronze Tower_temp9.json", true, true  },   // ours, short hex
        { ".Loud_temp0badf00d.json",      false, false },   // ours, but a save may be writing it now
        { ".Loud_tempXYZ.json",           true,  false },   // not hex digits
        { ".Loud_temp1a2b3c4d.scl",       true,  false },   // another kind of file
        { "Loud_temp1a2b3c4d.json",       true,  false },   // not hidden: a preset of that name
        { ".notes.json",                  true,  false },   // someone else's hidden file
    };
    // clang-format on

    const auto userFolder = user();
    const auto categoryFolder = factory().getChildFile ("Large Bells");

    for (const auto& folder : { userFolder, categoryFolder })
        for (const auto& leftover : leftovers)
        {
            const auto file = folder.getChildFile (leftover.name);
            writeFile (file, "{\"parameters\": {");
            if (leftover.old)
                ASSERT_TRUE (file.setLastModificationTime (stale));
        }

    ASSERT_TRUE (manager.savePreset ("Mine"));
    manager.writeFactoryPresets (createFactoryPresets());

    for (const auto& folder : { userFolder, categoryFolder })
        for (const auto& leftover : leftovers)
            EXPECT_EQ (folder.getChildFile (leftover.name).exists(), ! leftover.removed)
                << folder.getFileName() << " / " << leftover.name;
}

TEST_F (PresetFolderTest, NamesUpToTheLongestFileNameAreSavedListedAndLoaded)
{
    struct Case
    {
        juce::String name;
        bool saves;
    };
    const auto repeated = [] (const char* piece, int count) { return juce::String::repeatedString (juce::String::fromUTF8 (piece), count); };

    // ".json" takes five of the 255 bytes a file name may have.
    const Case cases[] = {
        { repeated ("a", 236), true },
        { repeated ("b", 237), true },
        { repeated ("c", 250), true },
        { repeated ("\xc3\xa9", 125), true },    // 250 bytes of two-byte characters
        { repeated ("\xe2\x82\xac", 83), true }, // 249 bytes of three-byte characters
        { repeated ("d", 251), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) std::strlen (c.name.toRawUTF8()));
        EXPECT_EQ (manager.savePreset (c.name), c.saves);

        if (c.saves)
        {
            EXPECT_TRUE (manager.getAllPresetNames().contains (c.name));
            EXPECT_TRUE (manager.loadPreset (c.name));
            EXPECT_EQ (manager.currentPresetName.get(), c.name);
        }
    }

    // No temporary file is left behind by any of them.
    for (const auto& file : user().findChildFiles (juce::File::findFiles, false, "*"))
        EXPECT_FALSE (file.getFileName().startsWithChar ('.')) << file.getFileName();
}

TEST_F (PresetFolderTest, NamesWithControlCharactersAreRefused)
{
    for (const auto* name : { "Line\nBreak", "Tab\tStop", "Return\rHere", "Bell\x7f", "\x01Start" })
    {
        SCOPED_TRACE (juce::String (name).replace ("\n", "\\n").replace ("\t", "\\t"));
        EXPECT_FALSE (PresetManager::isUsableName (name));
        EXPECT_FALSE (manager.savePreset (name));
    }

    EXPECT_FALSE (user().exists() && user().getNumberOfChildFiles (juce::File::findFiles) > 0);

    // Such a file put there by hand is not listed, as it could not be loaded by its name.
    writeFile (user().getChildFile ("Tab\there.json"), validPreset);
    writeFile (user().getChildFile ("Plain.json"), validPreset);
    EXPECT_EQ (manager.getAllPresetNames(), juce::StringArray ("Plain"));
    expectEveryListedPresetLoads();
}
