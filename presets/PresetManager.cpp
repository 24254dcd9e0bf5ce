#include "presets/PresetManager.h"
#include "presets/SafeFileWriter.h"
#include "presets/SafeParsing.h"

#include <cmath>
#include <optional>

namespace
{
constexpr const char* presetExtension = ".json";
constexpr const char* userCategory = "User";
constexpr const char* presetFormatVersion = "1.0.0";

bool isHidden (const juce::File& file)
{
    return file.getFileName().startsWithChar ('.') || file.isHidden();
}

bool isUsableFolder (const juce::File& folder)
{
    return folder != juce::File() && folder.isDirectory();
}

// The preset files directly in the folder, in the order the file system gives them: regular
// files (or links to one) whose name ends in exactly ".json" and is a usable preset name, so
// that every file listed here is one that loading by name reads. The framework's wildcard
// ignores case on every system, while loading uses the name as the file system does, so the
// extension is compared here, case and all. FIFOs, devices and dangling links never count.
juce::Array<juce::File> findPresetFiles (const juce::File& folder)
{
    juce::Array<juce::File> files;

    if (! isUsableFolder (folder))
        return files;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles,
                                                   false, juce::String ("*") + presetExtension))
        if (! isHidden (file)
            && file.getFileName().endsWith (presetExtension)
            && PresetManager::isUsableName (file.getFileNameWithoutExtension())
            && isRegularFile (file))
            files.add (file);

    return files;
}

juce::StringArray presetNamesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& file : findPresetFiles (folder))
        names.add (file.getFileNameWithoutExtension());

    return names;
}

// The file {folder}/{name}.json, or an empty File when the name would lead anywhere else.
juce::File presetFileIn (const juce::File& folder, const juce::String& name)
{
    if (! PresetManager::isUsableName (name) || folder == juce::File())
        return {};

    const auto file = folder.getChildFile (name + presetExtension);
    return file.getParentDirectory() == folder ? file : juce::File();
}

juce::String toPresetFileText (const juce::var& preset)
{
    return juce::JSON::toString (preset, juce::JSON::FormatOptions {}
                                             .withSpacing (juce::JSON::Spacing::singleLine)
                                             .withEncoding (juce::JSON::Encoding::utf8)
                                             .withMaxDecimalPlaces (15)
                                             .withIndentLevel (0));
}

juce::String toCustomStateText (const juce::var& state)
{
    return juce::JSON::toString (state, juce::JSON::FormatOptions {}
                                            .withSpacing (juce::JSON::Spacing::multiLine)
                                            .withEncoding (juce::JSON::Encoding::utf8)
                                            .withMaxDecimalPlaces (15)
                                            .withIndentLevel (0));
}

// The normalised value a preset member sets, or nothing when it holds no finite number.
// Factory files hold plain values, which are clamped to the parameter's range and
// normalised; user presets hold normalised values, which are clamped to 0..1.
std::optional<float> normalisedValueFor (const juce::RangedAudioParameter& parameter,
                                         const juce::var& stored, bool storedAsPlainValue)
{
    const auto value = static_cast<double> (stored);

    if (! std::isfinite (value))
        return std::nullopt;

    if (storedAsPlainValue && ! factoryValueIsNormalised (parameter.getParameterID()))
    {
        const auto& range = parameter.getNormalisableRange();
        const auto plain = juce::jlimit ((double) range.start, (double) range.end, value);
        return juce::jlimit (0.0f, 1.0f, parameter.convertTo0to1 ((float) plain));
    }

    return (float) juce::jlimit (0.0, 1.0, value);
}
}

//==============================================================================
PresetManager::PresetManager (juce::AudioProcessorValueTreeState& parameterState, const juce::String& pluginNameToUse)
    : apvts (&parameterState), pluginName (pluginNameToUse)
{
}

void PresetManager::setCustomStateCallbacks (std::function<juce::var()> getter,
                                             std::function<void (const juce::var&)> setter)
{
    customStateGetter = std::move (getter);
    customStateSetter = std::move (setter);
}

void PresetManager::setHomeFolder (const juce::File& folder)
{
    homeFolderOverride = folder;
}

//==============================================================================
juce::File PresetManager::getPresetsDirectory() const
{
    const auto home = homeFolderOverride != juce::File() ? homeFolderOverride
                                                         : juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    // Without a real home folder the root would land at the top of the file system.
    if (! isUsableFolder (home) || home.getParentDirectory() == home || ! isUsableName (pluginName))
        return {};

    return home.getChildFile ("Library").getChildFile (pluginName).getChildFile ("Presets");
}

juce::File PresetManager::getFactoryFolder() const
{
    const auto root = getPresetsDirectory();
    return root == juce::File() ? juce::File() : root.getChildFile ("Factory");
}

juce::File PresetManager::getUserFolder() const
{
    const auto root = getPresetsDirectory();
    return root == juce::File() ? juce::File() : root.getChildFile (userCategory);
}

juce::Array<juce::File> PresetManager::findCategoryFolders() const
{
    juce::Array<juce::File> folders;
    const auto factory = getFactoryFolder();

    if (! isUsableFolder (factory))
        return folders;

    // Only folders whose name loading by category accepts.
    for (const auto& folder : factory.findChildFiles (juce::File::findDirectories | juce::File::ignoreHiddenFiles, false, "*"))
        if (! isHidden (folder) && isUsableName (folder.getFileName()))
            folders.add (folder);

    return folders;
}

bool PresetManager::hasFactoryPresets() const
{
    for (const auto& folder : findCategoryFolders())
        if (! findPresetFiles (folder).isEmpty())
            return true;

    return false;
}

bool PresetManager::isFactoryPreset (const juce::String& name) const
{
    for (const auto& folder : findCategoryFolders())
        if (isRegularFile (presetFileIn (folder, name)))
            return true;

    return false;
}

juce::StringArray PresetManager::getAllPresetNames() const
{
    juce::StringArray names;

    for (const auto& folder : findCategoryFolders())
        names.addArray (presetNamesIn (folder));

    for (const auto& name : presetNamesIn (getUserFolder()))
        if (! names.contains (name, false))
            names.add (name);

    names.sort (true);
    return names;
}

void PresetManager::refreshPresetList()
{
    presetNameCache = getAllPresetNames();
}

std::map<juce::String, juce::StringArray> PresetManager::getPresetsByCategory() const
{
    std::map<juce::String, juce::StringArray> categories;

    for (const auto& folder : findCategoryFolders())
    {
        auto names = presetNamesIn (folder);

        if (names.isEmpty())
            continue;

        names.sort (true);
        categories[folder.getFileName()] = names;
    }

    auto userNames = presetNamesIn (getUserFolder());

    if (! userNames.isEmpty())
    {
        userNames.sort (true);
        categories[userCategory] = userNames;
    }

    return categories;
}

//==============================================================================
juce::var PresetManager::createPresetJson() const
{
    auto* parameters = new juce::DynamicObject();

    for (auto* parameter : apvts->processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            parameters->setProperty (ranged->getParameterID(), (double) ranged->getValue());

    auto* preset = new juce::DynamicObject();
    preset->setProperty ("parameters", juce::var (parameters));

    if (customStateGetter)
        preset->setProperty ("customState", customStateGetter());

    preset->setProperty ("version", presetFormatVersion);
    preset->setProperty ("plugin", pluginName);
    return juce::var (preset);
}

bool PresetManager::applyPresetJson (const juce::var& json)
{
    auto* preset = json.getDynamicObject();

    if (preset == nullptr)
        return false;

    const auto factoryMark = preset->getProperty ("factory");
    const bool holdsPlainValues = factoryMark.isBool() && static_cast<bool> (factoryMark);

    if (auto* values = preset->getProperty ("parameters").getDynamicObject())
    {
        for (const auto& member : values->getProperties())
            if (auto* parameter = apvts->getParameter (member.name.toString()))
                if (const auto normalised = normalisedValueFor (*parameter, member.value, holdsPlainValues))
                    parameter->setValueNotifyingHost (*normalised);
    }

    if (customStateSetter && preset->hasProperty ("customState"))
        customStateSetter (preset->getProperty ("customState"));

    return true;
}

bool PresetManager::loadPresetFileInto (const juce::File& file)
{
    // Only regular files are read: a FIFO would block, a device would never end.
    if (! isRegularFile (file))
        return false;

    return applyPresetJson (parseJsonSafely (loadTextFileSafely (file)));
}

bool PresetManager::savePreset (const juce::String& name, juce::String* whyNotSaved)
{
    const auto refuse = [whyNotSaved] (const juce::String& reason) {
        if (whyNotSaved != nullptr)
            *whyNotSaved = reason;

        return false;
    };

    if (name.isEmpty() || ! isUsableName (name))
        return refuse ("it is not a usable preset name");

    if (isFactoryPreset (name))
    {
        juce::Logger::writeToLog ("[PresetManager] Cannot overwrite factory preset: " + name);
        return refuse ("a factory preset has this name");
    }

    const auto folder = getUserFolder();

    if (folder == juce::File())
        return refuse ("there is no preset folder");

    folder.createDirectory();
    removeStaleTemporaryFiles (folder, presetExtension);
    const auto target = presetFileIn (folder, name);

    if (target == juce::File())
        return refuse ("it is not a usable preset name");

    const auto outcome = writeTextFileAtomicallyWithOutcome (target, toPresetFileText (createPresetJson()));

    if (outcome != WriteOutcome::written)
        return refuse (describe (outcome));

    currentPresetName = name;
    refreshPresetList();
    return true;
}

bool PresetManager::loadPreset (const juce::String& name)
{
    if (name.isEmpty() || ! isUsableName (name))
        return false;

    for (const auto& folder : findCategoryFolders())
    {
        if (loadPresetFileInto (presetFileIn (folder, name)))
        {
            currentPresetName = name;
            return true;
        }
    }

    if (loadPresetFileInto (presetFileIn (getUserFolder(), name)))
    {
        currentPresetName = name;
        return true;
    }

    return false;
}

bool PresetManager::loadFactoryPreset (const juce::String& category, const juce::String& name)
{
    if (category.isEmpty() || name.isEmpty() || ! isUsableName (category) || ! isUsableName (name))
        return false;

    juce::File folder;

    if (category == userCategory)
    {
        folder = getUserFolder();
    }
    else
    {
        const auto factory = getFactoryFolder();

        if (factory == juce::File())
            return false;

        folder = factory.getChildFile (category);

        if (folder.getParentDirectory() != factory)
            return false;
    }

    if (! loadPresetFileInto (presetFileIn (folder, name)))
        return false;

    currentPresetName = name;
    return true;
}

bool PresetManager::loadPresetFromFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! loadPresetFileInto (file))
        return false;

    currentPresetName = file.getFileNameWithoutExtension();
    return true;
}

//==============================================================================
juce::String PresetManager::selectNextPreset() { return selectAdjacentPreset (1); }
juce::String PresetManager::selectPreviousPreset() { return selectAdjacentPreset (-1); }

juce::String PresetManager::selectAdjacentPreset (int direction)
{
    if (presetNameCache.isEmpty())
        refreshPresetList();

    if (presetNameCache.isEmpty())
        return currentPresetName.get();

    // The first step goes from the current name: a name not in the list steps to the first
    // entry (next) or the last (previous).
    auto n = presetNameCache.size();
    const auto i = presetNameCache.indexOf (currentPresetName.get());
    const auto k = direction > 0 ? (i >= 0 ? (i + 1) % n : 0)
                                 : (n + juce::jmax (i, 0) - 1) % n;

    const auto firstChoice = presetNameCache[k];

    if (loadPreset (firstChoice))
        return firstChoice;

    // It was removed or cannot be read: look at the disk once, then walk round the fresh list
    // at most once from where the failed name stands (or would stand). The folder is not read
    // again, so a run of broken presets costs one load attempt each.
    refreshPresetList();
    n = presetNameCache.size();

    if (n == 0)
        return firstChoice;

    int start = 0;
    const auto position = presetNameCache.indexOf (firstChoice);

    if (position >= 0)
    {
        start = (position + direction + n) % n;
    }
    else
    {
        int insertAt = 0;
        while (insertAt < n && presetNameCache[insertAt].compareIgnoreCase (firstChoice) < 0)
            ++insertAt;

        start = direction > 0 ? insertAt % n : (insertAt - 1 + n) % n;
    }

    for (int step = 0; step < n; ++step)
    {
        const auto candidate = presetNameCache[((start + direction * step) % n + n) % n];

        if (candidate != firstChoice && loadPreset (candidate))
            return candidate;
    }

    return firstChoice;
}

//==============================================================================
void PresetManager::writeFactoryPresets (const std::vector<FactoryPreset>& rows)
{
    const auto factory = getFactoryFolder();

    for (const auto& row : rows)
    {
        if (factory == juce::File() || ! isUsableName (row.category))
            continue;

        const auto folder = factory.getChildFile (row.category);

        if (folder.getParentDirectory() != factory)
            continue;

        folder.createDirectory();
        removeStaleTemporaryFiles (folder, presetExtension);
        const auto target = presetFileIn (folder, row.name);

        if (target == juce::File())
            continue;

        auto* parameters = new juce::DynamicObject();

        for (const auto& [id, value] : row.parameters)
            parameters->setProperty (id, (double) value);

        auto* preset = new juce::DynamicObject();
        preset->setProperty ("parameters", juce::var (parameters));

        if (! row.customState.isVoid())
            preset->setProperty ("customState", row.customState);

        preset->setProperty ("version", presetFormatVersion);
        preset->setProperty ("plugin", pluginName);
        preset->setProperty ("category", row.category);
        preset->setProperty ("factory", true);

        // A file that cannot be written is skipped; the next instance tries again.
        writeTextFileAtomically (target, toPresetFileText (juce::var (preset)));
    }

    refreshPresetList();
}

//==============================================================================
std::unique_ptr<juce::XmlElement> PresetManager::createStateXml() const
{
    auto state = apvts->copyState();

    if (! state.isValid())
        return {};

    auto xml = state.createXml();

    if (xml == nullptr)
        return {};

    while (auto* old = xml->getChildByName ("CustomState"))
        xml->removeChildElement (old, true);

    if (customStateGetter)
    {
        const auto customState = customStateGetter();

        if (! customState.isVoid())
            xml->createNewChildElement ("CustomState")->setAttribute ("data", toCustomStateText (customState));
    }

    xml->setAttribute ("currentPreset", currentPresetName.get());
    return xml;
}

void PresetManager::restoreStateXml (const juce::XmlElement& xml)
{
    if (xml.hasTagName (apvts->state.getType().toString()))
    {
        apvts->replaceState (juce::ValueTree::fromXml (*stateAsPlayed (xml)));
        syncParametersWithState();
    }

    if (customStateSetter)
        if (auto* customState = xml.getChildByName ("CustomState"))
        {
            const auto data = customState->getStringAttribute ("data");

            if (data.isNotEmpty())
                customStateSetter (parseJsonSafely (data));
        }

    currentPresetName = xml.hasAttribute ("currentPreset") ? xml.getStringAttribute ("currentPreset")
                                                           : juce::String ("Default");
}

std::unique_ptr<juce::XmlElement> PresetManager::stateAsPlayed (const juce::XmlElement& xml) const
{
    // The parameter state keeps whatever text a restored element held and writes it again with
    // the next state, while the parameters play it clamped or not at all. So the state is rebuilt
    // as the parameters will play it: one PARAM element per parameter, holding its id and a legal
    // value. The first PARAM element whose (first) id names a parameter counts, in its place; a
    // parameter without one comes after them, in the order the parameter state would add it (by
    // ID). A value that is no finite number keeps the parameter's value ("nan" in a state must
    // not reach the audio thread); a missing one gives the default, as the parameter state's own
    // restore does. Entries for no parameter of ours are dropped.
    auto result = std::make_unique<juce::XmlElement> (xml);
    result->deleteAllChildElementsWithTagName ("PARAM");

    // Any other child that names a parameter in an "id" attribute would be taken for that
    // parameter's element by the parameter state.
    for (auto* child = result->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();

        for (int i = 0; i < child->getNumAttributes(); ++i)
            if (child->getAttributeName (i) == "id" && apvts->getParameter (child->getAttributeValue (i)) != nullptr)
            {
                result->removeChildElement (child, true);
                break;
            }

        child = next;
    }

    juce::StringArray written;

    auto append = [&] (juce::RangedAudioParameter& parameter, const juce::XmlElement* stored) {
        float value = parameter.convertFrom0to1 (parameter.getDefaultValue());

        if (stored != nullptr && stored->hasAttribute ("value"))
        {
            const auto& range = parameter.getNormalisableRange();
            const auto read = static_cast<double> (juce::var (stored->getStringAttribute ("value")));
            const auto clamped = (float) juce::jlimit ((double) range.start, (double) range.end, read);
            value = std::isfinite (read) ? parameter.convertFrom0to1 (parameter.convertTo0to1 (clamped))
                                         : apvts->getRawParameterValue (parameter.paramID)->load();
        }

        auto element = std::make_unique<juce::XmlElement> ("PARAM");
        element->setAttribute ("id", parameter.paramID);
        element->setAttribute ("value", (double) value);
        result->insertChildElement (element.release(), written.size());
        written.add (parameter.paramID);
    };

    for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = child->getStringAttribute ("id");

        if (auto* parameter = apvts->getParameter (id); parameter != nullptr && ! written.contains (id))
            append (*parameter, child);
    }

    juce::StringArray missing;

    for (auto* parameter : apvts->processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (apvts->getParameter (ranged->paramID) == ranged && ! written.contains (ranged->paramID))
                missing.add (ranged->paramID);

    missing.sort (false);

    for (const auto& id : missing)
        append (*apvts->getParameter (id), nullptr);

    return result;
}

void PresetManager::syncParametersWithState()
{
    for (auto* parameter : apvts->processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        auto* raw = ranged != nullptr ? apvts->getRawParameterValue (ranged->paramID) : nullptr;

        if (raw == nullptr)
            continue;

        const float played = raw->load();
        const float normalised = ranged->convertTo0to1 (played);

        if (! juce::exactlyEqual (ranged->getValue(), normalised))
            ranged->setValueNotifyingHost (normalised);

        // A stored value within a rounding step of the one the parameter holds leaves the
        // parameter as it is (the parameter state's rule): the tree is given the held value, to
        // the last bit, so that the next state saves what plays.
        auto child = apvts->state.getChildWithProperty ("id", ranged->paramID);

        if (child.isValid() && ! juce::exactlyEqual ((float) child.getProperty ("value"), played))
            child.setProperty ("value", played, nullptr);
    }
}

std::unique_ptr<juce::XmlElement> PresetManager::stateXmlFromBinary (const void* data, int sizeInBytes)
{
    return xmlFromBinarySafely (data, sizeInBytes);
}

bool PresetManager::isUsableName (const juce::String& name)
{
    // Text that is not valid UTF-8 could hide a separator from the checks below while the
    // file system still sees it.
    // Control characters (a line feed, a tab) have no place in a name shown in a list.
    const auto hasControlCharacter = [&name] {
        for (auto* p = name.toRawUTF8(); *p != 0; ++p)
            if (static_cast<unsigned char> (*p) < 0x20 || *p == 0x7f)
                return true;

        return false;
    };

    return name.isNotEmpty()
           && isValidUtf8 (name)
           && ! hasControlCharacter()
           && ! name.containsAnyOf ("/\\")
           && ! name.startsWithChar ('.')
           && ! name.startsWithChar ('~')
           && ! juce::File::isAbsolutePath (name);
}
