/*
 * Builds one attachment per relay index by looking up the parameter named by the relay's ID, then
 * removes them in reverse order of creation.
 */
#include "editor/ParameterAttachments.h"

ParameterAttachments::ParameterAttachments (const ParameterRelays& relays, juce::AudioProcessorValueTreeState& parameterState)
{
    attachments.reserve ((size_t) relays.size());

    for (int i = 0; i < relays.size(); ++i)
    {
        auto* parameter = parameterState.getParameter (relays.getSpec (i).parameterId);

        // Every relay is named after a parameter of the layout.
        jassert (parameter != nullptr);

        Attachment attachment;

        // With no such parameter (the assertion is compiled out in release builds) the attachment
        // stays empty but is still pushed, so attachment indices keep matching relay indices.
        if (parameter != nullptr)
        {
            // Only the relay matching the row's kind is set, so the first non-null getter decides
            // which one of the three attachments is made.
            if (auto* slider = relays.getSlider (i))
                attachment.slider = std::make_unique<juce::WebSliderParameterAttachment> (*parameter, *slider, nullptr);
            else if (auto* comboBox = relays.getComboBox (i))
                attachment.comboBox = std::make_unique<juce::WebComboBoxParameterAttachment> (*parameter, *comboBox, nullptr);
            else if (auto* toggleButton = relays.getToggleButton (i))
                attachment.toggleButton = std::make_unique<juce::WebToggleButtonParameterAttachment> (*parameter, *toggleButton, nullptr);
        }

        attachments.push_back (std::move (attachment));
    }
}

// Popping from the back removes the attachments last to first, the reverse of the relay order they
// were made in.
ParameterAttachments::~ParameterAttachments()
{
    while (! attachments.empty())
        attachments.pop_back();
}
