#pragma once

#include <juce_core/juce_core.h>

#include "tuning/ScalaFormat.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

//==============================================================================
/**
    Turns MIDI note numbers into frequencies.

    The engine holds a scale in cents (degree 0 at 0 cents, the last value being the
    period, which need not be an octave), a tonic, an optional keyboard mapping read from
    a Scala .kbm file, a reference pitch, an octave stretch and a pitch-bend range. From
    these it keeps a table of 128 pitches that the voices read when a note starts, and
    beside it one pitch-bend value per note.

    Threads and locking
    -------------------
    - `lock` guards `intervals`, `modeIntervals`, `scaleName` and the keyboard-map fields
      (`keyboardMap`, `keyboardMapActive`). Every write and every read or copy of them
      happens under it. It is not recursive and it is the engine's only mutex.
    - `masterTune`, `pitchBendRange`, `octaveStretch`, `temperamentPreset`, `tonic`,
      `noteCount`, every table entry and every `noteBend` entry are single atomic values,
      read without the lock (the audio thread reads the tables and the bends, and writes
      the bends, lock-free). `tonic` and `noteCount` are only written while `lock` is held,
      so that they always agree with the lists.
    - The tables hold each note's pitch in cents from the reference pitch; the reference
      pitch and the octave stretch apply when a frequency is looked up. So changing either is
      one store, with nothing to rebuild.
    - Beside the table of the current scale the engine keeps a table for each built-in
      temperament, built for the current tonic and keyboard map. selectTemperament(), which
      the parameter listener calls on whatever thread the host changes the parameter (the
      audio thread included), only switches the lookups to that table: no lock, no
      allocation. The lists (intervals, name) follow at the next call that reads or changes
      them off the audio thread (applyPendingTemperament()).
    - Never call recalculateFrequencies() (or anything that rebuilds) while holding
      `lock`: each note's computation takes the lock by itself.
    - Rebuilds are serialised without blocking: a rebuild asked for while another thread
      is rebuilding is handed to that thread, which then runs one more pass over all the
      tables. So the tables always end up computed from the latest settings, and no caller
      waits for another thread's rebuild. The audio thread never rebuilds.

    Writing further operations of this class (Scala files, for example):
    - to replace the scale, call setScale(), or installScale() when the temperament
      index must change with it (installScale() stores both under the lock, rotates to
      the tonic and rebuilds);
    - to change the keyboard map, call applyPendingTemperament(), take `lock`
      (std::lock_guard<std::mutex>), store the map fields, release it, then call
      recalculateFrequencies();
    - to read the lists, call applyPendingTemperament() first (const readers do);
    - under the lock, only copy or swap values: build texts, parse files and allocate
      outside it, since another thread may be waiting for the lock in a rebuild;
    - non-finite numbers must never reach the fields.

    The engine is a plain class, not copyable, held by value by its processor.
*/
class TuningEngine
{
public:
    TuningEngine();

    //==============================================================================
    static constexpr int numMidiNotes = 128;
    static constexpr float noBend = 2.0f;        // the noteBend value of a note without bend
    static constexpr int customTemperament = 10; // the temperament index that marks a tuning from elsewhere
    static constexpr int numTemperaments = 11;   // indices 0 to 10

    //==============================================================================
    /** Reference pitch in Hz: note 69, or the keyboard map's reference note while a map is active. 400 to 480. */
    std::atomic<double> masterTune { 440.0 };
    /** Semitones reached at full bend, 1 to 48. */
    std::atomic<float> pitchBendRange { 2.0f };
    /** Factor applied to every pitch distance in cents (1 = none), 0.95 to 1.25. */
    std::atomic<float> octaveStretch { 1.0f };
    /** Index of the temperament last loaded; 10 = Custom. */
    std::atomic<std::int32_t> temperamentPreset { 0 };
    /** 0 to 11: the scale root's semitone offset from middle C, or with a keyboard map the degree the mode starts on. */
    std::atomic<std::int32_t> tonic { 0 };
    /** Number of scale degrees: the length of `intervals` minus one. */
    std::atomic<std::int32_t> noteCount { 12 };

    /** Display name of the tuning. Guarded by `lock`. */
    juce::String scaleName { "12-TET Standard" };
    /** Cents of degrees 0 to noteCount: the first is 0, the last the period. Guarded by `lock`. */
    std::vector<double> intervals;
    /** `intervals` rotated so that the tonic's degree is degree 0; always as long as `intervals`. Guarded by `lock`. */
    std::vector<double> modeIntervals;

    /** Guards the lists, the name and the keyboard map. Never held while rebuilding. */
    mutable std::mutex lock;

    static constexpr int numBuiltInTemperaments = 10; // indices 0 to 9

    /** Pitch of each MIDI note in cents from the reference pitch, before the octave stretch. */
    std::atomic<double> noteCents[numMidiNotes];
    /** The same for each built-in temperament, with the current tonic and keyboard map. */
    std::atomic<double> temperamentCents[numBuiltInTemperaments][numMidiNotes];
    /** Bend of each note in -1..1, or noBend (2.0). */
    std::atomic<float> noteBend[numMidiNotes];

    /** The keyboard map, guarded by `lock`. Its reference note sounds at exactly masterTune
        while the map is active; its referenceFrequency is not kept (masterTune is the reference
        pitch, and a written file takes it from there), and its formal octave is stored and
        written back, never used for pitch. */
    Scala::KeyboardMap keyboardMap;
    /** True once a keyboard-mapping file has been read; stays set for the engine's life. */
    bool keyboardMapActive = false;

    //==============================================================================
    /** Recomputes all table entries from the current settings. Must not be called with `lock` held. */
    void recalculateFrequencies();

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

    /** A copy of `intervals`, taken under the lock. */
    std::vector<double> getIntervals() const;
    /** A copy of `scaleName`, taken under the lock. */
    juce::String getDisplayName() const;

    /** The keyboard map and whether one is active, copied together under the lock. */
    struct KeyboardMapInUse
    {
        bool active = false;
        Scala::KeyboardMap map;
    };

    KeyboardMapInUse getKeyboardMap() const;

    /** Loads one of the ten built-in temperaments (0 to 9), or marks the tuning Custom (10)
        without changing it. Any other index leaves the engine as it is.
    */
    void loadTemperamentPreset (int index);

    /** What loadTemperamentPreset does, for the audio thread: the notes play the temperament
        from now on, with no lock and no allocation, while the lists catch up at the next call
        that reads or changes them (or applyPendingTemperament()).
    */
    void selectTemperament (int index) noexcept;

    /** Brings the lists up to date with a temperament chosen by selectTemperament(). Not for
        the audio thread. Every reader and writer of the lists calls it first.
    */
    void applyPendingTemperament() const;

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
    /** Stands for "leave temperamentPreset as it is" in installScale(). */
    static constexpr int keepTemperament = -1;

    /** Installs a new scale and rebuilds: `cents` gets a leading 0 when its first value is not
        exactly 0; under the lock the list, noteCount, the name, the rotated mode and (unless
        temperamentIndex is keepTemperament) temperamentPreset are stored together. Returns false
        and changes nothing when any value is not finite. Must not be called with `lock` held.
    */
    bool installScale (std::vector<double> cents, const juce::String& name, int temperamentIndex = keepTemperament);

private:
    /** The pitch of one note in cents from the reference pitch, for a scale, its mode and the
        tonic; `lock` must be held (the keyboard map is read). */
    double centsOfNote (int note, const std::vector<double>& scale, const std::vector<double>& mode, int currentTonic) const;
    /** Rebuilds mode in place from scale and a tonic; mode must already be as long as scale
        (so nothing is allocated). */
    static void rotate (const std::vector<double>& scale, int newTonic, std::vector<double>& mode) noexcept;
    /** Rebuilds modeIntervals from intervals; `lock` must be held. */
    void rotateToTonic (int newTonic);

    /** One pass over all notes of every table. */
    void computeTable();

    /** The built-in temperament's cents, degree 0 to the period. */
    static std::vector<double> temperamentScale (int index);

    /** Stores the scale of the last selectTemperament() in the lists. */
    void catchUpWithSelection();

    /** Stores a scale under the lock and rebuilds (installScale without the selection). */
    bool storeScale (std::vector<double> cents, const juce::String& name, int temperamentIndex);

    /** Which table the lookups read: the low byte is 0 for the current scale's table, or 1 plus
        the index of a built-in temperament that the lists have yet to catch up with; the bits
        above count selections, so that a catch-up switches back to the scale's table only when
        nothing was selected meanwhile. */
    std::atomic<std::uint32_t> tableSelection { 0 };

    std::atomic<bool> rebuildRequested { false };
    std::atomic<bool> rebuildRunning { false };

    JUCE_DECLARE_NON_COPYABLE (TuningEngine)
};
