#include "tuning/TuningEngine.h"
#include "tuning/ScalaFormat.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double minMasterTune = 400.0;
constexpr double maxMasterTune = 480.0;
constexpr double masterTuneTolerance = 0.01;

constexpr float minOctaveStretch = 0.95f;
constexpr float maxOctaveStretch = 1.25f;
// Half the step of the octave-stretch parameter (0.001): a one-step change always gets through,
// even after float rounding, while repeats of the same value do not rebuild.
constexpr float octaveStretchTolerance = 0.0005f;

constexpr float minPitchBendRange = 1.0f;
constexpr float maxPitchBendRange = 48.0f;

std::vector<double> twelveToneEqual()
{
    std::vector<double> cents;
    cents.reserve (13);
    for (int degree = 0; degree <= 12; ++degree)
        cents.push_back (100.0 * degree);
    return cents;
}

/** Floor division: the quotient rounded towards minus infinity (divisor > 0). */
int floorDivide (int value, int divisor) noexcept
{
    const int quotient = value / divisor;
    return (value % divisor < 0) ? quotient - 1 : quotient;
}

bool allFinite (const std::vector<double>& values) noexcept
{
    return std::all_of (values.begin(), values.end(), [] (double v) { return std::isfinite (v); });
}
}

//==============================================================================
TuningEngine::TuningEngine()
{
    for (int note = 0; note < numMidiNotes; ++note)
    {
        noteFrequencies[note].store (0.0, std::memory_order_relaxed);
        noteBend[note].store (noBend, std::memory_order_relaxed);
    }

    {
        std::lock_guard<std::mutex> guard (lock);
        intervals = twelveToneEqual();
        modeIntervals = intervals;
        noteCount = (std::int32_t) intervals.size() - 1;

        // The default keyboard map follows the default scale: one key per degree.
        mapSize = noteCount;
        formalOctave = noteCount;
        keyMapping.clear();
        for (int degree = 0; degree < noteCount; ++degree)
            keyMapping.push_back (degree);
        keyboardMapActive = false;
    }

    recalculateFrequencies();
}

//==============================================================================
double TuningEngine::calculateFrequency (int note) const
{
    std::lock_guard<std::mutex> guard (lock);

    const double reference = masterTune.load (std::memory_order_relaxed);
    const double stretch = (double) octaveStretch.load (std::memory_order_relaxed);
    const int currentTonic = tonic.load (std::memory_order_relaxed);

    const double twelveToneFallback = reference * std::exp2 ((note - 69) * stretch / 12.0);

    if (intervals.size() < 2)
        return twelveToneFallback;

    if (keyboardMapActive && (note < firstNote || note > lastNote))
        return twelveToneFallback;

    const auto& mode = (currentTonic != 0 && ! modeIntervals.empty()) ? modeIntervals : intervals;
    const int numDegrees = (int) mode.size() - 1;
    double result = twelveToneFallback;

    if (keyboardMapActive && ! keyMapping.empty())
    {
        const int patternSize = mapSize >= 1 ? mapSize : (int) keyMapping.size();
        const double period = mode.back();

        // The pitch in cents of a key, measured from the map's middle note; false for an unmapped key.
        auto pitchOfKey = [&] (int key, bool unmappedIsDegreeZero, double& cents) {
            const int offset = key - middleNote;
            const int repeat = floorDivide (offset, patternSize);
            const int position = offset - repeat * patternSize;

            // A pattern longer than its entries has keys without an entry: those are unmapped.
            int degree = position < (int) keyMapping.size() ? keyMapping[(size_t) position] : -1;

            if (degree < 0)
            {
                if (! unmappedIsDegreeZero)
                    return false;

                degree = 0;
            }

            cents = repeat * period + mode[(size_t) std::min (degree, numDegrees)];
            return true;
        };

        double noteCents = 0.0, referenceCents = 0.0;

        if (pitchOfKey (note, false, noteCents))
        {
            pitchOfKey (referenceNote, true, referenceCents);
            result = reference * std::exp2 ((noteCents - referenceCents) * stretch / 1200.0);
        }
    }
    else
    {
        const int rootKey = 60 + currentTonic;
        const double rootFrequency = reference * std::exp2 ((rootKey - 69) * stretch / 12.0);
        const int offset = note - rootKey;
        const int repeat = floorDivide (offset, numDegrees);
        const int degree = offset - repeat * numDegrees;

        result = rootFrequency * std::exp2 ((repeat * intervals.back() + intervals[(size_t) degree]) * stretch / 1200.0);
    }

    // Extreme scales can overflow; such a note plays its 12-TET pitch rather than inf or NaN.
    return std::isfinite (result) ? result : twelveToneFallback;
}

void TuningEngine::computeTable()
{
    for (int note = 0; note < numMidiNotes; ++note)
        noteFrequencies[note].store (calculateFrequency (note), std::memory_order_relaxed);
}

void TuningEngine::recalculateFrequencies()
{
    // Whoever finds no rebuild running becomes the rebuilder and keeps making passes while new
    // requests arrive; everyone else only leaves a request. The last pass therefore always starts
    // after the last change, and nobody waits for another thread's pass.
    rebuildRequested.store (true);

    for (;;)
    {
        if (rebuildRunning.exchange (true))
            return;

        while (rebuildRequested.exchange (false))
            computeTable();

        rebuildRunning.store (false);

        // A request that came in after our last look but before we stopped would otherwise be lost.
        if (! rebuildRequested.load())
            return;
    }
}

//==============================================================================
double TuningEngine::getFrequencyForNote (int note) const noexcept
{
    note = juce::jlimit (0, numMidiNotes - 1, note);
    const double frequency = noteFrequencies[note].load (std::memory_order_relaxed);
    const float bend = noteBend[note].load (std::memory_order_relaxed);

    if (bend >= -1.0f && bend <= 1.0f)
        return frequency * std::exp2 ((double) bend * (double) pitchBendRange.load (std::memory_order_relaxed) / 12.0);

    return frequency;
}

void TuningEngine::setNoteBend (int note, float bend) noexcept
{
    if (! std::isfinite (bend))
        return;

    noteBend[juce::jlimit (0, numMidiNotes - 1, note)].store (juce::jlimit (-1.0f, 1.0f, bend), std::memory_order_relaxed);
}

void TuningEngine::clearNoteBend (int note) noexcept
{
    noteBend[juce::jlimit (0, numMidiNotes - 1, note)].store (noBend, std::memory_order_relaxed);
}

//==============================================================================
void TuningEngine::rotateToTonic (int newTonic)
{
    jassert (modeIntervals.size() == intervals.size());

    if (intervals.size() >= 2 && newTonic != 0)
    {
        const int count = (int) intervals.size() - 1;
        const double period = intervals.back();
        const int start = ((newTonic % count) + count) % count;

        modeIntervals[0] = 0.0;

        for (int i = 1; i < count; ++i)
        {
            const int j = (start + i) % count;
            modeIntervals[(size_t) i] = intervals[(size_t) j] - intervals[(size_t) start] + (j < start ? period : 0.0);
        }

        modeIntervals[(size_t) count] = period;
    }
    else
    {
        std::copy (intervals.begin(), intervals.end(), modeIntervals.begin());
    }
}

bool TuningEngine::installScale (std::vector<double> cents, const juce::String& name, int temperamentIndex)
{
    if (! allFinite (cents) || cents.size() > Scala::maxScaleDegrees + 1)
        return false;

    if (cents.empty() || ! juce::exactlyEqual (cents.front(), 0.0))
        cents.insert (cents.begin(), 0.0);

    // Allocate outside the lock; under it only swap, so a rebuild never waits on the heap.
    std::vector<double> mode (cents.size());
    juce::String newName (name);

    {
        std::lock_guard<std::mutex> guard (lock);
        intervals.swap (cents);
        modeIntervals.swap (mode);
        scaleName.swapWith (newName);
        noteCount = (std::int32_t) intervals.size() - 1;
        rotateToTonic (tonic.load());

        if (temperamentIndex != keepTemperament)
            temperamentPreset = temperamentIndex;
    }

    recalculateFrequencies();
    return true;
}

void TuningEngine::setScale (const std::vector<double>& cents, const juce::String& name)
{
    installScale (cents, name);
}

void TuningEngine::setInterval (int index, double cents)
{
    if (! std::isfinite (cents))
        return;

    auto replacement = twelveToneEqual();
    std::vector<double> replacementMode (replacement.size());
    juce::String replacementName ("Custom");

    {
        std::lock_guard<std::mutex> guard (lock);

        if (intervals.size() < 2)
        {
            intervals.swap (replacement);
            modeIntervals.swap (replacementMode);
            scaleName.swapWith (replacementName);
            noteCount = 12;
        }

        // Degree 0 is 0 cents by definition; a value there would come back as an extra degree.
        if (index > 0 && index < (int) intervals.size())
            intervals[(size_t) index] = cents;

        rotateToTonic (tonic.load());
    }

    recalculateFrequencies();
}

void TuningEngine::setTonic (int newTonic)
{
    newTonic = juce::jlimit (0, 11, newTonic);

    {
        std::lock_guard<std::mutex> guard (lock);

        if (newTonic == tonic.load())
            return;

        tonic = newTonic;
        rotateToTonic (newTonic);
    }

    recalculateFrequencies();
}

void TuningEngine::setMasterTune (double hz)
{
    if (! std::isfinite (hz))
        return;

    const double clamped = juce::jlimit (minMasterTune, maxMasterTune, hz);

    if (std::abs (clamped - masterTune.load()) <= masterTuneTolerance)
        return;

    masterTune = clamped;
    recalculateFrequencies();
}

void TuningEngine::setOctaveStretch (float stretch)
{
    if (! std::isfinite (stretch))
        return;

    const float clamped = juce::jlimit (minOctaveStretch, maxOctaveStretch, stretch);

    if (std::abs (clamped - octaveStretch.load()) <= octaveStretchTolerance)
        return;

    octaveStretch = clamped;
    recalculateFrequencies();
}

void TuningEngine::setPitchBendRange (float semitones)
{
    if (! std::isfinite (semitones))
        return;

    pitchBendRange = juce::jlimit (minPitchBendRange, maxPitchBendRange, semitones);
}

//==============================================================================
std::vector<double> TuningEngine::getIntervals() const
{
    std::lock_guard<std::mutex> guard (lock);
    return intervals;
}

juce::String TuningEngine::getDisplayName() const
{
    std::lock_guard<std::mutex> guard (lock);
    return scaleName;
}

TuningEngine::KeyboardMap TuningEngine::getKeyboardMap() const
{
    std::lock_guard<std::mutex> guard (lock);
    KeyboardMap map;
    map.active = keyboardMapActive;
    map.size = mapSize >= 1 ? mapSize : (int) keyMapping.size();
    map.firstNote = firstNote;
    map.lastNote = lastNote;
    map.middleNote = middleNote;
    map.degrees = keyMapping;
    return map;
}
