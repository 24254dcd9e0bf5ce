#include "NativeFunctionTestSupport.h"

namespace
{
constexpr int openFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
constexpr int saveFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

bool hasOnlyCrLfLineEnds (const juce::MemoryBlock& data)
{
    const auto* c = static_cast<const char*> (data.getData());
    for (size_t i = 0; i < data.getSize(); ++i)
        if (c[i] == '\n' && (i == 0 || c[i - 1] != '\r'))
            return false;
    return true;
}

bool startsWithByteOrderMark (const juce::MemoryBlock& data)
{
    const auto* c = static_cast<const unsigned char*> (data.getData());
    return data.getSize() >= 3 && c[0] == 0xef && c[1] == 0xbb && c[2] == 0xbf;
}
}

class FileDialogs : public NativeFunctionFixture
{
protected:
    FileDialogs()
    {
        folder.createDirectory();
    }

    /** Starts a dialog function the way the page does; its answer lands in the returned record. */
    std::shared_ptr<Answer> start (const juce::String& name, juce::Array<juce::var> arguments = {})
    {
        auto answer = std::make_shared<Answer>();

        for (auto& f : registered)
            if (f.name == name)
                f.function (arguments, [answer] (juce::var v) { ++answer->calls; answer->value = v; });

        return answer;
    }

    /** Closes the latest dialog with this file (an empty File cancels). */
    void close (const juce::File& chosen, size_t index = SIZE_MAX)
    {
        ASSERT_FALSE (launched->empty());
        auto& dialog = (*launched)[index == SIZE_MAX ? launched->size() - 1 : index];
        dialog.onClosed (chosen);
    }

    juce::File folder { home.getChildFile ("chosen") };
};

TEST_F (FileDialogs, EachDialogAsksWithItsTitleStartAndPattern)
{
    const auto documents = EditorFileDialogs::getDocumentsFolder();
    const auto presetRoot = presets.getPresetsDirectory();

    struct Expected
    {
        const char* function;
        const char* title;
        juce::File start;
        const char* pattern;
        int flags;
    };
    // clang-format off
    const Expected dialogs[] {
        { "savePresetWithDialog", "Save Preset",                 presetRoot.getChildFile ("User"),               "*.json", saveFlags },
        { "loadPresetFromFile",   "Load Preset",                 presetRoot,                                     "*.json", openFlags },
        { "loadScalaFile",        "Load Scala File",             documents,                                      "*.scl",  openFlags },
        { "saveScalaFile",        "Save Scala File",             documents.getChildFile ("scale.scl"),           "*.scl",  saveFlags },
        { "loadKBMFile",          "Load Keyboard Mapping",       documents,                                      "*.kbm",  openFlags },
        { "saveKBMFile",          "Save Keyboard Mapping",       documents.getChildFile ("mapping.kbm"),         "*.kbm",  saveFlags },
        { "exportTuningHTML",     "Export Tuning Documentation", documents.getChildFile ("tuning-export.html"),  "*.html", saveFlags },
    };
    // clang-format on

    for (const auto& d : dialogs)
    {
        SCOPED_TRACE (d.function);
        const auto answer = start (d.function, { "ignored", 3 });
        EXPECT_EQ (answer->calls, 0) << "answered only when the dialog closes";

        const auto& request = launched->back().request;
        EXPECT_EQ (request.title, d.title);
        EXPECT_EQ (request.startLocation, d.start);
        EXPECT_EQ (request.pattern, d.pattern);
        EXPECT_EQ (request.flags, d.flags);
        EXPECT_EQ (request.flags & juce::FileBrowserComponent::warnAboutOverwriting, 0);

        close ({});
        EXPECT_EQ (answer->calls, 1);
    }

    EXPECT_FALSE (presetRoot.getChildFile ("User").exists()) << "the start folder is not created for the dialog";
}

TEST_F (FileDialogs, CancellingAnswersEachFunctionsCancelValue)
{
    struct Cancel
    {
        const char* function;
        Kind kind;
        const char* value;
    };
    // clang-format off
    const Cancel cases[] {
        { "savePresetWithDialog", Kind::text,      "" },
        { "loadPresetFromFile",   Kind::text,      "" },
        { "loadScalaFile",        Kind::voidValue, nullptr },
        { "saveScalaFile",        Kind::boolean,   nullptr },
        { "loadKBMFile",          Kind::boolean,   nullptr },
        { "saveKBMFile",          Kind::boolean,   nullptr },
        { "exportTuningHTML",     Kind::boolean,   nullptr },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.function);
        const auto answer = start (c.function);
        close ({});
        EXPECT_EQ (answer->calls, 1);
        EXPECT_STREQ (kindName (kindOf (answer->value)), kindName (c.kind));
        if (c.value != nullptr)
            EXPECT_EQ (answer->value.toString(), c.value);
        if (c.kind == Kind::boolean)
            EXPECT_FALSE ((bool) answer->value);

        close ({}); // a second report of the same dialog is ignored
        EXPECT_EQ (answer->calls, 1);
    }

    EXPECT_EQ (home.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 1) << "nothing written";
}

TEST_F (FileDialogs, TuningFilesAreWrittenWithCrLfAndNoByteOrderMark)
{
    tuning.setScale ({ 0, 200, 500, 700, 1000, 1200 }, "Pentatonic");

    struct Save
    {
        const char* function;
        const char* fileName;
        const char* firstLine;
    };
    // clang-format off
    const Save saves[] {
        { "saveScalaFile",    "penta.scl",  "! Pentatonic.scl" },
        { "saveKBMFile",      "map.kbm",    "! Keyboard mapping for Pentatonic" },
        { "exportTuningHTML", "doc.html",   "<!DOCTYPE html>" },
    };
    // clang-format on

    for (const auto& s : saves)
    {
        SCOPED_TRACE (s.function);
        const auto target = folder.getChildFile (s.fileName);
        const auto answer = start (s.function);
        close (target);

        EXPECT_EQ (answer->calls, 1);
        ASSERT_TRUE (answer->value.isBool());
        EXPECT_TRUE ((bool) answer->value);

        const auto data = bytesOf (target);
        ASSERT_GT (data.getSize(), 0u);
        EXPECT_FALSE (startsWithByteOrderMark (data));
        EXPECT_TRUE (hasOnlyCrLfLineEnds (data));
        EXPECT_TRUE (target.loadFileAsString().startsWith (s.firstLine)) << target.loadFileAsString().substring (0, 60);
    }

    EXPECT_TRUE (folder.getChildFile ("doc.html").loadFileAsString().contains ("Pentatonic"));

    // The written scale reads back through the load dialog, which answers the scale's name.
    tuning.setScale ({ 0, 100, 1200 }, "Other");
    const auto loaded = start ("loadScalaFile");
    close (folder.getChildFile ("penta.scl"));
    EXPECT_EQ (loaded->calls, 1);
    EXPECT_EQ (loaded->value.toString(), "Pentatonic");
    EXPECT_EQ (tuning.getIntervals(), (std::vector<double> { 0, 200, 500, 700, 1000, 1200 }));

    const auto map = start ("loadKBMFile");
    close (folder.getChildFile ("map.kbm"));
    EXPECT_EQ (map->calls, 1);
    EXPECT_TRUE (map->value.isBool() && (bool) map->value);
}

TEST_F (FileDialogs, AFailedWriteAnswersFalse)
{
    const auto missingFolder = folder.getChildFile ("not-there");
    const auto directory = folder.getChildFile ("a-folder.scl");
    directory.createDirectory();

    for (auto function : { "saveScalaFile", "saveKBMFile", "exportTuningHTML" })
    {
        for (const auto& target : { missingFolder.getChildFile ("out.txt"), directory })
        {
            SCOPED_TRACE (juce::String (function) + " " + target.getFullPathName());
            const auto answer = start (function);
            close (target);
            EXPECT_EQ (answer->calls, 1);
            ASSERT_TRUE (answer->value.isBool());
            EXPECT_FALSE ((bool) answer->value);
        }
    }

    EXPECT_FALSE (missingFolder.exists());
    EXPECT_TRUE (directory.isDirectory());
}

TEST_F (FileDialogs, UnreadableTuningFilesAnswerVoidOrFalse)
{
    const auto garbage = folder.getChildFile ("garbage.scl");
    garbage.replaceWithText ("! nothing\nno count here\n");
    const auto badMap = folder.getChildFile ("bad.kbm");
    badMap.replaceWithText ("not a mapping\n");

    struct Load
    {
        const char* function;
        juce::File file;
        Kind kind;
    };
    // clang-format off
    const Load cases[] {
        { "loadScalaFile", garbage,                          Kind::voidValue },
        { "loadScalaFile", folder.getChildFile ("none.scl"), Kind::voidValue },
        { "loadScalaFile", folder,                           Kind::voidValue },
        { "loadKBMFile",   badMap,                           Kind::boolean },
        { "loadKBMFile",   folder.getChildFile ("none.kbm"), Kind::boolean },
        { "loadKBMFile",   folder,                           Kind::boolean },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + c.file.getFileName());
        const auto answer = start (c.function);
        close (c.file);
        EXPECT_EQ (answer->calls, 1);
        EXPECT_STREQ (kindName (kindOf (answer->value)), kindName (c.kind));
        if (c.kind == Kind::boolean)
            EXPECT_FALSE ((bool) answer->value);
    }

    EXPECT_EQ (tuning.getDisplayName(), "12-TET Standard");
}

TEST_F (FileDialogs, PresetDialogsSaveAsUserPresetAndAnswerTheCurrentName)
{
    installFactoryPresets (presets);
    const auto userFolder = presets.getPresetsDirectory().getChildFile ("User");

    // The chosen folder and extension play no part: the preset goes to the User folder.
    auto answer = start ("savePresetWithDialog");
    close (folder.getChildFile ("Glass Bell.preset"));
    EXPECT_EQ (answer->calls, 1);
    EXPECT_EQ (answer->value.toString(), "Glass Bell");
    EXPECT_TRUE (userFolder.getChildFile ("Glass Bell.json").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("Glass Bell.preset").exists());

    answer = start ("savePresetWithDialog");
    close (folder.getChildFile ("NoDot"));
    EXPECT_EQ (answer->value.toString(), "NoDot");
    EXPECT_TRUE (userFolder.getChildFile ("NoDot.json").existsAsFile());

    // A factory name is refused and the page gets the unchanged current name.
    const auto factoryName = presets.getPresetsByCategory().at ("Ambient")[0];
    answer = start ("savePresetWithDialog");
    close (folder.getChildFile (factoryName + ".json"));
    EXPECT_EQ (answer->value.toString(), "NoDot");

    // Loading: the file's name on success, the unchanged name for a file that does not parse.
    const auto external = folder.getChildFile ("Shared Bell.json");
    ASSERT_TRUE (userFolder.getChildFile ("Glass Bell.json").copyFileTo (external));
    answer = start ("loadPresetFromFile");
    close (external);
    EXPECT_EQ (answer->calls, 1);
    EXPECT_EQ (answer->value.toString(), "Shared Bell");

    const auto broken = folder.getChildFile ("Broken.json");
    broken.replaceWithText ("{ not json");
    answer = start ("loadPresetFromFile");
    close (broken);
    EXPECT_EQ (answer->value.toString(), "Shared Bell");

    answer = start ("loadPresetFromFile");
    close (folder.getChildFile ("missing.json"));
    EXPECT_EQ (answer->value.toString(), "Shared Bell");
}

TEST_F (FileDialogs, ANewDialogAnswersTheOpenOneOfItsKindFirst)
{
    const auto scala = start ("loadScalaFile");
    std::weak_ptr<juce::FileChooser> scalaChooser = dialogs->getTuningChooser();
    const auto preset = start ("loadPresetFromFile");
    std::weak_ptr<juce::FileChooser> presetChooser = dialogs->getPresetChooser();
    ASSERT_FALSE (scalaChooser.expired());

    const auto map = start ("saveKBMFile");
    EXPECT_EQ (scala->calls, 1) << "the replaced dialog is answered with its cancel value";
    EXPECT_TRUE (scala->value.isVoid());
    EXPECT_TRUE (scalaChooser.expired()) << "and its chooser released";
    EXPECT_EQ (preset->calls, 0) << "the other handle is not touched";
    EXPECT_FALSE (presetChooser.expired());

    // The replaced dialog closing late changes nothing and answers nothing more.
    close (folder.getChildFile ("late.scl"), 0);
    EXPECT_EQ (scala->calls, 1);

    close (folder.getChildFile ("mapping.kbm"), 2);
    EXPECT_EQ (map->calls, 1);
    EXPECT_TRUE ((bool) map->value);

    close ({}, 1);
    EXPECT_EQ (preset->calls, 1);
    EXPECT_EQ (preset->value.toString(), "");

    // The latest chooser of each kind stays held after its dialog closed.
    EXPECT_FALSE (presetChooser.expired());
    EXPECT_NE (dialogs->getTuningChooser(), nullptr);
}

TEST_F (FileDialogs, OpenDialogsAreDroppedUnansweredWhenTheEditorGoes)
{
    const auto preset = start ("savePresetWithDialog");
    const auto scala = start ("saveScalaFile");
    std::weak_ptr<juce::FileChooser> chooser = dialogs->getTuningChooser();

    functions.reset();
    dialogs.reset();
    EXPECT_TRUE (chooser.expired());

    close (folder.getChildFile ("after.scl"), 1);
    close (folder.getChildFile ("after.json"), 0);
    EXPECT_EQ (preset->calls, 0);
    EXPECT_EQ (scala->calls, 0);
    EXPECT_FALSE (folder.getChildFile ("after.scl").exists());
}
