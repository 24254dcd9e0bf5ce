/*
 * Tests how the preset manager turns the parameter tree, the current preset name and a connected
 * tuning's custom state into XML and back. The fixture wraps createStateXml and restoreStateXml in
 * the framework's binary block, so tests go through the same bytes a host stores. Each test sets
 * parameters on the processor, the tuning's state or the manager's preset name, then saves and
 * restores into the same manager or a fresh one and compares. Restore is also fed malformed trees:
 * a wrong tag or tag case, missing or empty attributes, non-finite or out-of-range values,
 * duplicate elements and unknown ids.
 */
#include "PresetTestSupport.h"

#include <map>
#include <thread>

using namespace PresetTest;

namespace
{
// Fixture adding helpers that pass state through the host's binary form, on top of the base
// fixture's processor, manager and connected tuning.
struct StateXmlTest : public PresetManagerWithTuningTest
{
    // Serialises the manager's state with the framework's XML-to-binary call; if createStateXml
    // gives null, the block comes back empty.
    juce::MemoryBlock saveState()
    {
        juce::MemoryBlock block;
        if (auto xml = manager.createStateXml())
            juce::AudioProcessor::copyXmlToBinary (*xml, block);
        return block;
    }

    // Inverse of saveState: restoreStateXml is reached only when the block parses, so an
    // unreadable block leaves the manager as it was.
    void restoreState (const juce::MemoryBlock& block)
    {
        if (auto xml = PresetManager::stateXmlFromBinary (block.getData(), (int) block.getSize()))
            manager.restoreStateXml (*xml);
    }

    // Counts direct children tagged CustomState, ignoring any namespace prefix; used to show that
    // a restore followed by a save does not pile up old custom states.
    int countCustomStates (const juce::XmlElement& xml)
    {
        int n = 0;
        for (auto* child : xml.getChildIterator())
            n += child->hasTagNameIgnoringNamespace ("CustomState") ? 1 : 0;
        return n;
    }
};
}

// A fresh manager saves a Parameters element naming the Default preset, one PARAM child for each
// of the 65 parameters, and the tuning's state as the 66th and last child.
TEST_F (StateXmlTest, FreshInstanceCarriesDefaultAndTheTuning)
{
    auto xml = manager.createStateXml();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    EXPECT_EQ (xml->getStringAttribute ("currentPreset"), "Default");
    EXPECT_EQ (xml->getNumChildElements(), 66);
    for (int i = 0; i < 65; ++i)
        EXPECT_TRUE (xml->getChildElement (i)->hasTagName ("PARAM"));

    auto* custom = xml->getChildElement (65);
    ASSERT_TRUE (custom->hasTagName ("CustomState"));
    const auto data = custom->getStringAttribute ("data");
    // The stored JSON is the multi-line form, with CRLF line breaks and two-space indent, not the
    // compact one.
    EXPECT_TRUE (data.contains ("\r\n  \"intervals\": ["));
    // Both sides are parsed and printed again, so only content is compared, not layout.
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (data)), juce::JSON::toString (tuning.state));
}

TEST_F (StateXmlTest, RoundTripRestoresParametersNameAndTuning)
{
    parameter (processor, "bodyTime").setValueNotifyingHost (0.8f);
    parameter (processor, "material").setValueNotifyingHost (1.0f);
    tuning.state = FakeTuning::makeState ({ 0, 200, 400, 1200 }, "Three", 2);
    // A name with non-ASCII text and every XML special character checks that escaping survives the
    // binary round trip.
    manager.currentPresetName = juce::String::fromUTF8 ("Caf\xc3\xa9 <Bell> & \"Co\"");
    const auto block = saveState();

    // A second processor, manager and tuning stand for a new instance that loads the saved block.
    LayoutProcessor other;
    PresetManager restored { other.getParameterState(), "Tindral" };
    FakeTuning otherTuning;
    otherTuning.connect (restored);
    auto xml = PresetManager::stateXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    restored.restoreStateXml (*xml);

    EXPECT_EQ (restored.currentPresetName.get(), juce::String::fromUTF8 ("Caf\xc3\xa9 <Bell> & \"Co\""));
    EXPECT_EQ (plainValue (other, "bodyTime"), plainValue (processor, "bodyTime"));
    // Normalised 1.0 for material reads back as plain 4.0, the top of its range.
    EXPECT_EQ (plainValue (other, "material"), 4.0f);
    EXPECT_EQ (juce::JSON::toString (otherTuning.state), juce::JSON::toString (tuning.state));

    // The restored tree carries the old custom state; the next state holds only the new one.
    otherTuning.state = FakeTuning::makeState ({ 0, 1200 }, "Octave", 0);
    auto next = restored.createStateXml();
    EXPECT_EQ (countCustomStates (*next), 1);
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (next->getChildByName ("CustomState")->getStringAttribute ("data"))),
               juce::JSON::toString (otherTuning.state));
    // The fresh custom state comes after all the PARAM elements.
    EXPECT_EQ (next->getChildElement (next->getNumChildElements() - 1)->getTagName(), "CustomState");
}

// Each case restores one hand-written tree, then checks the damping parameter, the preset name and
// how many times the tuning's setter ran.
TEST_F (StateXmlTest, RestoreRules)
{
    struct Case
    {
        const char* xml;
        float damping;
        const char* name;
        int setterCalls;
    };
    // Normalised default, used both to reset before each case and as the expected value where a
    // tree must leave damping alone.
    const auto defaultDamping = parameter (processor, "damping").getValue();

    // clang-format off
    const Case cases[] = {
        // Lower-case tag still replaces the parameters; no "currentPreset" means "Default".
        { R"(<parameters><PARAM id="damping" value="0.25"/></parameters>)",                        0.25f, "Default", 0 },
        // Another tag leaves the parameters but still applies tuning and name.
        { R"(<Other currentPreset="X"><CustomState data="{&quot;tonic&quot;: 1}"/></Other>)",     defaultDamping, "X", 1 },
        // An empty "data" or an empty name.
        { R"(<Parameters currentPreset=""><CustomState data=""/></Parameters>)",                  defaultDamping, "", 0 },
        // Text that is not JSON reaches the setter as void; a value that is no finite number keeps
        // the parameter's value (here its default).
        { R"(<Parameters currentPreset="N"><PARAM id="damping" value="nan"/><customstate data="[[["/></Parameters>)", defaultDamping, "N", 1 },
        { R"(<Parameters><PARAM id="damping" value="inf"/></Parameters>)",                          defaultDamping, "Default", 0 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        // Resetting damping and the setter count per case keeps one case's effect from showing in
        // the next.
        parameter (processor, "damping").setValueNotifyingHost (defaultDamping);
        tuning.setterCalls = 0;

        auto xml = juce::parseXML (c.xml);
        ASSERT_NE (xml, nullptr);
        manager.restoreStateXml (*xml);

        EXPECT_NEAR (parameter (processor, "damping").getValue(), c.damping, 1.0e-6f);
        // Whatever the input, nan and inf included, the plain value the engine reads stays finite.
        EXPECT_TRUE (std::isfinite (plainValue (processor, "damping")));
        EXPECT_EQ (manager.currentPresetName.get(), juce::String (c.name));
        EXPECT_EQ (tuning.setterCalls, c.setterCalls);
    }

    // A block the framework cannot read changes nothing.
    manager.currentPresetName = "Kept";
    // Only the first eight bytes are passed, so the XML text after them lies outside the given
    // size.
    const char junk[] = "VC2!\x10\0\0\0<Parameters/>";
    EXPECT_EQ (PresetManager::stateXmlFromBinary (junk, 8), nullptr);
    // A three-byte block is rejected as well, and neither call changes the manager's name.
    EXPECT_EQ (PresetManager::stateXmlFromBinary ("abc", 3), nullptr);
    EXPECT_EQ (manager.currentPresetName.get(), "Kept");
}

// A writer thread keeps assigning names while this thread reads and saves; every read must be a
// whole name, never a mix of two.
TEST_F (StateXmlTest, CurrentPresetNameSurvivesConcurrentSavesAndRestores)
{
    std::atomic<bool> stop { false };
    std::thread writer ([&] {
        // Runs until stop is set; i % 1000 keeps the names short and varied.
        for (int i = 0; ! stop; ++i)
            manager.currentPresetName = juce::String ("Preset number ") + juce::String (i % 1000);
    });

    for (int i = 0; i < 2000; ++i)
    {
        const auto name = manager.currentPresetName.get();
        // Default can only be seen before the writer's first assignment.
        EXPECT_TRUE (name == "Default" || name.startsWith ("Preset number ")) << name;
    }

    for (int i = 0; i < 50; ++i)
    {
        auto xml = manager.createStateXml();
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (xml->getStringAttribute ("currentPreset").startsWith ("Preset number ")
                     || xml->getStringAttribute ("currentPreset") == "Default");
    }

    // Stop and join before the fixture is torn down, so the writer never touches a destroyed
    // manager.
    stop = true;
    writer.join();
}

// Restores a tree full of malformed elements and checks what each one did. Then it checks that the
// save lists each parameter once with its playing value and stays the same after a further
// restore.
TEST_F (StateXmlTest, RestoredStateSavesWhatPlaysAndRestoresToItself)
{
    // Damping is set first, so the nan element below can be seen to leave it alone.
    parameter (processor, "damping").setValueNotifyingHost (0.3f);

    // A value that is not a number, one beyond the range, a garbled one, an element with a second
    // id, a second element for one parameter, one for no parameter of ours, and another kind of
    // element naming a parameter.
    auto xml = juce::parseXML (R"(<Parameters currentPreset="X">)"
                               R"(<Other id="damping" value="0.9"/>)"
                               R"(<PARAM id="damping" value="nan"/>)"
                               R"(<PARAM id="bodyTime" value="99999"/>)"
                               R"(<PARAM id="strikePosition" value="0.4x"/>)"
                               R"(<PARAM id="malletHardness" id="shimmer" value="0.9"/>)"
                               R"(<PARAM id="shimmer" value="0.1"/>)"
                               R"(<PARAM id="bodyTime" value="200"/>)"
                               R"(<PARAM id="noSuchParameter" value="1"/>)"
                               R"(</Parameters>)");
    ASSERT_NE (xml, nullptr);
    manager.restoreStateXml (*xml);

    EXPECT_NEAR (plainValue (processor, "damping"), 0.3f, 1.0e-6f); // kept
    // 99999 is clamped to the top of the range, 5000, and the later bodyTime element holding 200
    // is ignored.
    EXPECT_EQ (plainValue (processor, "bodyTime"), 5000.0f);        // clamped, the first element counts
    // The trailing x is dropped and the leading number is read.
    EXPECT_NEAR (plainValue (processor, "strikePosition"), 0.4f, 1.0e-6f);
    EXPECT_NEAR (plainValue (processor, "malletHardness"), 0.9f, 1.0e-6f); // its first id counts
    // Shimmer takes 0.1 from its own element, not 0.9 from the element whose second id named it.
    EXPECT_NEAR (plainValue (processor, "shimmer"), 0.1f, 1.0e-6f);

    // One element per parameter, each with the value it plays.
    const auto saved = manager.createStateXml();
    ASSERT_NE (saved, nullptr);
    // Counts each id among the saved PARAM elements, to catch duplicates.
    std::map<juce::String, int> seen;
    for (auto* param : saved->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = param->getStringAttribute ("id");
        ++seen[id];
        // Every saved id names a real parameter, so noSuchParameter was dropped.
        ASSERT_NE (processor.getParameterState().getRawParameterValue (id), nullptr) << id;
        // Exact compare: the saved number must be the plain value the engine reads.
        EXPECT_EQ ((float) param->getDoubleAttribute ("value"), plainValue (processor, id)) << id;
    }
    // One id for each known parameter, none missing.
    EXPECT_EQ (seen.size(), ParamIDs::all.size());
    // The foreign Other element is not carried into the save.
    EXPECT_EQ (saved->getChildByName ("Other"), nullptr);
    for (const auto& [id, count] : seen)
        EXPECT_EQ (count, 1) << id;

    // Restored again, it saves the same text.
    const auto savedText = saved->toString();
    // Restoring the saved tree and saving again must give the same text, so a second round trip
    // changes nothing.
    manager.restoreStateXml (*saved);
    EXPECT_EQ (manager.createStateXml()->toString(), savedText);
}

// Saves a state whose names need every kind of escaping, then checks that stateXmlFromBinary gives
// the same tree as parsing the block's text directly.
TEST_F (StateXmlTest, SavedStateReadsBackAsTheFrameworkReadsIt)
{
    // Names with every character the writer has to escape, and the tuning's multi-line JSON.
    tuning.state = FakeTuning::makeState ({ 0, 150.5, 1200 }, juce::String::fromUTF8 ("\"Gl\xc3\xb6"
                                                                                      "ckchen\"\t<&>\r\n\xf0\x9f\x94\x94"),
                                          4);
    manager.currentPresetName = juce::String::fromUTF8 ("Caf\xc3\xa9 'Bell' & \"Co\"\n<1>");
    const auto block = saveState();
    // More than the eight-byte header, so there is text to read.
    ASSERT_GT (block.getSize(), 8u);

    // Skips the eight-byte header that copyXmlToBinary writes and the null byte after the text,
    // hence size minus nine.
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
    const auto expected = juce::parseXML (text);
    const auto xml = PresetManager::stateXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (expected, nullptr);
    ASSERT_NE (xml, nullptr);
    // Printing both trees compares structure, attributes and escaped text at once.
    EXPECT_EQ (xml->toString(), expected->toString());
    // The name with quotes, a newline and angle brackets comes back unchanged.
    EXPECT_EQ (xml->getStringAttribute ("currentPreset"), manager.currentPresetName);
}
