#pragma once

#include "editor/ParameterRelays.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <vector>

/** A native function with the name the page calls it by. */
struct NamedNativeFunction
{
    juce::String name;
    juce::WebBrowserComponent::NativeFunction function;
};

/** The options of the editor's browser component: the platform's web view (WebView2 on
    Windows, with its user data in the temporary folder), native integration, the given
    resource provider (no other origin allowed), the relays in their options order, then the
    native functions in the given order. */
juce::WebBrowserComponent::Options makeEditorBrowserOptions (const ParameterRelays& relays,
                                                             juce::WebBrowserComponent::ResourceProvider resourceProvider,
                                                             const std::vector<NamedNativeFunction>& nativeFunctions);
