#pragma once

#include <juce_core/juce_core.h>

#include <vector>

class TuningEngine;

/** One row of the table of named intervals that the documentation compares each degree with. */
struct NamedInterval
{
    double cents;
    const char* ratio; // "3/2", "2^(7/12)", ...
};

/** The tuning a documentation page shows, copied from an engine in one piece. */
struct TuningDocumentationData
{
    juce::String name;
    std::vector<double> intervals; // degree 0 first, the period last
    int noteCount = 0;
    double masterTune = 440.0;
    double octaveStretch = 1.0;
};

/** Copies the name, intervals and note count of the engine's tuning in use (one immutable
    value, so they always agree), its reference pitch and its stretch. */
TuningDocumentationData takeTuningDocumentationData (const TuningEngine& engine);

/** The whole HTML documentation page of the engine's current tuning, dated now. */
juce::String buildTuningDocumentation (const TuningEngine& engine, const juce::String& productName);

/** The page for a given tuning and export time. Every text that comes from a file or the
    user (the scale name, the product name) is escaped for HTML. */
juce::String buildTuningDocumentation (const TuningDocumentationData& tuning,
                                       const juce::String& productName,
                                       juce::Time exportTime);

/** The inline SVG pitch circle of a scale (degree 0 first, the period last). */
juce::String buildPitchCircleSvg (const std::vector<double>& intervals, double period);

/** One row of the interval table, ended by a line break. */
juce::String buildIntervalTableRows (int degree, double cents, int noteCount, double period);

/** The ratio text of the nearest named interval within 5 cents, or "~<cents>c". */
juce::String describeRatio (double cents);

/** How far a degree lies from the same degree of an equal division of the period. */
double etDeviation (double cents, int degree, int noteCount, double period);

/** The 54 named intervals in ascending order of cents. */
const std::vector<NamedInterval>& getNamedIntervals();

/** Text made safe to stand inside HTML elements and quoted attribute values. */
juce::String escapeHtml (const juce::String& text);
