#include "editor/PageResources.h"

#include <TindralPageScripts.h>
#include <TindralWebData.h>

#include <cstring>

namespace
{
constexpr std::byte utf8ByteOrderMark[] { std::byte { 0xef }, std::byte { 0xbb }, std::byte { 0xbf } };

bool startsWithUtf8ByteOrderMark (const std::byte* bytes, int size)
{
    return size >= 3 && std::equal (std::begin (utf8ByteOrderMark), std::end (utf8ByteOrderMark), bytes);
}

/** The name of the embedded resource made from a file of this name (the build refuses page
    scripts named like JUCE's, so the name is unique); nullptr when none was embedded. */
const char* resourceOfFile (const char* fileName)
{
    for (int i = 0; i < TindralWebData::namedResourceListSize; ++i)
        if (std::strcmp (TindralWebData::originalFilenames[i], fileName) == 0)
            return TindralWebData::namedResourceList[i];

    return nullptr;
}
}

const std::vector<ServedPageFile>& getServedPageFiles()
{
    // clang-format off
    static const std::vector<ServedPageFile> files = []
    {
        std::vector<ServedPageFile> served {
        { "/",                                "index_html",              "text/html" },
        { "/index.html",                      "index_html",              "text/html" },
        { "/js/juce/index.js",                "index_js",                "text/javascript" },
        { "/js/juce/check_native_interop.js", "check_native_interop_js", "text/javascript" },
        { "/img/snail.png",                   "snail_png",               "image/png" },
        { "/css/tuning-panel.css",            "tuningpanel_css",         "text/css" },
        { "/fonts/EBGaramond12-Regular.otf",  "EBGaramond12Regular_otf", "font/otf" },
        { "/fonts/EBGaramond12-Italic.otf",   "EBGaramond12Italic_otf",  "font/otf" },
        { "/fonts/EBGaramond12-Bold.otf",     "EBGaramond12Bold_otf",    "font/otf" },
        };
        // clang-format on

        // The page's own scripts, every file of web/js/ under /js/.
#define TINDRAL_SERVE_PAGE_SCRIPT(fileName) served.push_back ({ "/js/" fileName, resourceOfFile (fileName), "text/javascript" });
        TINDRAL_PAGE_SCRIPTS (TINDRAL_SERVE_PAGE_SCRIPT)
#undef TINDRAL_SERVE_PAGE_SCRIPT
        return served;
    }();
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

        // The Linux web view reads the page as Windows-1252 whatever its MIME type and meta tag
        // say; a byte-order mark is the one sign of UTF-8 it heeds.
        if (juce::StringRef (served.mimeType) == juce::StringRef ("text/html") && ! startsWithUtf8ByteOrderMark (bytes, size))
            resource.data.assign (std::begin (utf8ByteOrderMark), std::end (utf8ByteOrderMark));

        resource.data.insert (resource.data.end(), bytes, bytes + size);
        resource.mimeType = served.mimeType;
        return resource;
    }

    juce::Logger::writeToLog ("Tindral: Resource not found: " + path);
    return std::nullopt;
}
