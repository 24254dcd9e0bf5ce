#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** Reading the arguments the page passes to native functions. Numbers that are not finite
    (the page can send NaN or Infinity, and texts such as "inf" convert to them) are refused;
    integers are read as numbers and clamped to the int range before conversion, so a huge
    value clamps instead of wrapping. */
namespace PageArguments
{
/** The argument as a finite number (numeric texts are parsed, true reads as 1, anything
        else that is not a number as 0), or nothing when it is not finite. */
std::optional<double> readNumber (const juce::var& argument);

/** The argument as a finite number narrowed to single precision (values beyond the float
        range clamp to its largest value), or nothing when it is not finite. */
std::optional<float> readFloat (const juce::var& argument);

/** The argument as an integer truncated towards zero and clamped to the int range, or
        nothing when it is not finite. */
std::optional<int> readInteger (const juce::var& argument);

/** The argument as a boolean (numbers are true when not zero). */
bool readBoolean (const juce::var& argument);

/** A text holding a JSON array of finite numbers, read as a list of numbers (elements that
        are not numbers convert as readNumber does); nothing when the text does not parse to an
        array, nests too deeply, or holds a value that is not finite. */
std::optional<std::vector<double>> readNumberList (const juce::var& argument);

/** The depth of the deepest nesting of arrays and objects in a JSON text, ignoring
        brackets inside strings (in double or single quotes, as the framework's reader takes
        both). Used to refuse texts whose parsing would recurse too deeply. */
int getJsonNestingDepth (const juce::String& jsonText);

/** The deepest nesting a JSON argument may have. */
constexpr int maximumJsonDepth = 32;
}
