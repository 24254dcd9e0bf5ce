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
        noteCents[note].store (0.0, std::memory_order_relaxed);
        for (auto& table : temperamentCents)
            table[note].store (0.0, std::memory_order_relaxed);
        noteBend[note].store (noBend, std::memory_order_relaxed);
    }

    {
        std::lock_guard<std::mutex> guard (lock);
        intervals = twelveToneEqual();
        modeIntervals = intervals;
        noteCount = (std::int32_t) intervals.size() - 1;

        // The default keyboard map follows the default scale: one key per degree.
        keyboardMap.size = noteCount;
        keyboardMap.formalOctave = noteCount;
        for (int degree = 0; degree < noteCount; ++degree)
            keyboardMap.degrees.push_back (degree);
        keyboardMapActive = false;
    }

    recalculateFrequencies();
}

//==============================================================================
double TuningEngine::centsOfNote (int note, const std::vector<double>& scale, const std::vector<double>& mode, int currentTonic) const
{
    // Every pitch is a distance in cents from the reference pitch, which the octave stretch
    // scales when the frequency is looked up.
    const double twelveToneFallback = (note - 69) * 100.0;

    if (scale.size() < 2)
        return twelveToneFallback;

    const auto& map = keyboardMap;

    if (keyboardMapActive && (note < map.firstNote || note > map.lastNote))
        return twelveToneFallback;

    const auto& degrees = (currentTonic != 0 && ! mode.empty()) ? mode : scale;
    const int numDegrees = (int) degrees.size() - 1;

    if (keyboardMapActive && ! map.degrees.empty())
    {
        const int patternSize = map.patternSize();
        const double period = degrees.back();

        // The pitch in cents of a key, measured from the map's middle note; false for an unmapped key.
        auto pitchOfKey = [&] (int key, bool unmappedIsDegreeZero, double& cents) {
            const int offset = key - map.middleNote;
            const int repeat = floorDivide (offset, patternSize);
            const int position = offset - repeat * patternSize;

            // A pattern longer than its entries has keys without an entry: those are unmapped.
            int degree = position < (int) map.degrees.size() ? map.degrees[(size_t) position] : -1;

            if (degree < 0)
            {
                if (! unmappedIsDegreeZero)
                    return false;

                degree = 0;
            }

            cents = repeat * period + degrees[(size_t) std::min (degree, numDegrees)];
            return true;
        };

        double noteCentsFromMiddle = 0.0, referenceCents = 0.0;

        if (! pitchOfKey (note, false, noteCentsFromMiddle))
            return twelveToneFallback;

        pitchOfKey (map.referenceNote, true, referenceCents);
        return noteCentsFromMiddle - referenceCents;
    }

    const int rootKey = 60 + currentTonic;
    const int offset = note - rootKey;
    const int repeat = floorDivide (offset, numDegrees);
    const int degree = offset - repeat * numDegrees;

    return (rootKey - 69) * 100.0 + repeat * scale.back() + scale[(size_t) degree];
}

void TuningEngine::computeTable()
{
    for (int note = 0; note < numMidiNotes; ++note)
    {
        std::lock_guard<std::mutex> guard (lock);
        noteCents[note].store (centsOfNote (note, intervals, modeIntervals, tonic.load()), std::memory_order_relaxed);
    }

    // The built-in temperaments, ready for selectTemperament with the current tonic and map.
    for (int index = 0; index < numBuiltInTemperaments; ++index)
    {
        const auto scale = temperamentScale (index);
        std::vector<double> mode (scale.size());

        std::lock_guard<std::mutex> guard (lock);
        const int currentTonic = tonic.load();
        rotate (scale, currentTonic, mode);

        for (int note = 0; note < numMidiNotes; ++note)
            temperamentCents[index][note].store (centsOfNote (note, scale, mode, currentTonic), std::memory_order_relaxed);
    }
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
namespace
{
/** The frequency a distance in cents from the reference pitch sounds at, semitones of bend
    added; a pitch too far out to be a number plays the note's 12-TET pitch instead. */
double frequencyOf (double cents, int note, double reference, double stretch, double bendSemitones) noexcept
{
    const double frequency = reference * std::exp2 (cents * stretch / 1200.0 + bendSemitones / 12.0);

    if (std::isfinite (frequency))
        return frequency;

    return reference * std::exp2 (((note - 69) * stretch + bendSemitones) / 12.0);
}
} // namespace

double TuningEngine::getFrequencyForNote (int note) const noexcept
{
    note = juce::jlimit (0, numMidiNotes - 1, note);
    const float bend = noteBend[note].load (std::memory_order_relaxed);
    const double bendSemitones = (bend >= -1.0f && bend <= 1.0f)
                                     ? (double) bend * (double) pitchBendRange.load (std::memory_order_relaxed)
                                     : 0.0;
    const int table = (int) (tableSelection.load (std::memory_order_relaxed) & 0xffu) - 1;
    const double cents = (table >= 0 ? temperamentCents[table][note] : noteCents[note]).load (std::memory_order_relaxed);

    return frequencyOf (cents, note, masterTune.load (std::memory_order_relaxed),
                        (double) octaveStretch.load (std::memory_order_relaxed), bendSemitones);
}

double TuningEngine::getTableFrequency (int note) const noexcept
{
    note = juce::jlimit (0, numMidiNotes - 1, note);
    const int table = (int) (tableSelection.load (std::memory_order_relaxed) & 0xffu) - 1;
    const double cents = (table >= 0 ? temperamentCents[table][note] : noteCents[note]).load (std::memory_order_relaxed);

    return frequencyOf (cents, note, masterTune.load (std::memory_order_relaxed),
                        (double) octaveStretch.load (std::memory_order_relaxed), 0.0);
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
void TuningEngine::rotate (const std::vector<double>& scale, int newTonic, std::vector<double>& mode) noexcept
{
    jassert (mode.size() == scale.size());

    if (scale.size() >= 2 && newTonic != 0)
    {
        const int count = (int) scale.size() - 1;
        const double period = scale.back();
        const int start = ((newTonic % count) + count) % count;

        mode[0] = 0.0;

        for (int i = 1; i < count; ++i)
        {
            const int j = (start + i) % count;
            mode[(size_t) i] = scale[(size_t) j] - scale[(size_t) start] + (j < start ? period : 0.0);
        }

        mode[(size_t) count] = period;
    }
    else
    {
        std::copy (scale.begin(), scale.end(), mode.begin());
    }
}

void TuningEngine::rotateToTonic (int newTonic)
{
    rotate (intervals, newTonic, modeIntervals);
}

void TuningEngine::selectTemperament (int index) noexcept
{
    if (index == customTemperament)
    {
        // Custom marks a tuning that came from elsewhere: the scale stays as it is.
        temperamentPreset = index;
        return;
    }

    // An index that names no temperament (a bad value from the page) leaves the tuning alone.
    if (index < 0 || index >= numBuiltInTemperaments)
        return;

    temperamentPreset = index;
    const auto selected = tableSelection.load();
    tableSelection = (((selected >> 8) + 1u) << 8) | (std::uint32_t) (index + 1);
}

void TuningEngine::applyPendingTemperament() const
{
    // The lists are the engine's record of what its tables play: bringing them up to date
    // changes nothing a caller can tell apart, so const readers do it too.
    const_cast<TuningEngine*> (this)->catchUpWithSelection();
}

void TuningEngine::catchUpWithSelection()
{
    for (;;)
    {
        const auto selected = tableSelection.load();
        const int index = (int) (selected & 0xffu) - 1;

        if (index < 0)
            return;

        storeScale (temperamentScale (index), getTemperamentName (index), keepTemperament);

        // The scale's own table now plays the temperament, unless another was selected meanwhile.
        auto expected = selected;
        if (tableSelection.compare_exchange_strong (expected, selected & ~0xffu))
            return;
    }
}

bool TuningEngine::installScale (std::vector<double> cents, const juce::String& name, int temperamentIndex)
{
    // A scale set now replaces a temperament selected before, whose lists need not follow; one
    // selected meanwhile stays selected.
    const auto selected = tableSelection.load();

    if (! storeScale (std::move (cents), name, temperamentIndex))
        return false;

    auto expected = selected;
    tableSelection.compare_exchange_strong (expected, selected & ~0xffu);
    return true;
}

bool TuningEngine::storeScale (std::vector<double> cents, const juce::String& name, int temperamentIndex)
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

    applyPendingTemperament();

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
    applyPendingTemperament();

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

    // Applied at lookup: nothing to rebuild.
    masterTune = clamped;
}

void TuningEngine::setOctaveStretch (float stretch)
{
    if (! std::isfinite (stretch))
        return;

    const float clamped = juce::jlimit (minOctaveStretch, maxOctaveStretch, stretch);

    if (std::abs (clamped - octaveStretch.load()) <= octaveStretchTolerance)
        return;

    // Applied at lookup: nothing to rebuild.
    octaveStretch = clamped;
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
    applyPendingTemperament();
    std::lock_guard<std::mutex> guard (lock);
    return intervals;
}

juce::String TuningEngine::getDisplayName() const
{
    applyPendingTemperament();
    std::lock_guard<std::mutex> guard (lock);
    return scaleName;
}

TuningEngine::KeyboardMapInUse TuningEngine::getKeyboardMap() const
{
    applyPendingTemperament();
    std::lock_guard<std::mutex> guard (lock);
    return { keyboardMapActive, keyboardMap };
}
