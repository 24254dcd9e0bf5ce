// Writes the instrument's parameter layout, as a host sees it, and the bloom timings as JSON,
// so that the page tests can check the fake native side's parameter list against the real one.

#include "common/LayoutProcessor.h"
#include "editor/ParameterRelays.h"
#include "engine/ParameterLayout.h"

#include <iostream>

namespace
{
// The four numbers form a JSON array in the order start, end, interval, skew, so a reader must
// take them by position.
juce::var rangeOf (const juce::NormalisableRange<float>& range)
{
    return juce::Array<juce::var> { range.start, range.end, range.interval, range.skew };
}

// Returns a new DynamicObject held by a var, which owns it through its reference count; choice and
// bool parameters get no range, label or texts.
juce::var describe (juce::RangedAudioParameter& parameter)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", parameter.getParameterID());
    object->setProperty ("name", parameter.getName (1024));
    // The default is held normalised, so it is converted back into the parameter's own units.
    object->setProperty ("def", parameter.convertFrom0to1 (parameter.getDefaultValue()));

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
    {
        object->setProperty ("kind", "choice");
        juce::Array<juce::var> choices;
        for (const auto& name : choice->choices)
            choices.add (name);
        object->setProperty ("choices", choices);
    }
    else if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
    {
        object->setProperty ("kind", "bool");
    }
    else
    {
        // Any ranged parameter that is not a choice, bool or int is written as "float".
        object->setProperty ("kind", dynamic_cast<juce::AudioParameterInt*> (&parameter) != nullptr ? "int" : "float");
        object->setProperty ("range", rangeOf (parameter.getNormalisableRange()));
        object->setProperty ("label", parameter.getLabel());

        // The texts the host shows at the ends of the range and at one fifth of it.
        juce::Array<juce::var> texts;
        // getText takes normalised positions, so on a skewed range 0.2 is not a fifth of the value
        // span.
        for (float normalised : { 0.0f, 0.2f, 1.0f })
            texts.add (juce::Array<juce::var> { normalised, parameter.getText (normalised, 64) });
        object->setProperty ("texts", texts);
    }

    return object;
}
}

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <output.json>\n";
        return 2;
    }

    // Declared before the processor, so it is set up first and torn down last.
    juce::ScopedJuceInitialiser_GUI juce;
    LayoutProcessor processor;

    juce::Array<juce::var> parameters;
    // Parameters that are not RangedAudioParameter are left out.
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            parameters.add (describe (*ranged));

    juce::Array<juce::var> timings;
    // Each timing becomes [msPerUnit, msOffset], in table order.
    for (const auto& timing : bloomTimings)
        timings.add (juce::Array<juce::var> { timing.msPerUnit, timing.msOffset });

    juce::Array<juce::var> relays;
    for (const auto& row : getRelayTable())
    {
        auto* relay = new juce::DynamicObject();
        relay->setProperty ("id", row.parameterId);
        // Any kind other than slider or comboBox is written as "toggle".
        relay->setProperty ("kind", row.kind == RelayKind::slider ? "slider" : row.kind == RelayKind::comboBox ? "comboBox"
                                                                                                               : "toggle");
        relay->setProperty ("optionsPosition", row.optionsPosition);
        relays.add (relay);
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("parameters", parameters);
    root->setProperty ("bloomTimings", timings);
    root->setProperty ("relays", relays);

    // A relative path is taken from the current working directory.
    const juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // Exit status 1 when the folder or the file cannot be written, 2 for wrong arguments, 0 on
    // success.
    if (! output.getParentDirectory().createDirectory() || ! output.replaceWithText (juce::JSON::toString (juce::var (root))))
    {
        std::cerr << "cannot write " << output.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
