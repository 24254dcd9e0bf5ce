/*
 * Builds a self-contained HTML page that documents one tuning: a metadata block, an inline SVG
 * pitch circle, and a table giving each degree's cents, the nearest named ratio and its deviation
 * from an equal division. takeTuningDocumentationData copies the tuning from an engine in one
 * piece. buildTuningDocumentation then escapes the user's text, picks a period to divide by and
 * assembles the page as a std::string from the helper builders. describeRatio searches the static
 * table of getNamedIntervals, and buildIntervalTableRows pairs its result with etDeviation. The
 * style sheet and the drawing are written into the page itself.
 */
#include "tuning/TuningDocumentation.h"

#include "tuning/ScalaFormat.h"
#include "tuning/TuningEngine.h"

#include <cmath>

namespace
{
const char* const makerSiteAddress = "https://www.veltrane-audio.com";

/** A number in fixed-point notation with the given decimals (never cut short, whatever its size). */
juce::String fixed (double value, int decimals)
{
    return juce::String (Scala::formatFixed (value, decimals));
}

// Copied verbatim between the style tags by buildTuningDocumentation; the class names here
// (metadata-*, interval-table, degree, cents, ratio, deviation pure/sharp/flat, pitch-circle,
// footer) must match the ones the builders write, or the rows lose their styling.
const char* const styleSheet =
    "\n"
    "        * { box-sizing: border-box; margin: 0; padding: 0; }\n"
    "        body {\n"
    "            font-family: 'Georgia', 'Times New Roman', serif;\n"
    "            background: linear-gradient(135deg, #f5f0e8 0%, #e8dfd3 100%);\n"
    "            color: #3d3325;\n"
    "            padding: 40px;\n"
    "            max-width: 900px;\n"
    "            margin: 0 auto;\n"
    "        }\n"
    "        .container {\n"
    "            background: #fffcf5;\n"
    "            border: 1px solid #c4b89a;\n"
    "            border-radius: 8px;\n"
    "            padding: 40px;\n"
    "            box-shadow: 0 4px 20px rgba(61, 51, 37, 0.1);\n"
    "        }\n"
    "        h1 {\n"
    "            font-size: 2.2em;\n"
    "            color: #5c4d3a;\n"
    "            border-bottom: 2px solid #8b7355;\n"
    "            padding-bottom: 15px;\n"
    "            margin-bottom: 10px;\n"
    "        }\n"
    "        .subtitle {\n"
    "            color: #7a6a52;\n"
    "            font-style: italic;\n"
    "            margin-bottom: 30px;\n"
    "        }\n"
    "        .metadata {\n"
    "            display: grid;\n"
    "            grid-template-columns: repeat(auto-fit, minmax(200px, 1fr));\n"
    "            gap: 20px;\n"
    "            margin-bottom: 30px;\n"
    "            padding: 20px;\n"
    "            background: #f9f6f0;\n"
    "            border-radius: 6px;\n"
    "            border-left: 4px solid #8b7355;\n"
    "        }\n"
    "        .metadata-item {\n"
    "            display: flex;\n"
    "            flex-direction: column;\n"
    "        }\n"
    "        .metadata-label {\n"
    "            font-size: 0.75em;\n"
    "            text-transform: uppercase;\n"
    "            letter-spacing: 0.1em;\n"
    "            color: #7a6a52;\n"
    "            margin-bottom: 4px;\n"
    "        }\n"
    "        .metadata-value {\n"
    "            font-size: 1.1em;\n"
    "            font-weight: 600;\n"
    "            color: #5c4d3a;\n"
    "        }\n"
    "        h2 {\n"
    "            font-size: 1.4em;\n"
    "            color: #5c4d3a;\n"
    "            margin: 30px 0 15px 0;\n"
    "            border-bottom: 1px solid #d4c9b5;\n"
    "            padding-bottom: 8px;\n"
    "        }\n"
    "        .interval-table {\n"
    "            width: 100%;\n"
    "            border-collapse: collapse;\n"
    "            margin: 20px 0;\n"
    "            font-size: 0.95em;\n"
    "        }\n"
    "        .interval-table th {\n"
    "            background: #8b7355;\n"
    "            color: #fff;\n"
    "            padding: 12px 15px;\n"
    "            text-align: left;\n"
    "            font-weight: 600;\n"
    "        }\n"
    "        .interval-table td {\n"
    "            padding: 10px 15px;\n"
    "            border-bottom: 1px solid #e5ddd0;\n"
    "        }\n"
    "        .interval-table tr:nth-child(even) {\n"
    "            background: #faf7f2;\n"
    "        }\n"
    "        .interval-table tr:hover {\n"
    "            background: #f0ebe0;\n"
    "        }\n"
    "        .degree { font-weight: 600; color: #5c4d3a; }\n"
    "        .cents { font-family: 'Courier New', monospace; }\n"
    "        .ratio { color: #6b5a42; }\n"
    "        .deviation {\n"
    "            font-family: 'Courier New', monospace;\n"
    "            font-size: 0.9em;\n"
    "        }\n"
    "        .deviation.pure { color: #4a7c59; }\n"
    "        .deviation.sharp { color: #c67b38; }\n"
    "        .deviation.flat { color: #4a6fa5; }\n"
    "        .pitch-circle {\n"
    "            display: flex;\n"
    "            justify-content: center;\n"
    "            margin: 30px 0;\n"
    "        }\n"
    "        .pitch-circle svg {\n"
    "            max-width: 400px;\n"
    "            height: auto;\n"
    "        }\n"
    "        .footer {\n"
    "            margin-top: 40px;\n"
    "            padding-top: 20px;\n"
    "            border-top: 1px solid #d4c9b5;\n"
    "            font-size: 0.85em;\n"
    "            color: #7a6a52;\n"
    "            text-align: center;\n"
    "        }\n"
    "        .footer a {\n"
    "            color: #8b7355;\n"
    "            text-decoration: none;\n"
    "        }\n"
    "        @media print {\n"
    "            body { background: white; padding: 20px; }\n"
    "            .container { box-shadow: none; border: none; }\n"
    "        }\n"
    "    ";

// Integer coordinates inside the 400 by 400 viewBox of the pitch circle.
struct CirclePoint
{
    int x, y;
};

/** The point at angle theta (radians, -pi/2 straight up, growing clockwise) and radius r
        around the centre (200, 200), each coordinate truncated towards zero. */
CirclePoint pointOnCircle (double theta, double radius)
{
    // An angle that is not finite, as from an interval divided by an infinite period, has no place
    // on the circle, so the centre stands in for it.
    if (! std::isfinite (theta))
        return { 200, 200 };

    // SVG's y axis points down, so a growing angle turns clockwise. For example, theta = -pi/2
    // with r = 160 gives cos 0 and sin -1, which is (200, 40), straight above the centre.
    return { 200 + (int) std::trunc (radius * std::cos (theta)),
             200 + (int) std::trunc (radius * std::sin (theta)) };
}

// Cents are 1200 * log2(n/d), rounded to one decimal. For 3/2 that is 701.955, times 10 is
// 7019.55, which rounds to 7020, giving 702.0.
NamedInterval ratioRow (const char* ratio, double numerator, double denominator)
{
    return { std::round (1200.0 * std::log2 (numerator / denominator) * 10.0) / 10.0, ratio };
}

// n semitones of 12-TET are exactly 100 * n cents, so these rows need no logarithm.
NamedInterval equalRow (const char* ratio, int semitones)
{
    return { 100.0 * semitones, ratio };
}

/** A whole number of cents as text, halves rounded away from zero. */
juce::String roundedCents (double cents)
{
    // std::round takes halves away from zero, so -2.5 becomes -3 and 2.5 becomes 3.
    const auto rounded = std::round (cents);

    // Below 1e15 the value converts exactly to a 64-bit integer. Larger magnitudes, infinities and
    // NaN (whose comparison is false) go through the fixed-point formatter instead of the cast.
    if (std::abs (rounded) < 1.0e15)
        return juce::String ((juce::int64) rounded);

    return fixed (rounded, 0);
}
}

//==============================================================================
const std::vector<NamedInterval>& getNamedIntervals()
{
    // clang-format off
    static const std::vector<NamedInterval> table {
        ratioRow ("1/1", 1, 1),        ratioRow ("81/80", 81, 80),    ratioRow ("25/24", 25, 24),
        ratioRow ("21/20", 21, 20),    ratioRow ("256/243", 256, 243), equalRow ("2^(1/12)", 1),
        ratioRow ("16/15", 16, 15),    ratioRow ("15/14", 15, 14),    ratioRow ("27/25", 27, 25),
        ratioRow ("12/11", 12, 11),    ratioRow ("11/10", 11, 10),    ratioRow ("10/9", 10, 9),
        equalRow ("2^(2/12)", 2),      ratioRow ("9/8", 9, 8),        ratioRow ("8/7", 8, 7),
        ratioRow ("7/6", 7, 6),        ratioRow ("32/27", 32, 27),    equalRow ("2^(3/12)", 3),
        ratioRow ("6/5", 6, 5),        ratioRow ("11/9", 11, 9),      ratioRow ("5/4", 5, 4),
        equalRow ("2^(4/12)", 4),      ratioRow ("81/64", 81, 64),    ratioRow ("9/7", 9, 7),
        ratioRow ("21/16", 21, 16),    ratioRow ("4/3", 4, 3),        equalRow ("2^(5/12)", 5),
        ratioRow ("11/8", 11, 8),      ratioRow ("7/5", 7, 5),        equalRow ("2^(6/12)", 6),
        ratioRow ("10/7", 10, 7),      ratioRow ("16/11", 16, 11),    equalRow ("2^(7/12)", 7),
        ratioRow ("3/2", 3, 2),        ratioRow ("32/21", 32, 21),    ratioRow ("14/9", 14, 9),
        ratioRow ("11/7", 11, 7),      equalRow ("2^(8/12)", 8),      ratioRow ("8/5", 8, 5),
        ratioRow ("18/11", 18, 11),    ratioRow ("5/3", 5, 3),        equalRow ("2^(9/12)", 9),
        ratioRow ("27/16", 27, 16),    ratioRow ("12/7", 12, 7),      ratioRow ("7/4", 7, 4),
        ratioRow ("16/9", 16, 9),      equalRow ("2^(10/12)", 10),    ratioRow ("9/5", 9, 5),
        ratioRow ("11/6", 11, 6),      ratioRow ("15/8", 15, 8),      equalRow ("2^(11/12)", 11),
        ratioRow ("243/128", 243, 128), ratioRow ("2/1", 2, 1),       { 1901.96, "3/1" }
    };
    // clang-format on

    return table;
}

// Scans every row; the starting distance of 5 cents is the acceptance limit, and since only a
// strictly smaller distance wins, a row exactly 5 cents away is not taken. For example, 400 cents
// matches 2^(4/12) at distance 0, while 450 cents lies 15 cents from 9/7 and comes back as
// "~450c".
juce::String describeRatio (double cents)
{
    // Points into the function-local static table, which lives for the rest of the program, so the
    // returned ratio text stays valid.
    const NamedInterval* nearest = nullptr;
    double nearestDistance = 5.0;

    for (const auto& row : getNamedIntervals())
    {
        const auto distance = std::abs (cents - row.cents);

        // Strictly nearer only: on a tie the row with fewer cents stays.
        if (distance < nearestDistance)
        {
            nearest = &row;
            nearestDistance = distance;
        }
    }

    if (nearest != nullptr)
        return nearest->ratio;

    // A NaN input makes every distance NaN, and NaN comparisons are false, so non-finite cents
    // also end up here.
    return "~" + roundedCents (cents) + "c";
}

// The reference is degree/noteCount of the period. For example, degree 7 of 12 in 1200 cents is
// 700, so a 702-cent degree deviates by +2. Degree 0 always reads 0, and noteCount 0 returns
// before the division.
double etDeviation (double cents, int degree, int noteCount, double period)
{
    if (degree == 0 || noteCount == 0)
        return 0.0;

    return cents - ((double) degree / (double) noteCount) * period;
}

juce::String buildIntervalTableRows (int degree, double cents, int noteCount, double period)
{
    const auto ratio = describeRatio (cents);
    const auto deviation = etDeviation (cents, degree, noteCount, period);

    // Within plus or minus 0.5 cent the class is "pure" and no sign is added, so +0.3 prints as
    // "0.30". Above that, "sharp" gets an explicit '+'. Below -0.5 the class is "flat", and the
    // minus sign comes from the number itself.
    juce::String deviationClass ("pure"), sign;

    if (std::abs (deviation) > 0.5)
    {
        if (deviation > 0.0)
        {
            deviationClass = "sharp";
            sign = "+";
        }
        else
        {
            deviationClass = "flat";
        }
    }

    return "<tr><td class=\"degree\">" + juce::String (degree)
           + "</td><td class=\"cents\">" + fixed (cents, 2)
           + "</td><td class=\"ratio\">" + ratio
           + "</td><td class=\"deviation " + deviationClass + "\">" + sign + fixed (deviation, 2)
           + "</td></tr>\n";
}

// The last value is the period, not a degree, so a 13-value scale draws 12 points. An empty list
// gives 0: only the circles and the caption "0 notes" are drawn.
juce::String buildPitchCircleSvg (const std::vector<double>& intervals, double period)
{
    constexpr auto twoPi = juce::MathConstants<double>::twoPi;
    constexpr auto quarterTurn = juce::MathConstants<double>::halfPi;

    const auto degrees = intervals.empty() ? 0 : (int) intervals.size() - 1;

    juce::String svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 400 400\">\n"
        << "  <rect width=\"100%\" height=\"100%\" fill=\"#fffcf5\"/>\n"
        << "  <circle cx=\"200\" cy=\"200\" r=\"160\" fill=\"none\" stroke=\"#d4c9b5\" stroke-width=\"2\"/>\n"
        << "  <circle cx=\"200\" cy=\"200\" r=\"100\" fill=\"none\" stroke=\"#e5ddd0\" stroke-width=\"1\" stroke-dasharray=\"4,4\"/>\n"
        << "  <circle cx=\"200\" cy=\"200\" r=\"4\" fill=\"#8b7355\"/>\n";

    // The spokes of an equal division, under the scale's own degrees.
    for (int i = 0; i < degrees; ++i)
    {
        // Equal fractions of a turn. With 12 degrees, spoke 3 sits at a quarter turn minus a
        // quarter turn, which is angle 0, giving the point (360, 200) on the right.
        const auto p = pointOnCircle (((double) i / degrees) * twoPi - quarterTurn, 160.0);
        svg << "  <line x1=\"200\" y1=\"200\" x2=\"" << p.x << "\" y2=\"" << p.y
            << "\" stroke=\"#e5ddd0\" stroke-width=\"1\"/>\n";
    }

    for (int i = 0; i < degrees; ++i)
    {
        // Each degree sits at its fraction of the period. For example, 700 of 1200 is 7/12 of a
        // turn. Values beyond the period wrap around, and negative ones run counter-clockwise.
        const auto theta = (intervals[(size_t) i] / period) * twoPi - quarterTurn;
        const auto p = pointOnCircle (theta, 160.0);
        // The label sits 20 units beyond the ring, so it clears the dot of radius 8 drawn at the
        // same angle.
        const auto label = pointOnCircle (theta, 180.0);

        svg << "  <line x1=\"200\" y1=\"200\" x2=\"" << p.x << "\" y2=\"" << p.y
            << "\" stroke=\"#8b7355\" stroke-width=\"2\"/>\n"
            << "  <circle cx=\"" << p.x << "\" cy=\"" << p.y
            << "\" r=\"8\" fill=\"#8b7355\" stroke=\"#5c4d3a\" stroke-width=\"1\"/>\n"
            << "  <text x=\"" << label.x << "\" y=\"" << label.y
            << "\" text-anchor=\"middle\" dominant-baseline=\"middle\" "
            << "font-family=\"Georgia\" font-size=\"12\" fill=\"#5c4d3a\">" << i << "</text>\n";
    }

    // The caption sits 50 units below the centre, inside the dashed inner circle of radius 100.
    svg << "  <text x=\"200\" y=\"250\" text-anchor=\"middle\" font-family=\"Georgia\" font-size=\"11\" fill=\"#7a6a52\">"
        << degrees << " notes</text>\n"
        << "</svg>";

    return svg;
}

juce::String escapeHtml (const juce::String& text)
{
    // Every character that needs escaping is ASCII, so the UTF-8 bytes can be walked directly.
    const auto bytes = text.toStdString();
    std::string escaped;
    // Leaves room for about one escape in eight bytes plus a little slack, so a typical name is
    // escaped without reallocating.
    escaped.reserve (bytes.size() + bytes.size() / 8 + 16);

    // Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so none can equal one of the
    // characters below; such sequences are copied through unchanged.
    for (auto c : bytes)
    {
        // clang-format off
        switch (c)
        {
            case '&':   escaped += "&amp;";  break;
            case '<':   escaped += "&lt;";   break;
            case '>':   escaped += "&gt;";   break;
            case '"':   escaped += "&quot;"; break;
            // The single quote is escaped as well, so the result can also stand inside
            // single-quoted attributes.
            case '\'':  escaped += "&#39;";  break;
            default:    escaped += c;        break;
        }
        // clang-format on
    }

    // The explicit length makes the conversion use exactly the bytes built, without relying on a
    // terminator.
    return juce::String::fromUTF8 (escaped.data(), (int) escaped.size());
}

juce::String buildTuningDocumentation (const TuningDocumentationData& tuning,
                                       const juce::String& productName,
                                       juce::Time exportTime)
{
    const auto& intervals = tuning.intervals;
    // The scale's own period is shown as it is, below the unison or 0 included (a scale file may
    // hold such a period; the engine repeats the scale by it). The drawing and the deviations
    // need a period to divide by: the scale's own unless it is 0, then an octave.
    const auto shownPeriod = intervals.empty() ? 1200.0 : intervals.back();
    const auto period = juce::exactlyEqual (shownPeriod, 0.0) ? 1200.0 : shownPeriod;
    // Escaped once and used twice, in the title and the h1 heading; this is why the reservation
    // below counts the name twice.
    const auto name = escapeHtml (tuning.name).toStdString();

    // Built as bytes: a name may be long, and growing a juce::String piece by piece would copy it each time.
    std::string page;
    // An estimate of two copies of the name, 8 KiB for the fixed markup and the style sheet, and
    // 400 bytes per table row; a wrong guess only costs reallocations.
    page.reserve (2 * name.size() + 8192 + 400 * intervals.size());

    // The helper builders return juce::String, so their output is converted and appended to the
    // byte buffer.
    auto add = [&page] (const juce::String& text) { page += text.toStdString(); };

    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"UTF-8\">\n"
            "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n  <title>";
    page += name;
    page += " - Tuning Documentation</title>\n  <style>\n";
    page += styleSheet;
    page += "\n  </style>\n</head>\n<body>\n<div class=\"container\">\n";
    page += "  <h1>" + name + "</h1>\n";
    page += "  <p class=\"subtitle\">Microtonal Scale Documentation</p>\n";
    page += "  <div class=\"metadata\">\n";
    page += "    <div class=\"metadata-item\"><span class=\"metadata-label\">Notes</span><span class=\"metadata-value\">"
            + std::to_string (tuning.noteCount) + "</span></div>\n";
    page += "    <div class=\"metadata-item\"><span class=\"metadata-label\">Period</span><span class=\"metadata-value\">"
            + Scala::formatFixed (shownPeriod, 1) + " cents</span></div>\n";
    page += "    <div class=\"metadata-item\"><span class=\"metadata-label\">Reference (A4)</span><span class=\"metadata-value\">"
            + Scala::formatFixed (tuning.masterTune, 1) + " Hz</span></div>\n";

    // The stretch row appears only when the stretch differs from 1 by more than 0.001.
    if (std::abs (tuning.octaveStretch - 1.0) > 0.001)
        page += "    <div class=\"metadata-item\"><span class=\"metadata-label\">Octave Stretch</span><span class=\"metadata-value\">"
                + Scala::formatFixed (tuning.octaveStretch, 3) + "</span></div>\n";

    page += "  </div>\n  <h2>Pitch Circle</h2>\n  <div class=\"pitch-circle\">\n";
    add (buildPitchCircleSvg (intervals, period));
    page += "  </div>\n  <h2>Interval Table</h2>\n  <table class=\"interval-table\">\n"
            "    <thead><tr><th>Degree</th><th>Cents</th><th>Ratio</th><th>ET Deviation</th></tr></thead>\n"
            "    <tbody>\n";

    // One row for each of noteCount degrees. A degree beyond the stored intervals shows 0 cents.
    // The trailing period value is not given a row of its own unless noteCount reaches it.
    for (int degree = 0; degree < tuning.noteCount; ++degree)
    {
        const auto cents = (size_t) degree < intervals.size() ? intervals[(size_t) degree] : 0.0;
        page += "      ";
        add (buildIntervalTableRows (degree, cents, tuning.noteCount, period));
    }

    page += "    </tbody>\n  </table>\n  <div class=\"footer\">\n";
    page += "    <p>Generated by <strong>";
    page += escapeHtml (productName).toStdString();
    page += "</strong> on ";
    // The date comes from exportTime rather than the clock, so the same data and time always
    // produce the same page.
    add (exportTime.formatted ("%Y-%m-%d %H:%M"));
    page += "</p>\n";
    page += std::string ("    <p><a href=\"") + makerSiteAddress + "\">Veltrane Audio</a></p>\n";
    page += "  </div>\n</div>\n</body>\n</html>";

    // The page was built as UTF-8 bytes, and the size is passed so the whole buffer is taken as it
    // stands.
    return juce::String::fromUTF8 (page.data(), (int) page.size());
}

//==============================================================================
TuningDocumentationData takeTuningDocumentationData (const TuningEngine& engine)
{
    TuningDocumentationData tuning;
    // The returned pointer shares ownership of the engine's generation, so the tuning stays alive
    // while its fields are copied, even if a writer publishes meanwhile.
    const auto inUse = engine.getTuning();
    tuning.name = inUse->name;
    tuning.intervals = inUse->intervals;
    tuning.noteCount = inUse->numDegrees();
    tuning.masterTune = engine.getMasterTune();
    tuning.octaveStretch = engine.getOctaveStretch();

    // The stretch is held in single precision; show the value that was set (1.001, not
    // 1.00100004673), so that a stretch within 0.001 of 1 is not shown.
    tuning.octaveStretch = std::round (tuning.octaveStretch * 1.0e6) / 1.0e6;
    return tuning;
}

juce::String buildTuningDocumentation (const TuningEngine& engine, const juce::String& productName)
{
    // Dated with the current time. The overload that takes an explicit time builds the same page
    // for a fixed date.
    return buildTuningDocumentation (takeTuningDocumentationData (engine), productName, juce::Time::getCurrentTime());
}
