#pragma once

#include <juce_core/juce_core.h>

/*  Checked, atomic file writing for every file the instrument saves (presets, tuning files,
    exported pages).

    The data goes to a hidden temporary file in the target's own folder, is flushed to disk and
    checked (the stream reported no error and the file holds every byte), and only then is
    renamed over the target. If any step fails the temporary file is removed, the target keeps
    its old content (or stays absent) and the call answers false.

    The target's folder must already exist: nothing here creates folders, so a mistaken path
    can never make a tree appear somewhere unexpected.
*/

/** Writes the bytes atomically; true only when the target now holds exactly these bytes. */
bool writeFileAtomically (const juce::File& target, const void* data, size_t numBytes);

/** Writes the text as UTF-8 without byte-order mark, every line end written as CR LF. */
bool writeTextFileAtomically (const juce::File& target, const juce::String& text);
