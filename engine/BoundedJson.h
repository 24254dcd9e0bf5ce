#pragma once

#include <juce_core/juce_core.h>

/** True when the arrays and objects of a JSON text nest no deeper than maxDepth
    (brackets inside strings do not count). */
bool isJsonNestingWithin (const juce::String& text, int maxDepth);

/** The framework's JSON parser recurses once per nesting level, so text from outside is
    parsed only when its nesting stays within a depth no real document needs; deeper text
    gives a void value, as invalid JSON does. */
juce::var parseBoundedJson (const juce::String& text, int maxDepth = 64);
