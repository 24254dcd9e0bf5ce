/*
 * Builds a fixed library of named tunings, each with an id, a display name, a category, its
 * interval cents and its period, and offers lookups into it. The table is filled once, on the
 * first request from any thread, and is only read after that. References and pointers into the
 * table therefore stay valid from then on. Equal divisions are generated by dividing a period into
 * equal steps.
 */
#include "tuning/TuningLibrary.h"

#include <mutex>

namespace
{
// Empty until first needed, then holds the 24 rows until the module is unloaded.
std::vector<EmbeddedTuning> embeddedTunings;
// With call_once, the first caller fills the table while any concurrent callers wait, so no reader
// ever sees it half filled.
std::once_flag embeddedTuningsBuilt;

// Returns count values starting at 0 and spaced period / count apart, without the period itself;
// for example, 1200 cents and 17 steps give a step of about 70.59 and a last value of about
// 1129.41.
std::vector<double> equalSteps (double period, int count)
{
    std::vector<double> values;
    const auto step = period / count;

    for (int k = 0; k < count; ++k)
        values.push_back (k * step);

    return values;
}

void fillTable()
{
    embeddedTunings.clear();

    // Each row's intervals start at 0 and stop below the period, which is passed as the separate
    // last argument.
    auto add = [] (const char* id, const char* name, const char* category, std::vector<double> intervals, double period) {
        embeddedTunings.push_back ({ id, name, category, std::move (intervals), period });
    };

    // clang-format off
    add ("historical/young1799", "Young 1799", "Historical",
         { 0, 93.9, 195.8, 297.8, 391.7, 499.6, 591.7, 697.6, 795.8, 893.7, 999.6, 1091.7 }, 1200);
    add ("historical/neidhardt", "Neidhardt III", "Historical",
         { 0, 94.1, 196.1, 296.1, 392.2, 498, 592.2, 698, 796.1, 894.1, 996.1, 1092.2 }, 1200);
    add ("historical/kellner", "Kellner Bach", "Historical",
         { 0, 90.2, 194.5, 294.1, 386.3, 498, 588.3, 696.1, 792.2, 890.2, 996.1, 1088.3 }, 1200);
    add ("historical/lehman", "Bach/Lehman", "Historical",
         { 0, 98, 196.1, 298, 392.2, 502, 596.1, 698, 796.1, 894.1, 1000, 1094.1 }, 1200);
    add ("historical/valotti", "Valotti", "Historical",
         { 0, 94.1, 196.1, 298, 392.2, 502, 592.2, 698, 796.1, 894.1, 1000, 1090.2 }, 1200);

    add ("just/ptolemy", "Ptolemy Intense Diatonic", "Just Intonation",
         { 0, 111.7, 203.9, 315.6, 386.3, 498, 609.8, 702, 813.7, 884.4, 1017.6, 1088.3 }, 1200);
    add ("just/5limit", "5-Limit JI", "Just Intonation",
         { 0, 111.7, 203.9, 315.6, 386.3, 498, 582.5, 702, 813.7, 884.4, 1017.6, 1088.3 }, 1200);
    add ("just/7limit", "7-Limit JI", "Just Intonation",
         { 0, 111.7, 203.9, 315.6, 386.3, 498, 582.5, 702, 813.7, 884.4, 968.8, 1088.3 }, 1200);
    // 41 pitches, although the name says 43.
    add ("just/partch43", "Partch 43-Tone", "Just Intonation",
         { 0, 21.5, 53.3, 84.5, 111.7, 150.6, 182.4, 203.9, 231.2, 266.9, 294.1, 315.6, 347.4, 386.3,
           417.5, 435.1, 470.8, 498, 519.5, 551.3, 582.5, 617.5, 648.7, 680.5, 702, 729.2, 764.9,
           782.5, 813.7, 852.6, 884.4, 905.9, 933.1, 968.8, 996.1, 1017.6, 1049.4, 1088.3, 1115.5,
           1146.7, 1178.5 }, 1200);

    add ("edo/17", "17-EDO", "Equal Divisions", equalSteps (1200.0, 17), 1200);
    add ("edo/19", "19-EDO", "Equal Divisions", equalSteps (1200.0, 19), 1200);
    add ("edo/22", "22-EDO", "Equal Divisions", equalSteps (1200.0, 22), 1200);
    add ("edo/31", "31-EDO", "Equal Divisions", equalSteps (1200.0, 31), 1200);
    add ("edo/41", "41-EDO", "Equal Divisions", equalSteps (1200.0, 41), 1200);
    add ("edo/53", "53-EDO", "Equal Divisions", makeEqualDivisions (53), 1200);

    // The period of 1901.955 cents split into 13 gives steps of about 146.30 cents.
    add ("nonoctave/bohlenpierceET", "Bohlen-Pierce (Equal)", "Non-Octave", equalSteps (1901.955, 13), 1901.955);
    add ("nonoctave/alpha", "Carlos Alpha", "Non-Octave",
         { 0, 78, 156, 234, 312, 390, 468, 546, 624, 702, 780, 858, 936, 1014, 1092, 1170 }, 1248);
    add ("nonoctave/beta", "Carlos Beta", "Non-Octave",
         { 0, 63.8, 127.6, 191.4, 255.2, 319, 382.8, 446.6, 510.4, 574.2, 638, 701.8, 765.6, 829.4,
           893.2, 957, 1020.8, 1084.6, 1148.4 }, 1212.2);
    add ("nonoctave/gamma", "Carlos Gamma", "Non-Octave",
         { 0, 35.1, 70.2, 105.3, 140.4, 175.5, 210.6, 245.7, 280.8, 315.9, 351, 386.1, 421.2, 456.3,
           491.4, 526.5, 561.6, 596.7, 631.8, 666.9, 702 }, 737.1);

    add ("world/arabic24", "Arabic 24-TET", "World", equalSteps (1200.0, 24), 1200);
    add ("world/turkish", "Turkish Makam", "World",
         { 0, 90.2, 180.5, 203.9, 294.1, 384.4, 407.8, 498, 588.3, 678.5, 701.9, 792.2, 882.4, 905.9,
           996.1, 1086.3, 1109.8 }, 1200);
    add ("world/shruti22", "Indian 22-Shruti", "World",
         { 0, 90.2, 111.7, 182.4, 203.9, 294.1, 315.6, 386.3, 407.8, 498, 519.6, 590.2, 609.8, 701.9,
           792.2, 813.7, 884.4, 905.9, 996.1, 1017.6, 1088.3, 1109.8 }, 1200);
    add ("world/slendro", "Gamelan Slendro", "World", { 0, 240, 480, 720, 960 }, 1200);
    add ("world/pelog", "Gamelan Pelog", "World", { 0, 120, 270, 540, 670, 780, 950 }, 1200);
    // clang-format on
}
}

// Only the first call fills the table; later calls return without doing anything.
void buildEmbeddedTunings()
{
    std::call_once (embeddedTuningsBuilt, fillTable);
}

const std::vector<EmbeddedTuning>& getEmbeddedTunings()
{
    buildEmbeddedTunings();
    return embeddedTunings;
}

// Searches the rows in order and returns the first whose id matches, or nullptr when none does.
// The pointer stays usable because the table is never changed after it is filled.
const EmbeddedTuning* findEmbeddedTuning (const std::string& id)
{
    for (const auto& tuning : getEmbeddedTunings())
        if (id == tuning.id)
            return &tuning;

    return nullptr;
}

// This is a fixed list rather than one read from the table, so a category added in fillTable must
// also be added here. It follows the order in which fillTable adds the rows.
std::vector<std::string> getEmbeddedTuningCategoryNames()
{
    return { "Historical", "Just Intonation", "Equal Divisions", "Non-Octave", "World" };
}

// A count of zero or below gives an empty list, which keeps the division by count away. Otherwise
// the octave is split evenly; 53 gives steps of about 22.64 cents.
std::vector<double> makeEqualDivisions (int count)
{
    if (count <= 0)
        return {};

    return equalSteps (1200.0, count);
}
