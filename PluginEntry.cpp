#include "engine/TindralAudioProcessor.h"

// The framework's entry point: one new processor per plug-in instance, owned by the framework.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TindralAudioProcessor();
}
