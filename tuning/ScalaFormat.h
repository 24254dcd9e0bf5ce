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
/** A scale read from .scl text. */
struct ScaleData
{
    /** The description line, trimmed (may be empty). UTF-8 or, when the file was not
            valid UTF-8, the raw bytes (see decodeText on the engine side). */
    std::string description;
    /** Cents of degree 0 (always 0) and of every pitch read, in file order. */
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
/** One .scl pitch line (already trimmed or not) in cents.

        The kind of the line is decided by its first blank-separated token; any text after
        it is a comment. A token holding "/" is a ratio, one holding "." is a cents value
        (returned as it is, negative ones included), anything else a whole-number ratio n/1.
        Returns -1 for a line that is not a usable pitch (empty, no number, a ratio part of
        0 or less), and a non-finite value when the number itself is out of range (the
        caller refuses the whole file then).
    */
double parsePitchLine (std::string_view line);

/** Parses .scl text. Returns nothing when no pitch could be read or when a number in
        the file is out of range (a non-finite pitch, an overflowing note count).
    */
std::optional<ScaleData> parseScl (std::string_view text);

/** Parses .kbm text. Returns nothing for fewer than seven value lines, a map size above
        maxMapSize, an overflowing integer or a non-finite reference frequency.
    */
std::optional<KeyboardMapData> parseKbm (std::string_view text);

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
        missing or unreadable file, a larger file) gives false.
    */
bool readFileBytes (const std::filesystem::path& path, std::string& bytes);
}
