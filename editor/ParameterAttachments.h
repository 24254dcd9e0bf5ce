#pragma once

#include "editor/ParameterRelays.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Ties each relay to the parameter of the same ID: page controls move the parameter (and the
    host sees it), host changes move the page control. Created in relay order, destroyed last
    to first; each attachment unregisters itself from its parameter and relay when it goes. */
class ParameterAttachments
{
public:
    ParameterAttachments (const ParameterRelays& relays, juce::AudioProcessorValueTreeState& parameterState);
    ~ParameterAttachments();

    int size() const noexcept { return static_cast<int> (attachments.size()); }

private:
    struct Attachment
    {
        std::unique_ptr<juce::WebSliderParameterAttachment> slider;
        std::unique_ptr<juce::WebComboBoxParameterAttachment> comboBox;
        std::unique_ptr<juce::WebToggleButtonParameterAttachment> toggleButton;
    };

    std::vector<Attachment> attachments;

    JUCE_DECLARE_NON_COPYABLE (ParameterAttachments)
};
