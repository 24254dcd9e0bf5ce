#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/**
    Reading and writing the text of Scala scale (.scl) and keyboard-mapping (.kbm) files.

    Everything here works on plain bytes and standard types only, takes no lock and knows
    nothing of the tuning engine: the engine parses a file with these functions first and
    then swaps the result in under its lock, and the fuzz targets drive the parsers directly.

    Numbers are read and written in the "C" notation (a point as decimal separator) whatever
    the process locale is.
*/
namespace Scala
{
/** Files larger than this are refused: no real scale or mapping file comes near it. */
constexpr std::size_t maxFileBytes = 1024 * 1024;

/** The most pitches a scale file within maxFileBytes can hold (a digit and a line end
        each): the largest scale the tuning engine takes from a file, a preset or a state. */
constexpr std::size_t maxScaleDegrees = maxFileBytes / 2;

/** A keyboard map whose size is above this is refused before anything is allocated. */
constexpr int maxMapSize = 2048;

//==============================================================================
/** Why a scale or keyboard-mapping file was refused. */
enum class Problem
{
    cannotRead,       // missing, not a regular file, no permission, a read error
    tooLarge,         // more than maxFileBytes, or a keyboard map of more than maxMapSize keys
    notAScaleFile,    // binary data, or a note-count line that holds no number, and no pitch
    notAKeyboardMap,  // fewer than seven value lines
    noPitches,        // no pitch line at all
    numberOutOfRange, // a number too large for the engine (a pitch, the note count, a map field)
};

/** The reason as a clause that can follow a file's name: "it holds no pitches". */
const char* describe (Problem problem) noexcept;

//==============================================================================
/** A scale read from .scl text. */
struct ScaleData
{
    /** The description line, trimmed (may be empty). UTF-8 or, when the file was not
            valid UTF-8, the raw bytes (see decodeText on the engine side). */
    std::string description;
    /** Cents of degree 0 (always 0) and of every pitch read, in file order; pitches below
            the unison (ratios below 1/1, negative cents) included. */
    std::vector<double> cents;
};

/** A keyboard map: which scale degree each MIDI key plays. The fields of a .kbm file, in its
        order; read from one, kept by the tuning engine and written back. */
struct KeyboardMap
{
    int size = 12;                     // keys after which the pattern repeats; below 1: see patternSize()
    int firstNote = 0;                 // lowest MIDI note the map retunes (inclusive), 0..127
    int lastNote = 127;                // highest MIDI note the map retunes (inclusive), 0..127
    int middleNote = 60;               // the MIDI note on which degrees[0] lies, 0..127
    int referenceNote = 69;            // the MIDI note that sounds at the reference frequency, 0..127
    double referenceFrequency = 0.0;   // Hz; 0 or less leaves the reference pitch alone
    int formalOctave = 0;              // the octave's degree; below 1 means "the scale's degree count"
    std::vector<std::int32_t> degrees; // scale degree of each key of the pattern; -1 = unmapped

    /** Keys after which the pattern repeats: size, or the number of degrees when size is below 1. */
    int patternSize() const noexcept { return size >= 1 ? size : (int) degrees.size(); }
};

//==============================================================================
/** What one .scl pitch line holds. */
struct PitchLine
{
    enum class Kind
    {
        pitch,     // a pitch: `cents` holds it (below 0 for a pitch below the unison)
        notAPitch, // empty, no number, text, a ratio part of 0 or less: skipped by the reader
        outOfRange // a number too large for a double: the reader refuses the whole file
    };

    Kind kind = Kind::notAPitch;
    double cents = 0.0;

    bool isPitch() const noexcept { return kind == Kind::pitch; }
};

/** One .scl pitch line (already trimmed or not).

        The kind of the line is decided by its first blank-separated token; any text after
        it is a comment. A token holding "/" is a ratio, one holding "." is a cents value
        (negative ones included), anything else a whole-number ratio n/1. A ratio below 1/1
        or a negative cents value is a pitch below the unison, as the format allows.
    */
PitchLine parsePitchLine (std::string_view line);

/** Parses .scl text. Every pitch line counts towards the note count and is kept in file
        order, pitches below the unison included; only lines that hold no pitch are skipped.
        Returns nothing when no pitch could be read or when a number in the file is out of
        range (a non-finite pitch, an overflowing note count); `whyRefused`, when given, then
        says which.
    */
std::optional<ScaleData> parseScl (std::string_view text, Problem* whyRefused = nullptr);

/** Parses .kbm text. Every field is as read, the notes clamped to 0..127; a size below 1 reads
        a 12-key pattern. Returns nothing for fewer than seven value lines, a map size above
        maxMapSize, an overflowing integer or a non-finite reference frequency; `whyRefused`,
        when given, then says which.
    */
std::optional<KeyboardMap> parseKbm (std::string_view text, Problem* whyRefused = nullptr);

//==============================================================================
/** A scale name made safe for one line of a file: every line break (CR LF, CR or LF)
        becomes one space, so the written file reads back with the same lines. */
std::string singleLine (std::string_view name);

/** The description line written for a scale name: singleLine(), without leading "!"
        (a line starting with "!" would be read back as a comment). */
std::string descriptionLine (std::string_view name);

/** A number in fixed-point notation with the given decimals, "C" notation, never cut short. */
std::string formatFixed (double value, int decimals);

/** The whole .scl text: intervals holds degree 0 first and the period last. */
std::string buildSclText (std::string_view scaleName, const std::vector<double>& intervals);

/** The whole .kbm text of a keyboard map: every field as it is, the degrees below 0 as "x". */
std::string buildKbmText (std::string_view scaleName, const KeyboardMap& map);

/** True when bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF). */
bool isValidUtf8 (std::string_view bytes) noexcept;

//==============================================================================
/** Reads a whole file into bytes. Only regular files (symbolic links to them included)
        of at most maxFileBytes are read; anything else (a folder, a device, a pipe, a
        missing or unreadable file, a larger file) gives false, and `whyRefused`, when
        given, says whether the file was too large or could not be read.
    */
bool readFileBytes (const std::filesystem::path& path, std::string& bytes, Problem* whyRefused = nullptr);
}
