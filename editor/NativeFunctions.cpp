/*
 * Answers the page's native function calls against the processor's tuning engine and preset
 * manager. getFunctions pairs each page name with a handler: member handlers are wrapped so they
 * call back into this object, dialog functions are forwarded to the shared file dialogs, and the
 * static generators and library listings are stored as they are, since they need no object.
 * Handlers read their arguments through PageArguments, act on targets, and answer through the
 * completion. Tuning lists travel as JSON text rather than as var arrays, built by
 * toIntervalListText.
 */
#include "editor/NativeFunctions.h"

#include "editor/PageArguments.h"
#include "presets/PresetManager.h"
#include "tuning/ScaleGenerators.h"
#include "tuning/TuningEngine.h"
#include "tuning/TuningLibrary.h"

using namespace PageArguments;

// The targets are moved in, but the dialogs are only referenced, so the dialogs object has to
// outlive this one.
EditorNativeFunctions::EditorNativeFunctions (NativeFunctionTargets targetsIn, EditorFileDialogs& fileDialogsIn)
    : targets (std::move (targetsIn)),
      fileDialogs (fileDialogsIn)
{
}

// setSingleIntervalEncoded is bound to the same handler as setSingleInterval, so both names behave
// identically.
std::vector<NamedNativeFunction> EditorNativeFunctions::getFunctions()
{
    using Member = void (EditorNativeFunctions::*) (const Arguments&, Completion);
    using Dialog = void (EditorFileDialogs::*) (Completion);

    // The member pointer is captured by value, so each returned lambda calls its own handler on
    // this object.
    const auto bind = [this] (Member member) -> juce::WebBrowserComponent::NativeFunction {
        return [this, member] (const Arguments& arguments, Completion completion) {
            (this->*member) (arguments, std::move (completion));
        };
    };

    // The page's arguments are dropped here; a dialog function receives only the completion.
    const auto bindDialog = [this] (Dialog member) -> juce::WebBrowserComponent::NativeFunction {
        return [this, member] (const Arguments&, Completion completion) {
            (fileDialogs.*member) (std::move (completion));
        };
    };

    // clang-format off
    return {
        { "sendMidiNote",                bind (&EditorNativeFunctions::sendMidiNote) },
        { "getPresetList",               bind (&EditorNativeFunctions::getPresetList) },
        { "getPresetListWithCategories", bind (&EditorNativeFunctions::getPresetListWithCategories) },
        { "getCurrentPreset",            bind (&EditorNativeFunctions::getCurrentPreset) },
        { "loadPreset",                  bind (&EditorNativeFunctions::loadPreset) },
        { "loadPresetFromCategory",      bind (&EditorNativeFunctions::loadPresetFromCategory) },
        { "savePreset",                  bind (&EditorNativeFunctions::savePreset) },
        { "selectNextPreset",            bind (&EditorNativeFunctions::selectNextPreset) },
        { "selectPreviousPreset",        bind (&EditorNativeFunctions::selectPreviousPreset) },
        { "savePresetWithDialog",        bindDialog (&EditorFileDialogs::savePresetWithDialog) },
        { "loadPresetFromFile",          bindDialog (&EditorFileDialogs::loadPresetFromFile) },
        { "getTuningIntervals",          bind (&EditorNativeFunctions::getTuningIntervals) },
        { "setTuningIntervals",          bind (&EditorNativeFunctions::setTuningIntervals) },
        { "getTuningName",               bind (&EditorNativeFunctions::getTuningName) },
        { "setSingleInterval",           bind (&EditorNativeFunctions::setSingleInterval) },
        { "setSingleIntervalEncoded",    bind (&EditorNativeFunctions::setSingleInterval) },
        { "setTonicNote",                bind (&EditorNativeFunctions::setTonicNote) },
        { "getTonicNote",                bind (&EditorNativeFunctions::getTonicNote) },
        { "getOctaveStretch",            bind (&EditorNativeFunctions::getOctaveStretch) },
        { "setOctaveStretch",            bind (&EditorNativeFunctions::setOctaveStretch) },
        { "getMasterTune",               bind (&EditorNativeFunctions::getMasterTune) },
        { "setMasterTune",               bind (&EditorNativeFunctions::setMasterTune) },
        { "setTemperamentPreset",        bind (&EditorNativeFunctions::setTemperamentPreset) },
        { "getTemperamentPreset",        bind (&EditorNativeFunctions::getTemperamentPreset) },
        { "loadScalaFile",               bindDialog (&EditorFileDialogs::loadScalaFile) },
        { "saveScalaFile",               bindDialog (&EditorFileDialogs::saveScalaFile) },
        { "loadKBMFile",                 bindDialog (&EditorFileDialogs::loadKBMFile) },
        { "saveKBMFile",                 bindDialog (&EditorFileDialogs::saveKBMFile) },
        { "generateEDO",                 &EditorNativeFunctions::generateEDO },
        { "generateHarmonicSeries",      &EditorNativeFunctions::generateHarmonicSeries },
        { "generateRank2",               &EditorNativeFunctions::generateRank2 },
        { "applyGeneratedScale",         bind (&EditorNativeFunctions::applyGeneratedScale) },
        { "getEmbeddedTuningList",       &EditorNativeFunctions::getEmbeddedTuningList },
        { "getEmbeddedTuningCategories", &EditorNativeFunctions::getEmbeddedTuningCategories },
        { "loadEmbeddedTuning",          bind (&EditorNativeFunctions::loadEmbeddedTuning) },
        { "exportTuningHTML",            bindDialog (&EditorFileDialogs::exportTuningHTML) },
        { "getKeyboardMapping",          bind (&EditorNativeFunctions::getKeyboardMapping) },
    };
    // clang-format on
}

//==============================================================================
void EditorNativeFunctions::sendMidiNote (const Arguments& arguments, Completion complete)
{
    // With fewer than three arguments nothing is played or released, but the completion below
    // still runs.
    if (arguments.size() >= 3)
    {
        const auto note = readInteger (arguments[0]);
        const auto velocity = readFloat (arguments[1]);

        if (note.has_value())
        {
            // A release needs no usable velocity: [60, NaN, false] releases note 60, while [60,
            // NaN, true] does nothing, because a start needs a finite velocity.
            if (! readBoolean (arguments[2]))
                targets.noteOff (*note);
            else if (velocity.has_value())
                targets.noteOn (*note, *velocity);
        }
    }

    // The answer is void in every case, so the page's call resolves even when its arguments were
    // refused.
    complete ({});
}

void EditorNativeFunctions::getPresetList (const Arguments&, Completion complete)
{
    complete (targets.presetManager.getAllPresetNames());
}

void EditorNativeFunctions::getPresetListWithCategories (const Arguments&, Completion complete)
{
    // The answer is one object with a property per category, each holding that category's preset
    // names.
    auto categories = juce::DynamicObject::Ptr (new juce::DynamicObject());

    // Entries whose category name is empty are left out of the object.
    for (const auto& [category, names] : targets.presetManager.getPresetsByCategory())
        if (category.isNotEmpty())
            categories->setProperty (category, names);

    // DynamicObject is reference-counted, so the var keeps the object alive after the local Ptr
    // goes out of scope.
    complete (juce::var (categories.get()));
}

void EditorNativeFunctions::getCurrentPreset (const Arguments&, Completion complete)
{
    complete (targets.presetManager.currentPresetName.get());
}

void EditorNativeFunctions::loadPreset (const Arguments& arguments, Completion complete)
{
    // Only a string is accepted as a preset name; a number is refused rather than converted to
    // text.
    if (arguments.isEmpty() || ! arguments[0].isString())
        return complete (false);

    // The answer is the preset manager's own result for the load.
    complete (targets.presetManager.loadPreset (arguments[0].toString()));
}

void EditorNativeFunctions::loadPresetFromCategory (const Arguments& arguments, Completion complete)
{
    // Both the category and the name must be strings, and they are passed on in that order.
    if (arguments.size() < 2 || ! arguments[0].isString() || ! arguments[1].isString())
        return complete (false);

    complete (targets.presetManager.loadFactoryPreset (arguments[0].toString(), arguments[1].toString()));
}

void EditorNativeFunctions::savePreset (const Arguments& arguments, Completion complete)
{
    if (arguments.isEmpty() || ! arguments[0].isString())
        return complete (false);

    complete (targets.presetManager.savePreset (arguments[0].toString()));
}

void EditorNativeFunctions::selectNextPreset (const Arguments&, Completion complete)
{
    complete (targets.presetManager.selectNextPreset());
}

void EditorNativeFunctions::selectPreviousPreset (const Arguments&, Completion complete)
{
    complete (targets.presetManager.selectPreviousPreset());
}

//==============================================================================
juce::String EditorNativeFunctions::toIntervalListText (const std::vector<double>& cents)
{
    // The list is written by hand with six decimals per value; an empty vector gives "[]".
    juce::String text ("[");

    // A comma goes before every element except the first.
    for (size_t i = 0; i < cents.size(); ++i)
        text << (i > 0 ? "," : "") << juce::String (cents[i], 6);

    return text + "]";
}

void EditorNativeFunctions::getTuningIntervals (const Arguments&, Completion complete)
{
    complete (toIntervalListText (targets.tuningEngine.getIntervals()));
}

void EditorNativeFunctions::setTuningIntervals (const Arguments& arguments, Completion complete)
{
    // The first argument must be JSON text such as "[100,200,1200]"; readNumberList refuses it if
    // it nests more than 32 levels deep or holds a value that is not finite.
    const auto cents = arguments.isEmpty() ? std::nullopt : readNumberList (arguments[0]);

    if (! cents.has_value())
        return complete (false);

    // The whole scale is replaced and named "Custom", whatever it was called before.
    targets.tuningEngine.setScale (*cents, "Custom");
    complete (true);
}

void EditorNativeFunctions::getTuningName (const Arguments&, Completion complete)
{
    complete (targets.tuningEngine.getDisplayName());
}

void EditorNativeFunctions::setSingleInterval (const Arguments& arguments, Completion complete)
{
    if (arguments.size() < 2)
        return complete (false);

    // The index is truncated and clamped to the int range only. No range check against the scale
    // is made here.
    const auto index = readInteger (arguments[0]);
    const auto cents = readNumber (arguments[1]);

    if (! index.has_value() || ! cents.has_value())
        return complete (false);

    targets.tuningEngine.setInterval (*index, *cents);
    complete (true);
}

void EditorNativeFunctions::setTonicNote (const Arguments& arguments, Completion complete)
{
    // The tonic is truncated, so an argument of 60.7 sets 60.
    const auto tonic = arguments.isEmpty() ? std::nullopt : readInteger (arguments[0]);

    if (! tonic.has_value())
        return complete (false);

    targets.tuningEngine.setTonic (*tonic);
    complete (true);
}

void EditorNativeFunctions::getTonicNote (const Arguments&, Completion complete)
{
    complete (static_cast<int> (targets.tuningEngine.getTonic()));
}

/** The keyboard map as JSON text, so that the page can name the keys each degree sounds on:
    {"active":true,"size":12,"firstNote":0,"lastNote":127,"middleNote":60,"degrees":[0,1,...]}. */
void EditorNativeFunctions::getKeyboardMapping (const Arguments&, Completion complete)
{
    // The pair unpacks into whether the map is active and the map itself.
    const auto [active, map] = targets.tuningEngine.getKeyboardMap();

    // The degrees are joined with commas. The first one gets no leading comma because the text is
    // still empty then, so {0,1,2} becomes "0,1,2".
    juce::String degrees;
    for (const auto degree : map.degrees)
        degrees << (degrees.isEmpty() ? "" : ",") << (int) degree;

    // Every value is an int or a boolean, so the hand-built JSON needs no escaping.
    complete (juce::String ("{\"active\":") + (active ? "true" : "false")
              + ",\"size\":" + juce::String (map.patternSize())
              + ",\"firstNote\":" + juce::String (map.firstNote)
              + ",\"lastNote\":" + juce::String (map.lastNote)
              + ",\"middleNote\":" + juce::String (map.middleNote)
              + ",\"degrees\":[" + degrees + "]}");
}

void EditorNativeFunctions::getOctaveStretch (const Arguments&, Completion complete)
{
    complete (static_cast<double> (targets.tuningEngine.getOctaveStretch()));
}

void EditorNativeFunctions::setOctaveStretch (const Arguments& arguments, Completion complete)
{
    // readFloat clamps the value to the float range, so 1e40 arrives as the largest float rather
    // than as infinity.
    const auto stretch = arguments.isEmpty() ? std::nullopt : readFloat (arguments[0]);

    if (! stretch.has_value())
        return complete (false);

    targets.tuningEngine.setOctaveStretch (*stretch);
    complete (true);
}

void EditorNativeFunctions::getMasterTune (const Arguments&, Completion complete)
{
    complete (targets.tuningEngine.getMasterTune());
}

void EditorNativeFunctions::setMasterTune (const Arguments& arguments, Completion complete)
{
    // The frequency is read as a finite double. No range check is made here.
    const auto hz = arguments.isEmpty() ? std::nullopt : readNumber (arguments[0]);

    if (! hz.has_value())
        return complete (false);

    targets.tuningEngine.setMasterTune (*hz);
    complete (true);
}

void EditorNativeFunctions::setTemperamentPreset (const Arguments& arguments, Completion complete)
{
    const auto index = arguments.isEmpty() ? std::nullopt : readInteger (arguments[0]);

    if (! index.has_value())
        return complete (false);

    targets.tuningEngine.loadTemperamentPreset (*index);
    complete (true);
}

void EditorNativeFunctions::getTemperamentPreset (const Arguments&, Completion complete)
{
    complete (static_cast<int> (targets.tuningEngine.getTemperamentPreset()));
}

void EditorNativeFunctions::applyGeneratedScale (const Arguments& arguments, Completion complete)
{
    // Two arguments are required: the list text and a name. The name is taken with toString, so an
    // argument of any kind becomes the scale's name.
    const auto cents = arguments.size() < 2 ? std::nullopt : readNumberList (arguments[0]);

    if (! cents.has_value())
        return complete (false);

    targets.tuningEngine.setScale (*cents, arguments[1].toString());
    complete (true);
}

void EditorNativeFunctions::loadEmbeddedTuning (const Arguments& arguments, Completion complete)
{
    if (arguments.isEmpty())
        return complete (false);

    // The tuning is looked up by its id; nullptr means no tuning has that id.
    const auto* entry = findEmbeddedTuning (arguments[0].toString().toStdString());

    // A tuning without intervals is refused just as an unknown id is.
    if (entry == nullptr || entry->intervals.empty())
        return complete (false);

    // A copy is made, with the tuning's period appended as the last element. For example,
    // intervals ending at 1100 with a period of 1200 give a list ending 1100, 1200.
    auto cents = entry->intervals;
    cents.push_back (entry->period);
    // The library keeps names as UTF-8 C strings, so they are converted explicitly.
    targets.tuningEngine.setScale (cents, juce::String::fromUTF8 (entry->name));
    complete (true);
}

//==============================================================================
void EditorNativeFunctions::generateEDO (const Arguments& arguments, Completion complete)
{
    // Generators answer void, not false, when arguments are missing or unreadable.
    if (arguments.size() < 2)
        return complete ({});

    const auto divisions = readInteger (arguments[0]);
    const auto period = readNumber (arguments[1]);

    if (! divisions.has_value() || ! period.has_value())
        return complete ({});

    // The list is only returned as text; nothing in the tuning engine changes here.
    complete (toIntervalListText (generateEdoScale (*divisions, *period)));
}

void EditorNativeFunctions::generateHarmonicSeries (const Arguments& arguments, Completion complete)
{
    if (arguments.size() < 2)
        return complete ({});

    // The first and last values of the series are both read as integers.
    const auto first = readInteger (arguments[0]);
    const auto last = readInteger (arguments[1]);

    if (! first.has_value() || ! last.has_value())
        return complete ({});

    complete (toIntervalListText (generateHarmonicScale (*first, *last)));
}

void EditorNativeFunctions::generateRank2 (const Arguments& arguments, Completion complete)
{
    if (arguments.size() < 3)
        return complete ({});

    // The generator and period are read as doubles and the count as an integer; if any of them is
    // unreadable, the answer is void.
    const auto generator = readNumber (arguments[0]);
    const auto period = readNumber (arguments[1]);
    const auto count = readInteger (arguments[2]);

    if (! generator.has_value() || ! period.has_value() || ! count.has_value())
        return complete ({});

    complete (toIntervalListText (generateRank2Scale (*generator, *period, *count)));
}

// Serialising a string var gives a quoted JSON string with any quotes or backslashes in the name
// escaped.
static juce::String toJsonText (const char* text)
{
    return juce::JSON::toString (juce::var (juce::String::fromUTF8 (text)));
}

void EditorNativeFunctions::getEmbeddedTuningList (const Arguments&, Completion complete)
{
    buildEmbeddedTunings();

    juce::String text ("[");
    // The flag keeps the comma off the first entry.
    bool first = true;

    for (const auto& tuning : getEmbeddedTunings())
    {
        // noteCount counts only the stored intervals; the list that loadEmbeddedTuning applies has
        // one element more, the period.
        text << (first ? "" : ",")
             << "{\"id\":" << toJsonText (tuning.id)
             << ",\"name\":" << toJsonText (tuning.name)
             << ",\"category\":" << toJsonText (tuning.category)
             << ",\"noteCount\":" << juce::String ((int) tuning.intervals.size()) << "}";
        first = false;
    }

    complete (text + "]");
}

void EditorNativeFunctions::getEmbeddedTuningCategories (const Arguments&, Completion complete)
{
    juce::StringArray quoted;

    // Each category name is quoted and escaped before the names are joined into an array.
    for (const auto& category : getEmbeddedTuningCategoryNames())
        quoted.add (toJsonText (category.c_str()));

    complete ("[" + quoted.joinIntoString (",") + "]");
}
