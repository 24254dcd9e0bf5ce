#pragma once

#include <vector>

/**
    Scale generators: each returns a scale in the engine's form (0 first, the degrees in
    rising order, the period last, at least two values) that can be handed to
    TuningEngine::setScale unchanged. They clamp every argument themselves, so callers may
    pass whatever the user typed; none of them touches a tuning engine.
*/

/** Equal division of a period: divisions limited to 2..72, the period to 100..2400 cents
    (a period that is not a number counts as 1200). divisions + 1 values, 0 to the period. */
std::vector<double> generateEdoScale (int divisions, double period);

/** Harmonics start to end (start limited to 1..32, end to start + 1..64) folded into the
    octave above harmonic start, sorted, near-duplicates merged, 1200 appended. */
std::vector<double> generateHarmonicScale (int start, int end);

/** A chain of count generators (count limited to 3..31) alternating up and down from 0
    (0, +g, -g, +2g, -2g, ...), folded into the period. The generator is limited to
    1..period - 1 with the period as passed, then the period to 100..2400 cents. Values
    that are not numbers, and absurdly large ones, are brought into range first. */
std::vector<double> generateRank2Scale (double generator, double period, int count);

/** Folds every value into [0, period), sorts them, drops each value closer than 0.1 cent
    to the last one kept, appends the period and returns the list. Values that are not
    finite are dropped; a period that is not finite and above 0 counts as 1200. */
std::vector<double> normaliseScale (std::vector<double>& values, double period);
