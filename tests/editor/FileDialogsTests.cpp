/*
 * Drives the editor's dialog-backed native functions the way the page does, through the fixture's
 * scripted launcher. start calls a registered function and returns a shared answer record, the
 * launcher keeps each dialog's request and its onClosed callback, and close later calls that
 * callback with a chosen file, or an empty File to cancel. The answer record counts how many times
 * the completion ran, so each test can check that a dialog is answered exactly once. The tests
 * cover the dialogs' titles, start folders and patterns, cancel values, the bytes written, failure
 * messages, save-and-load round trips, replacement of an open dialog and teardown while dialogs
 * are open.
 */
#include "NativeFunctionTestSupport.h"

#include "tuning/ScaleGenerators.h"
#include "tuning/TuningLibrary.h"

#include <csignal>
#include <optional>
#include <sys/resource.h>

namespace
{
// The exact flag sets a dialog must ask for; requests are compared with EXPECT_EQ, so any extra
// bit, such as an overwrite warning, fails the check.
constexpr int openFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
constexpr int saveFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;

// Raw bytes rather than text, so line ends and a leading byte order mark are checked as written,
// before any decoding could drop or change them.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// True when every '\n' has a '\r' just before it; a '\n' at index 0 fails because nothing precedes
// it, and "a\r\nb\n" fails at its last byte. A lone '\r' is not checked, and empty data gives
// true.
bool hasOnlyCrLfLineEnds (const juce::MemoryBlock& data)
{
    const auto* c = static_cast<const char*> (data.getData());
    for (size_t i = 0; i < data.getSize(); ++i)
        if (c[i] == '\n' && (i == 0 || c[i - 1] != '\r'))
            return false;
    return true;
}

// Checks for the UTF-8 byte order mark EF BB BF; data shorter than three bytes gives false without
// reading past its end.
bool startsWithByteOrderMark (const juce::MemoryBlock& data)
{
    const auto* c = static_cast<const unsigned char*> (data.getData());
    return data.getSize() >= 3 && c[0] == 0xef && c[1] == 0xbb && c[2] == 0xbf;
}
}

class FileDialogs : public NativeFunctionFixture
{
protected:
    // The save targets need a parent folder that exists; the cases that want a missing folder use
    // a child of this one.
    FileDialogs()
    {
        folder.createDirectory();
    }

    /** Starts a dialog function the way the page does; its answer lands in the returned record. */
    std::shared_ptr<Answer> start (const juce::String& name, juce::Array<juce::var> arguments = {})
    {
        // Shared, because the completion is kept with the recorded dialog and runs only when the
        // test closes it, long after start has returned; the caller reads calls and value from the
        // same record.
        auto answer = std::make_shared<Answer>();

        // Every registered function of that name is called; an unknown name calls nothing and
        // leaves calls at 0.
        for (auto& f : registered)
            if (f.name == name)
                f.function (arguments, [answer] (juce::var v) { ++answer->calls; answer->value = v; });

        return answer;
    }

    /** Closes the latest dialog with this file (an empty File cancels). */
    void close (const juce::File& chosen, size_t index = SIZE_MAX)
    {
        // An ASSERT in a void helper only returns from the helper. The default index SIZE_MAX
        // picks the latest dialog, and an explicit index reaches an earlier one, e.g. 0 for the
        // first dialog started in a test.
        ASSERT_FALSE (launched->empty());
        auto& dialog = (*launched)[index == SIZE_MAX ? launched->size() - 1 : index];
        dialog.onClosed (chosen);
    }

    // Lives under the fixture's home folder, so the base destructor's recursive delete of home
    // removes it too.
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
        // Arbitrary arguments are passed to show that they change nothing in the request.
        const auto answer = start (d.function, { "ignored", 3 });
        EXPECT_EQ (answer->calls, 0) << "answered only when the dialog closes";

        const auto& request = launched->back().request;
        EXPECT_EQ (request.title, d.title);
        EXPECT_EQ (request.startLocation, d.start);
        EXPECT_EQ (request.pattern, d.pattern);
        EXPECT_EQ (request.flags, d.flags);
        // Repeats part of the flag comparison above so that an overwrite warning fails with its
        // own message.
        EXPECT_EQ (request.flags & juce::FileBrowserComponent::warnAboutOverwriting, 0);

        close ({});
        EXPECT_EQ (answer->calls, 1);
    }

    // Opening the save-preset dialog must not create its User start folder.
    EXPECT_FALSE (presetRoot.getChildFile ("User").exists()) << "the start folder is not created for the dialog";
}

// Each function's cancel answer: empty text for the two preset dialogs, void for loadScalaFile,
// and false for the other four.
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

        // The same dialog reporting a second time must not call the completion again, so calls
        // stays at 1.
        close ({}); // a second report of the same dialog is ignored
        EXPECT_EQ (answer->calls, 1);
    }

    // A recursive search of home finds only the "chosen" folder, so no cancelled dialog wrote
    // anything, presets included.
    EXPECT_EQ (home.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 1) << "nothing written";
}

TEST_F (FileDialogs, TuningFilesAreWrittenWithCrLfAndNoByteOrderMark)
{
    // Six values ending in 1200: the degrees, with the period as the last entry.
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
        // On failure, the first 60 characters of the file are printed to show what was written
        // instead.
        EXPECT_TRUE (target.loadFileAsString().startsWith (s.firstLine)) << target.loadFileAsString().substring (0, 60);
    }

    EXPECT_TRUE (folder.getChildFile ("doc.html").loadFileAsString().contains ("Pentatonic"));

    // The written scale reads back through the load dialog, which answers the scale's name.
    tuning.setScale ({ 0, 100, 1200 }, "Other");
    // The scale was changed just before, so a load that answers "Pentatonic" and restores the six
    // saved degrees proves the file was actually read.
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

/** The failure answer a file function gives: {"error", "file", "reason"}. */
struct Failure
{
    juce::String error, file, reason;
};

// Only an object with an "error" property counts as a failure; a missing "file" or "reason"
// property reads as empty text, which the tests then catch by comparing.
static std::optional<Failure> failureOf (const juce::var& answer)
{
    if (! answer.isObject() || ! answer.hasProperty ("error"))
        return std::nullopt;

    return Failure { answer["error"].toString(), answer["file"].toString(), answer["reason"].toString() };
}

// Tests run as root, for whom a read-only folder is writable all the same; these targets fail for
// root too: a folder that does not exist, a "folder" that is a regular file, a folder in place of
// the file, and a file in /sys, where even root may not create files.
TEST_F (FileDialogs, AFailedWriteSaysWhichFileAndWhy)
{
    const auto missingFolder = folder.getChildFile ("not-there");
    // A folder given a .scl name stands where the file should go, so the target exists but cannot
    // be written as a file.
    const auto directory = folder.getChildFile ("a-folder.scl");
    directory.createDirectory();
    // A regular file used as the parent folder of a target; creating the target must fail even for
    // root.
    const auto regularFile = folder.getChildFile ("plain.txt");
    ASSERT_TRUE (regularFile.replaceWithText ("a file, not a folder"));

    struct Case
    {
        juce::File target;
        const char* reason;
    };

    std::vector<Case> cases {
        { missingFolder.getChildFile ("out.scl"), "its folder does not exist" },
        { regularFile.getChildFile ("out.scl"), "its folder does not exist" },
        { directory, "it cannot be written" },
    };

    // The /sys case is added only where /sys exists as a folder.
    if (juce::File ("/sys").isDirectory())
        cases.push_back ({ juce::File ("/sys/tindral-test.scl"), "there is no permission to write there" });

    // Each save function meets every case, so three functions give nine or twelve checks, each
    // with its own trace line.
    for (auto function : { "saveScalaFile", "saveKBMFile", "exportTuningHTML" })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (function) + " " + c.target.getFullPathName());
            const auto answer = start (function);
            close (c.target);
            EXPECT_EQ (answer->calls, 1);
            const auto failure = failureOf (answer->value);
            ASSERT_TRUE (failure.has_value()) << juce::JSON::toString (answer->value);
            EXPECT_EQ (failure->file, c.target.getFileName());
            EXPECT_EQ (failure->reason, c.reason);
            // The full message joins the file name and the reason, e.g. Could not save "out.scl":
            // its folder does not exist.
            EXPECT_EQ (failure->error, "Could not save \"" + c.target.getFileName() + "\": " + c.reason + ".");
        }
    }

    // No failed save may create the missing folder, remove the directory target or overwrite the
    // plain file.
    EXPECT_FALSE (missingFolder.exists());
    EXPECT_TRUE (directory.isDirectory());
    EXPECT_EQ (regularFile.loadFileAsString(), "a file, not a folder");
}

// A full disk, made with the largest file size the process may write (the write then fails as on
// a full disk, without filling one): the message says so, and the old file stays whole.
TEST_F (FileDialogs, AWriteThatRunsOutOfRoomSaysTheDiskIsFull)
{
    const auto target = folder.getChildFile ("kept.scl");
    ASSERT_TRUE (target.replaceWithText ("old"));

    // The file size limit is saved so it can be put back after the save.
    rlimit saved {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the test
    // program.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // Sixteen bytes is enough to fail the write of any scale file, while "old" (three bytes) was
    // already in place before the limit was set.
    tiny.rlim_cur = 16;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &tiny), 0);

    const auto answer = start ("saveScalaFile");
    close (target);

    ::setrlimit (RLIMIT_FSIZE, &saved);
    // Both the limit and the handler are restored before any further assertion can return early
    // from the test.
    std::signal (SIGXFSZ, previousHandler);

    const auto failure = failureOf (answer->value);
    ASSERT_TRUE (failure.has_value()) << juce::JSON::toString (answer->value);
    EXPECT_EQ (failure->error, "Could not save \"kept.scl\": the disk is full.");
    EXPECT_EQ (target.loadFileAsString(), "old");
    // Only kept.scl remains in the folder, so a failed save leaves no temporary file next to the
    // target.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 1) << "no temporary file left";
}

TEST_F (FileDialogs, RefusedTuningFilesSayWhichFileAndWhyAndChangeNothing)
{
    // A degree below the unison (-31) makes the kept scale unusual, so an unwanted reload would
    // show in the text compared at the end.
    tuning.setScale ({ 0, -31, 500, 1200 }, "Kept");
    const auto keptScale = tuning.createSclText();
    const auto keptMap = tuning.createKbmText();

    // Writes the text to a named file in the chosen folder and returns that file, so each case can
    // be built inline.
    const auto write = [this] (const char* name, const juce::String& text) {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    };

    struct Load
    {
        const char* function;
        juce::File file;
        const char* reason;
    };
    // clang-format off
    const Load cases[] {
        { "loadScalaFile", write ("garbage.scl", "! nothing\nno count here\n"),          "it holds no pitches" },
        { "loadScalaFile", write ("letter.scl", "Dear friends,\nthanks for all.\n"),     "it is not a scale file" },
        { "loadScalaFile", write ("huge.scl", "Huge\n2\n100.0\n1e400\n"),               "it holds a number out of range" },
        { "loadScalaFile", write ("large.scl", "L\n1\n2/1\n" + juce::String::repeatedString ("!", 1024 * 1024)),
                                                                                        "it is too large" },
        { "loadScalaFile", folder.getChildFile ("none.scl"),                            "it cannot be read" },
        { "loadScalaFile", folder,                                                      "it cannot be read" },
        { "loadKBMFile",   write ("bad.kbm", "not a mapping\n"),                         "it is not a keyboard-map file" },
        { "loadKBMFile",   folder.getChildFile ("none.kbm"),                            "it cannot be read" },
        { "loadKBMFile",   folder,                                                      "it cannot be read" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + c.file.getFileName());
        const auto answer = start (c.function);
        close (c.file);
        EXPECT_EQ (answer->calls, 1);
        const auto failure = failureOf (answer->value);
        ASSERT_TRUE (failure.has_value()) << juce::JSON::toString (answer->value);
        EXPECT_EQ (failure->reason, c.reason);
        EXPECT_EQ (failure->error, "Could not load \"" + c.file.getFileName() + "\": " + c.reason + ".");
    }

    // Every refused load must leave the name, the scale text and the keyboard-map text exactly as
    // they were.
    EXPECT_EQ (tuning.getDisplayName(), "Kept");
    EXPECT_EQ (tuning.createSclText(), keptScale);
    EXPECT_EQ (tuning.createKbmText(), keptMap);
}

// What "Save .SCL" writes, "Load .SCL" reads back as the same degrees (to the six decimals the
// file holds): every temperament, every generator, every library tuning and scales with degrees
// below the unison.
TEST_F (FileDialogs, SavedScalesLoadBackWithTheSameDegrees)
{
    std::vector<std::pair<juce::String, std::vector<double>>> scales;

    // Temperament presets 0 to 9, each saved under the display name it loads with.
    for (int index = 0; index < 10; ++index)
    {
        tuning.loadTemperamentPreset (index);
        scales.emplace_back (tuning.getDisplayName(), tuning.getIntervals());
    }

    scales.emplace_back ("EDO 19", generateEdoScale (19, 1200));
    // A period of 1901.955 cents, so periods other than the octave are saved and read back too.
    scales.emplace_back ("EDO 13 tritave", generateEdoScale (13, 1901.955));
    scales.emplace_back ("EDO 72", generateEdoScale (72, 1200));
    scales.emplace_back ("Harmonics 8-16", generateHarmonicScale (8, 16));
    scales.emplace_back ("Harmonics 1-64", generateHarmonicScale (1, 64));
    scales.emplace_back ("Rank-2 meantone", generateRank2Scale (696.6, 1200, 12));
    scales.emplace_back ("Rank-2 BP", generateRank2Scale (439.0, 1901.955, 31));

    for (const auto& entry : getEmbeddedTunings())
    {
        auto cents = entry.intervals;
        // The period is appended, so each list ends with its period, the same form setScale takes
        // and getIntervals returns.
        cents.push_back (entry.period);
        scales.emplace_back (juce::String::fromUTF8 (entry.name), cents);
    }

    // Degrees below the unison, a period below the unison and a zero period, all of which must
    // survive the file unchanged.
    scales.push_back ({ "Flat first", { 0, -30.99719, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200 } });
    scales.push_back ({ "Below among", { 0, 203.91000173077484, -203.91000173077484, 701.95500086538743, -1200, 1200 } });
    scales.push_back ({ "Period below", { 0, -31, 500, -100 } });
    scales.push_back ({ "Period zero", { 0, 700, 0 } });

    const auto file = folder.getChildFile ("round.scl");

    for (const auto& [name, cents] : scales)
    {
        SCOPED_TRACE (name);
        tuning.setScale (cents, name);
        const auto saved = start ("saveScalaFile");
        close (file);
        ASSERT_TRUE (saved->value.isBool() && (bool) saved->value);

        // Switching to a different scale first means the load below must actually change the
        // intervals back.
        tuning.setScale ({ 0, 1200 }, "Something else");
        const auto loaded = start ("loadScalaFile");
        close (file);
        EXPECT_EQ (loaded->value.toString(), name);

        const auto read = tuning.getIntervals();
        ASSERT_EQ (read.size(), cents.size());

        // The file holds six decimals, so rounding moves a degree by at most 5e-7:
        // 203.91000173077484 is written as 203.910002, about 2.7e-7 away.
        for (size_t i = 0; i < read.size(); ++i)
            EXPECT_NEAR (read[i], cents[i], 5.0e-7) << "degree " << i;
    }
}

TEST_F (FileDialogs, PresetDialogsSaveAsUserPresetAndAnswerTheCurrentName)
{
    // Factory presets are installed so that a factory name exists to be refused.
    installFactoryPresets (presets);
    const auto userFolder = presets.getPresetsDirectory().getChildFile ("User");

    // The chosen folder and extension play no part: the preset goes to the User folder.
    auto answer = start ("savePresetWithDialog");
    // The chosen folder and the .preset extension are ignored; only the file's stem, "Glass Bell",
    // is used, and the preset lands in User as a .json file.
    close (folder.getChildFile ("Glass Bell.preset"));
    EXPECT_EQ (answer->calls, 1);
    EXPECT_EQ (answer->value.toString(), "Glass Bell");
    EXPECT_TRUE (userFolder.getChildFile ("Glass Bell.json").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("Glass Bell.preset").exists());

    answer = start ("savePresetWithDialog");
    close (folder.getChildFile ("NoDot"));
    EXPECT_EQ (answer->value.toString(), "NoDot");
    EXPECT_TRUE (userFolder.getChildFile ("NoDot.json").existsAsFile());

    // A factory name is refused: the page gets the unchanged current name and why.
    const auto factoryName = presets.getPresetsByCategory().at ("Ambient")[0];
    answer = start ("savePresetWithDialog");
    close (folder.getChildFile (factoryName + ".json"));
    ASSERT_TRUE (answer->value.isObject());
    // "NoDot", the last name saved, stays the current name after the refusal.
    EXPECT_EQ (answer->value["presetName"].toString(), "NoDot");
    EXPECT_EQ (answer->value["error"].toString(),
               "Could not save preset \"" + factoryName + "\": a factory preset has this name.");

    // A User folder that cannot take the file (here a regular file stands where the folder
    // belongs, which stops root as well as anyone): the reason is the write's.
    {
        // The real User folder is moved aside and a plain file put in its place, then both are
        // restored so the later steps find the saved presets.
        const auto movedAside = userFolder.getSiblingFile ("User-aside");
        ASSERT_TRUE (userFolder.moveFileTo (movedAside));
        ASSERT_TRUE (userFolder.replaceWithText ("not a folder"));
        answer = start ("savePresetWithDialog");
        close (folder.getChildFile ("Blocked.json"));
        ASSERT_TRUE (answer->value.isObject());
        EXPECT_EQ (answer->value["presetName"].toString(), "NoDot");
        EXPECT_EQ (answer->value["error"].toString(), "Could not save preset \"Blocked\": its folder does not exist.");
        ASSERT_TRUE (userFolder.deleteFile());
        ASSERT_TRUE (movedAside.moveFileTo (userFolder));
    }

    // Loading: the file's name on success, the unchanged name for a file that does not parse.
    const auto external = folder.getChildFile ("Shared Bell.json");
    // The copy has a different file name, so the answer "Shared Bell" must come from the file's
    // stem rather than from what it holds.
    ASSERT_TRUE (userFolder.getChildFile ("Glass Bell.json").copyFileTo (external));
    answer = start ("loadPresetFromFile");
    close (external);
    EXPECT_EQ (answer->calls, 1);
    EXPECT_EQ (answer->value.toString(), "Shared Bell");

    const auto broken = folder.getChildFile ("Broken.json");
    broken.replaceWithText ("{ not json");
    answer = start ("loadPresetFromFile");
    close (broken);
    ASSERT_TRUE (answer->value.isObject());
    EXPECT_EQ (answer->value["presetName"].toString(), "Shared Bell");
    EXPECT_EQ (answer->value["error"].toString(), "Could not load \"Broken.json\": it is not a preset file.");

    answer = start ("loadPresetFromFile");
    close (folder.getChildFile ("missing.json"));
    ASSERT_TRUE (answer->value.isObject());
    EXPECT_EQ (answer->value["presetName"].toString(), "Shared Bell");
    EXPECT_EQ (answer->value["error"].toString(), "Could not load \"missing.json\": it cannot be read.");
    // Neither failed load changes the preset manager's current name.
    EXPECT_EQ (presets.currentPresetName.get(), "Shared Bell");
}

TEST_F (FileDialogs, ANewDialogAnswersTheOpenOneOfItsKindFirst)
{
    // A scale dialog and a preset dialog are open at once, and each has its own chooser, held only
    // through weak pointers here.
    const auto scala = start ("loadScalaFile");
    std::weak_ptr<juce::FileChooser> scalaChooser = dialogs->getTuningChooser();
    const auto preset = start ("loadPresetFromFile");
    std::weak_ptr<juce::FileChooser> presetChooser = dialogs->getPresetChooser();
    ASSERT_FALSE (scalaChooser.expired());

    // saveKBMFile uses the same chooser kind as loadScalaFile, so starting it replaces the open
    // scale dialog.
    const auto map = start ("saveKBMFile");
    EXPECT_EQ (scala->calls, 1) << "the replaced dialog is answered with its cancel value";
    EXPECT_TRUE (scala->value.isVoid());
    EXPECT_TRUE (scalaChooser.expired()) << "and its chooser released";
    EXPECT_EQ (preset->calls, 0) << "the other handle is not touched";
    EXPECT_FALSE (presetChooser.expired());

    // The replaced dialog closing late changes nothing and answers nothing more.
    close (folder.getChildFile ("late.scl"), 0);
    EXPECT_EQ (scala->calls, 1);

    // Index 2 is the map dialog and index 1 the preset dialog, following the order in which they
    // were started.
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

    // Functions go before dialogs, the same order the fixture destructor uses.
    functions.reset();
    dialogs.reset();
    EXPECT_TRUE (chooser.expired());

    // The recorded callbacks outlive the dialogs in the fixture's shared list; calling them now
    // must answer nothing and write no file.
    close (folder.getChildFile ("after.scl"), 1);
    close (folder.getChildFile ("after.json"), 0);
    EXPECT_EQ (preset->calls, 0);
    EXPECT_EQ (scala->calls, 0);
    EXPECT_FALSE (folder.getChildFile ("after.scl").exists());
}
