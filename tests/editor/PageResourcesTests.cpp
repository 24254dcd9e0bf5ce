/*
 * Checks that getPageResource serves each page file by its exact path with the right MIME type and
 * the file's bytes, and logs then refuses every other path. The served table is built from the
 * same build-time source macros plus every script found in the page's scripts folder, and it is
 * compared against getServedPageFiles so that no served file goes untested. CapturedLog swaps
 * itself in as JUCE's logger for its scope, so each test can count the lines a lookup writes.
 */
#include "editor/PageResources.h"
#include "TestLogger.h"

#include <TindralWebSources.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// Loads the whole file into bytes for comparison; a failed load records a non-fatal failure naming
// the path, and the byte comparison that follows then fails as well.
std::vector<std::byte> fileBytes (const char* path)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (juce::File (path).loadFileAsData (block)) << path;
    const auto* bytes = static_cast<const std::byte*> (block.getData());
    return { bytes, bytes + block.getSize() };
}
}

// Both "/" and "/index.html" map to the same index source, so each is checked on its own.
TEST (PageResources, ServesEveryPathWithItsFileAndMimeType)
{
    const juce::String fonts (TINDRAL_EMBEDDED_FONT_DIR);
    const auto regular = fonts + "/EBGaramond12-Regular.otf";
    const auto italic = fonts + "/EBGaramond12-Italic.otf";
    const auto bold = fonts + "/EBGaramond12-Bold.otf";

    struct Case
    {
        juce::String path;
        juce::String source;
        const char* mimeType;
    };
    // clang-format off
    std::vector<Case> cases {
        { "/",                                TINDRAL_EMBEDDED_INDEX_HTML,              "text/html" },
        { "/index.html",                      TINDRAL_EMBEDDED_INDEX_HTML,              "text/html" },
        { "/js/juce/index.js",                TINDRAL_EMBEDDED_INDEX_JS,                "text/javascript" },
        { "/js/juce/check_native_interop.js", TINDRAL_EMBEDDED_CHECK_NATIVE_INTEROP_JS, "text/javascript" },
        { "/img/snail.png",                   TINDRAL_EMBEDDED_SNAIL_PNG,               "image/png" },
        { "/css/tuning-panel.css",            TINDRAL_EMBEDDED_TUNING_PANEL_CSS,        "text/css" },
        { "/fonts/EBGaramond12-Regular.otf",  regular.toRawUTF8(),                      "font/otf" },
        { "/fonts/EBGaramond12-Italic.otf",   italic.toRawUTF8(),                       "font/otf" },
        { "/fonts/EBGaramond12-Bold.otf",     bold.toRawUTF8(),                         "font/otf" },
    };
    // clang-format on

    // Every script of the page's own, whatever modules it is split into.
    const auto scripts = juce::File (TINDRAL_EMBEDDED_PAGE_SCRIPTS_DIR).findChildFiles (juce::File::findFiles, false, "*.js");
    for (const auto& script : scripts)
        cases.push_back ({ "/js/" + script.getFileName(), script.getFullPathName(), "text/javascript" });
    // Guards against the folder scan finding nothing, which would otherwise leave the page's
    // scripts untested and the test passing.
    for (const auto* needed : { "/js/knob.js", "/js/tuning-panel.js" })
        EXPECT_TRUE (std::any_of (cases.begin(), cases.end(), [&] (const Case& c) { return c.path == needed; })) << needed;

    // Spans every lookup: a path that is served must write no log line at all.
    CapturedLog log;

    for (const auto& c : cases)
    {
        const auto resource = getPageResource (c.path);
        ASSERT_TRUE (resource.has_value()) << c.path;
        EXPECT_EQ (resource->mimeType, c.mimeType) << c.path;

        // The page goes out behind a UTF-8 byte-order mark, which the Linux web view needs to
        // read it as UTF-8; every other file goes out as it is.
        auto expected = fileBytes (c.source.toRawUTF8());
        if (juce::String (c.mimeType) == "text/html")
            expected.insert (expected.begin(), { std::byte { 0xef }, std::byte { 0xbb }, std::byte { 0xbf } });

        EXPECT_EQ (resource->data, expected) << c.path;
    }

    EXPECT_TRUE (log.lines.isEmpty());
    // The served list must match this table entry for entry in count, so a file served but missing
    // here, or listed here but not served, changes the size.
    EXPECT_EQ (getServedPageFiles().size(), cases.size());
}

TEST (PageResources, JuceScriptsAreServedUnchanged)
{
    const auto juceScripts = juce::File (TINDRAL_EMBEDDED_INDEX_JS).getParentDirectory();
    // Ties index.js to JUCE's own module folder, and the next line shows it is sent with no mark
    // in front and no edits.
    EXPECT_TRUE (juceScripts.getFullPathName().endsWith ("modules/juce_gui_extra/native/javascript"));
    EXPECT_EQ (getPageResource ("/js/juce/index.js")->data, fileBytes (TINDRAL_EMBEDDED_INDEX_JS));
}

TEST (PageResources, AnyOtherPathIsLoggedAndNotServed)
{
    // Matching is exact: case, query, fragment, trailing slash, a missing leading slash, "..",
    // percent escapes, "//" and the empty string must each miss, with no normalising.
    const char* misses[] {
        "",
        "/INDEX.html",
        "/Index.html",
        "/index.html?v=2",
        "/index.html#top",
        "/index.htm",
        "index.html",
        "js/juce/index.js",
        "/js/juce/",
        "/js/tuning-panel.js/",
        "/css/../index.html",
        "/%69ndex.html",
        "//",
        "/js/juce/package.json",
    };

    for (const auto* path : misses)
    {
        // A fresh capture for each path, so each miss is shown to write exactly one line, made of
        // the fixed prefix followed by the raw path.
        CapturedLog log;
        EXPECT_FALSE (getPageResource (path).has_value()) << path;
        ASSERT_EQ (log.lines.size(), 1) << path;
        EXPECT_EQ (log.lines[0], juce::String ("Tindral: Resource not found: ") + path);
    }
}

TEST (PageResources, EveryRequestGetsItsOwnCopy)
{
    auto first = getPageResource ("/img/snail.png");
    const auto second = getPageResource ("/img/snail.png");
    ASSERT_TRUE (first.has_value() && second.has_value());
    // Needs at least one byte, so that the buffer addresses compare meaningfully and index 0 can
    // be written.
    ASSERT_FALSE (first->data.empty());
    EXPECT_EQ (first->data, second->data);
    EXPECT_NE (first->data.data(), second->data.data());

    // Changing the first copy must leave later lookups unchanged, which shows that no shared
    // buffer is handed out.
    first->data[0] = std::byte { 0 };
    EXPECT_EQ (getPageResource ("/img/snail.png")->data, second->data);
}
