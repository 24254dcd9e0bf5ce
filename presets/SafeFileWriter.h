#pragma once

#include <juce_core/juce_core.h>

/*  Checked, atomic file writing for every file the instrument saves (presets, tuning files,
    exported pages).

    The data goes to a hidden temporary file in the target's own folder, named
    ".{name}_temp{hex digits}{extension}", is flushed to disk and checked (the stream reported
    no error and the file holds every byte), and only then is renamed over the target. If any
    step fails the temporary file is removed, the target keeps its old content (or stays absent)
    and the call answers false. The name part of the temporary file is shortened when needed, so
    every target whose own name fits the file system can be written.

    The target's folder must already exist: nothing here creates folders, so a mistaken path
    can never make a tree appear somewhere unexpected.
*/

/** How a write ended. */
enum class WriteOutcome
{
    written,      // the target holds exactly the bytes
    noFolder,     // the target's folder does not exist (or is not a folder)
    notPermitted, // no permission to write there, or a read-only file system
    noRoom,       // the disk (or the user's quota, or the largest file allowed) is full
    failed,       // anything else: the target is a folder, an I/O error, ...
};

/** The reason a write failed, as a clause that can follow a file's name: "the disk is full". */
const char* describe (WriteOutcome outcome) noexcept;

/** Writes the bytes atomically and says how it went. */
WriteOutcome writeFileAtomicallyWithOutcome (const juce::File& target, const void* data, size_t numBytes);

/** Writes the bytes atomically; true only when the target now holds exactly these bytes. */
bool writeFileAtomically (const juce::File& target, const void* data, size_t numBytes);

/** Writes the text as UTF-8 without byte-order mark, every line end written as CR LF, and says
    how it went. */
WriteOutcome writeTextFileAtomicallyWithOutcome (const juce::File& target, const juce::String& text);

/** Writes the text as UTF-8 without byte-order mark, every line end written as CR LF. */
bool writeTextFileAtomically (const juce::File& target, const juce::String& text);

/** True when the name is one that writeFileAtomically gives its temporary files for targets
    with this extension (".json" for "Name.json"): a leading dot, "_temp", one to eight hex
    digits, then the extension. */
bool isTemporaryFileName (const juce::String& fileName, const juce::String& extension);

/** How long a temporary file must have gone untouched before it is taken for one left behind by
    a write that never finished (the process was killed). A write in progress touches its file
    all the time and takes far less. */
constexpr juce::int64 staleTemporaryFileAgeMs = 10 * 60 * 1000;

/** Removes from the folder (not below it) the regular files named like writeFileAtomically's
    temporary files for this extension that were last modified more than
    staleTemporaryFileAgeMs before `now`. Nothing else is touched. */
void removeStaleTemporaryFiles (const juce::File& folder, const juce::String& extension,
                                juce::Time now = juce::Time::getCurrentTime());
