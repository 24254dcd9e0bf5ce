#pragma once

#include <juce_core/juce_core.h>

#include "tuning/ScalaFormat.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

//==============================================================================
/** One tuning, immutable once made: the scale, its name, the tonic, the keyboard map and the
    pitch of every MIDI note, in cents from the reference pitch before the octave stretch. The
    engine publishes values of this kind; whoever holds one reads it without a lock. */
struct Tuning
{
    static constexpr int numMidiNotes = 128;
    static constexpr int numBuiltInTemperaments = 10; // indices 0 to 9

    /** Display name of the tuning. */
    juce::String name;
    /** Cents of degrees 0 to numDegrees(): the first is 0, the last the period. */
    std::vector<double> intervals;
    /** `intervals` rotated so that the tonic's degree is degree 0; as long as `intervals`. */
    std::vector<double> modeIntervals;
    /** 0 to 11: the scale root's semitone offset from middle C, or with a keyboard map the degree the mode starts on. */
    int tonic = 0;
    /** The keyboard map. Its reference note sounds at exactly the reference pitch while the map
        is active; its referenceFrequency is not kept (the engine's reference pitch is), and its
        formal octave is stored and written back, never used for pitch. */
    Scala::KeyboardMap keyboardMap;
    /** True once a keyboard-mapping file has been read. */
    bool keyboardMapActive = false;
    /** Pitch of each MIDI note in cents from the reference pitch, before the octave stretch. */
    std::array<double, numMidiNotes> noteCents {};
    /** The built-in temperaments with this value's tonic and keyboard map, made and freed
        together with it, so that choosing one is a pointer swap. */
    const std::array<Tuning, numBuiltInTemperaments>* readyTemperaments = nullptr;

    /** Number of scale degrees: the length of `intervals` minus one. */
    int numDegrees() const noexcept { return (int) intervals.size() - 1; }
};

//==============================================================================
/**
    Turns MIDI note numbers into frequencies.

    The engine holds the current Tuning (the scale, a tonic, an optional keyboard mapping read
    from a Scala .kbm file and the table of 128 pitches that the voices read), a reference
    pitch, an octave stretch and a pitch-bend range, and beside them one pitch-bend value per
    note.

    Threads
    -------
    - The Tuning in use is immutable and published by one atomic pointer swap (a read-copy-update
      "realtime object"): the audio thread reads it lock-free; the message thread builds a new
      one beside it under a writers' mutex that the audio thread never takes. A replaced value is
      freed by a later writer once no lookup is under way, never on the audio thread.
    - The reference pitch, octave stretch, bend range, temperament index and per-note bends are
      single atomics applied at lookup, so any thread, the audio thread included, may set them.
    - selectTemperament() switches to one of the current value's ready temperaments: one
      compare-and-swap, no lock, no allocation.
    - Everything else (the page, the documentation, the state, the Scala writers) reads one
      value through getTuning(), so that the scale, its name, tonic and map always agree.

    The engine is a plain class, not copyable, held by value by its processor.
*/
class TuningEngine
{
public:
    TuningEngine();
    ~TuningEngine();

    //==============================================================================
    static constexpr int numMidiNotes = Tuning::numMidiNotes;
    static constexpr float noBend = 2.0f;        // the noteBend value of a note without bend
    static constexpr int customTemperament = 10; // the temperament index that marks a tuning from elsewhere
    static constexpr int numTemperaments = 11;   // indices 0 to 10
    static constexpr int numBuiltInTemperaments = Tuning::numBuiltInTemperaments;

    //==============================================================================
    /** The tuning in use, held for as long as the caller keeps it. Not for the audio thread. */
    std::shared_ptr<const Tuning> getTuning() const;

    /** Reference pitch in Hz: note 69, or the keyboard map's reference note while a map is active. 400 to 480. */
    double getMasterTune() const noexcept { return masterTune.load(); }
    /** Factor applied to every pitch distance in cents (1 = none), 0.95 to 1.25. */
    float getOctaveStretch() const noexcept { return octaveStretch.load(); }
    /** Semitones reached at full bend, 1 to 48. */
    float getPitchBendRange() const noexcept { return pitchBendRange.load(); }
    /** Index of the temperament last chosen; 10 = Custom. */
    int getTemperamentPreset() const noexcept { return temperamentPreset.load(); }
    /** The tonic of the tuning in use, 0 to 11. */
    int getTonic() const;
    /** Number of scale degrees of the tuning in use. */
    int getNoteCount() const;
    /** A note's bend in -1..1, or noBend. */
    float getNoteBend (int note) const noexcept;

    //==============================================================================
    /** The table frequency of a note (clamped to 0..127) with its bend applied. Lock-free; for the audio thread. */
    double getFrequencyForNote (int note) const noexcept;
    /** The table frequency of a note (clamped to 0..127) without its bend. Lock-free. */
    double getTableFrequency (int note) const noexcept;

    /** Stores a bend in -1..1 for a note (clamped to 0..127). Lock-free. A non-finite bend is ignored. */
    void setNoteBend (int note, float bend) noexcept;
    /** Removes a note's bend. Lock-free. */
    void clearNoteBend (int note) noexcept;

    /** Replaces the scale by a list of cents (a leading 0 is added when the first value is not 0)
        and its name, keeps the tonic and the keyboard map, and rebuilds. A list holding any
        non-finite value is refused and leaves the engine as it was.
    */
    void setScale (const std::vector<double>& cents, const juce::String& name);

    /** Changes one value of the scale; index 0 (always 0 cents), indices out of range and
        non-finite values change nothing. A scale of fewer than two values is first replaced
        by 12-TET named "Custom".
    */
    void setInterval (int index, double cents);

    /** Sets the tonic (clamped to 0..11), rotates the mode and rebuilds; an unchanged tonic does nothing. */
    void setTonic (int newTonic);
    /** Clamps to 400..480 Hz; stores it when that differs from masterTune by more than 0.01 Hz.
        Lock-free: lookups apply it, nothing is rebuilt. */
    void setMasterTune (double hz);
    /** Clamps to 0.95..1.25; stores it when that differs from octaveStretch by more than half
        a step (0.0005) of the octave-stretch parameter, whose step is 0.001. Lock-free:
        lookups apply it, nothing is rebuilt. */
    void setOctaveStretch (float stretch);
    /** Clamps to 1..48 semitones and stores it; the range applies at lookup, so there is no rebuild. */
    void setPitchBendRange (float semitones);

    /** A copy of the intervals in use. */
    std::vector<double> getIntervals() const;
    /** The display name of the tuning in use. */
    juce::String getDisplayName() const;

    /** The keyboard map and whether one is active. */
    struct KeyboardMapInUse
    {
        bool active = false;
        Scala::KeyboardMap map;
    };

    KeyboardMapInUse getKeyboardMap() const;

    /** Loads one of the ten built-in temperaments (0 to 9), or marks the tuning Custom (10)
        without changing it. Any other index leaves the engine as it is. Lock-free and
        allocation-free, so it serves the audio thread too (the temperament parameter).
    */
    void loadTemperamentPreset (int index) noexcept { selectTemperament (index); }

    /** The same as loadTemperamentPreset, under the name its audio-thread callers use. */
    void selectTemperament (int index) noexcept;

    /** The display name of the built-in temperament at 0..9, or an empty string. */
    static juce::String getTemperamentName (int index);

    //==============================================================================
    // Scala scale (.scl) and keyboard-mapping (.kbm) files, in TuningEngineScalaFiles.cpp.

    /** The whole .scl text of the current scale, each line ended by a line feed. */
    juce::String createSclText() const;
    /** Reads a .scl file and applies it; false (engine unchanged) when no scale could be read,
        and then `whyRefused`, when given, says why. */
    bool readSclFile (const juce::File& file, Scala::Problem* whyRefused = nullptr);
    /** The whole .kbm text of the current keyboard map, each line ended by a line feed. */
    juce::String createKbmText() const;
    /** Reads a .kbm file and applies it; false (engine unchanged) when no map could be read,
        and then `whyRefused`, when given, says why. */
    bool readKbmFile (const juce::File& file, Scala::Problem* whyRefused = nullptr);
    /** One .scl pitch line in cents (below 0 for a pitch below the unison), or nothing for a
        line that is not a usable pitch or whose number is out of range. */
    static std::optional<double> parseScalaPitch (const juce::String& line);

    //==============================================================================
    /** Stands for "leave the temperament index as it is" in installScale(). */
    static constexpr int keepTemperament = -1;

    /** Installs a new scale: `cents` gets a leading 0 when its first value is not exactly 0;
        the tonic and keyboard map stay, and unless temperamentIndex is keepTemperament the
        temperament index becomes it. Returns false and changes nothing when any value is not
        finite or the scale is too large.
    */
    bool installScale (std::vector<double> cents, const juce::String& name, int temperamentIndex = keepTemperament);

private:
    /** A published tuning and its ready temperaments, made and freed as one. */
    struct Generation;

    /** What a writer changes in the tuning in use; the rest is carried over. */
    struct Change
    {
        const std::vector<double>* intervals = nullptr;
        const juce::String* name = nullptr;
        std::optional<int> tonic;
        const Scala::KeyboardMap* keyboardMap = nullptr;
        std::optional<bool> keyboardMapActive;
    };

    /** Publishes the tuning in use with `change` applied (the caller holds writerLock) and frees
        the values that no lookup can still be reading. */
    void publish (const Change& change);
    /** Frees the retired generations when no audio-thread lookup is under way; writerLock held. */
    void reclaimRetired();

    /** The built-in temperament's cents, degree 0 to the period. */
    static std::vector<double> temperamentScale (int index);

    /** Counts the lookups under way that read `live`, so that a writer frees a replaced value
        only once it has seen none (the audio thread never waits: it only counts). */
    class LookupGuard;

    /** The tuning the lookups read: a value inside `current`. */
    std::atomic<const Tuning*> live { nullptr };
    mutable std::atomic<int> lookupsUnderWay { 0 };

    /** Serialises the writers (message thread) and guards `current` and `retired`. Never taken
        on the audio thread. */
    mutable std::mutex writerLock;
    std::shared_ptr<const Generation> current;
    std::vector<std::shared_ptr<const Generation>> retired;

    std::atomic<double> masterTune { 440.0 };
    std::atomic<float> pitchBendRange { 2.0f };
    std::atomic<float> octaveStretch { 1.0f };
    std::atomic<std::int32_t> temperamentPreset { 0 };
    std::array<std::atomic<float>, numMidiNotes> noteBend;

    friend struct TuningEngineTestAccess; // tests that hold the writers' lock from another thread

    JUCE_DECLARE_NON_COPYABLE (TuningEngine)
};
