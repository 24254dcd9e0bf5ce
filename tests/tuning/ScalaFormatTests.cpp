// The .scl and .kbm text formats on their own: parsing, writing and safe file reading.
#include "tuning/ScalaFormat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A failed parse gives an empty vector, so tests compare sizes instead of reading through an empty
// optional.
std::vector<double> centsOf (std::string_view text)
{
    auto scale = Scala::parseScl (text);
    return scale ? scale->cents : std::vector<double> {};
}

// ASSERT_EQ returns from this helper before indexing when the sizes differ. The tolerance defaults
// to 1e-4 cents.
void expectCents (const std::vector<double>& actual, const std::vector<double>& expected, double tolerance = 1.0e-4)
{
    ASSERT_EQ (actual.size(), expected.size());

    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], tolerance) << "value " << i;
}

std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;

    // Each search starts just past the previous line feed.
    for (auto end = text.find ('\n'); end != std::string::npos; end = text.find ('\n', start))
    {
        lines.push_back (text.substr (start, end - start));
        start = end + 1;
    }

    EXPECT_EQ (start, text.size()) << "the last line must end with a line feed";
    return lines;
}

/** A scratch folder removed with its contents when the test ends. */
struct ScratchFolder
{
    // The process id and the test name in the folder name keep concurrent test processes and
    // different tests apart. remove_all first clears whatever an earlier run with the same name
    // left behind.
    ScratchFolder()
    {
        path = std::filesystem::temp_directory_path()
               / ("tindral-scala-" + std::to_string (::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all (path);
        std::filesystem::create_directories (path);
    }

    // The error_code overload reports failure without throwing. An exception leaving a destructor
    // would end the program.
    ~ScratchFolder()
    {
        std::error_code e;
        std::filesystem::remove_all (path, e);
    }

    // The temporary stream is flushed and closed at the end of the full expression, so the file is
    // complete when its path is returned. Binary mode writes the bytes unchanged, with no line-end
    // translation.
    std::filesystem::path write (const std::string& name, const std::string& bytes) const
    {
        const auto file = path / name;
        std::ofstream (file, std::ios::binary) << bytes;
        return file;
    }

    std::filesystem::path path;
};
}

//==============================================================================
TEST (ScalaPitchLine, ReadsRatiosCentsAndWholeNumbers)
{
    using Kind = Scala::PitchLine::Kind;
    constexpr auto notAPitch = Kind::notAPitch;
    constexpr auto outOfRange = Kind::outOfRange;

    // cents is only compared for lines of kind pitch, so it keeps its default of 0 for the other
    // kinds.
    struct Case
    {
        const char* line;
        Kind kind;
        double cents = 0.0;
    };

    const auto pitch = Kind::pitch;

    // Cents worked out by hand: 1200 * log2 (ratio).
    // clang-format off
    const Case cases[] = {
        { "5/4", pitch, 386.3137 },      { "3/2", pitch, 701.955 },        { "2/1", pitch, 1200.0 },
        { "2", pitch, 1200.0 },          { "  81/64  ", pitch, 407.82 },   { "+9/8", pitch, 203.91 },
        { "100.0", pitch, 100.0 },       { "100.", pitch, 100.0 },         { ".5", pitch, 0.5 },
        { "1.5e3", pitch, 1500.0 },      { "1200.000000", pitch, 1200.0 }, { "3/2\t", pitch, 701.955 },
        // Pitches below the unison are pitches: ratios below 1/1 and negative cents.
        { "-10.0", pitch, -10.0 },       { "-30.99719", pitch, -30.99719 }, { "-1175.551080", pitch, -1175.55108 },
        { "8/9", pitch, -203.9100017 },  { "1/2", pitch, -1200.0 },        { "3/10", pitch, -2084.3587130 },
        { "16/29", pitch, -1029.5771942 }, { "0.0", pitch, 0.0 },          { "1/1", pitch, 0.0 },
        // Not pitches: no number, a ratio part of 0 or less, a whole number of 0 or less.
        { "0/1", notAPitch },            { "1/0", notAPitch },             { "3/-2", notAPitch },  { "-3/2", notAPitch },
        { "abc", notAPitch },            { "", notAPitch },                { "   ", notAPitch },   { "/", notAPitch },
        { "0", notAPitch },              { "-2", notAPitch },              { "x.y", notAPitch },
        // The first token decides; what follows it is a comment.
        { "701.955 3/2", pitch, 701.955 }, { "9/8 ! whole tone", pitch, 203.91 }, { "3/2 fifth.", pitch, 701.955 },
        { "2 octave 3/2", pitch, 1200.0 }, { "386.3137\tmajor third 5/4", pitch, 386.3137 },
        // Numbers out of range make the file unusable rather than a wrong pitch.
        { "1e400", outOfRange },         { "1e400/1", outOfRange },        { "1/1e400", outOfRange },
        { "1.0e999", outOfRange },       { "1e300/1e-300", outOfRange },   { "1e-300/1e300", outOfRange },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        // The quotes in the trace make leading and trailing whitespace visible.
        SCOPED_TRACE (testing::Message() << '"' << c.line << '"');
        // Worked examples: "8/9" gives 1200 * log2 (8/9) = -203.91 and "3/10" gives -2084.36. A
        // whole number such as "2" reads as 2/1, but "0" and "-2" are not pitches. Any token with
        // a point is cents, even a negative one. "1e300/1e-300" overflows and "1e-300/1e300"
        // underflows to 0, so both are out of range.
        const auto line = Scala::parsePitchLine (c.line);
        EXPECT_EQ (line.kind, c.kind);

        // Only pitch lines carry cents worth comparing.
        if (c.kind == Kind::pitch)
            EXPECT_NEAR (line.cents, c.cents, 1.0e-4);
    }
}

// Six pitches, eight comments and three kinds of gap make 144 lines. Each must keep its pitch's
// cents.
TEST (ScalaPitchLine, NumbersInTheTextAfterThePitchChangeNothing)
{
    // Each kind of pitch followed by each kind of number in its comment: with or without "!",
    // a point, a slash or a plain whole number, after a space or a tab. Only the pitch counts.
    struct Pitch
    {
        const char* text;
        double cents;
    };
    // A bare whole number is a ratio over 1: "3" is 3/1 = 1901.955 cents.
    const Pitch pitches[] { { "2", 1200.0 }, { "3", 1901.955 }, { "3/2", 701.955 }, { "81/64", 407.82 }, { "700.0", 700.0 }, { "386.3137", 386.3137 } };
    // The comments hold numbers with a point, with a slash and with neither, some after "!" and
    // some with no marker at all.
    const char* const comments[] { "! 1200.0 cents", "700 cents", "! 3/2", "5/4 third", "1200.0", "7", "! 2 ! 1.5", ". / ." };

    for (const auto& pitch : pitches)
        for (const char* comment : comments)
            for (const char* gap : { " ", "\t", "   " })
            {
                const auto line = std::string (pitch.text) + gap + comment;
                SCOPED_TRACE (testing::Message() << '"' << line << '"');
                // isPitch is checked before cents is compared.
                EXPECT_TRUE (Scala::parsePitchLine (line).isPitch());
                EXPECT_NEAR (Scala::parsePitchLine (line).cents, pitch.cents, 1.0e-3);
            }

    // The same lines in a file read as the pitches alone.
    expectCents (centsOf ("numbers in comments\n4\n2 ! 1200.0 cents\n3/2 700 cents\n700.0 3/2\n3 ! 1902.0\n"),
                 { 0, 1200, 701.955, 700, 1901.955 }, 1.0e-3);
}

// The test switches the process locale to one with a decimal comma. A reader or writer that
// follows the locale would then misread or miswrite the decimal point.
TEST (ScalaPitchLine, DoesNotDependOnTheProcessLocale)
{
    const auto* previous = std::setlocale (LC_NUMERIC, nullptr);
    // The name is copied at once, because a later setlocale call may overwrite the string that the
    // returned pointer refers to.
    const std::string saved = previous != nullptr ? previous : "C";

    // A failed setlocale leaves the locale unchanged, so skipping here needs no restore.
    if (std::setlocale (LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale (LC_NUMERIC, "fr_FR.UTF-8") == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma is installed";

    EXPECT_NEAR (Scala::parsePitchLine ("701.955").cents, 701.955, 1.0e-9);
    EXPECT_NEAR (Scala::parsePitchLine ("-30.99719").cents, -30.99719, 1.0e-9);
    // Formatting must also write a point, never a comma.
    EXPECT_EQ (Scala::formatFixed (100.5, 6), "100.500000");
    // Reached even when the EXPECT checks above fail, because EXPECT does not return; this
    // restores the saved locale for the tests that follow.
    std::setlocale (LC_NUMERIC, saved.c_str());
}

//==============================================================================
TEST (SclParsing, ReadsDescriptionCountAndPitches)
{
    // Lines starting with "!" are skipped; the first other line is the description. The count " 3"
    // may carry a leading space.
    const auto scale = Scala::parseScl ("! fixture.scl\n"
                                        "!\n"
                                        "A small test scale\n"
                                        " 3\n"
                                        "!\n"
                                        "5/4\n"
                                        "3/2\n"
                                        "2/1\n");
    ASSERT_TRUE (scale.has_value());
    EXPECT_EQ (scale->description, "A small test scale");
    // The leading 0 is added by the parser, so three pitches give four values.
    expectCents (scale->cents, { 0, 386.3137, 701.955, 1200 });
}

TEST (SclParsing, SkipsLinesThatAreNotPitchesWithoutCountingThem)
{
    // The count is 3. "0/1", "1/0", "abc", "-2" and the empty line are skipped without using up
    // the count, so 5/4, 3/2 and 2 are still read.
    expectCents (centsOf ("skips\n3\n0/1\n1/0\nabc\n-2\n\n5/4\n3/2\n2\n"), { 0, 386.3137, 701.955, 1200 });
}

TEST (SclParsing, CommentLinesAmongPitchesAreNotPitches)
{
    // A comment holding a point would read as a 0-cent pitch if it were taken for a pitch line.
    expectCents (centsOf ("comments\n3\n! the fifth follows.\n5/4\n! 3/2 comes next\n3/2\n!2/1.\n2/1\n"),
                 { 0, 386.3137, 701.955, 1200 });
}

TEST (SclParsing, TextAfterAPitchIsAComment)
{
    // Only the first token counts: "203.910 9/8" is 203.91 cents, not the ratio that follows it.
    expectCents (centsOf ("trailing text\n3\n203.910 9/8\n701.955 3/2\n2/1 octave\n"), { 0, 203.91, 701.955, 1200 });
    // The same holds when the trailing text starts with "!".
    expectCents (centsOf ("trailing comment\n2\n9/8 ! whole tone\n1200.0 ! octave\n"), { 0, 203.91, 1200 });
}

TEST (SclParsing, TheCountLimitsHowManyPitchesAreRead)
{
    struct Case
    {
        const char* count;
        size_t values;
    };

    // Expected sizes include the leading 0. A count of 3 gives four values. A count of 9 gives
    // six, because only five pitch lines exist. A count of 0, a negative count and an unreadable
    // count each give two values. "4 notes" reads as 4 and "+2" as 2.
    for (auto c : { Case { "3", 4 }, Case { "5", 6 }, Case { "9", 6 }, Case { "0", 2 }, Case { "-2", 2 },
                    Case { "abc", 2 }, Case { "4 notes", 5 }, Case { "+2", 3 } })
    {
        SCOPED_TRACE (c.count);
        // Five pitch lines always follow the count line.
        const auto text = std::string ("counted\n") + c.count + "\n100.0\n200.0\n300.0\n400.0\n500.0\n";
        EXPECT_EQ (centsOf (text).size(), c.values);
    }
}

TEST (SclParsing, KeepsTheDescriptionLineEvenWhenEmpty)
{
    // The first line that is not a comment is the description even when it is empty, so the
    // description is "".
    auto scale = Scala::parseScl ("! only a comment\n\n\n12\n100.0\n");
    ASSERT_TRUE (scale.has_value());
    EXPECT_EQ (scale->description, "");
    expectCents (scale->cents, { 0, 100 });

    // Spaces at both ends of the description are trimmed.
    scale = Scala::parseScl ("   Spaced name   \n1\n100.0\n");
    ASSERT_TRUE (scale.has_value());
    EXPECT_EQ (scale->description, "Spaced name");
}

TEST (SclParsing, AcceptsEveryLineEndAndAByteOrderMark)
{
    // The inputs use CR LF line ends, no final line end, CR alone, and a UTF-8 byte order mark
    // before a comment line.
    for (const char* text : { "ends\r\n2\r\n5/4\r\n2/1\r\n", "ends\n2\n5/4\n2/1", "ends\r2\r5/4\r2/1\r",
                              "\xEF\xBB\xBF! bom\nends\n2\n5/4\n2/1\n" })
    {
        const auto scale = Scala::parseScl (text);
        ASSERT_TRUE (scale.has_value()) << text;
        EXPECT_EQ (scale->description, "ends");
        expectCents (scale->cents, { 0, 386.3137, 1200 });
    }
}

// Pitches below the unison count and keep their place in the file, as every other reader of the
// format takes them; the expected cents are worked out by hand (1200 * log2 of each ratio).
TEST (SclParsing, KeepsPitchesBelowTheUnisonInFileOrder)
{
    struct Case
    {
        const char* what;
        const char* text;
        std::vector<double> cents;
    };

    // clang-format off
    const Case cases[] = {
        { "negative cents first",
          "! flat first\nFirst degree 31 cents flat\n12\n-30.99719\n200.0\n300.0\n400.0\n500.0\n600.0\n"
          "700.0\n800.0\n900.0\n1000.0\n1100.0\n2/1\n",
          { 0, -30.99719, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200 } },
        { "ratios below 1/1 among the degrees",
          "low\n 5\n9/8\n8/9\n3/2\n1/2 octave below\n2/1\n",
          { 0, 203.9100017, -203.9100017, 701.9550009, -1200, 1200 } },
        { "a ratio below 1/1 first, then negative cents",
          "mixed\n4\n3/10\n-1175.551080\n16/29\n2\n",
          { 0, -2084.3587130, -1175.55108, -1029.5771942, 1200 } },
        { "the count still limits what is read",
          "count\n2\n-50.0\n-25.0\n-10.0\n", { 0, -50, -25 } },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Pitches keep their file order; none is sorted or folded. The tolerance is 1e-6 cents.
        expectCents (centsOf (c.text), c.cents, 1.0e-6);
    }
}

// The period (the last pitch) may lie below the unison or on it; the reader keeps it as it is
// (the engine repeats the scale by it).
TEST (SclParsing, KeepsAPeriodBelowOrAtTheUnison)
{
    // The last pitch, -100, is kept as the period even though it lies below the unison.
    expectCents (centsOf ("down\n3\n-31.0\n500.0\n-100.0\n"), { 0, -31, 500, -100 });
    // 1/1 as the last pitch gives a period of exactly 0.
    expectCents (centsOf ("zero\n2\n700.0\n1/1\n"), { 0, 700, 0 });
    expectCents (centsOf ("zero cents\n2\n700.0\n0.0\n"), { 0, 700, 0 });
}

TEST (SclParsing, RefusesFilesWithoutAUsablePitch)
{
    // Each input is refused: empty text, comments only, a description only, a count with no pitch
    // lines, or pitch lines that are all unusable.
    for (const char* text : { "", "! only\n! comments\n", "name only\n", "name\n12\n", "name\n12\n! none\n\n",
                              "name\n3\n0/1\nabc\n-5\n", "\n\n\n" })
        EXPECT_FALSE (Scala::parseScl (text).has_value()) << '"' << text << '"';
}

TEST (SclParsing, SaysWhyAFileIsRefused)
{
    using Problem = Scala::Problem;

    struct Case
    {
        std::string text;
        Problem problem;
    };

    // Each case pairs an input with the reason it must be refused. std::string allows the picture
    // bytes to hold NUL characters.
    const Case cases[] = {
        { "", Problem::noPitches },
        { "! only\n! comments\n", Problem::noPitches },
        { "name\n12\n! none\n", Problem::noPitches },
        { "name\n3\n0/1\nabc\n", Problem::noPitches },
        // A count line that is no number and nothing that reads as a pitch: some other text.
        { "Dear friends,\nthank you for the scales.\nBest wishes\n", Problem::notAScaleFile },
        // Binary data (a picture, say) that gives no pitch.
        { std::string ("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 24), Problem::notAScaleFile },
        { "big\n2\n100.0\n1e400\n", Problem::numberOutOfRange },
        { "count\n99999999999\n100.0\n", Problem::numberOutOfRange },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::PrintToString (c.text));
        auto problem = Problem::cannotRead;
        EXPECT_FALSE (Scala::parseScl (c.text, &problem).has_value());
        EXPECT_EQ (problem, c.problem);
    }

    EXPECT_STREQ (Scala::describe (Problem::noPitches), "it holds no pitches");
    EXPECT_STREQ (Scala::describe (Problem::notAScaleFile), "it is not a scale file");
    EXPECT_STREQ (Scala::describe (Problem::notAKeyboardMap), "it is not a keyboard-map file");
    EXPECT_STREQ (Scala::describe (Problem::tooLarge), "it is too large");
    EXPECT_STREQ (Scala::describe (Problem::cannotRead), "it cannot be read");
}

TEST (SclParsing, RefusesNumbersOutOfRange)
{
    // 1e400 overflows a double. 99999999999 and its negative do not fit a 32-bit int. Each makes
    // the whole file unusable.
    for (const char* text : { "big\n2\n100.0\n1e400\n", "big\n2\n1e400/3\n2/1\n",
                              "count\n99999999999\n100.0\n", "count\n-99999999999\n100.0\n" })
        EXPECT_FALSE (Scala::parseScl (text).has_value()) << '"' << text << '"';

    // A ratio part too small for a number reads as 0, and the line is skipped like 2/0.
    expectCents (centsOf ("tiny\n2\n2/1e-400\n2/1\n"), { 0, 1200 });
    // A huge pitch after the count has been reached is never read.
    expectCents (centsOf ("enough\n1\n100.0\n1e400\n"), { 0, 100 });
    // The largest count still reads.
    EXPECT_EQ (centsOf ("max\n2147483647\n100.0\n").size(), 2u);
}

//==============================================================================
TEST (KbmParsing, ReadsEveryField)
{
    // The value lines, in order, are size, first note, last note, middle note, reference note,
    // reference frequency and formal octave, followed by size entries. Comment lines are skipped.
    const auto map = Scala::parseKbm ("! fixture.kbm\n"
                                      "! size\n"
                                      "5\n"
                                      "10\n"
                                      "100\n"
                                      "62\n"
                                      "64\n"
                                      "441.5\n"
                                      "7\n"
                                      "! mapping\n"
                                      "0\n"
                                      "x\n"
                                      "X\n"
                                      "4 ! comment\n"
                                      "-3\n"
                                      "99\n");
    ASSERT_TRUE (map.has_value());
    EXPECT_EQ (map->size, 5);
    EXPECT_EQ (map->firstNote, 10);
    EXPECT_EQ (map->lastNote, 100);
    EXPECT_EQ (map->middleNote, 62);
    EXPECT_EQ (map->referenceNote, 64);
    EXPECT_DOUBLE_EQ (map->referenceFrequency, 441.5);
    EXPECT_EQ (map->formalOctave, 7);
    // "x" and "X" become -1 and "4 ! comment" reads as 4. Only five entries are taken, so 99 is
    // never read.
    EXPECT_EQ (map->degrees, (std::vector<std::int32_t> { 0, -1, -1, 4, -3 })); // 99 lies past the size
}

TEST (KbmParsing, FillsMissingEntriesAndReadsSizeZeroAsTwelve)
{
    // A size of 0 is kept as 0, but the entries are filled as 0 to 11.
    auto map = Scala::parseKbm ("0\n0\n127\n60\n69\n440.0\n12\n");
    ASSERT_TRUE (map.has_value());
    EXPECT_EQ (map->size, 0);
    EXPECT_EQ (map->degrees, (std::vector<std::int32_t> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }));

    // A size of -4 is also kept, and the entries fill out to twelve. Entry 0 is read as 5; the
    // missing ones take their own index, so entry 1 is 1.
    map = Scala::parseKbm ("-4\n0\n127\n60\n69\n440.0\n12\n5\n");
    ASSERT_TRUE (map.has_value());
    EXPECT_EQ (map->size, -4);
    EXPECT_EQ (map->degrees.size(), 12u);
    EXPECT_EQ (map->degrees[0], 5);
    EXPECT_EQ (map->degrees[1], 1);

    // Size 4 with two entries given: 3 and x (-1) are read, and entries 2 and 3 take their index.
    map = Scala::parseKbm ("4\n0\n127\n60\n69\n440.0\n12\n3\nx\n");
    ASSERT_TRUE (map.has_value());
    EXPECT_EQ (map->degrees, (std::vector<std::int32_t> { 3, -1, 2, 3 }));
}

TEST (KbmParsing, ClampsNotesAndReadsLooseNumbers)
{
    // Notes are clamped to 0 to 127: -5 becomes 0, 200 and 300 become 127, and 60.7 is cut to 60.
    // The unreadable frequency "abc" becomes 0.0. With no entry line, the single entry of a size-1
    // map takes its index, 0.
    const auto map = Scala::parseKbm ("1\n-5\n200\n60.7\n300\nabc\n0\n");
    ASSERT_TRUE (map.has_value());
    EXPECT_EQ (map->firstNote, 0);
    EXPECT_EQ (map->lastNote, 127);
    EXPECT_EQ (map->middleNote, 60);
    EXPECT_EQ (map->referenceNote, 127);
    EXPECT_EQ (map->referenceFrequency, 0.0);
    EXPECT_EQ (map->formalOctave, 0);
    EXPECT_EQ (map->degrees, (std::vector<std::int32_t> { 0 }));
}

TEST (KbmParsing, RefusesShortOversizedAndOutOfRangeMaps)
{
    const std::string header = "0\n127\n60\n69\n440.0\n12\n";

    // Only six value lines, so the formal octave is missing.
    EXPECT_FALSE (Scala::parseKbm ("12\n0\n127\n60\n69\n440.0\n").has_value()); // six value lines
    EXPECT_FALSE (Scala::parseKbm ("! all\n! comments\n").has_value());
    EXPECT_FALSE (Scala::parseKbm ("").has_value());
    // One entry more than maxMapSize is refused.
    EXPECT_FALSE (Scala::parseKbm (std::to_string (Scala::maxMapSize + 1) + "\n" + header).has_value());
    EXPECT_FALSE (Scala::parseKbm ("2000000000\n" + header).has_value());
    // A size beyond the int range is refused, not clamped.
    EXPECT_FALSE (Scala::parseKbm ("99999999999\n" + header).has_value());
    EXPECT_FALSE (Scala::parseKbm ("12\n0\n127\n60\n99999999999\n440.0\n12\n").has_value());
    EXPECT_FALSE (Scala::parseKbm ("12\n0\n127\n60\n69\n1e400\n12\n").has_value());
    EXPECT_FALSE (Scala::parseKbm ("12\n0\n127\n60\n69\n440.0\n-99999999999\n").has_value());
    // 4294967296 is 2^32, which does not fit an int32 entry.
    EXPECT_FALSE (Scala::parseKbm ("2\n" + header + "0\n4294967296\n").has_value());

    // Each refusal says why.
    const std::pair<std::string, Scala::Problem> reasons[] = {
        { "12\n0\n127\n60\n69\n440.0\n", Scala::Problem::notAKeyboardMap },
        { "", Scala::Problem::notAKeyboardMap },
        { std::to_string (Scala::maxMapSize + 1) + "\n" + header, Scala::Problem::tooLarge },
        { "12\n0\n127\n60\n69\n1e400\n12\n", Scala::Problem::numberOutOfRange },
        { "2\n" + header + "0\n4294967296\n", Scala::Problem::numberOutOfRange },
    };

    for (const auto& [text, expected] : reasons)
    {
        // The preset value differs from every expected reason, so the check fails if the parser
        // never writes one.
        auto problem = Scala::Problem::cannotRead;
        EXPECT_FALSE (Scala::parseKbm (text, &problem).has_value());
        EXPECT_EQ (problem, expected) << testing::PrintToString (text);
    }

    // At exactly maxMapSize the missing entries take their indices, so the last entry is
    // maxMapSize - 1.
    const auto largest = Scala::parseKbm (std::to_string (Scala::maxMapSize) + "\n" + header);
    ASSERT_TRUE (largest.has_value());
    EXPECT_EQ (largest->degrees.size(), (size_t) Scala::maxMapSize);
    EXPECT_EQ (largest->degrees.back(), Scala::maxMapSize - 1);
}

//==============================================================================
TEST (ScalaWriting, SclTextOfTwelveEqualSteps)
{
    std::vector<double> intervals;

    for (int i = 0; i <= 12; ++i)
        intervals.push_back (100.0 * i);

    // The text is four header lines (a comment naming the .scl file, "!", the name and the count),
    // then one line for each value after the leading 0, so 13 values give 12 pitch lines.
    const auto lines = linesOf (Scala::buildSclText ("12-TET Standard", intervals));
    const std::vector<std::string> expected {
        "! 12-TET Standard.scl", "!", "12-TET Standard", "12",
        "100.000000", "200.000000", "300.000000", "400.000000", "500.000000", "600.000000",
        "700.000000", "800.000000", "900.000000", "1000.000000", "1100.000000", "1200.000000"
    };
    EXPECT_EQ (lines, expected);
}

TEST (ScalaWriting, KbmTextOfTheDefaultMap)
{
    // Fields follow the map's field order: size, first, last, middle, reference note, frequency,
    // formal octave, entries. The frequency is written with six decimals.
    const auto lines = linesOf (Scala::buildKbmText ("12-TET Standard", { 12, 0, 127, 60, 69, 440.0, 12, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } }));
    const std::vector<std::string> expected {
        "! Keyboard mapping for 12-TET Standard", "! Generated by orbitone-pitchwork module",
        "12", "0", "127", "60", "69", "440.000000", "12",
        "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"
    };
    EXPECT_EQ (lines, expected);

    // -1 entries are written as "x". The size -3 is written as stored, whatever the number of
    // entries.
    EXPECT_EQ (linesOf (Scala::buildKbmText ("m", { -3, 0, 127, 60, 69, 432.25, -1, { -1, 2, -7 } })),
               (std::vector<std::string> { "! Keyboard mapping for m", "! Generated by orbitone-pitchwork module",
                                           "-3", "0", "127", "60", "69", "432.250000", "-1", "x", "2", "x" }));
}

TEST (ScalaWriting, ValuesAreWrittenAsStoredWithSixDecimals)
{
    // The first value is dropped as the unison, and the rest are written in the given order,
    // unsorted. 1e-7 rounds to 0.000000, and 1234567.8912345 rounds to 1234567.891235.
    const auto lines = linesOf (Scala::buildSclText ("odd", { 0, 701.955, -5, 386.3137, 1e-7, 1234567.8912345 }));
    EXPECT_EQ (std::vector<std::string> (lines.begin() + 4, lines.end()),
               (std::vector<std::string> { "701.955000", "-5.000000", "386.313700", "0.000000", "1234567.891235" }));

    // A huge value is written whole and reads back exactly.
    const auto huge = Scala::formatFixed (1.0e300, 6);
    // Fixed notation writes 1e300 as more than 300 digits.
    EXPECT_GT (huge.size(), 300u);
    // Reading the digits back gives 1e300 exactly.
    EXPECT_EQ (Scala::parsePitchLine (huge).cents, 1.0e300);
}

TEST (ScalaWriting, NamesAreWrittenOnOneLineAndReadBack)
{
    struct Case
    {
        const char* name;
        const char* readBack;
    };

    // Line breaks in a name become one space. A leading "!" and the spaces around it are stripped,
    // so the description line is not read as a comment; a name of "!" alone reads back as "". A
    // "!" later in the name is kept.
    for (auto c : { Case { "Two\nlines", "Two lines" }, Case { "Dos\r\nlines", "Dos lines" }, Case { "Mac\rline", "Mac line" },
                    Case { "!Bang", "Bang" }, Case { "  ! ! spaced bang", "spaced bang" }, Case { "!", "" },
                    Case { "Not! a comment", "Not! a comment" }, Case { "Ünïcødé ✓", "Ünïcødé ✓" },
                    Case { "\n!after break", "after break" } })
    {
        SCOPED_TRACE (c.name);
        const std::vector<double> intervals { 0, 200, 500, 1200 };
        const auto text = Scala::buildSclText (c.name, intervals);
        // Seven lines: two header comments, the name, the count and three pitches.
        EXPECT_EQ (linesOf (text).size(), 7u);

        const auto scale = Scala::parseScl (text);
        ASSERT_TRUE (scale.has_value());
        EXPECT_EQ (scale->description, c.readBack);
        // 200, 500 and 1200 survive six decimals unchanged, so exact equality holds.
        EXPECT_EQ (scale->cents, intervals);

        const auto kbm = Scala::buildKbmText (c.name, { 12, 0, 127, 60, 69, 440, 12, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } });
        // Two comments, seven value lines and twelve entries.
        EXPECT_EQ (linesOf (kbm).size(), 21u);
        const auto map = Scala::parseKbm (kbm);
        ASSERT_TRUE (map.has_value());
        EXPECT_EQ (map->size, 12);
    }
}

TEST (ScalaWriting, WrittenScalesReadBackExactly)
{
    const std::vector<std::vector<double>> scales {
        { 0, 1200 },
        { 0, 386.3137138648348, 701.9550008653874, 1200 },
        { 0, 146.30423076923077, 292.60846153846154, 1901.955 },
        { 0, 0.1, 0.2, 2400 },
        // Degrees below the unison, first and among the others, and periods below or at it.
        { 0, -30.99719, 200, 1200 },
        { 0, 203.91000173077484, -203.91000173077484, -1200, 1200 },
        { 0, -31, 500, -100 },
        { 0, 700, 0 },
    };

    for (const auto& intervals : scales)
    {
        const auto scale = Scala::parseScl (Scala::buildSclText ("round trip", intervals));
        ASSERT_TRUE (scale.has_value());
        // Six decimals round to within half of 1e-6, so 5e-7 is the tolerance that must hold.
        expectCents (scale->cents, intervals, 5.0e-7); // six decimals
    }

    const std::vector<std::int32_t> entries { 0, -1, 4, 2, 9, -1, 7 };
    // Each field is set to a value that differs from the defaults used elsewhere, so a swapped
    // field would show.
    const auto map = Scala::parseKbm (Scala::buildKbmText ("m", { 7, 3, 120, 57, 61, 415.3, 19, entries }));
    ASSERT_TRUE (map.has_value());
    EXPECT_EQ (map->size, 7);
    EXPECT_EQ (map->firstNote, 3);
    EXPECT_EQ (map->lastNote, 120);
    EXPECT_EQ (map->middleNote, 57);
    EXPECT_EQ (map->referenceNote, 61);
    EXPECT_DOUBLE_EQ (map->referenceFrequency, 415.3);
    EXPECT_EQ (map->formalOctave, 19);
    EXPECT_EQ (map->degrees, entries);
}

//==============================================================================
TEST (ScalaFileReading, ReadsRegularFilesOnly)
{
    ScratchFolder folder;
    std::string bytes;

    // A plain regular file is read back byte for byte.
    const auto plain = folder.write ("plain.scl", "plain\n1\n2/1\n");
    ASSERT_TRUE (Scala::readFileBytes (plain, bytes));
    EXPECT_EQ (bytes, "plain\n1\n2/1\n");

    const auto link = folder.path / "link.scl";
    // A symbolic link that points to a regular file is also read.
    std::filesystem::create_symlink (plain, link);
    EXPECT_TRUE (Scala::readFileBytes (link, bytes));

    // A folder, a missing file, an empty path and the character device /dev/zero are all refused.
    EXPECT_FALSE (Scala::readFileBytes (folder.path, bytes));
    EXPECT_FALSE (Scala::readFileBytes (folder.path / "missing.scl", bytes));
    EXPECT_FALSE (Scala::readFileBytes ({}, bytes));
    EXPECT_FALSE (Scala::readFileBytes ("/dev/zero", bytes));
    // The refusals leave the byte string empty even though an earlier read filled it.
    EXPECT_TRUE (bytes.empty());

    // A pipe with no writer would block an open() for ever; it must be refused at once.
    const auto pipe = folder.path / "pipe.scl";
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
    // Reading runs on its own thread, so a blocked open would stall that thread and not the test.
    auto pending = std::async (std::launch::async, [&pipe] { std::string b; return Scala::readFileBytes (pipe, b); });
    // The wait is bounded at five seconds, so a read that blocks fails here instead of hanging.
    ASSERT_EQ (pending.wait_for (std::chrono::seconds (5)), std::future_status::ready);
    EXPECT_FALSE (pending.get());
}

TEST (ScalaFileReading, RefusesFilesLargerThanTheLimit)
{
    ScratchFolder folder;
    std::string bytes;

    // A file of exactly maxFileBytes bytes is accepted.
    const auto atLimit = folder.write ("limit.scl", std::string (Scala::maxFileBytes, '!'));
    EXPECT_TRUE (Scala::readFileBytes (atLimit, bytes));
    EXPECT_EQ (bytes.size(), Scala::maxFileBytes);

    const auto over = folder.write ("over.scl", std::string (Scala::maxFileBytes + 1, '!'));
    auto problem = Scala::Problem::cannotRead;
    // One byte over the limit is refused with tooLarge, and the byte string is emptied.
    EXPECT_FALSE (Scala::readFileBytes (over, bytes, &problem));
    EXPECT_TRUE (bytes.empty());
    EXPECT_EQ (problem, Scala::Problem::tooLarge);

    // Anything that is not a readable file is "cannot be read".
    for (const auto& path : { folder.path, folder.path / "missing.scl", std::filesystem::path() })
    {
        // The preset is tooLarge, so the check can see it replaced by cannotRead.
        problem = Scala::Problem::tooLarge;
        EXPECT_FALSE (Scala::readFileBytes (path, bytes, &problem));
        EXPECT_EQ (problem, Scala::Problem::cannotRead) << path;
    }
}

TEST (ScalaText, RecognisesWellFormedUtf8)
{
    // Accepted inputs are the empty string, plain ASCII, and well-formed two-, three- and
    // four-byte sequences.
    for (const char* good : { "", "plain", "Gr\xC3\xA9try", "\xE2\x9C\x93", "\xF0\x9F\x8E\xB5" })
        EXPECT_TRUE (Scala::isValidUtf8 (good)) << good;

    // Refused inputs are truncated, overlong, surrogate and out-of-range sequences, and bytes that
    // can never start a character.
    for (const char* bad : { "Gr\xE9try", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\x80" })
        EXPECT_FALSE (Scala::isValidUtf8 (bad));
}
