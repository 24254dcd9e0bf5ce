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

/** The pitch of one note in cents from the reference pitch, for the scale, mode, tonic and
    keyboard map of a tuning. */
double centsOfNote (int note, const Tuning& tuning)
{
    // Every pitch is a distance in cents from the reference pitch, which the octave stretch
    // scales when the frequency is looked up.
    const double twelveToneFallback = (note - 69) * 100.0;
    const auto& scale = tuning.intervals;
    const auto& mode = tuning.modeIntervals;
    const int currentTonic = tuning.tonic;

    if (scale.size() < 2)
        return twelveToneFallback;

    const auto& map = tuning.keyboardMap;

    if (tuning.keyboardMapActive && (note < map.firstNote || note > map.lastNote))
        return twelveToneFallback;

    const auto& degrees = (currentTonic != 0 && ! mode.empty()) ? mode : scale;
    const int numDegrees = (int) degrees.size() - 1;

    if (tuning.keyboardMapActive && ! map.degrees.empty())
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

/** Rebuilds mode from scale and a tonic; mode must already be as long as scale. */
void rotate (const std::vector<double>& scale, int newTonic, std::vector<double>& mode) noexcept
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

/** Fills a tuning from its scale, name, tonic and keyboard map: the mode and every note's pitch. */
void makeTuning (Tuning& tuning, std::vector<double> intervals, juce::String name, int tonic, const Scala::KeyboardMap& map,
                 bool mapActive)
{
    tuning.intervals = std::move (intervals);
    tuning.modeIntervals.assign (tuning.intervals.size(), 0.0);
    tuning.name = std::move (name);
    tuning.tonic = tonic;
    tuning.keyboardMap = map;
    tuning.keyboardMapActive = mapActive;
    rotate (tuning.intervals, tonic, tuning.modeIntervals);

    for (int note = 0; note < Tuning::numMidiNotes; ++note)
        tuning.noteCents[(size_t) note] = centsOfNote (note, tuning);
}
} // namespace

//==============================================================================
struct TuningEngine::Generation
{
    Tuning scale;
    std::array<Tuning, numBuiltInTemperaments> temperaments;
};

class TuningEngine::LookupGuard
{
public:
    explicit LookupGuard (const TuningEngine& e) noexcept : engine (e) { engine.lookupsUnderWay.fetch_add (1); }
    ~LookupGuard() { engine.lookupsUnderWay.fetch_sub (1); }

    const Tuning& tuning() const noexcept { return *engine.live.load(); }

private:
    const TuningEngine& engine;
};

//==============================================================================
TuningEngine::TuningEngine()
{
    for (auto& bend : noteBend)
        bend.store (noBend, std::memory_order_relaxed);

    // The default keyboard map follows the default scale: one key per degree.
    const auto scale = twelveToneEqual();
    Scala::KeyboardMap map;
    map.size = (int) scale.size() - 1;
    map.formalOctave = map.size;
    for (int degree = 0; degree < map.size; ++degree)
        map.degrees.push_back (degree);

    const juce::String name ("12-TET Standard");
    const std::lock_guard<std::mutex> guard (writerLock);
    Change change;
    change.intervals = &scale;
    change.name = &name;
    change.tonic = 0;
    change.keyboardMap = &map;
    change.keyboardMapActive = false;
    publish (change);
}

TuningEngine::~TuningEngine() = default;

void TuningEngine::publish (const Change& change)
{
    for (;;)
    {
        // The tuning in use lies inside `current`, which this writer holds: it stays readable.
        const Tuning* before = live.load();
        auto generation = std::make_shared<Generation>();

        // Only the constructor publishes with nothing before, and it gives every part.
        jassert (before != nullptr || (change.intervals && change.name && change.tonic && change.keyboardMap));
        const auto& intervals = change.intervals != nullptr ? *change.intervals : before->intervals;
        const auto& name = change.name != nullptr ? *change.name : before->name;
        const int tonic = change.tonic.has_value() ? *change.tonic : before->tonic;
        const auto& map = change.keyboardMap != nullptr ? *change.keyboardMap : before->keyboardMap;
        const bool mapActive = change.keyboardMapActive.has_value() ? *change.keyboardMapActive : before->keyboardMapActive;

        makeTuning (generation->scale, intervals, name, tonic, map, mapActive);
        for (int index = 0; index < numBuiltInTemperaments; ++index)
            makeTuning (generation->temperaments[(size_t) index], temperamentScale (index), getTemperamentName (index), tonic, map,
                        mapActive);

        generation->scale.readyTemperaments = &generation->temperaments;
        for (auto& temperament : generation->temperaments)
            temperament.readyTemperaments = &generation->temperaments;

        // A temperament chosen meanwhile (the audio thread does not take writerLock) is a change
        // this one must build on: then build again from it.
        if (! live.compare_exchange_strong (before, &generation->scale))
            continue;

        if (current != nullptr)
            retired.push_back (std::move (current));
        current = std::move (generation);
        reclaimRetired();
        return;
    }
}

void TuningEngine::reclaimRetired()
{
    // A lookup that begins after this load reads the new value; one under way may still read a
    // retired one, which then waits for a later writer (or the destructor).
    if (lookupsUnderWay.load() == 0)
        retired.clear();
}

std::shared_ptr<const Tuning> TuningEngine::getTuning() const
{
    const std::lock_guard<std::mutex> guard (writerLock);
    return std::shared_ptr<const Tuning> (current, live.load());
}

int TuningEngine::getTonic() const
{
    const LookupGuard lookup (*this);
    return lookup.tuning().tonic;
}

int TuningEngine::getNoteCount() const
{
    const LookupGuard lookup (*this);
    return lookup.tuning().numDegrees();
}

float TuningEngine::getNoteBend (int note) const noexcept
{
    return noteBend[(size_t) juce::jlimit (0, numMidiNotes - 1, note)].load (std::memory_order_relaxed);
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
    const float bend = noteBend[(size_t) note].load (std::memory_order_relaxed);
    const double bendSemitones = (bend >= -1.0f && bend <= 1.0f)
                                     ? (double) bend * (double) pitchBendRange.load (std::memory_order_relaxed)
                                     : 0.0;
    const LookupGuard lookup (*this);
    return frequencyOf (lookup.tuning().noteCents[(size_t) note], note, masterTune.load (std::memory_order_relaxed),
                        (double) octaveStretch.load (std::memory_order_relaxed), bendSemitones);
}

double TuningEngine::getTableFrequency (int note) const noexcept
{
    note = juce::jlimit (0, numMidiNotes - 1, note);
    const LookupGuard lookup (*this);
    return frequencyOf (lookup.tuning().noteCents[(size_t) note], note, masterTune.load (std::memory_order_relaxed),
                        (double) octaveStretch.load (std::memory_order_relaxed), 0.0);
}

void TuningEngine::setNoteBend (int note, float bend) noexcept
{
    if (! std::isfinite (bend))
        return;

    noteBend[(size_t) juce::jlimit (0, numMidiNotes - 1, note)].store (juce::jlimit (-1.0f, 1.0f, bend), std::memory_order_relaxed);
}

void TuningEngine::clearNoteBend (int note) noexcept
{
    noteBend[(size_t) juce::jlimit (0, numMidiNotes - 1, note)].store (noBend, std::memory_order_relaxed);
}

//==============================================================================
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

    {
        // The ready temperament of the value in use, which shares its tonic and keyboard map; a
        // writer publishing meanwhile makes the swap fail, and then the new value's is taken.
        const LookupGuard lookup (*this);
        const Tuning* before = live.load();
        while (! live.compare_exchange_weak (before, &(*before->readyTemperaments)[(size_t) index]))
        {
        }
    }

    temperamentPreset = index;
}

bool TuningEngine::installScale (std::vector<double> cents, const juce::String& name, int temperamentIndex)
{
    if (! allFinite (cents) || cents.size() > Scala::maxScaleDegrees + 1)
        return false;

    if (cents.empty() || ! juce::exactlyEqual (cents.front(), 0.0))
        cents.insert (cents.begin(), 0.0);

    {
        const std::lock_guard<std::mutex> guard (writerLock);
        Change change;
        change.intervals = &cents;
        change.name = &name;
        publish (change);
    }

    if (temperamentIndex != keepTemperament)
        temperamentPreset = temperamentIndex;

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

    const std::lock_guard<std::mutex> guard (writerLock);
    const Tuning& before = *live.load();

    std::vector<double> intervals = before.intervals;
    juce::String name = before.name;

    if (intervals.size() < 2)
    {
        intervals = twelveToneEqual();
        name = "Custom";
    }

    // Degree 0 is 0 cents by definition; a value there would come back as an extra degree.
    if (index > 0 && index < (int) intervals.size())
        intervals[(size_t) index] = cents;

    Change change;
    change.intervals = &intervals;
    change.name = &name;
    publish (change);
}

void TuningEngine::setTonic (int newTonic)
{
    newTonic = juce::jlimit (0, 11, newTonic);

    const std::lock_guard<std::mutex> guard (writerLock);

    if (newTonic == live.load()->tonic)
        return;

    Change change;
    change.tonic = newTonic;
    publish (change);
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
    return getTuning()->intervals;
}

juce::String TuningEngine::getDisplayName() const
{
    return getTuning()->name;
}

TuningEngine::KeyboardMapInUse TuningEngine::getKeyboardMap() const
{
    const auto tuning = getTuning();
    return { tuning->keyboardMapActive, tuning->keyboardMap };
}
