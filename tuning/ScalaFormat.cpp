/*
 * Reads and writes the text of Scala scale and keyboard-mapping files. A LineReader hands out
 * trimmed lines; parseScl takes the first non-comment line as the description, the next value line
 * as the note count, then passes each further line through parsePitchLine until the count is
 * reached, while parseKbm collects seven header lines before reading the degree entries. Numbers
 * go through readDecimal and readInteger, which report overflow so the parsers can refuse with
 * numberOutOfRange instead of wrapping. The two builders write text those parsers read back line
 * for line, and readFileBytes loads a file no larger than maxFileBytes.
 */
#include "tuning/ScalaFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <system_error>

namespace Scala
{
namespace
{
    // Space plus the ASCII controls 9 to 13: tab, line feed, vertical tab, form feed and carriage
    // return.
    bool isBlank (char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }
    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    // Returns a view into the same storage; an all-blank input gives an empty view.
    std::string_view trim (std::string_view s) noexcept
    {
        while (! s.empty() && isBlank (s.front()))
            s.remove_prefix (1);
        while (! s.empty() && isBlank (s.back()))
            s.remove_suffix (1);
        return s;
    }

    // Expects a trimmed line, as LineReader hands out; an empty line is not a comment.
    bool isComment (std::string_view trimmedLine) noexcept
    {
        return ! trimmedLine.empty() && trimmedLine.front() == '!';
    }

    /** Hands out the lines of a text one by one (LF, CR LF or a lone CR end a line),
        trimmed, after skipping a UTF-8 byte-order mark at the start. */
    class LineReader
    {
    public:
        explicit LineReader (std::string_view textToRead) noexcept : text (textToRead)
        {
            if (text.size() >= 3 && text.compare (0, 3, "\xEF\xBB\xBF") == 0)
                text.remove_prefix (3);
        }

        // Returns false only once all text is used, so a final line break adds no empty last line:
        // "a\n" gives just "a", while "a\n\n" gives "a" and "".
        bool next (std::string_view& line) noexcept
        {
            if (position >= text.size())
                return false;

            auto end = text.find_first_of ("\r\n", position);

            if (end == std::string_view::npos)
            {
                line = trim (text.substr (position));
                position = text.size();
                return true;
            }

            line = trim (text.substr (position, end - position));
            position = end + 1;

            // A CR directly followed by LF is one break, so "a\r\nb" gives "a" and "b" with no
            // empty line between.
            if (text[end] == '\r' && position < text.size() && text[position] == '\n')
                ++position;

            return true;
        }

    private:
        std::string_view text;
        std::size_t position = 0;
    };

    /** The decimal number at the start of s: an optional sign, digits with an optional
        fraction (or a fraction alone) and an optional exponent. Nothing when s does not
        start with a number; an infinity when the number is too large for a double (a number
        too small for one reads as 0). */
    std::optional<double> readDecimal (std::string_view s) noexcept
    {
        // Only a prefix is read and blanks are not skipped: "3.5abc" reads 3.5, " 3" and "" read
        // nothing.
        std::size_t i = 0;
        const auto n = s.size();
        bool negative = false;

        if (i < n && (s[i] == '+' || s[i] == '-'))
            negative = (s[i++] == '-');

        const auto mantissaStart = i;
        std::size_t integerDigits = 0, fractionDigits = 0;

        while (i < n && isDigit (s[i]))
        {
            ++i;
            ++integerDigits;
        }

        // "5." and ".5" are numbers, but a lone "." (or "-.") has no digit and reads as nothing.
        if (i < n && s[i] == '.')
        {
            auto j = i + 1;
            while (j < n && isDigit (s[j]))
            {
                ++j;
                ++fractionDigits;
            }

            if (integerDigits + fractionDigits > 0)
                i = j;
        }

        if (integerDigits + fractionDigits == 0)
            return std::nullopt;

        const auto mantissaEnd = i;
        long long exponent = 0;

        // An exponent marker without digits is left unread, so "2e" and "2e+" read as 2.
        if (i < n && (s[i] == 'e' || s[i] == 'E'))
        {
            auto j = i + 1;
            bool negativeExponent = false;

            if (j < n && (s[j] == '+' || s[j] == '-'))
                negativeExponent = (s[j++] == '-');

            const auto exponentStart = j;

            while (j < n && isDigit (s[j]))
            {
                // Capping at 10^9 keeps exponent * 10 from overflowing long long; any exponent
                // that large is already far past the doubles.
                exponent = std::min (exponent * 10 + (s[j] - '0'), 1000000000LL);
                ++j;
            }

            if (j > exponentStart)
            {
                i = j;
                exponent = negativeExponent ? -exponent : exponent;
            }
            else
            {
                exponent = 0;
            }
        }

        // The sign is left out and applied at the end, so both overflow directions share one
        // magnitude test.
        const auto digits = s.substr (mantissaStart, i - mantissaStart);
        double value = 0.0;
        const auto result = std::from_chars (digits.data(), digits.data() + digits.size(), value, std::chars_format::general);

        if (result.ec == std::errc::result_out_of_range)
        {
            // Out of range either way: find the decimal magnitude of the leading digit.
            const auto mantissa = s.substr (mantissaStart, mantissaEnd - mantissaStart);
            // leading is the power of ten of the first nonzero digit: "12.5e400" gives leading 1,
            // and 1 + 400 > 0 reads as infinity; "0.001e-400" gives leading -3, and -403 reads as
            // 0.
            const auto firstNonZero = mantissa.find_first_of ("123456789");

            // A mantissa holding no nonzero digit is zero whatever its exponent.
            if (firstNonZero == std::string_view::npos)
                return 0.0;

            const auto point = std::min (mantissa.find ('.'), mantissa.size());
            const long long leading = firstNonZero < point ? (long long) (point - firstNonZero) - 1
                                                           : -(long long) (firstNonZero - point);
            value = (leading + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
        }
        else if (result.ec != std::errc())
        {
            return std::nullopt;
        }

        return negative ? -value : value;
    }

    /** The decimal integer at the start of s (optional sign, then digits). */
    struct IntegerRead
    {
        bool found = false;
        bool overflow = false;
        int value = 0;
    };

    // found stays false when no digit follows the optional sign, leaving value 0; trailing text is
    // ignored, so "12 notes" reads 12.
    IntegerRead readInteger (std::string_view s) noexcept
    {
        IntegerRead read;
        std::size_t i = 0;
        bool negative = false;

        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            negative = (s[i++] == '-');

        long long magnitude = 0;

        for (; i < s.size() && isDigit (s[i]); ++i)
        {
            read.found = true;
            magnitude = magnitude * 10 + (s[i] - '0');

            // The limit is INT_MAX + 1 so that "-2147483648" still fits, and stopping at once
            // keeps a long run of digits from overflowing long long.
            if (magnitude > (long long) std::numeric_limits<int>::max() + 1)
            {
                read.overflow = true;
                return read;
            }
        }

        const auto value = negative ? -magnitude : magnitude;

        // Catches the one magnitude allowed above: "2147483648" without a minus sign is an
        // overflow.
        if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
            read.overflow = true;
        else
            read.value = (int) value;

        return read;
    }

    int clampNote (int note) noexcept { return std::clamp (note, 0, 127); }

    void appendLine (std::string& text, std::string_view line)
    {
        text.append (line);
        text.push_back ('\n');
    }
}

//==============================================================================
const char* describe (Problem problem) noexcept
{
    // The return after the switch covers a value outside the named enumerators.
    switch (problem)
    {
        case Problem::cannotRead: return "it cannot be read";
        case Problem::tooLarge: return "it is too large";
        case Problem::notAScaleFile: return "it is not a scale file";
        case Problem::notAKeyboardMap: return "it is not a keyboard-map file";
        case Problem::noPitches: return "it holds no pitches";
        case Problem::numberOutOfRange: return "it holds a number out of range";
    }

    return "it cannot be read";
}

// For example "3/2" gives about 701.955 cents, "700.0" gives 700, "-5.0" gives -5 and "2" gives
// 1200.
PitchLine parsePitchLine (std::string_view line)
{
    line = trim (line);

    if (line.empty())
        return {};

    // Only the first token says what the pitch is; the rest of the line is a comment.
    const auto tokenEnd = std::find_if (line.begin(), line.end(), isBlank);
    const auto token = line.substr (0, (std::size_t) (tokenEnd - line.begin()));

    const auto pitch = [] (double cents) { return PitchLine { PitchLine::Kind::pitch, cents }; };
    const PitchLine outOfRange { PitchLine::Kind::outOfRange, 0.0 };

    if (const auto slash = token.find ('/'); slash != std::string_view::npos)
    {
        // A missing or unreadable part becomes 0, so "/2" or "x/2" is skipped as no pitch rather
        // than refused.
        const auto numerator = readDecimal (token.substr (0, slash)).value_or (0.0);
        const auto denominator = readDecimal (token.substr (slash + 1)).value_or (0.0);

        if (! std::isfinite (numerator) || ! std::isfinite (denominator))
            return outOfRange;

        // A zero or negative part, as in "-3/2" or "0/1", makes the line no pitch.
        if (! (numerator > 0.0 && denominator > 0.0))
            return {};

        // Both parts are finite and positive, but their quotient can still leave the doubles.
        const auto cents = 1200.0 * std::log2 (numerator / denominator);
        // For example 1e300/1e-300 overflows to infinity and 1e-300/1e300 gives 0, whose log2 is
        // minus infinity; both refuse the file.
        return std::isfinite (cents) ? pitch (cents) : outOfRange;
    }

    const auto number = readDecimal (token);

    if (! number.has_value())
        return {};

    if (! std::isfinite (*number))
        return outOfRange;

    // Any token with a point is read as cents, even "1200." or "2.0".
    if (token.find ('.') != std::string_view::npos)
        return pitch (*number); // cents, those below the unison included

    // A whole number of 0 or less is no ratio; "3" gives about 1901.955 cents.
    if (! (*number > 0.0))
        return {};

    return pitch (1200.0 * std::log2 (*number));
}

// whyRefused is written only when the text is refused.
std::optional<ScaleData> parseScl (std::string_view text, Problem* whyRefused)
{
    const auto refuse = [whyRefused] (Problem problem) -> std::optional<ScaleData> {
        if (whyRefused != nullptr)
            *whyRefused = problem;

        return std::nullopt;
    };

    // A text that is no scale at all (a picture, a program) is named so when it yields no pitch.
    const bool looksBinary = text.find ('\0') != std::string_view::npos;
    // Binary text, or a count line that held no number, makes the refusal notAScaleFile; otherwise
    // it is noPitches.
    const auto nothingRead = [&] (bool countLineHoldsNumber) {
        return refuse (looksBinary || ! countLineHoldsNumber ? Problem::notAScaleFile : Problem::noPitches);
    };

    LineReader lines (text);
    std::string_view line;
    ScaleData scale;

    // The first line that is not a comment is the description, even an empty one.
    bool haveDescription = false;

    // Leading comment lines are skipped; an empty line is taken as the description.
    while (lines.next (line))
    {
        if (! isComment (line))
        {
            scale.description = std::string (line);
            haveDescription = true;
            break;
        }
    }

    // Empty or all-comment text ends here, as noPitches unless it holds a zero byte.
    if (! haveDescription)
        return nothingRead (true);

    bool haveCount = false;
    int noteCount = 0;
    bool countIsNumber = false;

    while (lines.next (line))
    {
        // Unlike the description, blank lines before the count are skipped.
        if (line.empty() || isComment (line))
            continue;

        const auto count = readInteger (line);

        if (count.overflow)
            return refuse (Problem::numberOutOfRange);

        // A count line such as "abc" still counts as read, with count 0, so at most one pitch is
        // taken.
        noteCount = count.value;
        countIsNumber = count.found;
        haveCount = true;
        break;
    }

    if (! haveCount)
        return nothingRead (true);

    // The count only limits how many pitches are read; a count of 0 or less stops after
    // the first one. Comment lines among the pitches are skipped, not read as pitches; a
    // pitch below the unison is a pitch like any other and keeps its place.
    scale.cents.push_back (0.0);
    int pitchesRead = 0;

    while (lines.next (line))
    {
        // Empty lines reach parsePitchLine and come back as no pitch, so they are skipped without
        // counting.
        if (isComment (line))
            continue;

        const auto pitch = parsePitchLine (line);

        if (pitch.kind == PitchLine::Kind::outOfRange)
            return refuse (Problem::numberOutOfRange);

        if (! pitch.isPitch())
            continue;

        scale.cents.push_back (pitch.cents);

        // A count of 12 stops after 12 pitches, leaving 13 entries with degree 0; a count of 0 or
        // less stops after the first, since 1 >= 0.
        if (++pitchesRead >= noteCount)
            break;
    }

    // Degree 0 is always present, so fewer than two entries means no pitch was read.
    if (scale.cents.size() < 2)
        return nothingRead (countIsNumber);

    return scale;
}

std::optional<KeyboardMap> parseKbm (std::string_view text, Problem* whyRefused)
{
    const auto refuse = [whyRefused] (Problem problem) -> std::optional<KeyboardMap> {
        if (whyRefused != nullptr)
            *whyRefused = problem;

        return std::nullopt;
    };

    LineReader lines (text);
    std::string_view line;

    // Skips empty and comment lines and leaves the value line found in line.
    auto nextValueLine = [&lines, &line] {
        while (lines.next (line))
            if (! line.empty() && ! isComment (line))
                return true;

        return false;
    };

    // Views into text, valid only during this call; in order size, first, last, middle and
    // reference note, reference frequency, formal octave.
    std::string_view header[7];

    for (auto& value : header)
    {
        if (! nextValueLine())
            return refuse (Problem::notAKeyboardMap);

        value = line;
    }

    KeyboardMap map;
    // Matches the first five header lines; header[5], the frequency, is read separately below.
    int* const integerFields[] = { &map.size, &map.firstNote, &map.lastNote, &map.middleNote, &map.referenceNote };

    for (int i = 0; i < 5; ++i)
    {
        // A line holding no number reads as 0, since found is not checked.
        const auto read = readInteger (header[i]);

        if (read.overflow)
            return refuse (Problem::numberOutOfRange);

        *integerFields[i] = read.value;
    }

    const auto octave = readInteger (header[6]);

    if (octave.overflow)
        return refuse (Problem::numberOutOfRange);

    map.formalOctave = octave.value;
    // An unreadable frequency becomes 0.
    map.referenceFrequency = readDecimal (header[5]).value_or (0.0);

    if (! std::isfinite (map.referenceFrequency))
        return refuse (Problem::numberOutOfRange);

    // Checked before anything is reserved; a negative size passes and is handled below.
    if (map.size > maxMapSize)
        return refuse (Problem::tooLarge);

    // Clamped only after the overflow checks: 200 becomes 127 and -5 becomes 0.
    map.firstNote = clampNote (map.firstNote);
    map.lastNote = clampNote (map.lastNote);
    map.middleNote = clampNote (map.middleNote);
    map.referenceNote = clampNote (map.referenceNote);

    // A size of 0 or less is read as a 12-entry pattern; its size is kept as read.
    const auto entriesWanted = (std::size_t) (map.size >= 1 ? map.size : 12);
    map.degrees.reserve (entriesWanted);

    while (map.degrees.size() < entriesWanted && nextValueLine())
    {
        // Only a lone x or X is unmapped; "x5" goes to readInteger and reads as 0.
        if (line.size() == 1 && (line[0] == 'x' || line[0] == 'X'))
        {
            map.degrees.push_back (-1);
            continue;
        }

        const auto read = readInteger (line);

        if (read.overflow)
            return refuse (Problem::numberOutOfRange);

        map.degrees.push_back (read.value);
    }

    // Entries missing at the end play their own index.
    while (map.degrees.size() < entriesWanted)
        map.degrees.push_back ((std::int32_t) map.degrees.size());

    return map;
}

//==============================================================================
std::string singleLine (std::string_view name)
{
    // Each break becomes one space and CR LF becomes one, so the result is never longer than name:
    // "a\r\nb" gives "a b", "a\n\nb" gives "a  b".
    std::string line;
    line.reserve (name.size());

    for (std::size_t i = 0; i < name.size(); ++i)
    {
        const auto c = name[i];

        if (c == '\r' || c == '\n')
        {
            if (c == '\r' && i + 1 < name.size() && name[i + 1] == '\n')
                ++i;

            line.push_back (' ');
        }
        else
        {
            line.push_back (c);
        }
    }

    return line;
}

std::string descriptionLine (std::string_view name)
{
    auto line = singleLine (name);
    const auto firstVisible = std::find_if_not (line.begin(), line.end(), isBlank);

    // Erases everything up to the first character that is neither "!" nor blank: "  !! name" gives
    // "name", "!!!" gives "". A line not starting with "!" keeps its leading blanks.
    if (firstVisible != line.end() && *firstVisible == '!')
    {
        const auto rest = std::find_if (firstVisible, line.end(), [] (char c) { return c != '!' && ! isBlank (c); });
        line.erase (line.begin(), rest);
    }

    return line;
}

std::string formatFixed (double value, int decimals)
{
    // Room for the integer digits of the largest double plus sign, point and decimals; when the
    // text does not fit, to_chars fails and the result is empty, never truncated.
    char buffer[std::numeric_limits<double>::max_exponent10 + 64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);

    if (result.ec != std::errc())
        return {};

    return std::string (buffer, result.ptr);
}

std::string buildSclText (std::string_view scaleName, const std::vector<double>& intervals)
{
    const auto degrees = intervals.empty() ? std::size_t { 0 } : intervals.size() - 1;
    const auto name = singleLine (scaleName);

    std::string text;
    text.reserve (64 + 2 * name.size() + 24 * degrees);

    // The first two lines start with "!" and are skipped as comments by parseScl, making the third
    // the description.
    appendLine (text, "! " + name + ".scl");
    appendLine (text, "!");
    appendLine (text, descriptionLine (scaleName));
    appendLine (text, std::to_string (degrees));

    // Fixed notation always holds a point, so parsePitchLine reads every line back as cents, never
    // as a ratio.
    for (std::size_t i = 1; i < intervals.size(); ++i)
        appendLine (text, formatFixed (intervals[i], 6));

    return text;
}

std::string buildKbmText (std::string_view scaleName, const KeyboardMap& map)
{
    std::string text;
    text.reserve (160 + scaleName.size() + 8 * map.degrees.size());

    appendLine (text, "! Keyboard mapping for " + singleLine (scaleName));
    appendLine (text, "! Generated by orbitone-pitchwork module");

    // The order matches the header parseKbm reads: five integers, the frequency, the formal
    // octave.
    for (auto value : { map.size, map.firstNote, map.lastNote, map.middleNote, map.referenceNote })
        appendLine (text, std::to_string (value));

    appendLine (text, formatFixed (map.referenceFrequency, 6));
    appendLine (text, std::to_string (map.formalOctave));

    for (auto degree : map.degrees)
        appendLine (text, degree < 0 ? std::string ("x") : std::to_string (degree));

    return text;
}

bool isValidUtf8 (std::string_view bytes) noexcept
{
    std::size_t i = 0;

    while (i < bytes.size())
    {
        const auto lead = (unsigned char) bytes[i];
        int length = 0;
        std::uint32_t value = 0;

        // clang-format off
        if (lead < 0x80)                { ++i; continue; }
        else if ((lead & 0xE0) == 0xC0) { length = 2; value = lead & 0x1Fu; }
        else if ((lead & 0xF0) == 0xE0) { length = 3; value = lead & 0x0Fu; }
        else if ((lead & 0xF8) == 0xF0) { length = 4; value = lead & 0x07u; }
        else                            return false;
        // clang-format on

        if (i + (std::size_t) length > bytes.size())
            return false;

        for (int k = 1; k < length; ++k)
        {
            const auto next = (unsigned char) bytes[i + (std::size_t) k];

            // Each following byte must be 10xxxxxx and adds six bits to the value.
            if ((next & 0xC0) != 0x80)
                return false;

            value = (value << 6) | (next & 0x3Fu);
        }

        static constexpr std::uint32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };

        // Rejects overlong forms, e.g. C0 80 decodes to 0, below 0x80; ED A0 80 decodes to the
        // surrogate 0xD800; F5 80 80 80 lies past 0x10FFFF.
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;

        i += (std::size_t) length;
    }

    return true;
}

//==============================================================================
bool readFileBytes (const std::filesystem::path& path, std::string& bytes, Problem* whyRefused)
{
    // bytes is emptied on entry and on every refusal, so a failure never leaves part of a file.
    const auto refuse = [&bytes, whyRefused] (Problem problem) {
        bytes.clear();

        if (whyRefused != nullptr)
            *whyRefused = problem;

        return false;
    };

    bytes.clear();

    if (path.empty())
        return refuse (Problem::cannotRead);

    std::error_code error;

    // status follows symbolic links, so a link to a regular file passes; an error from status
    // refuses too.
    if (! std::filesystem::is_regular_file (std::filesystem::status (path, error)) || error)
        return refuse (Problem::cannotRead);

    std::ifstream stream (path, std::ios::binary);

    if (! stream.is_open())
        return refuse (Problem::cannotRead);

    // Read at most one byte more than allowed, so that a file that grew after the check
    // (or is not what the check saw) is still refused without reading it all.
    char buffer[16384];

    // The loop ends after the read that hits end of file, which still appends its partial chunk; a
    // file of exactly maxFileBytes is accepted.
    while (stream)
    {
        stream.read (buffer, (std::streamsize) sizeof (buffer));
        const auto got = (std::size_t) stream.gcount();

        if (bytes.size() + got > maxFileBytes)
            return refuse (Problem::tooLarge);

        bytes.append (buffer, got);
    }

    // bad() tells a read error apart from reaching end of file, which also stops the loop.
    if (stream.bad())
        return refuse (Problem::cannotRead);

    return true;
}
}
