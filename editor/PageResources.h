#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

/** One path the editor's browser may request, with the embedded file and MIME type it gets. */
struct ServedPageFile
{
    const char* path;
    const char* resourceName;
    const char* mimeType;
};

/** The served paths in the order they are compared. */
const std::vector<ServedPageFile>& getServedPageFiles();

/** The resource provider behind the editor's browser: a fresh copy of the embedded file for a
    served path (an exact, case-sensitive match of the whole path), nothing for any other path,
    which is logged as "Tindral: Resource not found: " followed by the path. Keeps no state. */
std::optional<juce::WebBrowserComponent::Resource> getPageResource (const juce::String& path);
