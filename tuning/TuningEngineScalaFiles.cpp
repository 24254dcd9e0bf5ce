// The tuning engine's Scala scale (.scl) and keyboard-mapping (.kbm) readers and writers.
// Files are read and parsed before the engine's writers' lock is taken; the writers read the
// tuning in use as one value. The audio thread never takes that lock.
#include "tuning/TuningEngine.h"

#include "tuning/ScalaFormat.h"

#include <cmath>

namespace
{
constexpr double minReferenceFrequency = 400.0;
constexpr double maxReferenceFrequency = 480.0;
constexpr double referenceFrequencyTolerance = 0.01;

bool readTuningFile (const juce::File& file, std::string& bytes, Scala::Problem* whyRefused)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
    {
        if (whyRefused != nullptr)
            *whyRefused = Scala::Problem::cannotRead;

        return false;
    }

#if JUCE_WINDOWS
    return Scala::readFileBytes (std::filesystem::path (path.toWideCharPointer()), bytes, whyRefused);
#else
    return Scala::readFileBytes (std::filesystem::path (path.toStdString()), bytes, whyRefused);
#endif
}

/** File text as a string: UTF-8 when it is valid UTF-8, otherwise each byte as one
        Latin-1 character (older scale files often carry accented names that way). */
juce::String decodeText (const std::string& bytes)
{
    if (Scala::isValidUtf8 (bytes))
        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

    std::string utf8;
    utf8.reserve (bytes.size() * 2);

    for (auto byte : bytes)
    {
        const auto code = (unsigned char) byte;

        if (code < 0x80)
        {
            utf8 += byte;
        }
        else
        {
            utf8 += (char) (0xC0 | (code >> 6));
            utf8 += (char) (0x80 | (code & 0x3F));
        }
    }

    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}
}

//==============================================================================
std::optional<double> TuningEngine::parseScalaPitch (const juce::String& line)
{
    const auto pitch = Scala::parsePitchLine (line.toStdString());

    if (! pitch.isPitch())
        return std::nullopt;

    return pitch.cents;
}

bool TuningEngine::readSclFile (const juce::File& file, Scala::Problem* whyRefused)
{
    std::string bytes;

    if (! readTuningFile (file, bytes, whyRefused))
        return false;

    auto scale = Scala::parseScl (bytes, whyRefused);

    if (! scale.has_value())
        return false;

    auto name = decodeText (scale->description);

    if (name.isEmpty())
        name = file.getFileNameWithoutExtension();

    // The scale, its name and the Custom temperament index go in together.
    if (installScale (std::move (scale->cents), name, customTemperament))
        return true;

    if (whyRefused != nullptr)
        *whyRefused = Scala::Problem::tooLarge;

    return false;
}

bool TuningEngine::readKbmFile (const juce::File& file, Scala::Problem* whyRefused)
{
    std::string bytes;

    if (! readTuningFile (file, bytes, whyRefused))
        return false;

    auto map = Scala::parseKbm (bytes, whyRefused);

    if (! map.has_value())
        return false;

    {
        const std::lock_guard<std::mutex> guard (writerLock);
        Scala::KeyboardMap newMap = *map;
        newMap.referenceFrequency = 0.0; // taken into masterTune below
        if (newMap.formalOctave < 1)
            newMap.formalOctave = live.load()->numDegrees();

        Change change;
        change.keyboardMap = &newMap;
        change.keyboardMapActive = true;
        publish (change);
    }

    // A usable reference frequency becomes the reference pitch, within its range.
    if (map->referenceFrequency > 0.0)
    {
        const auto frequency = juce::jlimit (minReferenceFrequency, maxReferenceFrequency, map->referenceFrequency);

        if (std::abs (frequency - masterTune.load()) > referenceFrequencyTolerance)
            masterTune = frequency;
    }

    return true;
}

//==============================================================================
juce::String TuningEngine::createSclText() const
{
    const auto tuning = getTuning();
    return juce::String::fromUTF8 (Scala::buildSclText (tuning->name.toStdString(), tuning->intervals).c_str());
}

juce::String TuningEngine::createKbmText() const
{
    const auto tuning = getTuning();
    Scala::KeyboardMap map = tuning->keyboardMap;

    // Without a map read from a file, the one written follows the scale: one key per degree.
    if (! tuning->keyboardMapActive)
    {
        map.size = (int) map.degrees.size();
        map.formalOctave = tuning->numDegrees();
    }

    map.referenceFrequency = masterTune.load();
    return juce::String::fromUTF8 (Scala::buildKbmText (tuning->name.toStdString(), map).c_str());
}
