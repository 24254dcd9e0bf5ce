/*
 * Tests the built-in temperament presets of TuningEngine. Each preset index loads a fixed list of
 * twelve cents degrees plus a period, a display name and a stored preset index, and keys 60 to 71
 * sound those degrees above C4. Other tests cover the cases around that. Index 10 keeps whatever
 * scale is already playing, and out-of-range indices change nothing. A tonic rotates the mode
 * intervals but not the stored degrees. The lock-free selectTemperament gives the same frequencies
 * and lists as loadTemperamentPreset, and the latest change of any kind wins.
 */
#include "tuning/TuningEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Returns the interval in cents as 1200·log2 of the frequency ratio. For example, 440 to 880 Hz
// gives 1200, and the result is negative when highHz is the lower frequency.
double centsBetween (double lowHz, double highHz)
{
    return 1200.0 * std::log2 (highHz / lowHz);
}
}

// One row per preset index 0 to 9, with the exact degrees expected from getIntervals and the
// period that getIntervals appends after them.
TEST (Temperaments, EachPresetLoadsItsTwelveDegreesAndPeriod)
{
    struct Row
    {
        int index;
        const char* name;
        std::vector<double> degrees;
        double period;
    };
    // clang-format off
    const Row rows[] = {
        { 0, "Equal 12-TET",
          { 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100 }, 1200 },
        { 1, "Pythagorean",
          { 0, 113.685, 203.91, 294.135, 407.82, 498.045, 611.73, 701.955, 815.64, 905.865, 996.09, 1109.775 }, 1200 },
        { 2, "Zarlino (Just Major)",
          { 0, 111.73, 203.91, 315.64, 386.31, 498.04, 582.51, 701.96, 813.69, 884.36, 1017.6, 1088.27 }, 1200 },
        { 3, "Meantone (1/4 comma)",
          { 0, 76.05, 193.16, 310.26, 386.31, 503.42, 579.47, 696.58, 772.63, 889.74, 1006.84, 1082.89 }, 1200 },
        { 4, "Werckmeister III",
          { 0, 90.225, 192.18, 294.135, 390.225, 498.045, 588.27, 696.09, 792.18, 888.27, 996.09, 1092.18 }, 1200 },
        { 5, "Kirnberger III",
          { 0, 90.18, 193.16, 294.13, 386.31, 498.04, 590.22, 696.58, 792.18, 889.74, 996.09, 1088.27 }, 1200 },
        { 6, "Vallotti",
          { 0, 94.13, 196.09, 298.04, 392.18, 501.96, 592.18, 698.04, 796.09, 894.13, 1000, 1090.22 }, 1200 },
        { 7, "Well Tempered",
          { 0, 94.135, 196.09, 298.045, 392.18, 500, 594.135, 698.045, 796.09, 894.135, 1000, 1092.18 }, 1200 },
        { 8, "Just Intonation",
          { 0, 111.73, 203.91, 315.64, 386.31, 498.04, 582.51, 701.96, 813.69, 884.36, 996.09, 1088.27 }, 1200 },
        { 9, "Bohlen-Pierce",
          { 0, 146.3, 292.6, 438.9, 585.2, 731.5, 877.8, 1024.1, 1170.4, 1316.7, 1463, 1609.3 }, 1902 },
    };
    // clang-format on

    for (const auto& row : rows)
    {
        // Checks the table itself, so the degree loop below can index twelve entries without going
        // out of range.
        ASSERT_EQ (row.degrees.size(), 12u) << "the expected row " << row.name;

        TuningEngine engine;
        // A different three-entry scale is set first, so a pass means the preset really replaced
        // an existing scale and not that it merely matched the engine's starting state.
        engine.setScale ({ 0, 500, 1200 }, "Before");
        engine.loadTemperamentPreset (row.index);

        // Every degree exactly as listed, then the period.
        auto expected = row.degrees;
        // getIntervals returns the twelve degrees with the period as a thirteenth entry. The
        // comparison is exact, so the values must be stored exactly as listed.
        expected.push_back (row.period);
        const auto cents = engine.getIntervals();
        EXPECT_EQ (cents, expected) << row.name;

        EXPECT_EQ (engine.getDisplayName(), row.name);
        EXPECT_EQ (TuningEngine::getTemperamentName (row.index), row.name);
        EXPECT_EQ (engine.getNoteCount(), 12);
        EXPECT_EQ (engine.getTemperamentPreset(), row.index);

        // Each key plays its degree from C4, and the next C one period higher.
        for (int degree = 0; degree < 12; ++degree)
            EXPECT_NEAR (centsBetween (440.0 * std::exp2 (-0.75), engine.getFrequencyForNote (60 + degree)), row.degrees[(size_t) degree], 1e-6) << row.name;
        // A fresh engine is used, so the loop above takes C4 as 440·2^-0.75 ≈ 261.626 Hz (nine
        // semitones below A4 = 440). Key 72 must lie one period above key 60: 1200 cents for most
        // rows, but 1902 for Bohlen-Pierce.
        EXPECT_NEAR (centsBetween (engine.getFrequencyForNote (60), engine.getFrequencyForNote (72)), row.period, 1e-6) << row.name;
    }
}

// Zarlino (index 2) and Just Intonation (index 8) differ only at degree 10 (1017.6 against
// 996.09). After copying that one entry across, the whole vectors must be equal.
TEST (Temperaments, ZarlinoAndJustIntonationDifferOnlyInDegreeTen)
{
    TuningEngine zarlino, just;
    zarlino.loadTemperamentPreset (2);
    just.loadTemperamentPreset (8);

    auto a = zarlino.getIntervals(), b = just.getIntervals();
    EXPECT_EQ (a[10], 1017.6);
    EXPECT_EQ (b[10], 996.09);
    a[10] = b[10];
    EXPECT_EQ (a, b);
}

TEST (Temperaments, MeantoneMajorThird)
{
    TuningEngine engine;
    engine.loadTemperamentPreset (3);
    // Degree 4 of quarter-comma meantone is 386.31 cents. So 261.626·2^(386.31/1200) ≈ 327.03 Hz,
    // which equals 261.626·1.25, a pure 5:4 third above C4.
    EXPECT_NEAR (engine.getFrequencyForNote (64), 327.03, 0.005);
}

TEST (Temperaments, BohlenPierceRepeatsEveryTritave)
{
    TuningEngine engine;
    engine.loadTemperamentPreset (9);

    EXPECT_EQ (engine.getNoteCount(), 12);
    // The period is 1902 cents rather than 1200, so key 72 lies a tritave above key 60.
    EXPECT_NEAR (centsBetween (engine.getFrequencyForNote (60), engine.getFrequencyForNote (72)), 1902.0, 1e-9);
    EXPECT_NEAR (centsBetween (engine.getFrequencyForNote (60), engine.getFrequencyForNote (71)), 1609.3, 1e-9);
    // 1902 − 1609.3 = 292.7: the step from the last degree wraps into the next period.
    EXPECT_NEAR (centsBetween (engine.getFrequencyForNote (71), engine.getFrequencyForNote (72)), 292.7, 1e-9);
}

// Index 10 is accepted but loads no table. It only records the preset index, keeping the scale,
// its name, the tonic and the resulting frequencies.
TEST (Temperaments, CustomKeepsTheCurrentScale)
{
    TuningEngine engine;
    engine.setTonic (3);
    engine.setScale ({ 0, 240, 480, 720, 960, 1200 }, "Slendro-like");
    const double before = engine.getFrequencyForNote (70);

    engine.loadTemperamentPreset (10);

    EXPECT_EQ (engine.getTemperamentPreset(), 10);
    EXPECT_EQ (engine.getDisplayName(), "Slendro-like");
    EXPECT_EQ (engine.getIntervals(), (std::vector<double> { 0, 240, 480, 720, 960, 1200 }));
    EXPECT_EQ (engine.getFrequencyForNote (70), before);
}

TEST (Temperaments, IndicesOutsideTheListLeaveTheEngineAlone)
{
    // The last value is INT_MIN, written as a subtraction because 2147483648 does not fit in an
    // int literal.
    for (int index : { 11, -1, 12, 1000, -2147483647 - 1 })
    {
        TuningEngine engine;
        engine.loadTemperamentPreset (5);
        const double before = engine.getFrequencyForNote (64);

        engine.loadTemperamentPreset (index);

        EXPECT_EQ (engine.getTemperamentPreset(), 5) << index;
        EXPECT_EQ (engine.getDisplayName(), "Kirnberger III") << index;
        EXPECT_EQ (engine.getNoteCount(), 12) << index;
        EXPECT_EQ (engine.getFrequencyForNote (64), before) << index;
        // Rejected indices leave the preset index, name, note count and frequency unchanged, and
        // the name lookup yields an empty string.
        EXPECT_EQ (TuningEngine::getTemperamentName (index), "") << index;
    }
}

TEST (Temperaments, LoadingKeepsTheTonicAndRotatesTheMode)
{
    TuningEngine engine;
    engine.setTonic (4);
    engine.loadTemperamentPreset (1);

    const auto cents = engine.getIntervals();
    EXPECT_EQ (cents[4], 407.82) << "the values are stored as listed, not rotated";
    EXPECT_EQ (engine.getTonic(), 4);

    const auto mode = engine.getTuning()->modeIntervals;
    ASSERT_EQ (mode.size(), 13u);
    for (size_t i = 0; i < 12; ++i)
    {
        const size_t j = (4 + i) % 12;
        // Mode entry i is degree (4+i) mod 12 measured from degree 4, plus 1200 once it wraps past
        // the top. For example, i = 8 gives j = 0, so 0 − 407.82 + 1200 = 792.18.
        const double expected = cents[j] - cents[4] + (j < 4 ? 1200.0 : 0.0);
        EXPECT_NEAR (mode[i], expected, 1e-9) << i;
    }
    // The thirteenth mode entry closes the period. This makes the mode list the same length as the
    // intervals list.
    EXPECT_EQ (mode[12], 1200.0);
}

TEST (Temperaments, SelectedWithoutLockOrAllocationTheNotesPlayItAtOnceAndTheListsFollow)
{
    // Each temperament selected lock-free sounds on the next lookup exactly as it sounds once
    // loaded the ordinary way, with a tonic and a stretch that its table must honour too.
    for (int index = 0; index < TuningEngine::numBuiltInTemperaments; ++index)
    {
        TuningEngine loaded, selected;
        for (auto* engine : { &loaded, &selected })
        {
            engine->setTonic (3);
            engine->setOctaveStretch (1.02f);
            // Both engines share the same non-default tonic, stretch and prior scale, so the two
            // paths must apply the same tonic and stretch when they build the table.
            engine->setScale ({ 0, 250, 1200 }, "Before");
        }
        loaded.loadTemperamentPreset (index);
        selected.selectTemperament (index);

        EXPECT_EQ (selected.getTemperamentPreset(), index);
        EXPECT_EQ (selected.getTuning()->name, TuningEngine::getTemperamentName (index)) << "the ready value carries its lists";
        for (int note = 0; note < TuningEngine::numMidiNotes; ++note)
            ASSERT_NEAR (selected.getFrequencyForNote (note), loaded.getFrequencyForNote (note), 1e-9 * loaded.getFrequencyForNote (note))
                << "temperament " << index << ", note " << note;

        // Reading the lists back from the selected engine must give what loadTemperamentPreset
        // stored.
        EXPECT_EQ (selected.getIntervals(), loaded.getIntervals());
        EXPECT_EQ (selected.getDisplayName(), loaded.getDisplayName());
        EXPECT_EQ (selected.getNoteCount(), 12);
        for (int note = 0; note < TuningEngine::numMidiNotes; ++note)
            ASSERT_NEAR (selected.getFrequencyForNote (note), loaded.getFrequencyForNote (note), 1e-9 * loaded.getFrequencyForNote (note))
                << "temperament " << index << " after the lists followed, note " << note;
    }
}

TEST (Temperaments, TheLastChangeWinsBetweenSelectedTemperamentsAndOtherScaleChanges)
{
    TuningEngine engine;
    engine.selectTemperament (9);
    engine.setScale ({ 0, 300, 1200 }, "Later scale");
    EXPECT_EQ (engine.getDisplayName(), "Later scale");
    // 300 cents is the single step of the later scale, so setScale overrode the earlier selection.
    EXPECT_NEAR (centsBetween (engine.getFrequencyForNote (60), engine.getFrequencyForNote (61)), 300.0, 1e-6);

    engine.selectTemperament (9);
    engine.selectTemperament (10); // Custom keeps what plays: the temperament selected before
    EXPECT_EQ (engine.getDisplayName(), "Bohlen-Pierce");
    EXPECT_EQ (engine.getTemperamentPreset(), 10);

    engine.selectTemperament (3);
    engine.setInterval (4, 390.0); // changes the temperament's own list
    EXPECT_EQ (engine.getDisplayName(), "Meantone (1/4 comma)");
    EXPECT_NEAR (centsBetween (engine.getFrequencyForNote (60), engine.getFrequencyForNote (64)), 390.0, 1e-6);

    engine.selectTemperament (1);
    engine.setTonic (2); // the tonic applies to the temperament selected before it
    EXPECT_EQ (engine.getDisplayName(), "Pythagorean");
    // With tonic 2, key 62 plays degree 0 and key 63 plays degree 1, which is 113.685 cents above
    // it in Pythagorean.
    EXPECT_NEAR (centsBetween (engine.getFrequencyForNote (62), engine.getFrequencyForNote (63)), 113.685, 1e-6);
}
