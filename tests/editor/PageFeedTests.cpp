/*
 * Tests the PageFeed helpers that turn meter levels, held-note bitmasks and sounding notes into
 * JavaScript snippets for the editor page. NoteMask is two 64-bit words covering notes 0..127.
 * makeTickScripts produces, in order, the meter script, a held-note change script when the mask
 * differs from lastSent (updating lastSent), and the sounding notes script.
 */
#include "editor/PageFeed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using PageFeed::NoteMask;

namespace
{
// Sets bit note % 64 of word note / 64, e.g. note 72 sets bit 8 of word 1.
NoteMask maskOf (std::initializer_list<int> notes)
{
    NoteMask mask { 0, 0 };
    for (auto note : notes)
        mask[(size_t) (note / 64)] |= std::uint64_t { 1 } << (note % 64);
    return mask;
}

// The exact snippet expected for one note; the guard lets a page without the handler ignore it.
juce::String on (int note) { return "if(window.tuningNoteOn)window.tuningNoteOn(" + juce::String (note) + ");"; }
juce::String off (int note) { return "if(window.tuningNoteOff)window.tuningNoteOff(" + juce::String (note) + ");"; }
}

// Levels become whole percents, truncated and clamped to 0..100, with NaN giving 0; the float just
// below 1.0 gives 99, so the value is not rounded.
TEST (PageFeed, MeterLevelsAreTruncatedPercentages)
{
    struct Case
    {
        float level;
        int percent;
    };
    const Case cases[] {
        { 0.0f, 0 },
        { 0.5f, 50 },
        { 1.0f, 100 },
        { 3.0f, 100 },
        { std::nextafter (1.0f, 0.0f), 99 },
        { 0.999f, 99 },
        { 0.0099f, 0 },
        { std::numeric_limits<float>::infinity(), 100 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PageFeed::meterLevelToPercent (c.level), c.percent) << c.level;

    // Both channels go through the same conversion: 3.0 clamps to 100 and 0.257 truncates to 25.
    EXPECT_EQ (PageFeed::buildMeterScript (0.5f, 3.0f),
               "if (window.updateMeterLevels) window.updateMeterLevels(50, 100);");
    EXPECT_EQ (PageFeed::buildMeterScript (0.0f, 0.257f),
               "if (window.updateMeterLevels) window.updateMeterLevels(0, 25);");
}

// Every note-on across both words comes first in ascending order, then every note-off, e.g.
// {60,72} to {60,64} gives on 64 then off 72; equal masks give an empty script.
TEST (PageFeed, HeldNoteChangesListNoteOnsOfBothWordsBeforeNoteOffs)
{
    struct Case
    {
        NoteMask lastSent, current;
        juce::String script;
    };
    // clang-format off
    const Case cases[] {
        { maskOf ({}),           maskOf ({}),              "" },
        { maskOf ({ 60, 72 }),   maskOf ({ 60, 72 }),      "" },
        { maskOf ({}),           maskOf ({ 72, 60 }),      on (60) + on (72) },
        { maskOf ({ 60, 72 }),   maskOf ({ 60, 64 }),      on (64) + off (72) },
        { maskOf ({ 10 }),       maskOf ({ 100 }),         on (100) + off (10) },
        { maskOf ({}),           maskOf ({ 0, 63, 64, 127 }), on (0) + on (63) + on (64) + on (127) },
        { maskOf ({ 0, 63, 64, 127 }), maskOf ({}),        off (0) + off (63) + off (64) + off (127) },
        { maskOf ({ 1, 90 }),    maskOf ({ 2, 91 }),       on (2) + on (91) + off (1) + off (90) },
    };
    // clang-format on

    for (const auto& c : cases)
        EXPECT_EQ (PageFeed::buildHeldNoteChangeScript (c.lastSent, c.current), c.script);
}

TEST (PageFeed, SoundingNotesScriptCarriesNotesAndFrequencies)
{
    EXPECT_EQ (PageFeed::buildSoundingNotesScript ({}, {}),
               "if (typeof window.updateHeldNotes === 'function') window.updateHeldNotes([],[]);");

    // Equal-tempered C4 and E4, nine and five semitones below 440 Hz; frequencies are printed with
    // four decimals.
    const auto c4 = 440.0 * std::pow (2.0, -9.0 / 12.0);
    const auto e4 = 440.0 * std::pow (2.0, -5.0 / 12.0);
    EXPECT_EQ (PageFeed::buildSoundingNotesScript ({ 60, 64 }, { c4, e4 }),
               "if (typeof window.updateHeldNotes === 'function') window.updateHeldNotes([60,64],[261.6256,329.6276]);");

    // Duplicate notes and the given order are kept as passed.
    EXPECT_EQ (PageFeed::buildSoundingNotesScript ({ 69, 69, 0 }, { 440.0, 440.0, 8.175798915643707 }),
               "if (typeof window.updateHeldNotes === 'function') window.updateHeldNotes([69,69,0],[440.0000,440.0000,8.1758]);");
}

TEST (PageFeed, TicksSendMetersChangesAndSoundingNotes)
{
    const auto meters = PageFeed::buildMeterScript (0.0f, 0.0f);
    const auto silence = PageFeed::buildSoundingNotesScript ({}, {});
    // Carried across ticks: each call compares against it and then stores the current mask.
    NoteMask lastSent { 0, 0 };

    const auto list = [] (std::initializer_list<juce::String> scripts) { return juce::StringArray (scripts.begin(), (int) scripts.size()); };

    // Nothing held, nothing sounding: the meters and the empty note lists only.
    EXPECT_EQ (PageFeed::makeTickScripts (0.0f, 0.0f, lastSent, maskOf ({}), {}, {}), list ({ meters, silence }));

    // Notes already held when the editor opens are reported on its first tick, once.
    const auto chord = maskOf ({ 60, 64, 67 });
    EXPECT_EQ (PageFeed::makeTickScripts (0.0f, 0.0f, lastSent, chord, {}, {}),
               list ({ meters, on (60) + on (64) + on (67), silence }));
    // After the first tick the chord counts as sent, so the next tick sends no note changes.
    EXPECT_EQ (lastSent, chord);
    EXPECT_EQ (PageFeed::makeTickScripts (0.0f, 0.0f, lastSent, chord, {}, {}), list ({ meters, silence }));

    // A note pressed and released between two ticks is never reported.
    const auto scripts = PageFeed::makeTickScripts (0.5f, 0.25f, lastSent, maskOf ({ 60, 67 }), { 60 }, { 261.6256 });
    // Releasing 64 sends one note-off, while the sounding list comes from its own arguments, not
    // from the held mask.
    EXPECT_EQ (scripts, list ({ PageFeed::buildMeterScript (0.5f, 0.25f), off (64),
                                PageFeed::buildSoundingNotesScript ({ 60 }, { 261.6256 }) }));
}
