/*
 * Checks the tuning engine against 12-TET formulas and cent sums worked out by hand, mostly as
 * tables of cases that each run on a fresh engine. Helpers compute expected pitches and intervals,
 * build a keyboard map from the engine's current one and activate it through the test access
 * header, and tell a rebuild apart by comparing the published tuning's pointer before and after a
 * call. The cases cover defaults, scale storage, rotation to the tonic, setter clamping and
 * skipping, interval edits, non-finite input, overflow, per-note bends and the keyboard map.
 */
#include "common/TuningEngineTestAccess.h"
#include "tuning/TuningEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
// Allowed error for expected pitches written to three decimals of a hertz, such as 1046.502 or
// 293.665.
constexpr double hzTolerance = 0.001;

// Equal-tempered pitch with note 69 on the reference; stretch scales every distance from it, so
// note 81 at stretch 1.25 is 440 · 2^(12 · 1.25 / 12) = 440 · 2^1.25 ≈ 1046.50 Hz.
double twelveTet (int note, double reference = 440.0, double stretch = 1.0)
{
    return reference * std::exp2 ((note - 69) * stretch / 12.0);
}

// Interval in cents from lowHz up to highHz: 440 to 880 gives 1200, and a highHz below lowHz gives
// a negative result.
double centsBetween (double lowHz, double highHz)
{
    return 1200.0 * std::log2 (highHz / lowHz);
}

/** The tuning in use before a call, so that a test can see whether the call rebuilt it. */
std::shared_ptr<const Tuning> markTable (const TuningEngine& engine)
{
    // Holding the shared pointer keeps the old tuning alive, so a rebuilt tuning cannot reuse its
    // address and fool the comparison.
    return engine.getTuning();
}

bool tableWasRebuilt (const TuningEngine& engine, const std::shared_ptr<const Tuning>& before)
{
    // Compares identity, not contents: a rebuild that yields equal values still counts, which the
    // setInterval test relies on when a usable value changes nothing.
    return engine.getTuning() != before;
}

void activateKeyboardMap (TuningEngine& engine, int size, int first, int last, int middle, int reference,
                          std::vector<std::int32_t> mapping)
{
    // Starts from a copy of the engine's current map, so fields not set here, such as
    // formalOctave, keep their values.
    Scala::KeyboardMap map = engine.getKeyboardMap().map;
    map.size = size;
    map.firstNote = first;
    map.lastNote = last;
    map.middleNote = middle;
    map.referenceNote = reference;
    // An entry of -1 marks an unmapped key; the cases below expect such keys to play 12-TET.
    map.degrees = std::move (mapping);
    TuningEngineTestAccess::activateKeyboardMap (engine, map);
}

std::vector<std::int32_t> identityMap (int size)
{
    std::vector<std::int32_t> mapping;
    for (int i = 0; i < size; ++i)
        mapping.push_back (i);
    return mapping;
}

// Five degrees with a 1200-cent period and unequal steps (200, 200, 300, 200, 300), so rotating to
// another tonic changes the intervals.
const std::vector<double> unequalPentatonic { 0, 200, 400, 700, 900, 1200 };
}

//==============================================================================
TEST (TuningEngine, NewEngineHasTheDefaultTuning)
{
    TuningEngine engine;

    EXPECT_NEAR (engine.getFrequencyForNote (69), 440.0, 1e-9);
    EXPECT_NEAR (engine.getFrequencyForNote (60), 261.6256, 1e-4);
    EXPECT_EQ (engine.getDisplayName(), "12-TET Standard");
    // Thirteen stored values, the leading 0 through the 1200-cent period, make twelve degrees.
    EXPECT_EQ (engine.getIntervals(), (std::vector<double> { 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200 }));
    EXPECT_EQ (engine.getNoteCount(), 12);
    // With tonic 0 the rotated mode equals the stored list.
    EXPECT_EQ (engine.getTuning()->modeIntervals, engine.getIntervals());
    EXPECT_EQ (engine.getTemperamentPreset(), 0);
    EXPECT_EQ (engine.getTonic(), 0);
    EXPECT_FLOAT_EQ (engine.getPitchBendRange(), 2.0f);
    EXPECT_FLOAT_EQ (engine.getOctaveStretch(), 1.0f);

    // The default map holds a twelve-key identity pattern but is inactive, so lookups do not go
    // through it.
    EXPECT_EQ (engine.getKeyboardMap().map.size, 12);
    EXPECT_EQ (engine.getKeyboardMap().map.formalOctave, 12);
    EXPECT_EQ (engine.getKeyboardMap().map.degrees, identityMap (12));
    EXPECT_EQ (engine.getKeyboardMap().map.firstNote, 0);
    EXPECT_EQ (engine.getKeyboardMap().map.lastNote, 127);
    EXPECT_EQ (engine.getKeyboardMap().map.middleNote, 60);
    EXPECT_EQ (engine.getKeyboardMap().map.referenceNote, 69);
    EXPECT_FALSE (engine.getKeyboardMap().active);

    for (int note = 0; note < 128; ++note)
    {
        EXPECT_NEAR (engine.getTableFrequency (note), twelveTet (note), 1e-9 * twelveTet (note)) << note;
        // An unbent note reads 2.0, outside the -1..1 range that set bends are clamped to.
        EXPECT_EQ (engine.getNoteBend (note), 2.0f);
    }
}

//==============================================================================
// One note's frequency after a change of the tuning.
struct FrequencyCase
{
    const char* description;
    std::function<void (TuningEngine&)> setUp;
    int note;
    double expectedHz;
};

TEST (TuningEngine, FrequenciesFollowTheTuning)
{
    // Without a keyboard map, key 60 plus the tonic plays degree 0 at that key's 12-TET pitch and
    // key k above it plays stored degree k: with tonic 2, note 65 is three keys above D4 and gets
    // 700 cents, and note 61 wraps to degree 4 one period down, 900 - 1200 = -300 cents. Bends
    // count in semitones times the bend range: +1 at range 2 gives 440 · 2^(2/12) ≈ 493.883, and
    // -0.5 at range 12 is six semitones down, 440/√2.
    const FrequencyCase cases[] = {
        { "stretch 1.25 widens A5", [] (TuningEngine& e) { e.setOctaveStretch (1.25f); }, 81, 1046.502 },
        { "stretch 1.25 narrows C4", [] (TuningEngine& e) { e.setOctaveStretch (1.25f); }, 60, 229.740 },
        { "reference 432 Hz", [] (TuningEngine& e) { e.setMasterTune (432.0); }, 69, 432.0 },
        { "tonic 2 puts degree 0 on D4", [] (TuningEngine& e) { e.setScale (unequalPentatonic, "p"); e.setTonic (2); }, 62, 293.665 },
        { "tonic 2, degree 3 above D4", [] (TuningEngine& e) { e.setScale (unequalPentatonic, "p"); e.setTonic (2); }, 65, 293.6648 * std::exp2 (700.0 / 1200.0) },
        { "tonic 2, key below the root", [] (TuningEngine& e) { e.setScale (unequalPentatonic, "p"); e.setTonic (2); }, 61, 293.6648 * std::exp2 (-300.0 / 1200.0) },
        { "unequal scale, second period", [] (TuningEngine& e) { e.setScale (unequalPentatonic, "p"); }, 67, 261.6256 * std::exp2 (1600.0 / 1200.0) },
        { "unequal scale, period below", [] (TuningEngine& e) { e.setScale (unequalPentatonic, "p"); }, 59, 261.6256 * std::exp2 (-300.0 / 1200.0) },
        { "one-value scale plays stretched 12-TET", [] (TuningEngine& e) { e.setOctaveStretch (1.1f); e.setScale ({}, "empty"); }, 81, twelveTet (81, 440.0, (double) 1.1f) },
        { "descending scale is played as stored", [] (TuningEngine& e) { e.setScale ({ 0, -100, 1200 }, "down"); }, 61, 261.6256 * std::exp2 (-100.0 / 1200.0) },
        { "lookup below 0 is note 0", [] (TuningEngine&) {}, -5, twelveTet (0) },
        { "lookup above 127 is note 127", [] (TuningEngine&) {}, 200, twelveTet (127) },
        { "full bend up, range 2", [] (TuningEngine& e) { e.setNoteBend (69, 1.0f); }, 69, 493.883 },
        { "bend above 1 is clamped", [] (TuningEngine& e) { e.setNoteBend (69, 1.5f); }, 69, 493.883 },
        { "half bend down, range 12", [] (TuningEngine& e) { e.setPitchBendRange (12.0f); e.setNoteBend (69, -0.5f); }, 69, 440.0 / std::sqrt (2.0) },
        { "cleared bend", [] (TuningEngine& e) { e.setNoteBend (69, 1.0f); e.clearNoteBend (69); }, 69, 440.0 },
        { "bend of another note", [] (TuningEngine& e) { e.setNoteBend (70, 1.0f); }, 69, 440.0 },
        { "bend on a clamped note number", [] (TuningEngine& e) { e.setNoteBend (300, 1.0f); }, 127, twelveTet (129) },
    };

    // Lookups clamp the note to 0..127 and setNoteBend clamps its note the same way, so the bend
    // for 300 lands on 127 and sounds two semitones up, the 12-TET pitch of 129.
    for (const auto& c : cases)
    {
        TuningEngine engine;
        c.setUp (engine);
        EXPECT_NEAR (engine.getFrequencyForNote (c.note), c.expectedHz, hzTolerance) << c.description;
    }
}

TEST (TuningEngine, TonicOnTwelveTetChangesNoFrequency)
{
    // Twelve equal steps rotate to themselves and degree 0 lands on the tonic key's own 12-TET
    // pitch, so tonic 2 leaves all 128 notes where they were.
    TuningEngine plain, moved;
    moved.setTonic (2);

    for (int note = 0; note < 128; ++note)
        EXPECT_NEAR (moved.getFrequencyForNote (note), plain.getFrequencyForNote (note), 1e-9 * plain.getFrequencyForNote (note)) << note;
}

TEST (TuningEngine, SetScaleStoresTheListWithItsLeadingZero)
{
    struct Case
    {
        std::vector<double> given, stored;
    };
    // A leading 0 is prepended only when the list does not start with 0; an empty list becomes {0}
    // with no degrees, and values keep the order given rather than being sorted.
    const Case cases[] = {
        { { 100, 200, 1200 }, { 0, 100, 200, 1200 } },
        { { 0, 100, 200, 1200 }, { 0, 100, 200, 1200 } },
        { {}, { 0 } },
        { { 0 }, { 0 } },
        { { 700, 300, 1900 }, { 0, 700, 300, 1900 } },
    };

    for (const auto& c : cases)
    {
        TuningEngine engine;
        // Tonic and temperament are set first to show that setScale keeps both.
        engine.setTonic (3);
        engine.loadTemperamentPreset (4);
        engine.setScale (c.given, "Mine");

        EXPECT_EQ (engine.getIntervals(), c.stored);
        // The last value is the period, so the degree count is one less than the stored size.
        EXPECT_EQ (engine.getNoteCount(), (int) c.stored.size() - 1);
        EXPECT_EQ (engine.getDisplayName(), "Mine");
        EXPECT_EQ (engine.getTuning()->modeIntervals.size(), c.stored.size());
        EXPECT_EQ (engine.getTonic(), 3);
        EXPECT_EQ (engine.getTemperamentPreset(), 4) << "setScale leaves the temperament index alone";
    }
}

TEST (TuningEngine, RotationToTheTonic)
{
    // The mode starts at degree tonic and measures each following value from it, wrapping past the
    // period: {0, 200, 400, 700, 900, 1200} with tonic 1 gives 200, 500, 700, 1000 and 1400 - 200
    // = 1200. For {0, 146.3, 292.6, 1902} with tonic 2 the second entry is 1902 - 292.6 = 1609.4.
    // Equal scales and scales with under two degrees come back unchanged.
    struct Case
    {
        std::vector<double> scale;
        int tonic;
        std::vector<double> mode;
    };
    // clang-format off
    const Case cases[] = {
        { { 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200 }, 5,
          { 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200 } },
        { { 0, 240, 480, 720, 960, 1200 }, 7, { 0, 240, 480, 720, 960, 1200 } },
        { { 0, 200, 400, 700, 900, 1200 }, 1, { 0, 200, 500, 700, 1000, 1200 } },
        { { 0, 200, 400, 700, 900, 1200 }, 0, { 0, 200, 400, 700, 900, 1200 } },
        { { 0, 1200 }, 3, { 0, 1200 } },
        { { 0 }, 3, { 0 } },
        { { 0, 146.3, 292.6, 1902 }, 2, { 0, 1609.4, 1755.7, 1902 } },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        TuningEngine engine;
        engine.setScale (c.scale, "s");
        engine.setTonic (c.tonic);

        const auto tuning = engine.getTuning();
        ASSERT_EQ (tuning->modeIntervals.size(), c.mode.size());
        for (size_t i = 0; i < c.mode.size(); ++i)
            EXPECT_NEAR (tuning->modeIntervals[i], c.mode[i], 1e-9) << "tonic " << c.tonic << " degree " << i;
        EXPECT_EQ (engine.getIntervals(), c.scale) << "the scale itself is never rotated";
    }
}

TEST (TuningEngine, SettersClampAndSkipTinyChanges)
{
    struct Case
    {
        const char* description;
        std::function<void (TuningEngine&)> change;
        double masterTune;
        float stretch;
        float bendRange;
    };
    // Master tune is clamped to 400..480 Hz, stretch to 0.95..1.25 and bend range to 1..48
    // semitones; a master tune change under 0.01 Hz is skipped (440.005 stays 440, 440.02 is
    // taken), so is a stretch change under half the 0.001 step, and non-finite values leave the
    // setting as it was.
    const Case cases[] = {
        { "master tune within 0.01 Hz", [] (TuningEngine& e) { e.setMasterTune (440.005); }, 440.0, 1.0f, 2.0f },
        { "master tune above range", [] (TuningEngine& e) { e.setMasterTune (500.0); }, 480.0, 1.0f, 2.0f },
        { "master tune below range", [] (TuningEngine& e) { e.setMasterTune (10.0); }, 400.0, 1.0f, 2.0f },
        { "master tune 440.02", [] (TuningEngine& e) { e.setMasterTune (440.02); }, 440.02, 1.0f, 2.0f },
        { "stretch above range", [] (TuningEngine& e) { e.setOctaveStretch (2.0f); }, 440.0, 1.25f, 2.0f },
        { "stretch below range", [] (TuningEngine& e) { e.setOctaveStretch (0.0f); }, 440.0, 0.95f, 2.0f },
        { "stretch within half a step", [] (TuningEngine& e) { e.setOctaveStretch (1.0004f); }, 440.0, 1.0f, 2.0f },
        { "bend range below 1", [] (TuningEngine& e) { e.setPitchBendRange (0.0f); }, 440.0, 1.0f, 1.0f },
        { "bend range above 48", [] (TuningEngine& e) { e.setPitchBendRange (100.0f); }, 440.0, 1.0f, 48.0f },
        { "bend range 12", [] (TuningEngine& e) { e.setPitchBendRange (12.0f); }, 440.0, 1.0f, 12.0f },
        { "unchanged tonic", [] (TuningEngine& e) { e.setTonic (0); }, 440.0, 1.0f, 2.0f },
        // Values that are not numbers never enter the engine.
        { "NaN master tune", [] (TuningEngine& e) { e.setMasterTune (std::nan ("")); }, 440.0, 1.0f, 2.0f },
        { "infinite master tune", [] (TuningEngine& e) { e.setMasterTune (HUGE_VAL); }, 440.0, 1.0f, 2.0f },
        { "NaN stretch", [] (TuningEngine& e) { e.setOctaveStretch (std::nanf ("")); }, 440.0, 1.0f, 2.0f },
        { "infinite stretch", [] (TuningEngine& e) { e.setOctaveStretch (-HUGE_VALF); }, 440.0, 1.0f, 2.0f },
        { "NaN bend range", [] (TuningEngine& e) { e.setPitchBendRange (std::nanf ("")); }, 440.0, 1.0f, 2.0f },
    };

    // The reference pitch and the stretch apply at lookup: no setter rebuilds the table, and the
    // next lookup already sounds the new values.
    for (const auto& c : cases)
    {
        TuningEngine engine;
        c.change (engine);
        // Note 81 lies twelve keys above the reference, so it reads masterTune · 2^stretch; note
        // 57 lies twelve below and reads masterTune · 2^-stretch.
        EXPECT_NEAR (engine.getTableFrequency (81), c.masterTune * std::exp2 ((double) c.stretch), 1e-9) << c.description;
        EXPECT_NEAR (engine.getTableFrequency (57), c.masterTune * std::exp2 (-(double) c.stretch), 1e-9) << c.description;

        const auto published = markTable (engine);
        // Repeating the same change must not replace the published tuning.
        c.change (engine);
        EXPECT_FALSE (tableWasRebuilt (engine, published)) << c.description;
        EXPECT_DOUBLE_EQ (engine.getMasterTune(), c.masterTune) << c.description;
        EXPECT_FLOAT_EQ (engine.getOctaveStretch(), c.stretch) << c.description;
        EXPECT_FLOAT_EQ (engine.getPitchBendRange(), c.bendRange) << c.description;
    }
}

TEST (TuningEngine, EveryOneStepChangeOfTheStretchParameterRebuilds)
{
    // The parameter moves in steps of 0.001 over 0.95..1.25; its float values are not exact
    // multiples, so a step can come out a little below 0.001.
    TuningEngine engine;
    // snapToLegalValue rounds each value to the nearest 0.001 step inside 0.95..1.25.
    const juce::NormalisableRange<float> range (0.95f, 1.25f, 0.001f);

    // All 301 steps upward; each must pass the engine's skip test for tiny changes and reach the
    // very next lookup.
    for (int step = 0; step <= 300; ++step)
    {
        const float value = range.snapToLegalValue (0.95f + 0.001f * (float) step);
        engine.setOctaveStretch (value);
        ASSERT_FLOAT_EQ (engine.getOctaveStretch(), value) << "step " << step;
        ASSERT_NEAR (engine.getFrequencyForNote (81), twelveTet (81, 440.0, (double) value), 1e-9) << "step " << step;
    }

    // Then back down, so every step is also taken as a decrease.
    for (int step = 299; step >= 0; --step)
    {
        const float value = range.snapToLegalValue (0.95f + 0.001f * (float) step);
        engine.setOctaveStretch (value);
        ASSERT_FLOAT_EQ (engine.getOctaveStretch(), value) << "step " << step;
    }
}

TEST (TuningEngine, SetTonicClampsAndRebuildsOnlyOnChange)
{
    struct Case
    {
        int given, stored;
    };
    // The tonic is clamped to 0..11 even though this scale has five degrees, so 14 becomes 11 and
    // -3 becomes 0.
    const Case cases[] = { { 14, 11 }, { -3, 0 }, { 11, 11 }, { 5, 5 } };

    for (const auto& c : cases)
    {
        TuningEngine engine;
        engine.setScale (unequalPentatonic, "p");
        engine.setTonic (c.given);
        EXPECT_EQ (engine.getTonic(), c.stored);

        const auto published = markTable (engine);
        engine.setTonic (c.stored);
        EXPECT_EQ (tableWasRebuilt (engine, published), false) << "the same tonic again does not rebuild";
    }
}

TEST (TuningEngine, SetInterval)
{
    // Twelve values make eleven degrees with 1100 absent; indices run 0 to 11, with 11 the period.
    const std::vector<double> elevenDegrees { 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1200 };
    struct Case
    {
        const char* description;
        int index;
        double cents;
        std::vector<double> expected;
    };
    // Only indices 1..11 are written; index 0, negatives and indices at or past the stored size
    // leave the list as it was but still rebuild.
    const Case cases[] = {
        { "index 3 on eleven degrees", 3, 310, { 0, 100, 200, 310, 400, 500, 600, 700, 800, 900, 1000, 1200 } },
        { "the period", 11, 1250, { 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1250 } },
        { "negative index", -1, 50, elevenDegrees },
        { "index at the end", 12, 50, elevenDegrees },
        { "index far past the end", 1000, 50, elevenDegrees },
        { "degree 0 stays 0", 0, 50, elevenDegrees },
        { "NaN", 3, std::numeric_limits<double>::quiet_NaN(), elevenDegrees },
        { "infinity", 3, std::numeric_limits<double>::infinity(), elevenDegrees },
    };

    for (const auto& c : cases)
    {
        TuningEngine engine;
        engine.setScale (elevenDegrees, "Eleven");
        const auto published = markTable (engine);
        engine.setInterval (c.index, c.cents);

        EXPECT_EQ (engine.getIntervals(), c.expected) << c.description;
        EXPECT_EQ (engine.getNoteCount(), 11) << c.description;
        EXPECT_EQ (engine.getDisplayName(), "Eleven") << c.description;

        // A usable number rebuilds even when it changes nothing; a non-finite one is ignored whole.
        EXPECT_EQ (tableWasRebuilt (engine, published), std::isfinite (c.cents)) << c.description;
    }
}

TEST (TuningEngine, SetIntervalRotatesWithTheTonicAndPlaysTheNewValue)
{
    TuningEngine engine;
    engine.setScale (unequalPentatonic, "p");
    engine.setTonic (1);
    // setInterval writes into the stored list at index 2, not into the rotated mode.
    engine.setInterval (2, 450);

    EXPECT_EQ (engine.getIntervals(), (std::vector<double> { 0, 200, 450, 700, 900, 1200 }));
    // Rotated to tonic 1, the new 450 becomes 450 - 200 = 250, and the period wraps to 1200 + 200
    // - 200 = 1200.
    EXPECT_EQ (engine.getTuning()->modeIntervals, (std::vector<double> { 0, 250, 500, 700, 1000, 1200 }));
    // Without a map, key 61 is the tonic's degree 0 and key 63 plays stored degree 2, so the
    // interval heard is the new 450 cents.
    EXPECT_NEAR (centsBetween (engine.getFrequencyForNote (61), engine.getFrequencyForNote (63)), 450.0, 1e-9);
}

TEST (TuningEngine, SetIntervalOnAScaleWithoutDegreesStartsFromTwelveTet)
{
    TuningEngine engine;
    engine.setScale ({}, "Nothing");
    // With no degrees to edit, setInterval first fills a 12-TET list, then writes degree 4 and
    // names the scale Custom.
    engine.setInterval (4, 390);

    EXPECT_EQ (engine.getIntervals(), (std::vector<double> { 0, 100, 200, 300, 390, 500, 600, 700, 800, 900, 1000, 1100, 1200 }));
    EXPECT_EQ (engine.getNoteCount(), 12);
    EXPECT_EQ (engine.getDisplayName(), "Custom");
    // Note 64 is four keys above middle C, so it plays the new 390 cents over 261.6256 Hz.
    EXPECT_NEAR (engine.getFrequencyForNote (64), 261.6256 * std::exp2 (390.0 / 1200.0), hzTolerance);
}

TEST (TuningEngine, ScalesWithNonFiniteValuesAreRefusedWhole)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each list has a NaN or an infinity somewhere, the first value included.
    const std::vector<double> lists[] = { { nan }, { 100, nan, 1200 }, { 100, 200, inf }, { -inf, 1200 } };

    for (const auto& list : lists)
    {
        TuningEngine engine;
        engine.setScale (unequalPentatonic, "Kept");
        const auto published = markTable (engine);
        engine.setScale (list, "Refused");

        // The whole list is refused: none of its finite values are taken, and name and degree
        // count stay.
        EXPECT_EQ (engine.getIntervals(), unequalPentatonic);
        EXPECT_EQ (engine.getDisplayName(), "Kept");
        EXPECT_EQ (engine.getNoteCount(), 5);
        EXPECT_FALSE (tableWasRebuilt (engine, published)) << "a refused scale leaves the table as it was";
    }
}

TEST (TuningEngine, NotesThatOverflowPlayTwelveTet)
{
    TuningEngine engine;
    // One degree with a period of 1e306 cents: any key a period or more from degree 0 needs
    // 2^(cents/1200), which a double cannot hold.
    engine.setScale ({ 0, 1.0e306 }, "Huge");

    for (int note = 0; note < 128; ++note)
    {
        const double hz = engine.getFrequencyForNote (note);
        ASSERT_TRUE (std::isfinite (hz)) << note;
    }

    EXPECT_NEAR (engine.getFrequencyForNote (60), 261.6256, 1e-4) << "degree 0 is unaffected";
    EXPECT_NEAR (engine.getFrequencyForNote (61), twelveTet (61), 1e-9) << "one period up overflows to 12-TET";
    EXPECT_NEAR (engine.getFrequencyForNote (127), twelveTet (127), 1e-9);
}

TEST (TuningEngine, NonFiniteBendIsIgnored)
{
    TuningEngine engine;
    engine.setNoteBend (69, 0.5f);
    // A NaN bend leaves the earlier 0.5 in place.
    engine.setNoteBend (69, std::nanf (""));
    EXPECT_FLOAT_EQ (engine.getNoteBend (69), 0.5f);

    // Note -4 is clamped to 0 and bend -3 to -1; clearing puts the unbent 2.0 back.
    engine.setNoteBend (-4, -3.0f);
    EXPECT_FLOAT_EQ (engine.getNoteBend (0), -1.0f);
    engine.clearNoteBend (-4);
    EXPECT_FLOAT_EQ (engine.getNoteBend (0), 2.0f);
}

//==============================================================================
TEST (TuningEngine, KeyboardMap)
{
    struct Case
    {
        const char* description;
        std::function<void (TuningEngine&)> setUp;
        int note;
        double expectedHz;
    };
    // The default map made active, so lookups through it should match plain 12-TET.
    const auto defaultMap = [] (TuningEngine& e) { activateKeyboardMap (e, 12, 0, 127, 60, 69, identityMap (12)); };
    // Only keys 48..72 go through the map; keys outside play 12-TET at the 432 Hz reference.
    const auto narrowMap = [] (TuningEngine& e) { e.setMasterTune (432.0); activateKeyboardMap (e, 12, 48, 72, 60, 69, identityMap (12)); };

    // clang-format off
    const Case cases[] = {
        { "default map, 12-TET, C4", defaultMap, 60, 261.6256 },
        { "default map, reference note", defaultMap, 69, 440.0 },
        { "reference note plays masterTune exactly", [] (TuningEngine& e) {
              e.setMasterTune (415.3);
              e.setScale (unequalPentatonic, "p");
              // The reference key sits four keys, degree 4, above middle note 62, yet sounds
              // masterTune exactly.
              activateKeyboardMap (e, 5, 0, 127, 62, 66, identityMap (5)); }, 66, 415.3 },
        { "below firstNote plays 12-TET", narrowMap, 47, twelveTet (47, 432.0) },
        { "above lastNote plays 12-TET", narrowMap, 73, twelveTet (73, 432.0) },
        { "firstNote itself is mapped", [] (TuningEngine& e) {
              e.setScale (unequalPentatonic, "p");
              // Reference and middle note are both 60, so key 60 plays 440.
              activateKeyboardMap (e, 5, 60, 127, 60, 60, identityMap (5)); }, 60, 440.0 },
        { "lastNote itself is mapped", [] (TuningEngine& e) {
              e.setScale (unequalPentatonic, "p");
              // Key 72 is twelve keys above the middle note: two patterns of five plus two keys,
              // so 2 · 1200 + 400 = 2800 cents.
              activateKeyboardMap (e, 5, 0, 72, 60, 60, identityMap (5)); }, 72, 440.0 * std::exp2 (2800.0 / 1200.0) },
        { "one above lastNote plays 12-TET", [] (TuningEngine& e) {
              e.setScale (unequalPentatonic, "p");
              activateKeyboardMap (e, 5, 0, 72, 60, 60, identityMap (5)); }, 73, twelveTet (73) },
        { "unmapped key plays 12-TET", [] (TuningEngine& e) {
              e.setScale (unequalPentatonic, "p");
              // Entry -1 at index 2 leaves key 62 unmapped.
              activateKeyboardMap (e, 6, 0, 127, 60, 60, { 0, 1, -1, 2, 3, 4 }); }, 62, twelveTet (62) },
        { "mapped key after an unmapped one", [] (TuningEngine& e) {
              e.setScale (unequalPentatonic, "p");
              // Key 63 takes entry 3, which names degree 2, 400 cents.
              activateKeyboardMap (e, 6, 0, 127, 60, 60, { 0, 1, -1, 2, 3, 4 }); }, 63, 440.0 * std::exp2 (400.0 / 1200.0) },
        { "pattern repeats one period higher", [] (TuningEngine& e) {
              e.setScale (unequalPentatonic, "p");
              // Key 67 is one pattern of five plus two keys: 1200 + 400 = 1600 cents.
              activateKeyboardMap (e, 5, 0, 127, 60, 60, identityMap (5)); }, 67, 440.0 * std::exp2 (1600.0 / 1200.0) },
        { "pattern below the middle note", [] (TuningEngine& e) {
              e.setScale (unequalPentatonic, "p");
              // Key 59 takes the last entry of the pattern below: 900 - 1200 = -300 cents.
              activateKeyboardMap (e, 5, 0, 127, 60, 60, identityMap (5)); }, 59, 440.0 * std::exp2 (-300.0 / 1200.0) },
        { "entry past the degree count plays the period", [] (TuningEngine& e) {
              e.setScale (unequalPentatonic, "p");
              // Entry 9 at key 61 exceeds the five degrees, so it plays the period, 1200 cents.
              activateKeyboardMap (e, 3, 0, 127, 60, 60, { 0, 9, 2 }); }, 61, 440.0 * std::exp2 (1200.0 / 1200.0) },
        { "unmapped reference key counts as degree 0", [] (TuningEngine& e) {
              // Reference key 61 is unmapped yet still anchors degree 0 at 440 Hz, which key 60
              // plays.
              activateKeyboardMap (e, 12, 0, 127, 60, 61, { 0, -1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }); }, 60, 440.0 },
        { "map size 0 uses the number of entries", [] (TuningEngine& e) {
              e.setScale (unequalPentatonic, "p");
              // With size 0 the five entries set the pattern length, so key 65 starts the next
              // period at 1200 cents.
              activateKeyboardMap (e, 0, 0, 127, 60, 60, identityMap (5)); }, 65, 440.0 * std::exp2 (1200.0 / 1200.0) },
        { "pattern longer than its entries: keys without an entry are unmapped", [] (TuningEngine& e) {
              // Twelve keys per pattern but four entries: key 66 sits at index 6, past the
              // entries, and plays 12-TET.
              activateKeyboardMap (e, 12, 0, 127, 60, 60, identityMap (4)); }, 66, twelveTet (66) },
        { "tonic starts the pattern on its degree", [] (TuningEngine& e) {
              e.setScale (unequalPentatonic, "p");
              e.setTonic (1);
              // Tonic 1 rotates the scale to {0, 200, 500, 700, 1000, 1200}, so key 62 at index 2
              // plays 500 cents, not the stored 400.
              activateKeyboardMap (e, 5, 0, 127, 60, 60, identityMap (5)); }, 62, 440.0 * std::exp2 (500.0 / 1200.0) },
        { "stretch scales distances from the reference note", [] (TuningEngine& e) {
              e.setOctaveStretch (1.25f);
              // Stretch widens the 1200 cents from key 69 to key 81 to 1500, giving the same
              // 1046.502 Hz as without a map.
              activateKeyboardMap (e, 12, 0, 127, 60, 69, identityMap (12)); }, 81, 1046.502 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        TuningEngine engine;
        c.setUp (engine);
        EXPECT_NEAR (engine.getFrequencyForNote (c.note), c.expectedHz, hzTolerance) << c.description;
    }
}

TEST (TuningEngine, KeyboardMapOutlivesScaleChanges)
{
    // A map written for five degrees keeps working under twelve, and one written for twelve under five:
    // entries past the degree count play the period.
    TuningEngine engine;
    engine.setScale (unequalPentatonic, "p");
    // Seven entries over five degrees: entries 5 and 6 play the period, so keys 65 and 66 both
    // sound 1200 cents above key 60, and key 67 starts the next pattern one period up.
    activateKeyboardMap (engine, 7, 0, 127, 60, 60, { 0, 1, 2, 3, 4, 5, 6 });

    EXPECT_NEAR (centsBetween (engine.getFrequencyForNote (60), engine.getFrequencyForNote (65)), 1200.0, 1e-9);
    EXPECT_NEAR (centsBetween (engine.getFrequencyForNote (60), engine.getFrequencyForNote (66)), 1200.0, 1e-9);
    EXPECT_NEAR (centsBetween (engine.getFrequencyForNote (60), engine.getFrequencyForNote (67)), 1200.0, 1e-9);

    // Loading the twelve-degree preset keeps the map active; entry 6 is now a real degree, 600
    // cents.
    engine.loadTemperamentPreset (0);
    EXPECT_TRUE (engine.getKeyboardMap().active);
    EXPECT_NEAR (centsBetween (engine.getFrequencyForNote (60), engine.getFrequencyForNote (66)), 600.0, 1e-9);
    EXPECT_NEAR (centsBetween (engine.getFrequencyForNote (60), engine.getFrequencyForNote (67)), 1200.0, 1e-9)
        << "the pattern of seven keys repeats one period higher";
    // Key 60 is the reference note here, so it plays the 440 Hz master tune.
    EXPECT_NEAR (engine.getFrequencyForNote (60), 440.0, 1e-9);
}
