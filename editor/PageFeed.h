#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

/** The scripts the editor's timer runs in the page. Each one first tests that the page
    function it calls exists, so a page that lacks one simply ignores it. */
namespace PageFeed
{
/** The held-note mask as two words: notes 0 to 63 (bit n) and notes 64 to 127 (bit n - 64). */
using NoteMask = std::array<std::uint64_t, 2>;

/** A meter level as a whole percentage: limited to 1.0, times 100, truncated. A level that
        is not a number reads as 0. */
int meterLevelToPercent (float level);

/** "if (window.updateMeterLevels) window.updateMeterLevels(L, R);" */
juce::String buildMeterScript (float levelLeft, float levelRight);

/** The note-on pieces for the notes held now but not in lastSent (ascending, notes 0 to 63
        before 64 to 127), followed by the note-off pieces for the notes released since; empty
        when nothing changed. */
juce::String buildHeldNoteChangeScript (const NoteMask& lastSent, const NoteMask& current);

/** The call of window.updateHeldNotes with the sounding notes and their frequencies
        (four decimals); two empty arrays when nothing sounds. */
juce::String buildSoundingNotesScript (const std::vector<int>& notes, const std::vector<double>& frequencies);

/** Has the page read the engine's tuning again (sent when a preset, a restored state or a
        tuning parameter changed it). */
inline constexpr const char* tuningChangedScript = "if(window.tuningStateChanged)window.tuningStateChanged();";

/** The scripts of one timer tick, in the order they are run: the meters, the held-note
        changes against lastSent when there are any (lastSent then becomes current), and the
        sounding notes. */
juce::StringArray makeTickScripts (float levelLeft, float levelRight,
                                   NoteMask& lastSent, const NoteMask& current,
                                   const std::vector<int>& notes, const std::vector<double>& frequencies);
}
