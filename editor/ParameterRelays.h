#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "engine/ParameterLayout.h"

#include <memory>
#include <vector>

/** One row of the relay table: the parameter (whose ID is also the relay's name the page
    looks up), the kind of relay, and the position (1-based) in which it is handed to the
    browser options. */
struct RelaySpec
{
    const char* parameterId;
    RelayKind kind;
    int optionsPosition;
};

/** The 65 relays in the order they are created and attached. */
const std::vector<RelaySpec>& getRelayTable();

/** The 65 parameter relays of one editor, one per parameter, created in table order and
    destroyed last to first. */
class ParameterRelays
{
public:
    ParameterRelays();
    ~ParameterRelays();

    int size() const noexcept { return static_cast<int> (relays.size()); }
    const RelaySpec& getSpec (int index) const { return relays[(size_t) index].spec; }

    /** The relay of the given row; only the one matching the row's kind is set. */
    juce::WebSliderRelay* getSlider (int index) const { return relays[(size_t) index].slider.get(); }
    juce::WebComboBoxRelay* getComboBox (int index) const { return relays[(size_t) index].comboBox.get(); }
    juce::WebToggleButtonRelay* getToggleButton (int index) const { return relays[(size_t) index].toggleButton.get(); }

    /** Adds every relay's listener and name to the options, in the order of the table's
        options column. */
    juce::WebBrowserComponent::Options addTo (juce::WebBrowserComponent::Options options) const;

private:
    struct Relay
    {
        RelaySpec spec;
        std::unique_ptr<juce::WebSliderRelay> slider;
        std::unique_ptr<juce::WebComboBoxRelay> comboBox;
        std::unique_ptr<juce::WebToggleButtonRelay> toggleButton;
    };

    std::vector<Relay> relays;

    JUCE_DECLARE_NON_COPYABLE (ParameterRelays)
};
