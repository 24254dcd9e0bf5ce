/*
 * Tests the scale generators and normaliseScale against cent values worked out by hand and against
 * one shared contract for a finished scale. Each test calls a generator with ordinary, boundary
 * and absurd arguments (zero, negative, huge, infinite, NaN). It then checks either the exact
 * values or, through expectWellFormed, that the result is still a usable scale. The case tables
 * record which count, period or generator value the code actually used after limiting. The
 * normalising tests also check that the vector passed in is changed in place.
 */
#include "tuning/ScaleGenerators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// ASSERT_EQ on the sizes returns from this helper before any indexing, so a short result cannot be
// read out of range; the calling test carries on. The default tolerance of 1e-4 cents suits
// expected values written to four decimals, such as 386.3137.
void expectScale (const std::vector<double>& actual, const std::vector<double>& expected, double tolerance = 1.0e-4)
{
    ASSERT_EQ (actual.size(), expected.size());

    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], tolerance) << "value " << i;
}

/** The generators' contract: 0 first, rising, finite, the period last, at least two values. */
void expectWellFormed (const std::vector<double>& scale)
{
    // Asserting two or more values first keeps front() and back() below from touching an empty
    // vector.
    ASSERT_GE (scale.size(), 2u);
    // Compared exactly: the first degree must be exactly 0, not merely close to it.
    EXPECT_EQ (scale.front(), 0.0);

    for (size_t i = 0; i < scale.size(); ++i)
    {
        EXPECT_TRUE (std::isfinite (scale[i])) << "value " << i;

        if (i > 0)
            EXPECT_GT (scale[i], scale[i - 1]) << "value " << i;
    }

    // The bounds 100 and 2400 are the limits seen in EqualDivisions, where 50 and -1 become 100
    // and 3000 becomes 2400.
    EXPECT_GE (scale.back(), 100.0);
    EXPECT_LE (scale.back(), 2400.0);
}

// Harmonics 8 to 16 over 8, as 1200 * log2 (n / 8): for example, 9/8 gives 203.91, 10/8 gives
// 386.3137 and 12/8 gives 701.955, ending on 16/8 = 1200.
const double harmonicOctave[] = { 0, 203.91, 386.3137, 551.3179, 701.955, 840.5277, 968.8259, 1088.2687, 1200 };
}

TEST (Generators, EqualDivisions)
{
    // Five steps of 1200 / 5 = 240, with the period as the sixth value.
    expectScale (generateEdoScale (5, 1200), { 0, 240, 480, 720, 960, 1200 });
    // A count of 1 comes out as two steps of 600.
    expectScale (generateEdoScale (1, 1200), { 0, 600, 1200 });
    // A count of -7 also comes out as two steps of 600.
    expectScale (generateEdoScale (-7, 1200), { 0, 600, 1200 });

    const auto many = generateEdoScale (100, 1200);
    // A count of 100 comes out as 72 steps: 73 values including 0.
    ASSERT_EQ (many.size(), 73u);
    // Exact equality means the step is the plain quotient 1200 / 72, about 16.667, with no
    // rounding drift.
    EXPECT_EQ (many[1], 1200.0 / 72);

    struct Case
    {
        double periodPassed, periodUsed;
    };

    // Each case pairs the period passed with the one expected: 3000 and +inf become 2400, 50, -1
    // and -inf become 100, and NaN falls back to 1200. 1901.955 already lies in range and passes
    // unchanged.
    for (auto c : { Case { 3000, 2400 }, Case { 50, 100 }, Case { -1, 100 }, Case { 1901.955, 1901.955 },
                    Case { std::numeric_limits<double>::infinity(), 2400 },
                    Case { -std::numeric_limits<double>::infinity(), 100 },
                    Case { std::numeric_limits<double>::quiet_NaN(), 1200 } })
    {
        SCOPED_TRACE (c.periodPassed);
        const auto scale = generateEdoScale (12, c.periodPassed);
        ASSERT_EQ (scale.size(), 13u);
        // The period is compared within 1e-9, but degree 3 below is compared exactly.
        EXPECT_NEAR (scale.back(), c.periodUsed, 1.0e-9);
        // Exact equality with 3 * step shows each degree is computed as k times the step rather
        // than as a running sum.
        EXPECT_EQ (scale[3], 3 * (c.periodUsed / 12));
        expectWellFormed (scale);
    }
}

TEST (Generators, HarmonicSegments)
{
    const std::vector<double> octave (std::begin (harmonicOctave), std::end (harmonicOctave));
    // Harmonics 8 to 16 give the octave table above.
    expectScale (generateHarmonicScale (8, 16), octave);
    // A start of 1 gives the same nine values as a start of 8.
    expectScale (generateHarmonicScale (1, 16), octave);
    // Both arguments at 0 give only the unison and 1200.
    expectScale (generateHarmonicScale (0, 0), { 0, 1200 });
    // The end is raised to 5, giving 1200 * log2 (5/4) = 386.3137, followed by the closing 1200.
    expectScale (generateHarmonicScale (4, 2), { 0, 386.3137, 1200 }); // end raised to start + 1

    // The 33 values are 32/32 to 63/32, followed by 64/32 = 1200.
    const auto high = generateHarmonicScale (40, 100); // harmonics 32 to 64
    ASSERT_EQ (high.size(), 33u);
    // 1200 * log2 (33/32) is about 53.27 cents, the smallest step in this segment.
    EXPECT_NEAR (high[1], 1200.0 * std::log2 (33.0 / 32.0), 1.0e-9);
    EXPECT_NEAR (high[31], 1200.0 * std::log2 (63.0 / 32.0), 1.0e-9);
    expectWellFormed (high);
}

TEST (Generators, RankTwoChains)
{
    // The chain alternates up and down by the fifth and folds into the octave: +g = 701.955, -g =
    // 498.045, +2g = 203.91, -2g = 996.09, +3g = 905.865, -3g = 294.135. Sorted with 0 and 1200,
    // these give the eight values.
    expectScale (generateRank2Scale (701.955, 1200, 7), { 0, 203.91, 294.135, 498.045, 701.955, 905.865, 996.09, 1200 });

    // With an even count the chain ends on an upward step: 0, +g, -g, +2g for four pitches,
    // and for twelve the last fifth lands on F# (611.73), not Gb (588.27).
    expectScale (generateRank2Scale (701.955, 1200, 4), { 0, 203.91, 498.045, 701.955, 1200 });
    // With twelve pitches the sixth upward fifth, 6 x 701.955 - 3600 = 611.73, is the last pitch
    // in the chain.
    expectScale (generateRank2Scale (701.955, 1200, 12),
                 { 0, 90.225, 203.91, 294.135, 407.82, 498.045, 611.73, 701.955, 792.18, 905.865, 996.09, 1109.775, 1200 });

    // A generator of 1500 is limited to the period less one cent, one of 0 to one cent:
    // both chains fold onto the same pitches.
    expectScale (generateRank2Scale (1500, 1200, 5), { 0, 1, 2, 1198, 1199, 1200 }, 1.0e-9);
    // A generator of 0 becomes 1 cent, giving +1, -1 -> 1199, +2, -2 -> 1198. A generator of 1500
    // becomes 1199, giving +1199, -1199 -> 1, +2398 - 1200 = 1198, -2398 + 2400 = 2: the same set.
    expectScale (generateRank2Scale (0, 1200, 5), { 0, 1, 2, 1198, 1199, 1200 }, 1.0e-9);

    // A count of 1 comes out as three pitches.
    EXPECT_EQ (generateRank2Scale (701.955, 1200, 1).size(), 4u);  // three pitches and the period
    // Only a range of sizes is checked here, not an exact count.
    const auto longChain = generateRank2Scale (701.955, 1200, 50); // 31 pitches at most
    EXPECT_LE (longChain.size(), 32u);
    EXPECT_GE (longChain.size(), 20u);
    expectWellFormed (longChain);

    // The period is limited after it has limited the generator.
    const auto wide = generateRank2Scale (2000, 5000, 3);
    // The period of 5000 becomes 2400, and the generator of 2000 lies below it, so it is kept. The
    // chain is 0, +2000, then -2000 + 2400 = 400.
    expectScale (wide, { 0, 400, 2000, 2400 }, 1.0e-9);
}

TEST (Generators, AbsurdArgumentsEndInAWellFormedScale)
{
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto huge = std::numeric_limits<double>::max();

    struct Case
    {
        double generator, period;
        int count;
    };

    // These cases mix the largest double, infinities, NaN and values far beyond the period limits.
    // Each one must still produce a well-formed scale.
    for (auto c : { Case { huge, huge, 31 }, Case { 1.0e300, 1.0e300, 31 }, Case { inf, inf, 31 },
                    Case { -inf, -inf, 7 }, Case { nan, nan, 7 }, Case { nan, 1200, 7 }, Case { 700, nan, 7 },
                    Case { -huge, 1200, 31 }, Case { 1.0e17, 1.0e18, 31 } })
    {
        SCOPED_TRACE (testing::Message() << c.generator << ", " << c.period << ", " << c.count);
        expectWellFormed (generateRank2Scale (c.generator, c.period, c.count));
    }

    expectScale (generateRank2Scale (nan, 1200, 5), { 0, 1, 2, 1198, 1199, 1200 }, 1.0e-9);
    expectScale (generateRank2Scale (701.955, nan, 7), { 0, 203.91, 294.135, 498.045, 701.955, 905.865, 996.09, 1200 });
}

TEST (Normalising, FoldsSortsAndThinsAgainstTheLastKeptValue)
{
    std::vector<double> close { 0, 0.05, 0.12 };
    // 0.05 is dropped as too near the kept 0, while 0.12 stays; the period is appended. Only 0 and
    // the values passed in, never added ones, appear before the period.
    expectScale (normaliseScale (close, 1200), { 0, 0.12, 1200 }, 1.0e-12);
    expectScale (close, { 0, 0.12, 1200 }, 1.0e-12); // changed in place as well

    std::vector<double> outside { -100, 1300 };
    // -100 folds up to 1100 and 1300 folds down to 100; after sorting comes 100, 1100, then the
    // period.
    expectScale (normaliseScale (outside, 1200), { 100, 1100, 1200 }, 1.0e-9);

    std::vector<double> exactPeriods { 1200, 2400, -1200, 0 };
    // Every whole multiple of the period folds to exactly 0 (tolerance 0), and the duplicates
    // collapse to one value.
    expectScale (normaliseScale (exactPeriods, 1200), { 0, 1200 }, 0.0);

    std::vector<double> tinyNegative { -1.0e-20, 600 };
    // Adding 1200 to -1e-20 rounds to exactly 1200 in double precision. The fold must still
    // produce a value that is at least 0 and below the period.
    const auto folded = normaliseScale (tinyNegative, 1200);
    EXPECT_GE (folded.front(), 0.0);
    EXPECT_LT (folded[folded.size() - 2], 1200.0);
}

TEST (Normalising, HugeAndNonFiniteValuesNeitherHangNorReachTheList)
{
    const auto inf = std::numeric_limits<double>::infinity();
    // The NaN and both infinities are dropped. The two huge values must fold to finite values
    // without looping on them.
    std::vector<double> values { 1.0e300, -1.0e300, std::numeric_limits<double>::quiet_NaN(), inf, -inf, 500 };
    const auto scale = normaliseScale (values, 1200);

    for (auto v : scale)
        EXPECT_TRUE (std::isfinite (v));

    // Three folded values, from 1e300, -1e300 and 500, then the period.
    EXPECT_EQ (scale.size(), 4u); // 1e300, -1e300 and 500 folded, then the period
    EXPECT_EQ (scale.back(), 1200.0);

    std::vector<double> badPeriod { 100, 200 };
    // A NaN period falls back to 1200.
    EXPECT_EQ (normaliseScale (badPeriod, std::numeric_limits<double>::quiet_NaN()).back(), 1200.0);
}
