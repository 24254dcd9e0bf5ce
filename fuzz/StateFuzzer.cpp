/*  Fuzz target for the plug-in state as a host hands it back: the state XML text, or the
    framework's binary XML block, of any size up to 1 MB.

    The text is parsed on a thread with a small stack (256 KB), so a parse that nests deeper than
    the nesting check allows overflows there at once. Every state that parses must nest no deeper
    than the check's limit, leave every parameter finite, and save a state that restores to itself:
    the state saved after restoring it, restored and saved again, is the same text.
*/

#include <juce_audio_processors/juce_audio_processors.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/ParameterLayout.h"
#include "presets/PresetManager.h"
#include "presets/SafeParsing.h"
#include "tests/common/LayoutProcessor.h"
#include "tests/common/ThreadWithStack.h"

namespace
{
class SilentLogger : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

struct StateWorld
{
    juce::ScopedJuceInitialiser_GUI juce;
    SilentLogger logger;
    LayoutProcessor processor;
    PresetManager manager { processor.getParameterState(), "Tindral" };
    StateWorld()
    {
        juce::Logger::setCurrentLogger (&logger);

        // The tuning is the processor's own business: here it reads any custom state and always
        // saves the same one.
        manager.setCustomStateCallbacks ([] { return juce::JSON::parse (R"({"intervals": [0, 1200], "tonic": 0})"); },
                                         [] (const juce::var& state) { juce::JSON::toString (state); });
    }

    ~StateWorld() { juce::Logger::setCurrentLogger (nullptr); }
};

StateWorld* world = nullptr;

[[noreturn]] void fail (const char* why, const juce::String& detail = {})
{
    std::fprintf (stderr, "state fuzzer: %s\n%s\n", why, detail.toRawUTF8());
    std::abort();
}

int depthOf (const juce::XmlElement& xml)
{
    int deepest = 0;
    for (auto* child : xml.getChildIterator())
        deepest = std::max (deepest, depthOf (*child));
    return deepest + 1;
}

void checkRestores (const juce::XmlElement& xml)
{
    if (depthOf (xml) > maxNestingDepth)
        fail ("the nesting check let a deeper document through");

    auto& w = *world;
    w.manager.restoreStateXml (xml);

    for (auto* id : ParamIDs::all)
        if (! std::isfinite (w.processor.getParameterState().getRawParameterValue (id)->load()))
            fail ("a parameter is not finite", id);

    const auto saved = w.manager.createStateXml();
    if (saved == nullptr)
        fail ("no state to save");

    const auto savedText = saved->toString();
    w.manager.restoreStateXml (*saved);
    const auto again = w.manager.createStateXml();

    if (again == nullptr || again->toString() != savedText)
        fail ("a saved state does not restore to itself", savedText + "\n" + (again != nullptr ? again->toString() : juce::String()));
}
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    world = new StateWorld();
    std::atexit ([] { delete world; world = nullptr; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::unique_ptr<juce::XmlElement> fromText, fromBlock;

    auto parse = [&] {
        fromText = parseXmlSafely (textFromUtf8Safely (data, size));
        fromBlock = xmlFromBinarySafely (data, (int) size);
    };
    if (! runOnThreadWithStack (256 * 1024, parse))
        fail ("no thread for the parse");

    for (auto* xml : { fromText.get(), fromBlock.get() })
        if (xml != nullptr)
            checkRestores (*xml);

    return 0;
}
