#pragma once

#include "editor/FileDialogs.h"
#include "editor/NativeFunctions.h"
#include "engine/ParameterLayout.h"
#include "presets/PresetManager.h"
#include "tuning/TuningEngine.h"
#include "common/LayoutProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

/** What one native-function call answered: how many times the completion ran and the last value. */
struct Answer
{
    int calls = 0;
    juce::var value;
};

/** The kinds of answer the page can receive. */
enum class Kind
{
    none,
    voidValue,
    boolean,
    integer,
    number,
    text,
    list,
    object
};

inline Kind kindOf (const juce::var& v)
{
    // clang-format off
    if (v.isVoid())   return Kind::voidValue;
    if (v.isBool())   return Kind::boolean;
    if (v.isInt() || v.isInt64()) return Kind::integer;
    if (v.isDouble()) return Kind::number;
    if (v.isString()) return Kind::text;
    if (v.isArray())  return Kind::list;
    if (v.isObject()) return Kind::object;
    // clang-format on
    return Kind::none;
}

inline const char* kindName (Kind k)
{
    // clang-format off
    switch (k)
    {
        case Kind::none:      return "none";
        case Kind::voidValue: return "void";
        case Kind::boolean:   return "bool";
        case Kind::integer:   return "integer";
        case Kind::number:    return "number";
        case Kind::text:      return "text";
        case Kind::list:      return "list";
        case Kind::object:    return "object";
    }
    // clang-format on
    return "?";
}

/** A file dialog launcher that shows nothing: it keeps each request so a test can choose a
    file or cancel. */
class ScriptedDialogLauncher final : public FileDialogLauncher
{
public:
    struct Launched
    {
        FileDialogRequest request;
        ResultCallback onClosed;
    };

    void launch (juce::FileChooser&, const FileDialogRequest& request, ResultCallback onClosed) override
    {
        launched->push_back ({ request, std::move (onClosed) });
    }

    std::shared_ptr<std::vector<Launched>> launched = std::make_shared<std::vector<Launched>>();
};

/** A tuning engine, a preset manager in a temporary home folder, a recording keyboard, the
    file dialogs with a scripted launcher, and the 36 native functions. */
class NativeFunctionFixture : public ::testing::Test
{
protected:
    NativeFunctionFixture()
    {
        home.createDirectory();
        presets.setHomeFolder (home);
        presets.setCustomStateCallbacks ([] { return juce::var(); }, [] (const juce::var&) {});

        auto launcher = std::make_unique<ScriptedDialogLauncher>();
        launched = launcher->launched;
        dialogs = std::make_unique<EditorFileDialogs> (targets(), std::move (launcher));
        functions = std::make_unique<EditorNativeFunctions> (targets(), *dialogs);

        for (auto& f : functions->getFunctions())
            registered.push_back (f);
    }

    ~NativeFunctionFixture() override
    {
        functions.reset();
        dialogs.reset();
        home.deleteRecursively();
    }

    NativeFunctionTargets targets()
    {
        return { tuning, presets,
                 [this] (int note, float velocity) { keyboard.add ("on " + juce::String (note) + " " + juce::String (velocity)); },
                 [this] (int note) { keyboard.add ("off " + juce::String (note)); } };
    }

    /** Calls the registered function of that name as the page would. */
    Answer call (const juce::String& name, juce::Array<juce::var> arguments = {})
    {
        auto answer = std::make_shared<Answer>();

        for (auto& f : registered)
            if (f.name == name)
                f.function (arguments, [answer] (juce::var v) { ++answer->calls; answer->value = v; });

        return *answer;
    }

    juce::TemporaryFile homeFolder;
    juce::File home { homeFolder.getFile() };
    TuningEngine tuning;
    LayoutProcessor host;
    PresetManager presets { host.apvts, "Tindral" };
    juce::StringArray keyboard;
    std::shared_ptr<std::vector<ScriptedDialogLauncher::Launched>> launched;
    std::unique_ptr<EditorFileDialogs> dialogs;
    std::unique_ptr<EditorNativeFunctions> functions;
    std::vector<NamedNativeFunction> registered;
};

inline const double notANumber = std::numeric_limits<double>::quiet_NaN();
inline const double infinite = std::numeric_limits<double>::infinity();
