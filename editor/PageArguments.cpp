/*
 * Turns the page's var arguments into checked numbers. readNumber is the base: it refuses values
 * that are not finite, and readFloat and readInteger narrow its result with clamping.
 * readNumberList measures nesting with getJsonNestingDepth before parsing, then reads each element
 * through readNumber.
 */
#include "editor/PageArguments.h"

#include <cmath>
#include <limits>

namespace PageArguments
{
std::optional<double> readNumber (const juce::var& argument)
{
    const auto value = static_cast<double> (argument);

    // NaN and both infinities are refused here, and so are rejected by every reader built on this
    // one.
    if (! std::isfinite (value))
        return std::nullopt;

    return value;
}

std::optional<float> readFloat (const juce::var& argument)
{
    const auto value = readNumber (argument);

    if (! value.has_value())
        return std::nullopt;

    // The value is clamped to ±FLT_MAX before narrowing, so 1e40 becomes about 3.4e38 instead of
    // infinity.
    constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());
    return static_cast<float> (juce::jlimit (-largest, largest, *value));
}

std::optional<int> readInteger (const juce::var& argument)
{
    const auto value = readNumber (argument);

    if (! value.has_value())
        return std::nullopt;

    // Truncating first and then clamping turns -2.9 into -2 and 5e9 into 2147483647. Both bounds
    // are exact in double, so the cast below stays in range.
    const auto clamped = juce::jlimit (static_cast<double> (std::numeric_limits<int>::min()),
                                       static_cast<double> (std::numeric_limits<int>::max()),
                                       std::trunc (*value));
    return static_cast<int> (clamped);
}

bool readBoolean (const juce::var& argument)
{
    return static_cast<bool> (argument);
}

int getJsonNestingDepth (const juce::String& jsonText)
{
    int depth = 0, deepest = 0;
    juce::juce_wchar quote = 0; // ' or ": the framework's JSON reader takes both
    bool escaped = false;

    for (auto p = jsonText.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        // Inside a string, a backslash escapes the next character, so \" does not end it, and
        // brackets are not counted.
        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;

            continue;
        }

        // The opening quote is remembered so that only the same kind of quote closes the string.
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
            deepest = std::max (deepest, ++depth);
        else if (c == ']' || c == '}')
            depth = std::max (0, depth - 1);
    }

    return deepest;
}

std::optional<std::vector<double>> readNumberList (const juce::var& argument)
{
    const auto text = argument.toString();

    // The depth is checked before parsing, so 33 nested brackets are refused without the parser
    // ever recursing.
    if (getJsonNestingDepth (text) > maximumJsonDepth)
        return std::nullopt;

    const auto parsed = juce::JSON::parse (text);
    const auto* array = parsed.getArray();

    // An object, a single number or malformed text all parse to something other than an array, and
    // are refused.
    if (array == nullptr)
        return std::nullopt;

    std::vector<double> values;
    values.reserve ((size_t) array->size());

    for (const auto& element : *array)
    {
        const auto value = readNumber (element);

        // A single element that is not finite rejects the whole list; no partial list is returned.
        if (! value.has_value())
            return std::nullopt;

        values.push_back (*value);
    }

    return values;
}
}
