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

/** A keyboard map read from .kbm text, before the engine applies it. */
struct KeyboardMapData
{
    int mapSize = 12;                  // as read (may be below 1: then a 12-entry pattern)
    int firstNote = 0;                 // clamped to 0..127
    int lastNote = 127;                // clamped to 0..127
    int middleNote = 60;               // clamped to 0..127
    int referenceNote = 69;            // clamped to 0..127
    double referenceFrequency = 0.0;   // as read; 0 or less leaves the reference pitch alone
    int formalOctave = 0;              // as read; below 1 means "the scale's degree count"
    std::vector<std::int32_t> entries; // mapSize entries (12 when mapSize < 1); -1 = unmapped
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

/** Parses .kbm text. Returns nothing for fewer than seven value lines, a map size above
        maxMapSize, an overflowing integer or a non-finite reference frequency; `whyRefused`,
        when given, then says which.
    */
std::optional<KeyboardMapData> parseKbm (std::string_view text, Problem* whyRefused = nullptr);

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

/** The whole .kbm text of the given map fields. */
std::string buildKbmText (std::string_view scaleName, int mapSize, int firstNote, int lastNote,
                          int middleNote, int referenceNote, double referenceFrequency,
                          int formalOctave, const std::vector<std::int32_t>& entries);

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
