/*
 * Checks how the preset manager finds presets below a temporary home folder: which files count as
 * presets, how names are sorted and grouped by category, and that nothing is created or written
 * without a usable home folder. Each test writes files with touch and then asks the manager
 * directly. The cache test is the exception: presetNameCache stays empty until refreshPresetList
 * is called.
 */
#include "PresetTestSupport.h"

using namespace PresetTest;

namespace
{
struct PresetListingTest : public PresetManagerTest
{
    juce::File root() const { return home.presetRoot(); }

    // Creates missing parent folders and writes an empty JSON object, which is enough for tests
    // that check names only.
    void touch (const juce::String& relativePath) { writeFile (root().getChildFile (relativePath), "{}"); }
};

// Keys come out in std::map order, which compares juce::String case-sensitively, so "lower" ends
// up after "User".
juce::StringArray keysOf (const std::map<juce::String, juce::StringArray>& map)
{
    juce::StringArray keys;
    for (const auto& entry : map)
        keys.add (entry.first);
    return keys;
}
}

TEST_F (PresetListingTest, RootLiesUnderTheHomeFolder)
{
    EXPECT_EQ (manager.getPresetsDirectory(), home.folder.getChildFile ("Library").getChildFile ("Tindral").getChildFile ("Presets"));
}

TEST_F (PresetListingTest, NothingOnDiskListsNothingAndCreatesNothing)
{
    EXPECT_TRUE (manager.getAllPresetNames().isEmpty());
    EXPECT_TRUE (manager.getPresetsByCategory().empty());
    EXPECT_FALSE (manager.hasFactoryPresets());
    EXPECT_FALSE (manager.isFactoryPreset ("Anything"));
    // Asking for presets must not create the preset root as a side effect.
    EXPECT_FALSE (root().exists());
}

TEST_F (PresetListingTest, OnlyJsonFilesInCategoryFoldersCountAsFactoryPresets)
{
    factory().getChildFile ("Empty").createDirectory();
    touch ("Factory/loose.json");                  // directly under Factory
    touch ("Factory/Bells/.Hidden_temp1a2b.json"); // a writer's leftover
    touch ("Factory/Bells/notes.txt");
    touch ("Factory/Bells/Sub/Deep.json"); // below a category folder
    touch ("Factory/.hiddenCategory/Ghost.json");

    // None of these files qualifies. A preset must be a .json file directly inside a category
    // folder, and neither the file nor the folder may start with a dot.
    EXPECT_FALSE (manager.hasFactoryPresets());
    EXPECT_TRUE (manager.getPresetsByCategory().empty());
    EXPECT_TRUE (manager.getAllPresetNames().isEmpty());

    touch ("Factory/Bells/Real.json");
    EXPECT_TRUE (manager.hasFactoryPresets());
    EXPECT_TRUE (manager.isFactoryPreset ("Real"));
    EXPECT_FALSE (manager.isFactoryPreset ("Deep"));
    EXPECT_FALSE (manager.isFactoryPreset (".Hidden_temp1a2b"));
    EXPECT_EQ (manager.getAllPresetNames(), juce::StringArray ("Real"));
}

TEST_F (PresetListingTest, ListsByNameAndByCategory)
{
    touch ("Factory/Ambient/Drone.json");
    touch ("Factory/Ambient/shared.json");
    touch ("Factory/Metallic/shared.json"); // same name in two categories
    touch ("Factory/Metallic/Gong.json");
    touch ("Factory/lower/Zed.json"); // small letter sorts after every capital
    touch ("User/Gong.json");         // user preset named like a factory one
    touch ("User/gong.json");         // differs only in case
    touch ("User/alpha.beta.json");   // the name ends before the last dot
    touch ("User/readme.txt");
    touch ("User/.Mine_temp99.json");
    user().getChildFile ("Folder.json").createDirectory();

    // The combined list sorts case-insensitively ("alpha.beta" before "Drone", "Zed" last) and
    // keeps duplicates: both "shared" entries and both "Gong" and "gong". The directory named
    // Folder.json is skipped.
    EXPECT_EQ (manager.getAllPresetNames(),
               juce::StringArray ({ "alpha.beta", "Drone", "Gong", "gong", "shared", "shared", "Zed" }))
        << manager.getAllPresetNames().joinIntoString (", ").toStdString();

    const auto byCategory = manager.getPresetsByCategory();
    // User presets get their own "User" key among the factory categories, in case-sensitive key
    // order.
    EXPECT_EQ (keysOf (byCategory), juce::StringArray ({ "Ambient", "Metallic", "User", "lower" }));
    EXPECT_EQ (byCategory.at ("Ambient"), juce::StringArray ({ "Drone", "shared" }));
    EXPECT_EQ (byCategory.at ("Metallic"), juce::StringArray ({ "Gong", "shared" }));
    EXPECT_EQ (byCategory.at ("User"), juce::StringArray ({ "alpha.beta", "Gong", "gong" }));
}

TEST_F (PresetListingTest, UserFolderWithoutPresetsGivesNoUserKey)
{
    touch ("User/readme.txt");
    touch ("Factory/A/One.json");
    // A User folder with no .json files adds no key at all.
    EXPECT_EQ (keysOf (manager.getPresetsByCategory()), juce::StringArray ("A"));
}

TEST_F (PresetListingTest, RefreshFillsTheCache)
{
    touch ("User/B.json");
    touch ("User/a.json");
    EXPECT_TRUE (manager.presetNameCache.isEmpty());
    manager.refreshPresetList();
    // The cache uses the same case-insensitive order, so "a" comes before "B".
    EXPECT_EQ (manager.presetNameCache, juce::StringArray ({ "a", "B" }));
}

TEST_F (PresetListingTest, WithoutAUsableHomeFolderNothingIsWrittenAnywhere)
{
    const auto fakeRootProbe = juce::File ("/Library");
    const bool probeExisted = fakeRootProbe.exists();

    // An empty HOME, the filesystem root and a missing folder all count as unusable. Each must
    // give an empty presets directory, fail to save and load, and leave /Library as it was.
    for (const char* homeValue : { "", "/", "/no/such/home/folder" })
    {
        SCOPED_TRACE (homeValue);
        ::setenv ("HOME", homeValue, 1);

        EXPECT_EQ (manager.getPresetsDirectory(), juce::File());
        EXPECT_FALSE (manager.savePreset ("Mine"));
        installFactoryPresets (manager);
        EXPECT_TRUE (manager.getAllPresetNames().isEmpty());
        EXPECT_FALSE (manager.loadPreset ("Mine"));
        EXPECT_EQ (fakeRootProbe.exists(), probeExisted);
    }

    ::unsetenv ("HOME");
    manager.setHomeFolder (home.folder); // an explicit folder stands in for the home folder
    EXPECT_EQ (manager.getPresetsDirectory(), root());
    EXPECT_TRUE (manager.savePreset ("Mine"));
    EXPECT_TRUE (user().getChildFile ("Mine.json").existsAsFile());
}
