/*
 * Builds the editor's web browser options: on Windows the WebView2 backend with its user data in
 * the temporary folder, then native integration and the given resource provider, then whatever the
 * relays add, then each named native function in the order given.
 */
#include "editor/BrowserOptions.h"

juce::WebBrowserComponent::Options makeEditorBrowserOptions (const ParameterRelays& relays,
                                                             juce::WebBrowserComponent::ResourceProvider resourceProvider,
                                                             const std::vector<NamedNativeFunction>& nativeFunctions)
{
    using Options = juce::WebBrowserComponent::Options;

    auto options = Options {}
#if JUCE_WINDOWS
                       .withBackend (Options::Backend::webview2)
                       .withWinWebView2Options (Options::WinWebView2 {}
                                                    .withUserDataFolder (juce::File::getSpecialLocation (juce::File::tempDirectory)))
#endif
                       .withNativeIntegrationEnabled()
                       .withResourceProvider (std::move (resourceProvider));

    // Each step hands back an options value that replaces the old one, so the relays' additions
    // come before the native functions.
    options = relays.addTo (options);

    for (const auto& native : nativeFunctions)
        options = options.withNativeFunction (native.name, native.function);

    return options;
}
