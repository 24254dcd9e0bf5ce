/*
 * Tests the embedded tuning library against a full copy of every row, then tests exact id lookup,
 * repeated building and makeEqualDivisions. Finally it loads rows into a TuningEngine the way the
 * library browser does. expectedRows is the reference table; equal-division rows in it come from
 * equalSteps, whose k * step arithmetic lets values be compared exactly rather than within a
 * tolerance. loadRow joins a row's intervals and its period into the one list that setScale takes.
 * The LibraryLoading test then reads back the intervals, name, note count and frequencies.
 */
#include "tuning/TuningEngine.h"
#include "tuning/TuningLibrary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
// k x (period / count) for k = 0 to count - 1: the rows that are equal steps.
std::vector<double> equalSteps (int count, double period)
{
    const double step = period / count;
    std::vector<double> values;

    for (int k = 0; k < count; ++k)
        values.push_back (k * step);

    return values;
}

// One library row as the test expects it. intervals holds the degrees from 0 upward without the
// period, which is kept separately.
struct ExpectedRow
{
    const char* id;
    const char* name;
    const char* category;
    std::vector<double> intervals;
    double period;
};

// Every row in full, in library order.
// clang-format off
const ExpectedRow expectedRows[] = {
    { "historical/young1799", "Young 1799", "Historical",
      { 0, 93.9, 195.8, 297.8, 391.7, 499.6, 591.7, 697.6, 795.8, 893.7, 999.6, 1091.7 }, 1200 },
    { "historical/neidhardt", "Neidhardt III", "Historical",
      { 0, 94.1, 196.1, 296.1, 392.2, 498, 592.2, 698, 796.1, 894.1, 996.1, 1092.2 }, 1200 },
    { "historical/kellner", "Kellner Bach", "Historical",
      { 0, 90.2, 194.5, 294.1, 386.3, 498, 588.3, 696.1, 792.2, 890.2, 996.1, 1088.3 }, 1200 },
    { "historical/lehman", "Bach/Lehman", "Historical",
      { 0, 98, 196.1, 298, 392.2, 502, 596.1, 698, 796.1, 894.1, 1000, 1094.1 }, 1200 },
    { "historical/valotti", "Valotti", "Historical",
      { 0, 94.1, 196.1, 298, 392.2, 502, 592.2, 698, 796.1, 894.1, 1000, 1090.2 }, 1200 },
    { "just/ptolemy", "Ptolemy Intense Diatonic", "Just Intonation",
      { 0, 111.7, 203.9, 315.6, 386.3, 498, 609.8, 702, 813.7, 884.4, 1017.6, 1088.3 }, 1200 },
    { "just/5limit", "5-Limit JI", "Just Intonation",
      { 0, 111.7, 203.9, 315.6, 386.3, 498, 582.5, 702, 813.7, 884.4, 1017.6, 1088.3 }, 1200 },
    { "just/7limit", "7-Limit JI", "Just Intonation",
      { 0, 111.7, 203.9, 315.6, 386.3, 498, 582.5, 702, 813.7, 884.4, 968.8, 1088.3 }, 1200 },
    { "just/partch43", "Partch 43-Tone", "Just Intonation",
      { 0, 21.5, 53.3, 84.5, 111.7, 150.6, 182.4, 203.9, 231.2, 266.9, 294.1, 315.6, 347.4, 386.3,
        417.5, 435.1, 470.8, 498, 519.5, 551.3, 582.5, 617.5, 648.7, 680.5, 702, 729.2, 764.9,
        782.5, 813.7, 852.6, 884.4, 905.9, 933.1, 968.8, 996.1, 1017.6, 1049.4, 1088.3, 1115.5,
        1146.7, 1178.5 }, 1200 },
    { "edo/17", "17-EDO", "Equal Divisions", equalSteps (17, 1200), 1200 },
    { "edo/19", "19-EDO", "Equal Divisions", equalSteps (19, 1200), 1200 },
    { "edo/22", "22-EDO", "Equal Divisions", equalSteps (22, 1200), 1200 },
    { "edo/31", "31-EDO", "Equal Divisions", equalSteps (31, 1200), 1200 },
    { "edo/41", "41-EDO", "Equal Divisions", equalSteps (41, 1200), 1200 },
    { "edo/53", "53-EDO", "Equal Divisions", equalSteps (53, 1200), 1200 },
    { "nonoctave/bohlenpierceET", "Bohlen-Pierce (Equal)", "Non-Octave", equalSteps (13, 1901.955), 1901.955 },
    { "nonoctave/alpha", "Carlos Alpha", "Non-Octave",
      { 0, 78, 156, 234, 312, 390, 468, 546, 624, 702, 780, 858, 936, 1014, 1092, 1170 }, 1248 },
    { "nonoctave/beta", "Carlos Beta", "Non-Octave",
      { 0, 63.8, 127.6, 191.4, 255.2, 319, 382.8, 446.6, 510.4, 574.2, 638, 701.8, 765.6, 829.4,
        893.2, 957, 1020.8, 1084.6, 1148.4 }, 1212.2 },
    { "nonoctave/gamma", "Carlos Gamma", "Non-Octave",
      { 0, 35.1, 70.2, 105.3, 140.4, 175.5, 210.6, 245.7, 280.8, 315.9, 351, 386.1, 421.2, 456.3,
        491.4, 526.5, 561.6, 596.7, 631.8, 666.9, 702 }, 737.1 },
    { "world/arabic24", "Arabic 24-TET", "World", equalSteps (24, 1200), 1200 },
    { "world/turkish", "Turkish Makam", "World",
      { 0, 90.2, 180.5, 203.9, 294.1, 384.4, 407.8, 498, 588.3, 678.5, 701.9, 792.2, 882.4, 905.9,
        996.1, 1086.3, 1109.8 }, 1200 },
    { "world/shruti22", "Indian 22-Shruti", "World",
      { 0, 90.2, 111.7, 182.4, 203.9, 294.1, 315.6, 386.3, 407.8, 498, 519.6, 590.2, 609.8, 701.9,
        792.2, 813.7, 884.4, 905.9, 996.1, 1017.6, 1088.3, 1109.8 }, 1200 },
    { "world/slendro", "Gamelan Slendro", "World", { 0, 240, 480, 720, 960 }, 1200 },
    { "world/pelog", "Gamelan Pelog", "World", { 0, 120, 270, 540, 670, 780, 950 }, 1200 },
};
// clang-format on
}

TEST (LibraryTable, HoldsTheTwentyFourRowsInOrderWithEveryValue)
{
    const auto& rows = getEmbeddedTunings();
    // Asserting the sizes first keeps the indexing of expectedRows inside the loops below in
    // range.
    ASSERT_EQ (rows.size(), std::size (expectedRows));

    // An independent count of degrees for each row, so a mistake in either the expected table or
    // the library shows up as a mismatch. The static_assert keeps both arrays the same length at
    // compile time.
    const size_t noteCounts[] = { 12, 12, 12, 12, 12, 12, 12, 12, 41, 17, 19, 22, 31, 41, 53, 13, 16, 19, 21, 24, 17, 22, 5, 7 };
    static_assert (std::size (noteCounts) == std::size (expectedRows));

    for (size_t i = 0; i < rows.size(); ++i)
    {
        // Checks the expected table itself against the counts.
        EXPECT_EQ (expectedRows[i].intervals.size(), noteCounts[i]) << "the expected row " << expectedRows[i].id;
        EXPECT_EQ (rows[i].intervals.size(), noteCounts[i]) << rows[i].id;
    }

    const auto categories = getEmbeddedTuningCategoryNames();
    std::set<std::string> ids;

    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE (expectedRows[i].id);
        EXPECT_STREQ (rows[i].id, expectedRows[i].id);
        EXPECT_STREQ (rows[i].name, expectedRows[i].name);
        EXPECT_STREQ (rows[i].category, expectedRows[i].category);
        // Vector equality compares every double exactly, with no tolerance.
        EXPECT_EQ (rows[i].intervals, expectedRows[i].intervals); // every degree, exactly
        EXPECT_EQ (rows[i].period, expectedRows[i].period);
        ASSERT_FALSE (rows[i].intervals.empty());
        EXPECT_EQ (rows[i].intervals.front(), 0.0);
        // The last degree lies below the period, so the period is never stored among the
        // intervals.
        EXPECT_LT (rows[i].intervals.back(), rows[i].period);

        for (size_t k = 1; k < rows[i].intervals.size(); ++k)
            EXPECT_GT (rows[i].intervals[k], rows[i].intervals[k - 1]) << "degree " << k;

        // Each row's category must be one of the names the category list returns.
        EXPECT_NE (std::find (categories.begin(), categories.end(), rows[i].category), categories.end());
        ids.insert (rows[i].id);
    }

    // The set drops duplicates, so equal sizes mean every id is unique.
    EXPECT_EQ (ids.size(), rows.size());
}

TEST (LibraryTable, CategoriesComeInDisplayOrder)
{
    // Both the order and the names are fixed.
    EXPECT_EQ (getEmbeddedTuningCategoryNames(),
               (std::vector<std::string> { "Historical", "Just Intonation", "Equal Divisions", "Non-Octave", "World" }));
}

TEST (LibraryTable, EqualDivisionRowsAreMultiplesOfTheStep)
{
    struct Case
    {
        const char* id;
        int n;
        double period;
    };

    // Each case gives the row id, its number of steps and its period. Bohlen-Pierce divides
    // 1901.955 cents into 13.
    for (auto c : { Case { "edo/17", 17, 1200 }, Case { "edo/19", 19, 1200 }, Case { "edo/22", 22, 1200 },
                    Case { "edo/31", 31, 1200 }, Case { "edo/41", 41, 1200 }, Case { "edo/53", 53, 1200 },
                    Case { "world/arabic24", 24, 1200 }, Case { "nonoctave/bohlenpierceET", 13, 1901.955 } })
    {
        SCOPED_TRACE (c.id);
        const auto* row = findEmbeddedTuning (c.id);
        ASSERT_NE (row, nullptr);
        const auto step = c.period / c.n;
        ASSERT_EQ (row->intervals.size(), (size_t) c.n);

        for (int k = 0; k < c.n; ++k)
            EXPECT_EQ (row->intervals[(size_t) k], k * step);
    }

    EXPECT_EQ (findEmbeddedTuning ("edo/53")->intervals, makeEqualDivisions (53));
    // 1901.955 / 13 = 146.30423076923077.
    EXPECT_DOUBLE_EQ (findEmbeddedTuning ("nonoctave/bohlenpierceET")->intervals[1], 146.30423076923077);
}

TEST (LibraryTable, ListedRowsHoldTheirValues)
{
    EXPECT_EQ (findEmbeddedTuning ("world/slendro")->intervals, (std::vector<double> { 0, 240, 480, 720, 960 }));
    EXPECT_EQ (findEmbeddedTuning ("world/pelog")->intervals, (std::vector<double> { 0, 120, 270, 540, 670, 780, 950 }));
    EXPECT_EQ (findEmbeddedTuning ("just/7limit")->intervals[10], 968.8);
    EXPECT_EQ (findEmbeddedTuning ("just/5limit")->intervals[10], 1017.6);
    EXPECT_EQ (findEmbeddedTuning ("nonoctave/beta")->intervals.back(), 1148.4);
    EXPECT_EQ (findEmbeddedTuning ("nonoctave/gamma")->intervals.back(), 702.0);

    const auto& partch = findEmbeddedTuning ("just/partch43")->intervals;
    EXPECT_EQ (partch[1], 21.5);
    EXPECT_EQ (partch.back(), 1178.5);
}

TEST (LibraryLookup, MatchesIdsExactly)
{
    ASSERT_NE (findEmbeddedTuning ("edo/19"), nullptr);
    EXPECT_STREQ (findEmbeddedTuning ("edo/19")->name, "19-EDO");

    // Each miss differs from a real id by case, a leading or trailing space, a prefix, an extra
    // digit, or being empty or partial. Lookup must match the whole id exactly.
    for (const char* miss : { "EDO/19", "edo/19 ", " edo/19", "edo/1", "edo/190", "", "edo" })
        EXPECT_EQ (findEmbeddedTuning (miss), nullptr) << '"' << miss << '"';

    // An id with an embedded NUL is not the id before it.
    EXPECT_EQ (findEmbeddedTuning (std::string ("edo/19\0x", 8)), nullptr);
}

TEST (LibraryLookup, BuildingAgainstKeepsTwentyFourRows)
{
    // Building twice in a row must not append a second set of rows.
    buildEmbeddedTunings();
    buildEmbeddedTunings();
    // After both calls the table still has exactly 24 rows.
    EXPECT_EQ (getEmbeddedTunings().size(), 24u);
}

TEST (LibraryLookup, EqualDivisionsOfNothingAreEmpty)
{
    // A count of 0 and a negative count both give no values.
    EXPECT_TRUE (makeEqualDivisions (0).empty());
    EXPECT_TRUE (makeEqualDivisions (-5).empty());
    // Four steps of 1200 / 4 = 300, without the period.
    EXPECT_EQ (makeEqualDivisions (4), (std::vector<double> { 0, 300, 600, 900 }));
}

//==============================================================================
// Loading a row hands its intervals and period to the engine, as the page's library browser does.
namespace
{
// setScale takes the degrees followed by the period, so the period is appended here. ASSERT_NE
// returns from this helper only, so the caller carries on with the engine unchanged.
void loadRow (TuningEngine& engine, const char* id)
{
    const auto* row = findEmbeddedTuning (id);
    ASSERT_NE (row, nullptr);
    auto cents = row->intervals;
    // The period becomes the last value of the list passed to setScale.
    cents.push_back (row->period);
    engine.setScale (cents, row->name);
}
}

TEST (LibraryLoading, RowsBecomeScalesWithTheirPeriod)
{
    TuningEngine engine;

    loadRow (engine, "edo/19");
    const auto nineteen = engine.getIntervals();
    // Nineteen degrees plus the period.
    ASSERT_EQ (nineteen.size(), 20u);
    // Exact equality shows setScale keeps the library values as given.
    EXPECT_EQ (nineteen[7], 7 * (1200.0 / 19));
    EXPECT_EQ (nineteen.back(), 1200.0);
    EXPECT_EQ (engine.getDisplayName(), "19-EDO");
    // The note count leaves out the appended period.
    EXPECT_EQ (engine.getNoteCount(), 19);

    loadRow (engine, "nonoctave/bohlenpierceET");
    EXPECT_EQ (engine.getIntervals().size(), 14u);
    EXPECT_EQ (engine.getIntervals().back(), 1901.955);
    // Note 73 lies 13 keys above 60. With 13 degrees that is one full cycle, so the frequency
    // ratio must come to the period of 1901.955 cents.
    EXPECT_NEAR (1200.0 * std::log2 (engine.getFrequencyForNote (73) / engine.getFrequencyForNote (60)), 1901.955, 1.0e-6);

    loadRow (engine, "world/slendro");
    // Loading a new row replaces the earlier scale completely: only slendro's five degrees and
    // 1200 remain.
    EXPECT_EQ (engine.getIntervals(), (std::vector<double> { 0, 240, 480, 720, 960, 1200 }));
    // Five degrees, the period not counted.
    EXPECT_EQ (engine.getNoteCount(), 5);
}
