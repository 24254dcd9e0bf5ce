#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>

#include "presets/SafeFileWriter.h"
#include "PresetTestSupport.h"

using namespace PresetTest;

namespace
{
struct SafeFileWriterTest : public ::testing::Test
{
    ScopedTempHome home;
    juce::File folder = home.folder.getChildFile ("out");

    void SetUp() override { folder.createDirectory(); }

    juce::String bytesOf (const juce::File& f)
    {
        juce::MemoryBlock block;
        f.loadFileAsData (block);
        return block.toString();
    }
};

// Lowers the largest file size this process may write, as a full disk would.
struct ScopedFileSizeLimit
{
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &old);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit limited = old;
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~ScopedFileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &old);
        std::signal (SIGXFSZ, previousHandler);
    }

    rlimit old {};
    void (*previousHandler) (int) = nullptr;
};
}

TEST_F (SafeFileWriterTest, WritesUtf8WithCrLfAndNoByteOrderMark)
{
    const auto target = folder.getChildFile ("a.txt");
    ASSERT_TRUE (writeTextFileAtomically (target, juce::String::fromUTF8 ("one\ntwo\r\nGr\xc3\xbc\xc3\x9f")));

    EXPECT_EQ (bytesOf (target), juce::String::fromUTF8 ("one\r\ntwo\r\nGr\xc3\xbc\xc3\x9f"));
    juce::MemoryBlock raw;
    target.loadFileAsData (raw);
    EXPECT_NE ((juce::uint8) raw[0], 0xef);
    EXPECT_EQ (listTree (folder), juce::StringArray ("a.txt"));
}

TEST_F (SafeFileWriterTest, ReplacesAnExistingFileAndLeavesNoTemporaryFile)
{
    const auto target = folder.getChildFile ("a.json");
    ASSERT_TRUE (writeTextFileAtomically (target, "old old old old"));
    ASSERT_TRUE (writeTextFileAtomically (target, "new"));
    EXPECT_EQ (bytesOf (target), "new");
    ASSERT_TRUE (writeTextFileAtomically (target, {}));
    EXPECT_EQ (target.getSize(), 0);
    EXPECT_EQ (listTree (folder), juce::StringArray ("a.json"));
}

TEST_F (SafeFileWriterTest, RefusesTargetsItCannotWriteInPlace)
{
    const auto existingFolder = folder.getChildFile ("taken");
    existingFolder.createDirectory();
    existingFolder.getChildFile ("inside.txt").replaceWithText ("keep");

    EXPECT_FALSE (writeTextFileAtomically (existingFolder, "x"));                        // a folder
    EXPECT_FALSE (writeTextFileAtomically (folder.getChildFile ("missing/a.txt"), "x")); // no folder
    EXPECT_FALSE (writeTextFileAtomically (juce::File(), "x"));                          // no path
    EXPECT_FALSE (folder.getChildFile ("missing").exists());
    EXPECT_EQ (existingFolder.getChildFile ("inside.txt").loadFileAsString(), "keep");
}

TEST_F (SafeFileWriterTest, AFailedWriteKeepsTheOldFileAndReportsFailure)
{
    const auto target = folder.getChildFile ("preset.json");
    ASSERT_TRUE (writeTextFileAtomically (target, "the old preset"));

    const auto bigText = juce::String::repeatedString ("0123456789", 10000); // 100 kB

    {
        ScopedFileSizeLimit limit (4096);
        EXPECT_FALSE (writeTextFileAtomically (target, bigText));
    }

    EXPECT_EQ (bytesOf (target), "the old preset");
    EXPECT_EQ (listTree (folder), juce::StringArray ("preset.json")); // no hidden leftovers

    // A new file that cannot be written completely does not appear at all.
    {
        ScopedFileSizeLimit limit (4096);
        EXPECT_FALSE (writeTextFileAtomically (folder.getChildFile ("new.json"), bigText));
    }

    EXPECT_EQ (listTree (folder), juce::StringArray ("preset.json"));
    EXPECT_TRUE (writeTextFileAtomically (target, bigText));
    EXPECT_EQ (target.getSize(), (juce::int64) bigText.length());
}

// Every failure says what went wrong. Tests run as root, whom a read-only folder does not stop:
// the targets here stop root as well (a folder in place of the file, a missing folder, a regular
// file in place of the folder, /sys, where no one may create files, and a full disk made with the
// largest file size the process may write).
TEST_F (SafeFileWriterTest, SaysWhyAWriteFailed)
{
    const auto existingFolder = folder.getChildFile ("taken");
    existingFolder.createDirectory();
    const auto plainFile = folder.getChildFile ("plain.txt");
    ASSERT_TRUE (writeTextFileAtomically (plainFile, "a file"));

    EXPECT_EQ (writeTextFileAtomicallyWithOutcome (folder.getChildFile ("fine.txt"), "x"), WriteOutcome::written);
    EXPECT_EQ (writeTextFileAtomicallyWithOutcome (existingFolder, "x"), WriteOutcome::failed);
    EXPECT_EQ (writeTextFileAtomicallyWithOutcome (folder.getChildFile ("missing/a.txt"), "x"), WriteOutcome::noFolder);
    EXPECT_EQ (writeTextFileAtomicallyWithOutcome (plainFile.getChildFile ("a.txt"), "x"), WriteOutcome::noFolder);

    if (juce::File ("/sys").isDirectory())
        EXPECT_EQ (writeTextFileAtomicallyWithOutcome (juce::File ("/sys/tindral-writer-test.txt"), "x"), WriteOutcome::notPermitted);

    {
        ScopedFileSizeLimit limit (4096);
        EXPECT_EQ (writeTextFileAtomicallyWithOutcome (plainFile, juce::String::repeatedString ("0123456789", 1000)),
                   WriteOutcome::noRoom);
    }

    EXPECT_EQ (bytesOf (plainFile), "a file");
    EXPECT_STREQ (describe (WriteOutcome::noRoom), "the disk is full");
    EXPECT_STREQ (describe (WriteOutcome::notPermitted), "there is no permission to write there");
    EXPECT_STREQ (describe (WriteOutcome::noFolder), "its folder does not exist");
}
