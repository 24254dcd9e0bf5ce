/*
 * Builds the JavaScript texts that the editor runs in the page on each timer tick. makeTickScripts
 * combines the meter, held-note and sounding-note scripts. The only state carried between ticks is
 * the caller's lastSent mask, which it updates after each change it reports.
 */
#include "editor/PageFeed.h"

#include <cmath>

namespace PageFeed
{
int meterLevelToPercent (float level)
{
    if (std::isnan (level))
        return 0;

    // Levels are capped at 1.0 and truncated: 0.456 gives 45 and 1.7 gives 100.
    return static_cast<int> (std::min (level, 1.0f) * 100.0f);
}

juce::String buildMeterScript (float levelLeft, float levelRight)
{
    return juce::String::formatted ("if (window.updateMeterLevels) window.updateMeterLevels(%d, %d);",
                                    meterLevelToPercent (levelLeft),
                                    meterLevelToPercent (levelRight));
}

static void appendNotePieces (juce::String& script, std::uint64_t bits, int firstNote, const char* pieceFormat)
{
    // Every one of the 64 bits is tested; bit n gives note firstNote + n, so bits 0b101 with
    // firstNote 64 give 64 and 66.
    for (int bit = 0; bit < 64; ++bit)
        if (((bits >> bit) & 1u) != 0)
            script << juce::String::formatted (pieceFormat, firstNote + bit);
}

juce::String buildHeldNoteChangeScript (const NoteMask& lastSent, const NoteMask& current)
{
    static constexpr const char* noteOnPiece = "if(window.tuningNoteOn)window.tuningNoteOn(%d);";
    static constexpr const char* noteOffPiece = "if(window.tuningNoteOff)window.tuningNoteOff(%d);";

    juce::String script;

    // current & ~lastSent holds the newly held notes. If lastSent has note 60 and current has note
    // 64, this emits a note-on for 64 and the next loop a note-off for 60.
    for (size_t word = 0; word < 2; ++word)
        appendNotePieces (script, current[word] & ~lastSent[word], 64 * (int) word, noteOnPiece);

    // All note-offs come after all note-ons in the script.
    for (size_t word = 0; word < 2; ++word)
        appendNotePieces (script, lastSent[word] & ~current[word], 64 * (int) word, noteOffPiece);

    return script;
}

juce::String buildSoundingNotesScript (const std::vector<int>& notes, const std::vector<double>& frequencies)
{
    juce::String noteList ("[");

    for (size_t i = 0; i < notes.size(); ++i)
        noteList << (i > 0 ? "," : "") << juce::String (notes[i]);

    noteList << "]";

    juce::String frequencyList ("[");

    for (size_t i = 0; i < frequencies.size(); ++i)
        frequencyList << (i > 0 ? "," : "") << juce::String (frequencies[i], 4);

    frequencyList << "]";

    return "if (typeof window.updateHeldNotes === 'function') window.updateHeldNotes("
           + noteList + "," + frequencyList + ");";
}

juce::StringArray makeTickScripts (float levelLeft, float levelRight,
                                   NoteMask& lastSent, const NoteMask& current,
                                   const std::vector<int>& notes, const std::vector<double>& frequencies)
{
    juce::StringArray scripts;
    scripts.add (buildMeterScript (levelLeft, levelRight));

    // When the masks are equal, no change script is added and lastSent is left as it was.
    if (current != lastSent)
    {
        const auto changes = buildHeldNoteChangeScript (lastSent, current);

        if (changes.isNotEmpty())
            scripts.add (changes);

        // From here on, the next tick compares against what the page has just been told.
        lastSent = current;
    }

    // The sounding notes are sent on every tick, whether or not anything changed.
    scripts.add (buildSoundingNotesScript (notes, frequencies));
    return scripts;
}
}
