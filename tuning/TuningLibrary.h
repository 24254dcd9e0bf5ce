#pragma once

#include <string>
#include <vector>

/** One tuning of the built-in library. */
struct EmbeddedTuning
{
    const char* id;                // category word, slash, short name, e.g. "edo/19"
    const char* name;              // display name; becomes the engine's scale name when loaded
    const char* category;          // one of getEmbeddedTuningCategoryNames()
    std::vector<double> intervals; // cents of degrees 0 to N - 1, first 0, the period not included
    double period;                 // cents (1200 for octave-repeating tunings)
};

/** Fills the library table on the first call; later calls return at once. */
void buildEmbeddedTunings();

/** The 24 tunings in library order (built first when needed). */
const std::vector<EmbeddedTuning>& getEmbeddedTunings();

/** The tuning whose id equals `id` exactly (case-sensitive), or nullptr. */
const EmbeddedTuning* findEmbeddedTuning (const std::string& id);

/** "Historical", "Just Intonation", "Equal Divisions", "Non-Octave", "World", in display order. */
std::vector<std::string> getEmbeddedTuningCategoryNames();

/** k * (1200 / count) for k = 0 to count - 1; empty for a count of 0 or less. */
std::vector<double> makeEqualDivisions (int count);
