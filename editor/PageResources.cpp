#include "editor/PageResources.h"

#include <TindralWebData.h>

const std::vector<ServedPageFile>& getServedPageFiles()
{
    static const std::vector<ServedPageFile> files {
        { "/",                                "index_html",              "text/html" },
        { "/index.html",                      "index_html",              "text/html" },
        { "/js/juce/index.js",                "index_js",                "text/javascript" },
        { "/js/juce/check_native_interop.js", "check_native_interop_js", "text/javascript" },
        { "/img/snail.png",                   "snail_png",               "image/png" },
        { "/js/tuning-panel.js",              "tuningpanel_js",          "text/javascript" },
        { "/css/tuning-panel.css",            "tuningpanel_css",         "text/css" },
    };
    return files;
}

std::optional<juce::WebBrowserComponent::Resource> getPageResource (const juce::String& path)
{
    for (const auto& served : getServedPageFiles())
    {
        if (path != juce::StringRef (served.path))
            continue;

        int size = 0;
        const auto* data = TindralWebData::getNamedResource (served.resourceName, size);

        if (data == nullptr)
            break;

        juce::WebBrowserComponent::Resource resource;
        const auto* bytes = reinterpret_cast<const std::byte*> (data);
        resource.data.assign (bytes, bytes + size);
        resource.mimeType = served.mimeType;
        return resource;
    }

    juce::Logger::writeToLog ("Tindral: Resource not found: " + path);
    return std::nullopt;
}
