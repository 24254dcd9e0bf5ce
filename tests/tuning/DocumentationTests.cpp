// The HTML documentation page of a tuning.
#include "tuning/TuningDocumentation.h"
#include "tuning/TuningEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iterator>
#include <thread>

namespace
{
// Builds twelve equal divisions of the octave: 12 notes and 13 values from 0 to 1200 cents in
// steps of 100, so the last value is the period.
TuningDocumentationData twelveEqual()
{
    TuningDocumentationData tuning;
    tuning.name = "12-TET Standard";
    tuning.noteCount = 12;

    // The bound is inclusive so that 1200 is stored as a 13th value, after the 12 degrees; the
    // page reads its period from that last value.
    for (int i = 0; i <= 12; ++i)
        tuning.intervals.push_back (100.0 * i);

    return tuning;
}

// A fixed time makes the footer, and so the whole page, repeat byte for byte, which lets it be
// compared with a stored fixture.
juce::Time fixedExportTime()
{
    return juce::Time (2026, 2, 7, 9, 5, 30, 0, true); // 7 March 2026, 09:05:30 local
}

// Loads a stored page from the fixtures folder. Turning CRLF into LF lets a checkout with Windows
// line endings still match the generated page, which uses "\n". A missing file loads as an empty
// string.
juce::String fixturePage (const char* name)
{
    const auto file = juce::File (TINDRAL_TEST_AREA_DIR).getChildFile ("fixtures").getChildFile (name);
    return file.loadFileAsString().replace ("\r\n", "\n");
}
}

//==============================================================================
TEST (DocumentationRatios, NamedIntervalTableIsAscendingWithRoundedCents)
{
    // The table must hold exactly 54 rows with strictly rising cents; on failure the ratio text is
    // printed to name the row that is out of order.
    const auto& table = getNamedIntervals();
    ASSERT_EQ (table.size(), 54u);

    for (size_t i = 1; i < table.size(); ++i)
        EXPECT_GT (table[i].cents, table[i - 1].cents) << table[i].ratio;

    struct Case
    {
        const char* ratio;
        double cents;
    };

    // Spot checks: just ratios rounded to a tenth of a cent, equal-tempered steps at whole
    // hundreds, and 3/1 kept to two decimals. EXPECT_EQ compares doubles exactly, so the table
    // must store these rounded values themselves.
    for (auto c : { Case { "1/1", 0 }, Case { "81/80", 21.5 }, Case { "3/2", 702.0 }, Case { "7/4", 968.8 },
                    Case { "5/4", 386.3 }, Case { "2^(7/12)", 700 }, Case { "2/1", 1200 }, Case { "3/1", 1901.96 } })
    {
        // The ratios are const char*, so each is wrapped in juce::String to compare text rather
        // than pointers.
        const auto row = std::find_if (table.begin(), table.end(), [&] (const NamedInterval& r) { return juce::String (r.ratio) == c.ratio; });
        ASSERT_NE (row, table.end()) << c.ratio;
        EXPECT_EQ (row->cents, c.cents) << c.ratio;
    }

    // The unison opens the table and 3/1, the widest interval, closes it.
    EXPECT_STREQ (table.front().ratio, "1/1");
    EXPECT_STREQ (table.back().ratio, "3/1");
}

TEST (DocumentationRatios, EveryNamedRowLabelsItsOwnCents)
{
    // The whole table, typed here: each ratio a/b at 1200 · log2 (a/b) rounded to a tenth of a
    // cent, each 2^(k/12) at 100 · k cents, and 3/1 at 1901.96.
    struct Row
    {
        const char* ratio;
        double cents;
    };
    // clang-format off
    const Row rows[] {
        { "1/1", 0.0 },         { "81/80", 21.5 },      { "25/24", 70.7 },      { "21/20", 84.5 },      { "256/243", 90.2 },
        { "2^(1/12)", 100 },    { "16/15", 111.7 },     { "15/14", 119.4 },     { "27/25", 133.2 },     { "12/11", 150.6 },
        { "11/10", 165.0 },     { "10/9", 182.4 },      { "2^(2/12)", 200 },    { "9/8", 203.9 },       { "8/7", 231.2 },
        { "7/6", 266.9 },       { "32/27", 294.1 },     { "2^(3/12)", 300 },    { "6/5", 315.6 },       { "11/9", 347.4 },
        { "5/4", 386.3 },       { "2^(4/12)", 400 },    { "81/64", 407.8 },     { "9/7", 435.1 },       { "21/16", 470.8 },
        { "4/3", 498.0 },       { "2^(5/12)", 500 },    { "11/8", 551.3 },      { "7/5", 582.5 },       { "2^(6/12)", 600 },
        { "10/7", 617.5 },      { "16/11", 648.7 },     { "2^(7/12)", 700 },    { "3/2", 702.0 },       { "32/21", 729.2 },
        { "14/9", 764.9 },      { "11/7", 782.5 },      { "2^(8/12)", 800 },    { "8/5", 813.7 },       { "18/11", 852.6 },
        { "5/3", 884.4 },       { "2^(9/12)", 900 },    { "27/16", 905.9 },     { "12/7", 933.1 },      { "7/4", 968.8 },
        { "16/9", 996.1 },      { "2^(10/12)", 1000 },  { "9/5", 1017.6 },      { "11/6", 1049.4 },     { "15/8", 1088.3 },
        { "2^(11/12)", 1100 },  { "243/128", 1109.8 },  { "2/1", 1200.0 },      { "3/1", 1901.96 },
    };
    // clang-format on
    static_assert (std::size (rows) == 54);

    const auto& table = getNamedIntervals();
    ASSERT_EQ (table.size(), std::size (rows));

    // A degree at a row's cents shows that row's ratio in the page's interval table.
    TuningDocumentationData tuning;
    // One degree per table row gives 54 notes. The period of 2400 is appended after them, so every
    // row's cents is a degree and none is read as the period.
    tuning.name = "Every named interval";
    tuning.noteCount = (int) std::size (rows);
    for (const auto& row : rows)
        tuning.intervals.push_back (row.cents);
    tuning.intervals.push_back (2400.0);
    // The table rows are checked against this page below; with 54 notes over 2400 cents, the
    // deviations are not checked.
    const auto page = buildTuningDocumentation (tuning, "Tindral", fixedExportTime());

    for (size_t i = 0; i < std::size (rows); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.ratio);
        EXPECT_STREQ (table[i].ratio, row.ratio);
        EXPECT_EQ (table[i].cents, row.cents);
        EXPECT_EQ (describeRatio (row.cents), juce::String (row.ratio));
        // Nearly halfway to a close neighbour the row still names the cents nearer to it.
        if (i > 0 && row.cents - rows[i - 1].cents < 10.0)
            EXPECT_EQ (describeRatio (row.cents - 0.49 * (row.cents - rows[i - 1].cents)), juce::String (row.ratio));
        // Example: 2^(7/12) at 700 and 3/2 at 702.0 lie 2 cents apart, so 3/2 is probed at 702 -
        // 0.98 = 701.02 and 2^(7/12) at 700.98. The factor 0.49 keeps each probe just on its own
        // side of the midpoint. Only neighbours closer than 10 cents are probed, so each probe
        // stays within 5 cents of its row.
        if (i + 1 < std::size (rows) && rows[i + 1].cents - row.cents < 10.0)
            EXPECT_EQ (describeRatio (row.cents + 0.49 * (rows[i + 1].cents - row.cents)), juce::String (row.ratio));

        // Each row's cell shows its index, its cents to two decimals and its ratio text; for
        // example, index 33 should show 702.00 and 3/2.
        const auto cell = "<td class=\"degree\">" + juce::String ((int) i) + "</td><td class=\"cents\">"
                          + juce::String (row.cents, 2) + "</td><td class=\"ratio\">" + row.ratio + "</td>";
        EXPECT_TRUE (page.contains (cell)) << cell;
    }
}

TEST (DocumentationRatios, DescribesTheNearestNamedIntervalWithinFiveCents)
{
    struct Case
    {
        double cents;
        const char* text;
    };

    // A value names a ratio only when it lies within 5 cents of a row. 1203 and 1196 name 2/1, but
    // 1194.9 is 5.1 away and becomes "~1195c". The value 701 is 1 cent from both 700 and 702, and
    // the earlier row, 2^(7/12), is expected. Values below zero are matched too: -2.5 names 1/1,
    // while -13.5 rounds away from zero to "~-14c". A value of 1e20 is written out in full, with
    // no exponent.
    for (auto c : { Case { 0, "1/1" }, Case { 701.0, "2^(7/12)" }, Case { 702.0, "3/2" }, Case { 386.3137, "5/4" },
                    Case { 1203, "2/1" }, Case { 1196, "2/1" }, Case { 1194.9, "~1195c" }, Case { 13.4, "~13c" },
                    Case { 1902, "3/1" }, Case { 1901.955, "3/1" }, Case { -2.5, "1/1" }, Case { -13.5, "~-14c" },
                    Case { 1300, "~1300c" }, Case { 2500.5, "~2501c" }, Case { 1.0e20, "~100000000000000000000c" } })
        EXPECT_EQ (describeRatio (c.cents), juce::String (c.text)) << c.cents;
}

// Each row's deviation is its cents minus degree × period / noteCount. The sign picks the class,
// and a value of +0.5 or less in size counts as pure.
TEST (DocumentationTable, RowsShowCentsRatioAndDeviation)
{
    struct Case
    {
        int degree;
        double cents;
        int noteCount;
        double period;
        const char* row;
    };

    // Worked rows: 386.3137 - 400 = -13.69 is flat; 413.7 - 400 gives "+13.70", sharp, with an
    // explicit plus; ±0.50 stays pure and shows no plus. In 13 notes over 1901.955, degree 2
    // expects 292.608, so 292.6 deviates by -0.008, shown as "-0.01". It is still named 32/27,
    // which lies 1.5 cents away.
    const Case cases[] = {
        { 0, 0.0, 12, 1200,
          "<tr><td class=\"degree\">0</td><td class=\"cents\">0.00</td><td class=\"ratio\">1/1</td><td class=\"deviation pure\">0.00</td></tr>\n" },
        { 4, 386.3137, 12, 1200,
          "<tr><td class=\"degree\">4</td><td class=\"cents\">386.31</td><td class=\"ratio\">5/4</td><td class=\"deviation flat\">-13.69</td></tr>\n" },
        { 4, 413.7, 12, 1200,
          "<tr><td class=\"degree\">4</td><td class=\"cents\">413.70</td><td class=\"ratio\">~414c</td><td class=\"deviation sharp\">+13.70</td></tr>\n" },
        { 1, 100.5, 12, 1200,
          "<tr><td class=\"degree\">1</td><td class=\"cents\">100.50</td><td class=\"ratio\">2^(1/12)</td><td class=\"deviation pure\">0.50</td></tr>\n" },
        { 1, 99.5, 12, 1200,
          "<tr><td class=\"degree\">1</td><td class=\"cents\">99.50</td><td class=\"ratio\">2^(1/12)</td><td class=\"deviation pure\">-0.50</td></tr>\n" },
        { 2, 292.6, 13, 1901.955,
          "<tr><td class=\"degree\">2</td><td class=\"cents\">292.60</td><td class=\"ratio\">32/27</td><td class=\"deviation pure\">-0.01</td></tr>\n" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (buildIntervalTableRows (c.degree, c.cents, c.noteCount, c.period), juce::String (c.row));

    // EXPECT_DOUBLE_EQ allows for rounding in the subtraction. Degree 0 is expected to give
    // exactly 0 even at 50 cents.
    EXPECT_DOUBLE_EQ (etDeviation (386.3137, 4, 12, 1200), 386.3137 - 400.0);
    EXPECT_EQ (etDeviation (50.0, 0, 12, 1200), 0.0);
}

TEST (DocumentationCircle, PlacesSpokesMarksAndLabelsAtTruncatedCoordinates)
{
    // Six values with 1200 as the last give five notes, because the period itself gets no spoke.
    // Each note sits at cents / period × 360 degrees, clockwise from the top.
    const auto svg = buildPitchCircleSvg ({ 0, 240, 480, 720, 960, 1200 }, 1200.0);

    // The centre is at 200, dots sit on radius 160 and labels on radius 180. Offsets are truncated
    // before being added to the centre. For degree 1 at 72°: 160·sin 72° = 152.17 gives x 352, and
    // 160·cos 72° = 49.44 truncates to 49, giving y 151. Its label uses 180·sin 72° = 171.19 for x
    // 371 and 55.62 for y 145. All faint spokes come first, then each note's strong spoke, dot and
    // label.
    const juce::String expected =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 400 400\">\n"
        "  <rect width=\"100%\" height=\"100%\" fill=\"#fffcf5\"/>\n"
        "  <circle cx=\"200\" cy=\"200\" r=\"160\" fill=\"none\" stroke=\"#d4c9b5\" stroke-width=\"2\"/>\n"
        "  <circle cx=\"200\" cy=\"200\" r=\"100\" fill=\"none\" stroke=\"#e5ddd0\" stroke-width=\"1\" stroke-dasharray=\"4,4\"/>\n"
        "  <circle cx=\"200\" cy=\"200\" r=\"4\" fill=\"#8b7355\"/>\n"
        "  <line x1=\"200\" y1=\"200\" x2=\"200\" y2=\"40\" stroke=\"#e5ddd0\" stroke-width=\"1\"/>\n"
        "  <line x1=\"200\" y1=\"200\" x2=\"352\" y2=\"151\" stroke=\"#e5ddd0\" stroke-width=\"1\"/>\n"
        "  <line x1=\"200\" y1=\"200\" x2=\"294\" y2=\"329\" stroke=\"#e5ddd0\" stroke-width=\"1\"/>\n"
        "  <line x1=\"200\" y1=\"200\" x2=\"106\" y2=\"329\" stroke=\"#e5ddd0\" stroke-width=\"1\"/>\n"
        "  <line x1=\"200\" y1=\"200\" x2=\"48\" y2=\"151\" stroke=\"#e5ddd0\" stroke-width=\"1\"/>\n"
        "  <line x1=\"200\" y1=\"200\" x2=\"200\" y2=\"40\" stroke=\"#8b7355\" stroke-width=\"2\"/>\n"
        "  <circle cx=\"200\" cy=\"40\" r=\"8\" fill=\"#8b7355\" stroke=\"#5c4d3a\" stroke-width=\"1\"/>\n"
        "  <text x=\"200\" y=\"20\" text-anchor=\"middle\" dominant-baseline=\"middle\" font-family=\"Georgia\" font-size=\"12\" fill=\"#5c4d3a\">0</text>\n"
        "  <line x1=\"200\" y1=\"200\" x2=\"352\" y2=\"151\" stroke=\"#8b7355\" stroke-width=\"2\"/>\n"
        "  <circle cx=\"352\" cy=\"151\" r=\"8\" fill=\"#8b7355\" stroke=\"#5c4d3a\" stroke-width=\"1\"/>\n"
        "  <text x=\"371\" y=\"145\" text-anchor=\"middle\" dominant-baseline=\"middle\" font-family=\"Georgia\" font-size=\"12\" fill=\"#5c4d3a\">1</text>\n"
        "  <line x1=\"200\" y1=\"200\" x2=\"294\" y2=\"329\" stroke=\"#8b7355\" stroke-width=\"2\"/>\n"
        "  <circle cx=\"294\" cy=\"329\" r=\"8\" fill=\"#8b7355\" stroke=\"#5c4d3a\" stroke-width=\"1\"/>\n"
        "  <text x=\"305\" y=\"345\" text-anchor=\"middle\" dominant-baseline=\"middle\" font-family=\"Georgia\" font-size=\"12\" fill=\"#5c4d3a\">2</text>\n"
        "  <line x1=\"200\" y1=\"200\" x2=\"106\" y2=\"329\" stroke=\"#8b7355\" stroke-width=\"2\"/>\n"
        "  <circle cx=\"106\" cy=\"329\" r=\"8\" fill=\"#8b7355\" stroke=\"#5c4d3a\" stroke-width=\"1\"/>\n"
        "  <text x=\"95\" y=\"345\" text-anchor=\"middle\" dominant-baseline=\"middle\" font-family=\"Georgia\" font-size=\"12\" fill=\"#5c4d3a\">3</text>\n"
        "  <line x1=\"200\" y1=\"200\" x2=\"48\" y2=\"151\" stroke=\"#8b7355\" stroke-width=\"2\"/>\n"
        "  <circle cx=\"48\" cy=\"151\" r=\"8\" fill=\"#8b7355\" stroke=\"#5c4d3a\" stroke-width=\"1\"/>\n"
        "  <text x=\"29\" y=\"145\" text-anchor=\"middle\" dominant-baseline=\"middle\" font-family=\"Georgia\" font-size=\"12\" fill=\"#5c4d3a\">4</text>\n"
        "  <text x=\"200\" y=\"250\" text-anchor=\"middle\" font-family=\"Georgia\" font-size=\"11\" fill=\"#7a6a52\">5 notes</text>\n"
        "</svg>";

    EXPECT_EQ (svg, expected);
}

TEST (DocumentationCircle, SpreadsANonOctaveScaleOverTheWholeCircle)
{
    // Degree 1 of 0, 368.55, 737.1 lies half-way round: straight down.
    const auto svg = buildPitchCircleSvg ({ 0, 368.55, 737.1 }, 737.1);
    // 368.55 / 737.1 = 0.5 of a turn, which puts the dot at 200 + 160 = 360. The period is
    // dropped, so only 2 notes are counted.
    EXPECT_TRUE (svg.contains ("<circle cx=\"200\" cy=\"360\" r=\"8\""));
    EXPECT_TRUE (svg.contains (">2 notes</text>"));

    // With no values the circle still draws and reports 0 notes, but it has no spokes.
    const auto empty = buildPitchCircleSvg ({}, 1200.0);
    EXPECT_TRUE (empty.contains (">0 notes</text>"));
    EXPECT_FALSE (empty.contains ("<line"));
}

//==============================================================================
TEST (DocumentationPage, StartingTuningMatchesTheFixture)
{
    const auto page = buildTuningDocumentation (twelveEqual(), "Tindral", fixedExportTime());
    const auto expected = fixturePage ("twelve_equal_documentation.html");
    // Stops with a clear failure when the fixture could not be read, rather than a long diff
    // against an empty string.
    ASSERT_TRUE (expected.isNotEmpty());
    EXPECT_EQ (page, expected);
}

TEST (DocumentationPage, ShowsTheOctaveStretchOnlyWhenItMatters)
{
    auto tuning = twelveEqual();
    const juce::String label ("Octave Stretch");

    // A stretch of 1.001 is hidden and 1.0015 is shown, so the cut-off lies between them. The
    // shown value has three decimals.
    tuning.octaveStretch = 1.001;
    EXPECT_FALSE (buildTuningDocumentation (tuning, "Tindral", fixedExportTime()).contains (label));

    tuning.octaveStretch = 1.0015;
    const auto page = buildTuningDocumentation (tuning, "Tindral", fixedExportTime());
    EXPECT_TRUE (page.contains ("<span class=\"metadata-label\">Octave Stretch</span><span class=\"metadata-value\">1.002</span>"));
}

TEST (DocumentationPage, PeriodComesFromTheLastValue)
{
    TuningDocumentationData tuning;
    tuning.name = "BP";
    tuning.noteCount = 13;

    // Thirteen equal steps of 1901.955 / 13 fill the degrees, and the period is appended as a 14th
    // value. The page shows that period to one decimal.
    for (int k = 0; k < 13; ++k)
        tuning.intervals.push_back (k * (1901.955 / 13));

    tuning.intervals.push_back (1901.955);
    auto page = buildTuningDocumentation (tuning, "Tindral", fixedExportTime());
    EXPECT_TRUE (page.contains (">1902.0 cents</span>"));
    EXPECT_TRUE (page.contains (">13 notes</text>"));

    // A period below the unison is shown as it is, and the page draws with it; missing degrees
    // show 0 cents.
    tuning.intervals = { 0, 100, -5 };
    tuning.noteCount = 4;
    page = buildTuningDocumentation (tuning, "Tindral", fixedExportTime());
    EXPECT_TRUE (page.contains (">-5.0 cents</span>"));
    EXPECT_TRUE (page.contains ("<tr><td class=\"degree\">3</td><td class=\"cents\">0.00</td>"));

    // A period of 0 is shown as 0; the drawing and the deviations then use an octave.
    tuning.intervals = { 0, 700, 0 };
    tuning.noteCount = 2;
    // With the octave used for the drawing, 160·sin 210° = -80 gives x 120, and -160·cos 210° =
    // 138.56 truncates to 138, giving y 338.
    page = buildTuningDocumentation (tuning, "Tindral", fixedExportTime());
    EXPECT_TRUE (page.contains (">0.0 cents</span>"));
    // Degree 1 at 700 of 1200 cents: 210 degrees clockwise from the top, down and to the left.
    EXPECT_TRUE (page.contains ("x2=\"120\" y2=\"338\" stroke=\"#8b7355\"")) << page;
    // Its deviation from an equal division of the octave into two: 700 - 600.
    EXPECT_TRUE (page.contains ("<td class=\"deviation sharp\">+100.00</td>"));
    // Element text must never read nan or inf, as it could after dividing by a period of 0.
    for (auto bad : { "nan", "inf" })
        EXPECT_FALSE (page.containsIgnoreCase (juce::String (">") + bad)) << bad;

    // A missing period counts as 1200.
    tuning.intervals = {};
    tuning.noteCount = 0;
    page = buildTuningDocumentation (tuning, "Tindral", fixedExportTime());
    EXPECT_TRUE (page.contains (">1200.0 cents</span>"));

    tuning.noteCount = 0;
    page = buildTuningDocumentation (tuning, "Tindral", fixedExportTime());
    // With zero notes the table body keeps its opening and closing tags but has no rows.
    EXPECT_TRUE (page.contains ("    <tbody>\n    </tbody>\n"));
}

TEST (DocumentationPage, EscapesTextsFromFilesAndUsers)
{
    auto tuning = twelveEqual();
    // The name covers all five characters that get escaped: < > & " and the single quote.
    tuning.name = "<script>alert('x')</script> & \"friends\"";
    const auto page = buildTuningDocumentation (tuning, "Tin<b>dral", fixedExportTime());

    EXPECT_FALSE (page.contains ("<script"));
    EXPECT_FALSE (page.contains ("<b>"));
    // The tuning name is escaped both in the title and in the heading, and the app name is escaped
    // in the footer.
    EXPECT_TRUE (page.contains ("<title>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;friends&quot; - Tuning Documentation</title>"));
    EXPECT_TRUE (page.contains ("<h1>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;friends&quot;</h1>"));
    EXPECT_TRUE (page.contains ("<strong>Tin&lt;b&gt;dral</strong>"));

    const juce::String unicode (juce::CharPointer_UTF8 ("Ünïcødé ✓ 5/4"));
    // Only markup characters change; non-ASCII text passes through as it is.
    EXPECT_EQ (escapeHtml (unicode), unicode);
}

TEST (DocumentationPage, FooterDatesTheExportInLocalTime)
{
    const auto page = buildTuningDocumentation (twelveEqual(), "Tindral", fixedExportTime());
    // The footer shows minutes only, so the 30 seconds of the fixed time are dropped. The page
    // ends at "</html>" with no trailing newline.
    EXPECT_TRUE (page.contains ("    <p>Generated by <strong>Tindral</strong> on 2026-03-07 09:05</p>\n"));
    EXPECT_TRUE (page.endsWith ("</html>"));
}

//==============================================================================
TEST (DocumentationFromEngine, StartingEngineGivesTheStartingPage)
{
    TuningEngine engine;
    // Taking a snapshot copies the engine's name, note count and values. The default engine must
    // give the same page as the stored fixture.
    const auto data = takeTuningDocumentationData (engine);
    EXPECT_EQ (data.name, "12-TET Standard");
    EXPECT_EQ (data.noteCount, 12);
    EXPECT_EQ (data.intervals.size(), 13u);
    EXPECT_EQ (buildTuningDocumentation (data, "Tindral", fixedExportTime()), fixturePage ("twelve_equal_documentation.html"));

    // The engine overload stamps the current time, so only today's date is checked.
    const auto now = buildTuningDocumentation (engine, "Tindral");
    EXPECT_TRUE (now.contains ("on " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d")));
}

TEST (DocumentationFromEngine, StretchIsShownAsSet)
{
    TuningEngine engine;
    // The stretch is set as a float; 1.25f shows as "1.250".
    engine.setOctaveStretch (1.001f);
    EXPECT_FALSE (buildTuningDocumentation (engine, "Tindral").contains ("Octave Stretch"));

    engine.setOctaveStretch (1.25f);
    EXPECT_TRUE (buildTuningDocumentation (engine, "Tindral").contains ("Octave Stretch</span><span class=\"metadata-value\">1.250</span>"));
}

TEST (DocumentationFromEngine, AScaleFileCannotPutScriptIntoThePage)
{
    const auto file = juce::File::createTempFile (".scl");
    // The first line is the scale's name, followed by the count 2 and the values 9/8 and 2/1.
    file.replaceWithText ("<img src=x onerror=alert(1)><script>alert(2)</script>\n2\n9/8\n2/1\n");

    TuningEngine engine;
    ASSERT_TRUE (engine.readSclFile (file));
    // The file is deleted straight after reading, so the page is built only from what the engine
    // holds.
    file.deleteFile();

    const auto page = buildTuningDocumentation (engine, "Tindral");
    EXPECT_FALSE (page.contains ("<script"));
    EXPECT_FALSE (page.contains ("<img"));
    EXPECT_TRUE (page.contains ("<h1>&lt;img src=x onerror=alert(1)&gt;&lt;script&gt;alert(2)&lt;/script&gt;</h1>"));
    // 9/8 is read as a degree at 203.9 cents, which the page names back as 9/8.
    EXPECT_TRUE (page.contains ("<td class=\"ratio\">9/8</td>"));
}

TEST (DocumentationFromEngine, SnapshotAgreesWithItselfWhileTheScaleChanges)
{
    TuningEngine engine;
    std::atomic<bool> stop { false };

    // The changer keeps swapping a 5-note scale named "Five" and a 12-note scale named "Twelve"
    // until stop is set. The flag is atomic so the loop sees the change.
    std::thread changer ([&] {
        for (int i = 0; ! stop.load(); ++i)
            engine.setScale (i % 2 == 0 ? std::vector<double> { 0, 240, 480, 720, 960, 1200 }
                                        : std::vector<double> { 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200 },
                             i % 2 == 0 ? "Five" : "Twelve");
    });

    for (int i = 0; i < 2000; ++i)
    {
        const auto data = takeTuningDocumentationData (engine);
        // A snapshot torn between two scales would break either the count of values (notes plus
        // the period) or the match between name and count. ASSERT stops at the first such
        // snapshot.
        ASSERT_EQ ((size_t) data.noteCount + 1, data.intervals.size());
        ASSERT_EQ (data.noteCount == 5, data.name == "Five") << data.name << " with " << data.noteCount << " notes";
    }

    stop = true;
    // The lambda holds the engine by reference, so the thread must be joined before the engine
    // goes out of scope.
    changer.join();
}

TEST (DocumentationFromEngine, ANameNearTheFileLimitIsReadAndEscapedQuickly)
{
    const auto file = juce::File::createTempFile (".scl");
    // Three characters repeated 300000 times give a name of 900000 characters.
    const auto name = juce::String::repeatedString ("<\xE9&", 300 * 1000); // not UTF-8: read as Latin-1
    file.replaceWithData ((name + "\n1\n2/1\n").toRawUTF8(), (size_t) name.length() + 6);

    // The time limit covers constructing the engine, reading the file and building the escaped
    // page, in which every < and & grows into an entity.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    TuningEngine engine;
    ASSERT_TRUE (engine.readSclFile (file));
    file.deleteFile();

    const auto page = buildTuningDocumentation (engine, "Tindral");
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
    // The display name keeps all 900000 characters.
    EXPECT_EQ (engine.getDisplayName().length(), 900 * 1000);
    // In the page, é appears as UTF-8 while < and & around it are escaped.
    EXPECT_TRUE (page.contains (juce::String (juce::CharPointer_UTF8 ("<h1>&lt;\xC3\xA9&amp;&lt;\xC3\xA9&amp;"))));
}
