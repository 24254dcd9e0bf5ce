/*
 * Tests each native function the editor page can call, through the fixture's call helper, which
 * answers with the returned var and how many times the function ran. Most tests hold a table of
 * cases pairing arguments with an expected kind and value; expectCase checks the run count, the
 * kind by name and the value. Tests also reach the fixture's shared state directly (the tuning
 * engine, the preset manager, the keyboard log of played notes) to set up a case or to check what
 * a call changed. Setter tables run in order, so each row starts from the state the rows before it
 * left.
 */
#include "NativeFunctionTestSupport.h"

#include "tuning/TuningLibrary.h"

namespace
{
using Args = juce::Array<juce::var>;

// Wraps the values in a real array var, so a case can pass an array where a function wants JSON
// text and check that it is refused.
juce::var jsArray (std::initializer_list<juce::var> values)
{
    juce::Array<juce::var> array;
    for (const auto& v : values)
        array.add (v);
    return array;
}

// Builds the interval text expected for 12-TET: 13 values from 0 to 1200 in steps of 100, each
// with six decimals and no spaces, e.g. "[0.000000,100.000000,...,1200.000000]".
juce::String twelveTet()
{
    juce::StringArray values;
    for (int i = 0; i <= 12; ++i)
        values.add (juce::String (i * 100) + ".000000");
    return "[" + values.joinIntoString (",") + "]";
}

// Gives depth opening brackets followed by depth closing ones, e.g. depth 3 gives "[[[]]]", to
// feed parsers very deep input.
juce::String deeplyNested (int depth)
{
    return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
}

// One table row: which function to call, its arguments, the kind of answer expected, an optional
// expected value and a note shown when the row fails.
struct Case
{
    const char* function;
    Args arguments;
    Kind kind;
    juce::var value; // checked when not void
    // Optional label added to the failure trace, e.g. "extra arguments ignored".
    const char* note = "";
};

// Checks one answer against its row: the function ran once, the answer has the row's kind, and
// when the row gives a value, the answer matches it.
void expectCase (const Case& c, const Answer& answer)
{
    SCOPED_TRACE (juce::String (c.function) + " " + c.note);
    EXPECT_EQ (answer.calls, 1);
    // Kinds are compared as names so a failure prints readable text rather than enum numbers.
    EXPECT_STREQ (kindName (kindOf (answer.value)), kindName (c.kind));

    if (! c.value.isVoid())
    {
        // Doubles are compared within 1e-9; every other value is compared by its text, after the
        // kind has already been checked.
        if (c.value.isDouble())
            EXPECT_NEAR ((double) answer.value, (double) c.value, 1e-9);
        else
            EXPECT_EQ (answer.value.toString(), c.value.toString());
    }
}
}

using NativeFunctions = NativeFunctionFixture;

// The page looks functions up by these names, so both the set and the order of registration are
// pinned.
TEST_F (NativeFunctions, AreRegisteredInOrderUnderTheirNames)
{
    const juce::StringArray expected {
        "sendMidiNote", "getPresetList", "getPresetListWithCategories", "getCurrentPreset", "loadPreset",
        "loadPresetFromCategory", "savePreset", "selectNextPreset", "selectPreviousPreset",
        "savePresetWithDialog", "loadPresetFromFile", "getTuningIntervals", "setTuningIntervals",
        "getTuningName", "setSingleInterval", "setSingleIntervalEncoded", "setTonicNote", "getTonicNote",
        "getOctaveStretch", "setOctaveStretch", "getMasterTune", "setMasterTune", "setTemperamentPreset",
        "getTemperamentPreset", "loadScalaFile", "saveScalaFile", "loadKBMFile", "saveKBMFile",
        "generateEDO", "generateHarmonicSeries", "generateRank2", "applyGeneratedScale",
        "getEmbeddedTuningList", "getEmbeddedTuningCategories", "loadEmbeddedTuning", "exportTuningHTML",
        "getKeyboardMapping"
    };

    // Exactly 37 functions; on a mismatch the index is printed next to the two names.
    ASSERT_EQ (registered.size(), 37u);
    for (size_t i = 0; i < registered.size(); ++i)
        EXPECT_EQ (registered[i].name, expected[(int) i]) << i;
}

// Arguments are note, velocity and a note-on flag. Notes are truncated and saturate at the int
// range, velocity passes through unclamped up to the float maximum, a flag of 1 or 0 counts as on
// or off, strings are parsed, and fewer than three arguments or a non-finite note or note-on
// velocity plays nothing.
TEST_F (NativeFunctions, SendMidiNoteReadsNoteVelocityAndDirection)
{
    struct KeyCase
    {
        Args arguments;
        const char* played;
    };
    // clang-format off
    const KeyCase cases[] {
        { { 60, 0.8, true },               "on 60 0.8" },
        { { 60, 0, false },                "off 60" },
        { { 60.9, 0.5, 1 },                "on 60 0.5" },
        { { 61, 0.5, 0 },                  "off 61" },
        { { "64", "0.25", true },          "on 64 0.25" },
        { { -3, 1.7, true },               "on -3 1.7" },       // the processor clamps
        { { 300, 1.0e300, true },          "on 300 3.40282e+38" },
        { { 1.0e10, 0.5, true },           "on 2147483647 0.5" },
        { { -1.0e10, 0.5, true },          "on -2147483648 0.5" },
        { { 62, notANumber, false },              "off 62" },          // velocity is not used for note-off
        { { 60, 0.8 },                     "" },
        { {},                              "" },
        { { notANumber, 0.5, true },              "" },
        { { "nan", 0.5, true },            "" },
        { { infinite, 0.5, true },         "" },
        { { 60, infinite, true },          "" },
        { { 60, "inf", true },             "" },
        { { 60, "-1e400", true },          "" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        // Cleared before every row so the joined log holds only what this row played.
        keyboard.clear();
        const auto answer = call ("sendMidiNote", c.arguments);
        EXPECT_EQ (answer.calls, 1);
        // The function answers nothing whether or not a note was played.
        EXPECT_TRUE (answer.value.isVoid());
        // On failure the arguments are printed as JSON so the row can be told apart.
        EXPECT_EQ (keyboard.joinIntoString ("|"), c.played) << juce::JSON::toString (juce::var (c.arguments), true);
    }
}

// Runs with no presets installed, so every load fails, the lists are empty and stepping answers
// the current name "Default". Names that are missing, not strings, empty or paths leading out of
// the preset folder are refused with false.
TEST_F (NativeFunctions, PresetFunctionsAnswerTheirKindsAndRefuseBadNames)
{
    // A non-string argument, used to check that a category must be text.
    const juce::var object (new juce::DynamicObject());

    // clang-format off
    const Case cases[] {
        { "getPresetList",               {},                       Kind::list,    {} },
        { "getPresetListWithCategories", {},                       Kind::object,  {} },
        { "getCurrentPreset",            {},                       Kind::text,    "Default" },
        { "getCurrentPreset",            { 1, "x" },               Kind::text,    "Default", "extra arguments ignored" },
        { "loadPreset",                  {},                       Kind::boolean, false },
        { "loadPreset",                  { 42 },                   Kind::boolean, false },
        { "loadPreset",                  { juce::var() },          Kind::boolean, false },
        { "loadPreset",                  { "Nothing Here" },       Kind::boolean, false },
        { "loadPreset",                  { "../../../etc/passwd" },Kind::boolean, false },
        { "loadPresetFromCategory",      { "Ambient" },            Kind::boolean, false },
        { "loadPresetFromCategory",      { "Ambient", 7 },         Kind::boolean, false },
        { "loadPresetFromCategory",      { object, "x" },          Kind::boolean, false },
        { "loadPresetFromCategory",      { "..", "Factory/Ambient/x" }, Kind::boolean, false },
        { "savePreset",                  { true },                 Kind::boolean, false },
        { "savePreset",                  {},                       Kind::boolean, false },
        { "savePreset",                  { "" },                   Kind::boolean, false },
        { "savePreset",                  { "../escaped" },         Kind::boolean, false },
        { "savePreset",                  { "/tmp/absolute" },      Kind::boolean, false },
        { "selectNextPreset",            {},                       Kind::text,    "Default", "no presets at all" },
        { "selectPreviousPreset",        {},                       Kind::text,    "Default", "no presets at all" },
    };
    // clang-format on

    for (const auto& c : cases)
        expectCase (c, call (c.function, c.arguments));

    // Both lists are empty: no array entries and no category properties.
    EXPECT_EQ (call ("getPresetList").value.size(), 0);
    EXPECT_EQ (call ("getPresetListWithCategories").value.getDynamicObject()->getProperties().size(), 0);
    // The "../escaped" row must not have written a file one level above home.
    EXPECT_FALSE (home.getParentDirectory().getChildFile ("escaped.json").exists());
}

// With the factory presets installed, saving a user preset writes User/<name>.json and makes it
// current; it then shows up in the category map and the flat list, and presets can be loaded by
// name or by category.
TEST_F (NativeFunctions, PresetFunctionsSaveListLoadAndStep)
{
    installFactoryPresets (presets);

    const auto saved = call ("savePreset", { "My Bell" });
    EXPECT_EQ (saved.calls, 1);
    EXPECT_TRUE (saved.value.isBool() && (bool) saved.value);
    EXPECT_TRUE (presets.getPresetsDirectory().getChildFile ("User/My Bell.json").existsAsFile());
    EXPECT_EQ (call ("getCurrentPreset").value.toString(), "My Bell");

    const auto categories = call ("getPresetListWithCategories").value;
    ASSERT_TRUE (categories.isObject());
    juce::StringArray keys;
    for (const auto& property : categories.getDynamicObject()->getProperties())
        keys.add (property.name.toString());
    // The category keys come back in this order, with the user's folder among the factory ones.
    EXPECT_EQ (keys.joinIntoString ("|"), "Ambient|Bright Bells|Large Bells|Metallic|User|Warm Bells");
    ASSERT_TRUE (categories["User"].isArray());
    EXPECT_EQ (categories["User"][0].toString(), "My Bell");

    const auto all = call ("getPresetList").value;
    ASSERT_TRUE (all.isArray());
    // 26 names in all, the saved user preset included, each one a string.
    EXPECT_EQ (all.size(), 26);
    for (const auto& name : *all.getArray())
        EXPECT_TRUE (name.isString());

    const auto firstFactory = categories["Ambient"][0].toString();
    EXPECT_TRUE ((bool) call ("loadPresetFromCategory", { juce::var ("Ambient"), firstFactory }).value);
    EXPECT_EQ (call ("getCurrentPreset").value.toString(), firstFactory);
    EXPECT_TRUE ((bool) call ("loadPresetFromCategory", { juce::var ("User"), juce::var ("My Bell") }).value);
    // Category names match case-sensitively, so "ambient" does not find "Ambient".
    EXPECT_FALSE ((bool) call ("loadPresetFromCategory", { juce::var ("ambient"), firstFactory }).value);
    EXPECT_TRUE ((bool) call ("loadPreset", { "My Bell" }).value);
    // A user preset may not take the name of a factory preset.
    EXPECT_FALSE ((bool) call ("savePreset", { firstFactory }).value) << "factory names are refused";

    // Stepping through the sorted list wraps at both ends.
    presets.presetNameCache.clear();
    // The stepping functions walk this list. From its last entry, next wraps to index 0, and from
    // index 0 previous wraps back to the last, e.g. with 26 names: 25, 0, 25, 24.
    const auto names = presets.getAllPresetNames();
    EXPECT_TRUE ((bool) call ("loadPreset", { names[names.size() - 1] }).value);
    EXPECT_EQ (call ("selectNextPreset").value.toString(), names[0]);
    EXPECT_EQ (call ("getCurrentPreset").value.toString(), names[0]);
    EXPECT_EQ (call ("selectPreviousPreset").value.toString(), names[names.size() - 1]);
    EXPECT_EQ (call ("selectPreviousPreset").value.toString(), names[names.size() - 2]);
}

// A fresh engine answers 12-TET Standard with tonic 0, no octave stretch, A at 440 and temperament
// 0, and extra arguments are ignored.
TEST_F (NativeFunctions, TuningGettersAnswerTheEngineState)
{
    // clang-format off
    const Case cases[] {
        { "getTuningIntervals",   {},          Kind::text,    twelveTet() },
        { "getTuningIntervals",   { "junk" },  Kind::text,    twelveTet(), "extra arguments ignored" },
        { "getTuningName",        {},          Kind::text,    "12-TET Standard" },
        { "getTonicNote",         {},          Kind::integer, 0 },
        { "getOctaveStretch",     {},          Kind::number,  1.0 },
        { "getMasterTune",        {},          Kind::number,  440.0 },
        { "getTemperamentPreset", {},          Kind::integer, 0 },
    };
    // clang-format on

    for (const auto& c : cases)
        expectCase (c, call (c.function, c.arguments));

    // Moving the tonic to 5 changes only the tonic getter; the interval text stays the unrotated
    // scale.
    tuning.setTonic (5);
    EXPECT_EQ (call ("getTuningIntervals").value.toString(), twelveTet()) << "the unrotated scale";
    EXPECT_EQ ((int) call ("getTonicNote").value, 5);
}

// getKeyboardMapping answers JSON text. Without a loaded map it reports an inactive 12-key
// identity map around middle note 60; after a .kbm file is read it reports that file's size, note
// range, middle note and degrees.
TEST_F (NativeFunctions, KeyboardMappingAnswersTheEngineMapAsJson)
{
    // Parses the answer text, first checking that it is a string.
    const auto read = [this] {
        const auto answer = call ("getKeyboardMapping");
        EXPECT_TRUE (answer.value.isString());
        return juce::JSON::parse (answer.value.toString());
    };
    // Joins the "degrees" array into comma-separated text for a single comparison.
    const auto degreesOf = [] (const juce::var& map) {
        juce::StringArray texts;
        for (const auto& degree : *map["degrees"].getArray())
            texts.add (degree.toString());
        return texts.joinIntoString (",");
    };

    const auto unmapped = read();
    EXPECT_FALSE ((bool) unmapped["active"]);
    EXPECT_EQ ((int) unmapped["size"], 12);
    EXPECT_EQ ((int) unmapped["middleNote"], 60);
    EXPECT_EQ (degreesOf (unmapped), "0,1,2,3,4,5,6,7,8,9,10,11");

    juce::TemporaryFile file (".kbm");
    // The lines after the comment are, in Scala .kbm order, map size 5, first note 21, last note
    // 108, middle note 62, reference note 69, frequency 440.0, octave degree 7, then five key
    // entries; the "x" entry reads back as degree -1.
    ASSERT_TRUE (file.getFile().replaceWithText ("! five keys from D\n5\n21\n108\n62\n69\n440.0\n7\n0\nx\n2\n3\n9\n"));
    // The map is loaded straight into the engine, bypassing the native functions.
    ASSERT_TRUE (tuning.readKbmFile (file.getFile()));

    const auto mapped = read();
    EXPECT_TRUE ((bool) mapped["active"]);
    EXPECT_EQ ((int) mapped["size"], 5);
    EXPECT_EQ ((int) mapped["firstNote"], 21);
    EXPECT_EQ ((int) mapped["lastNote"], 108);
    EXPECT_EQ ((int) mapped["middleNote"], 62);
    EXPECT_EQ (degreesOf (mapped), "0,-1,2,3,9");
}

// Each setter answers a bool and is checked through its getter. Refused rows (missing, NaN or
// infinite arguments) leave the value the previous row set. Tonic is truncated and clamped to
// 0..11, stretch clamped to 0.95..1.25, master tune to 400..480, and an unknown temperament index
// answers true but keeps the current one.
TEST_F (NativeFunctions, TuningSettersClampRefuseAndApply)
{
    struct SetterCase
    {
        const char* function;
        Args arguments;
        bool answer;
        const char* getter;
        juce::var expected;
    };

    // clang-format off
    const SetterCase cases[] {
        { "setTonicNote",         { -1 },          true,  "getTonicNote", 0 },
        { "setTonicNote",         { 14 },          true,  "getTonicNote", 11 },
        { "setTonicNote",         { "3" },         true,  "getTonicNote", 3 },
        { "setTonicNote",         { 3 },           true,  "getTonicNote", 3 },
        { "setTonicNote",         { 1.0e10 },      true,  "getTonicNote", 11 },   // clamps, never wraps
        { "setTonicNote",         { -1.0e10 },     true,  "getTonicNote", 0 },
        { "setTonicNote",         { 4.9 },         true,  "getTonicNote", 4 },
        { "setTonicNote",         {},              false, "getTonicNote", 4 },
        { "setTonicNote",         { notANumber },         false, "getTonicNote", 4 },
        { "setTonicNote",         { "inf" },       false, "getTonicNote", 4 },
        { "setOctaveStretch",     { 2 },           true,  "getOctaveStretch", 1.25 },
        { "setOctaveStretch",     { 0.5 },         true,  "getOctaveStretch", (double) 0.95f },
        { "setOctaveStretch",     { 1.0 },         true,  "getOctaveStretch", 1.0 },
        { "setOctaveStretch",     { 1.0004 },      true,  "getOctaveStretch", 1.0 },
        { "setOctaveStretch",     { 1.0e300 },     true,  "getOctaveStretch", 1.25 },
        { "setOctaveStretch",     {},              false, "getOctaveStretch", 1.25 },
        { "setOctaveStretch",     { "nan" },       false, "getOctaveStretch", 1.25 },
        { "setOctaveStretch",     { -infinite },   false, "getOctaveStretch", 1.25 },
        { "setMasterTune",        { 500 },         true,  "getMasterTune", 480.0 },
        { "setMasterTune",        { 300 },         true,  "getMasterTune", 400.0 },
        { "setMasterTune",        { 440 },         true,  "getMasterTune", 440.0 },
        { "setMasterTune",        { 440.005 },     true,  "getMasterTune", 440.0 },
        { "setMasterTune",        { 440.02 },      true,  "getMasterTune", 440.02 },
        { "setMasterTune",        { "442" },       true,  "getMasterTune", 442.0 },
        { "setMasterTune",        {},              false, "getMasterTune", 442.0 },
        { "setMasterTune",        { notANumber },         false, "getMasterTune", 442.0 },
        { "setMasterTune",        { "1e400" },     false, "getMasterTune", 442.0 },
        { "setTemperamentPreset", { 2 },           true,  "getTemperamentPreset", 2 },
        { "setTemperamentPreset", {},              false, "getTemperamentPreset", 2 },
        { "setTemperamentPreset", { notANumber },         false, "getTemperamentPreset", 2 },
        { "setTemperamentPreset", { 1.0e10 },      true,  "getTemperamentPreset", 2 },  // no such temperament
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + juce::JSON::toString (juce::var (c.arguments), true));
        const auto answer = call (c.function, c.arguments);
        EXPECT_EQ (answer.calls, 1);
        // Even a refused call must answer a bool, not void.
        ASSERT_TRUE (answer.value.isBool());
        EXPECT_EQ ((bool) answer.value, c.answer);

        // Read back through the getter, compared within 1e-9 for doubles and as ints otherwise.
        const auto state = call (c.getter).value;
        if (c.expected.isDouble())
            EXPECT_NEAR ((double) state, (double) c.expected, 1e-9);
        else
            EXPECT_EQ ((int) state, (int) c.expected);
    }

    // The last accepted stretch row clamped 1.0e300 down to 1.25.
    EXPECT_EQ ((double) call ("getOctaveStretch", {}).value, 1.25);
    call ("setOctaveStretch", { 0.95 });
    // 0.95 reads back as the float nearest 0.95 widened to double, so the stretch is kept at float
    // precision.
    EXPECT_EQ ((double) call ("getOctaveStretch").value, 0.949999988079071);
}

// Both setters take JSON text only. Array entries are coerced to numbers ("250" to 250, true to 1,
// null and nested arrays to 0), a 0 is prepended when the list does not start at 0, and
// setTuningIntervals names the scale "Custom". Objects, broken text, real arrays, non-finite
// numbers and very deep nesting are refused, and a refused call changes neither the scale nor the
// name.
TEST_F (NativeFunctions, ScaleSettersAcceptOnlyArraysOfFiniteNumbers)
{
    const auto scale = [this] { return call ("getTuningIntervals").value.toString(); };
    const auto name = [this] { return call ("getTuningName").value.toString(); };

    struct ScaleCase
    {
        const char* function;
        Args arguments;
        bool answer;
        const char* intervals;
        const char* name;
    };
    // clang-format off
    const ScaleCase cases[] {
        { "setTuningIntervals",  { "[0,200,1200]" },               true,  "[0.000000,200.000000,1200.000000]", "Custom" },
        { "setTuningIntervals",  { "[100, 250.5, 1200]" },         true,  "[0.000000,100.000000,250.500000,1200.000000]", "Custom" },
        { "setTuningIntervals",  { "[0,\"250\",true,null,-50]" },  true,  "[0.000000,250.000000,1.000000,0.000000,-50.000000]", "Custom" },
        { "setTuningIntervals",  { "{\"a\":1}" },                  false, nullptr, nullptr },
        { "setTuningIntervals",  { "[0,200," },                    false, nullptr, nullptr },
        { "setTuningIntervals",  { jsArray ({ 0, 200, 1200 }) },   false, nullptr, nullptr },
        { "setTuningIntervals",  { 1200 },                         false, nullptr, nullptr },
        { "setTuningIntervals",  {},                               false, nullptr, nullptr },
        { "setTuningIntervals",  { "[0,1e400,1200]" },             false, nullptr, nullptr },
        { "setTuningIntervals",  { "[0,\"nan\",1200]" },           false, nullptr, nullptr },
        { "setTuningIntervals",  { deeplyNested (100000) },        false, nullptr, nullptr },
        { "setTuningIntervals",  { "['\"'," + deeplyNested (200000) + "]" }, false, nullptr, nullptr },
        { "setTuningIntervals",  { "[0,'[[[\\'',1200]" },          true,  "[0.000000,0.000000,1200.000000]", "Custom" },
        { "setTuningIntervals",  { "[[0],[100],[1200]]" },         true,  "[0.000000,0.000000,0.000000]", "Custom" },
        { "applyGeneratedScale", { "[0,400,700,1200]", "Triad" },  true,  "[0.000000,400.000000,700.000000,1200.000000]", "Triad" },
        { "applyGeneratedScale", { "[0,500,1200]", "" },           true,  "[0.000000,500.000000,1200.000000]", "" },
        { "applyGeneratedScale", { "[0,500,1200]" },               false, nullptr, nullptr },
        { "applyGeneratedScale", { "{}", "Object" },               false, nullptr, nullptr },
        { "applyGeneratedScale", { "[0,-1e999]", "Huge" },         false, nullptr, nullptr },
        { "applyGeneratedScale", { deeplyNested (5000), "Deep" },  false, nullptr, nullptr },
        { "applyGeneratedScale", { "['\"'," + deeplyNested (200000) + "]", "Quoted" }, false, nullptr, nullptr },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        // Snapshot taken first so a refused call can be checked to have changed nothing.
        const auto before = scale();
        const auto nameBefore = name();
        const auto answer = call (c.function, c.arguments);
        // Only the first 40 characters are traced, since the deep rows are hundreds of thousands
        // of characters long.
        SCOPED_TRACE (juce::String (c.function) + " " + c.arguments[0].toString().substring (0, 40));
        EXPECT_EQ (answer.calls, 1);
        ASSERT_TRUE (answer.value.isBool());
        EXPECT_EQ ((bool) answer.value, c.answer);
        // On success the exact text and name from the row; on refusal the snapshot.
        EXPECT_EQ (scale(), c.answer ? juce::String (c.intervals) : before);
        EXPECT_EQ (name(), c.answer ? juce::String (c.name) : nameBefore);
    }
}

// Both functions run the same table and must behave alike; each pass starts from a fresh 13-value
// scale named "12".
TEST_F (NativeFunctions, SingleIntervalSettersShareOneBehaviour)
{
    for (auto function : { "setSingleInterval", "setSingleIntervalEncoded" })
    {
        SCOPED_TRACE (function);
        // Reset so rows from the first function's pass do not carry into the second's.
        tuning.setScale ({ 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200 }, "12");

        struct IntervalCase
        {
            Args arguments;
            bool answer;
            int index;
            double cents;
        };
        // clang-format off
        const IntervalCase cases[] {
            { { 3, 250 },          true,  3, 250.0 },
            { { "4", "410.5" },    true,  4, 410.5 },
            { { 5.7, 520 },        true,  5, 520.0 },
            { { 1.0e10, 5 },       true, -1, 0.0 },    // clamped to an index past the end: nothing changes
            { { -1.0e10, 5 },      true, -1, 0.0 },
            { { 3 },               false, -1, 0.0 },
            { {},                  false, -1, 0.0 },
            { { 3, notANumber },          false, -1, 0.0 },
            { { 3, "inf" },        false, -1, 0.0 },
            { { notANumber, 100 },        false, -1, 0.0 },
        };
        // clang-format on

        for (const auto& c : cases)
        {
            // The expected vector is the current one with only the row's index replaced; index -1
            // means the whole scale must stay as it was.
            auto expected = tuning.getIntervals();
            if (c.index >= 0)
                expected[(size_t) c.index] = c.cents;

            const auto answer = call (function, c.arguments);
            EXPECT_EQ (answer.calls, 1);
            ASSERT_TRUE (answer.value.isBool());
            EXPECT_EQ ((bool) answer.value, c.answer);
            EXPECT_EQ (tuning.getIntervals(), expected);
        }
    }
}

// Generators answer compact JSON interval text, or void when an argument is missing or not finite,
// and never change the engine's scale. E.g. generateEDO(5, 1200) gives steps of 1200/5 = 240.
TEST_F (NativeFunctions, GeneratorsAnswerIntervalTextsAndLeaveTheEngineAlone)
{
    // clang-format off
    const Case cases[] {
        { "generateEDO",            { 12, 1200 },            Kind::text,      twelveTet() },
        { "generateEDO",            { 5, 1200 },             Kind::text,      "[0.000000,240.000000,480.000000,720.000000,960.000000,1200.000000]" },
        { "generateEDO",            { "5", "1200" },         Kind::text,      "[0.000000,240.000000,480.000000,720.000000,960.000000,1200.000000]" },
        { "generateEDO",            { 12 },                  Kind::voidValue, {} },
        { "generateEDO",            {},                      Kind::voidValue, {} },
        { "generateEDO",            { 12, infinite },        Kind::voidValue, {} },
        { "generateEDO",            { notANumber, 1200 },           Kind::voidValue, {} },
        { "generateEDO",            { 1.0e10, 1200 },        Kind::text,      {}, "clamped by the generator" },
        { "generateHarmonicSeries", { 8, 16 },               Kind::text,      {} },
        { "generateHarmonicSeries", { 0, 0 },                Kind::text,      "[0.000000,1200.000000]" },
        { "generateHarmonicSeries", { 8 },                   Kind::voidValue, {} },
        { "generateHarmonicSeries", { 8, "inf" },            Kind::voidValue, {} },
        { "generateHarmonicSeries", { -1.0e10, 1.0e10 },     Kind::text,      {} },
        { "generateRank2",          { 701.955, 1200, 7 },    Kind::text,      {} },
        { "generateRank2",          { 701.955, 1200 },       Kind::voidValue, {} },
        { "generateRank2",          { notANumber, 1200, 7 },        Kind::voidValue, {} },
        { "generateRank2",          { 701.955, 1200, infinite }, Kind::voidValue, {} },
        { "generateRank2",          { 0, 1200, 5 },          Kind::text,      "[0.000000,1.000000,2.000000,1198.000000,1199.000000,1200.000000]" },
    };
    // clang-format on

    const auto before = tuning.getIntervals();

    for (const auto& c : cases)
    {
        const auto answer = call (c.function, c.arguments);
        expectCase (c, answer);

        // Every text answer must parse to an array of at least two values and contain no spaces.
        if (answer.value.isString())
        {
            const auto parsed = juce::JSON::parse (answer.value.toString());
            ASSERT_TRUE (parsed.isArray());
            EXPECT_GE (parsed.size(), 2);
            EXPECT_FALSE (answer.value.toString().containsChar (' '));
        }
    }

    // None of the generator calls above touched the installed scale.
    EXPECT_EQ (tuning.getIntervals(), before);

    const auto rank2 = juce::JSON::parse (call ("generateRank2", { 701.955, 1200, 7 }).value.toString());
    // The multiples -3..3 of 701.955 reduced into 0..1200 and sorted, then 1200: e.g.
    // 2×701.955−1200 = 203.91 and 2400−3×701.955 = 294.135.
    const double expected[] { 0, 203.91, 294.135, 498.045, 701.955, 905.865, 996.09, 1200 };
    ASSERT_EQ (rank2.size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR ((double) rank2[i], expected[i], 1e-6);

    // What a generator answers, applyGeneratedScale installs.
    const auto edo = call ("generateEDO", { 19, 1200 }).value;
    // Passing a generator's text straight to applyGeneratedScale installs exactly that text under
    // the given name.
    EXPECT_TRUE ((bool) call ("applyGeneratedScale", { edo, "19-EDO" }).value);
    EXPECT_EQ (call ("getTuningIntervals").value.toString(), edo.toString());
    EXPECT_EQ (call ("getTuningName").value.toString(), "19-EDO");
}

// Each row's arguments would give a different scale if swapped, so a wrong argument order shows
// up. Harmonic series rows span harmonics a to b over a then add 1200, e.g. (4, 6) gives 5/4 =
// 386.3137 and 6/4 = 701.955 cents.
TEST_F (NativeFunctions, GeneratorsPassTheirArgumentsInThePagesOrder)
{
    // Arguments that give another scale in any other order, and the scales they must give.
    struct GeneratorCase
    {
        const char* function;
        Args arguments;
        std::vector<double> cents;
    };
    // clang-format off
    const GeneratorCase cases[] {
        { "generateEDO",            { 3, 900 },           { 0, 300, 600, 900 } },
        { "generateEDO",            { 4, 1900 },          { 0, 475, 950, 1425, 1900 } },
        { "generateHarmonicSeries", { 4, 6 },             { 0, 386.3137, 701.955, 1200 } },
        { "generateHarmonicSeries", { 8, 16 },            { 0, 203.91, 386.3137, 551.3179, 701.955, 840.5277, 968.8259, 1088.2687, 1200 } },
        { "generateHarmonicSeries", { 5, 7 },             { 0, 315.6413, 582.5122, 1200 } },
        { "generateRank2",          { 500, 1100, 4 },     { 0, 500, 600, 1000, 1100 } },
        { "generateRank2",          { 701.955, 1200, 7 }, { 0, 203.91, 294.135, 498.045, 701.955, 905.865, 996.09, 1200 } },
        { "generateRank2",          { 200, 1000, 3 },     { 0, 200, 800, 1000 } },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.function << " " << juce::JSON::toString (juce::var (c.arguments), true));
        const auto answer = call (c.function, c.arguments);
        ASSERT_TRUE (answer.value.isString());
        const auto parsed = juce::JSON::parse (answer.value.toString());
        // On a count mismatch the whole answer text is printed.
        ASSERT_EQ (parsed.size(), (int) c.cents.size()) << answer.value.toString();
        for (int i = 0; i < parsed.size(); ++i)
            EXPECT_NEAR ((double) parsed[i], c.cents[(size_t) i], 1.0e-3) << "value " << i;
    }
}

// The list is compact JSON with one row per embedded tuning, in the library's order, each carrying
// id, name, category and a noteCount equal to that tuning's interval count. Load ids must match
// exactly: case, trailing spaces and leading ".." all cause a refusal.
TEST_F (NativeFunctions, LibraryListsAndLoadsEmbeddedTunings)
{
    const auto list = call ("getEmbeddedTuningList");
    EXPECT_EQ (list.calls, 1);
    ASSERT_TRUE (list.value.isString());
    // No newlines, tabs or spaces after separators or inside brackets.
    for (auto spacing : { "\n", "\r", "\t", ", ", ": ", "{ ", " }", "[ ", " ]" })
        EXPECT_FALSE (list.value.toString().contains (spacing)) << spacing;
    EXPECT_TRUE (list.value.toString().startsWith (
        "[{\"id\":\"historical/young1799\",\"name\":\"Young 1799\",\"category\":\"Historical\",\"noteCount\":12},"));

    const auto parsed = juce::JSON::parse (list.value.toString());
    ASSERT_TRUE (parsed.isArray());
    ASSERT_EQ (parsed.size(), (int) getEmbeddedTunings().size());
    for (int i = 0; i < parsed.size(); ++i)
    {
        const auto& row = getEmbeddedTunings()[(size_t) i];
        EXPECT_EQ (parsed[i]["id"].toString(), row.id);
        EXPECT_EQ (parsed[i]["name"].toString(), row.name);
        EXPECT_EQ (parsed[i]["category"].toString(), row.category);
        EXPECT_EQ ((int) parsed[i]["noteCount"], (int) row.intervals.size());
    }

    // clang-format off
    const Case cases[] {
        { "getEmbeddedTuningCategories", {},                           Kind::text,    "[\"Historical\",\"Just Intonation\",\"Equal Divisions\",\"Non-Octave\",\"World\"]" },
        { "loadEmbeddedTuning",          {},                           Kind::boolean, false },
        { "loadEmbeddedTuning",          { "HISTORICAL/young1799" },   Kind::boolean, false },
        { "loadEmbeddedTuning",          { "historical/young1799 " },  Kind::boolean, false },
        { "loadEmbeddedTuning",          { 17 },                       Kind::boolean, false },
        { "loadEmbeddedTuning",          { "" },                       Kind::boolean, false },
        { "loadEmbeddedTuning",          { "../historical/young1799" },Kind::boolean, false },
    };
    // clang-format on

    for (const auto& c : cases)
        expectCase (c, call (c.function, c.arguments));

    // None of the refused loads changed the installed tuning's name.
    EXPECT_EQ (call ("getTuningName").value.toString(), "12-TET Standard") << "refused loads change nothing";

    // A temperament is chosen first to check that loading a tuning keeps it.
    call ("setTemperamentPreset", { 2 });
    const auto loaded = call ("loadEmbeddedTuning", { "historical/young1799" });
    EXPECT_EQ (loaded.calls, 1);
    EXPECT_TRUE (loaded.value.isBool() && (bool) loaded.value);
    EXPECT_EQ (call ("getTuningName").value.toString(), "Young 1799");
    // The loaded scale has 13 values and ends at 1200.
    EXPECT_EQ (tuning.getIntervals().size(), 13u);
    EXPECT_EQ (tuning.getIntervals().back(), 1200.0);
    EXPECT_EQ ((int) call ("getTemperamentPreset").value, 2);

    // A non-octave tuning keeps its own period as the last value, 1901.955, rather than 1200.
    EXPECT_TRUE ((bool) call ("loadEmbeddedTuning", { "nonoctave/bohlenpierceET" }).value);
    EXPECT_EQ (tuning.getIntervals().back(), 1901.955);
}
