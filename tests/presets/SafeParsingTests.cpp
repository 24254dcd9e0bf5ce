#include <gtest/gtest.h>

#include "presets/SafeParsing.h"
#include "PresetTestSupport.h"

#include <sys/mman.h>
#include <unistd.h>

TEST (SafeParsing, JsonDepthIsMeasuredOutsideStrings)
{
    struct Case
    {
        const char* text;
        int maxDepth;
        bool within;
    };

    // clang-format off
    const Case cases[] = {
        { "{}",                             1, true  },
        { "[[]]",                           1, false },
        { R"({"a": [1, {"b": [2]}]})",      4, true  },
        { R"({"a": [1, {"b": [2]}]})",      3, false },
        { R"({"a": "[[[[[[[["})",           1, true  },   // brackets inside a string
        { R"({"a": "\"[[[["})",             1, true  },   // escaped quote does not end the string
        { R"(['[[[[', "]]]]", [[1]]])",     3, true  },   // single-quoted strings too
        { R"(['[[[[', "]]]]", [[1]]])",     2, false },
        { "]]]]]][[",                       2, true  },   // stray closers never lower the count below zero
        { "]]]]]][[[",                      2, false },
    };
    // clang-format on

    for (const auto& c : cases)
        EXPECT_EQ (jsonNestingIsWithin (c.text, c.maxDepth), c.within) << c.text << " / " << c.maxDepth;
}

TEST (SafeParsing, DeepJsonIsRefusedWithoutCrashing)
{
    const auto deep = juce::String::repeatedString ("[", 200000) + juce::String::repeatedString ("]", 200000);
    EXPECT_TRUE (parseJsonSafely (deep).isVoid());

    const auto deepObject = juce::String::repeatedString (R"({"a":)", 100000);
    EXPECT_TRUE (parseJsonSafely (deepObject).isVoid());

    const auto fine = parseJsonSafely (R"({"parameters": {"damping": 0.5}, "customState": {"intervals": [0, 1200]}})");
    EXPECT_EQ ((double) fine["parameters"]["damping"], 0.5);
    EXPECT_TRUE (parseJsonSafely ("not json").isVoid());
}

namespace
{
juce::String nested (int depth, const juce::String& innermost)
{
    return juce::String::repeatedString ("<a>", depth) + innermost + juce::String::repeatedString ("</a>", depth);
}

int depthOf (const juce::XmlElement& xml)
{
    int deepest = 0;
    for (auto* child : xml.getChildIterator())
        deepest = juce::jmax (deepest, depthOf (*child));
    return deepest + (xml.isTextElement() ? 0 : 1);
}
} // namespace

TEST (SafeParsing, XmlDepthCountsElementsNotMarkup)
{
    struct Case
    {
        const char* innermost;
        bool read;
    };

    // Inside elements nested exactly as deep as allowed: markup that only looks like elements.
    // clang-format off
    const Case cases[] = {
        { "",                                    true  },
        { "text",                                true  },
        { "<!-- <b><c><d> -->",                  true  },   // a comment
        { "<![CDATA[<b><c><d>]]>",               true  },   // character data
        { "<?pi <b><c>?>",                       true  },   // a processing instruction
        { "&lt;b&gt;&lt;c&gt;",                  true  },   // escaped markup
        { "<b x=\"&lt;c&gt;\" y='/&gt;'/>",      false },   // one element more, however it is written
        { "<b/>",                                false },
        { "<b></b>",                             false },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        auto xml = parseXmlSafely (nested (maxNestingDepth, c.innermost));
        EXPECT_EQ (xml != nullptr, c.read) << c.innermost;

        if (xml != nullptr)
            EXPECT_EQ (depthOf (*xml), maxNestingDepth) << c.innermost;
    }

    EXPECT_NE (parseXmlSafely (nested (maxNestingDepth - 1, "<b/><c/>")), nullptr);
}

TEST (SafeParsing, DeepOrDtdXmlIsRefused)
{
    const auto deep = juce::String::repeatedString ("<a>", 200000) + juce::String::repeatedString ("</a>", 200000);
    EXPECT_EQ (parseXmlSafely (deep), nullptr);
    EXPECT_EQ (parseXmlSafely ("<!DOCTYPE a [<!ENTITY e \"<b/>\">]><a>&e;</a>"), nullptr);
    EXPECT_EQ (parseXmlSafely ("<!DOCTYPE a SYSTEM \"/etc/passwd\"><a/>"), nullptr);
    EXPECT_EQ (parseXmlSafely ("<!DOCTYPE a><a/>"), nullptr);

    // A saved state of about 100 KB whose elements a lenient parser would nest after a stray
    // quote: refused before anything deep is built.
    const auto strayQuote = "<Parameters><PARAM id=\"damping\" value=\"\"x\"" + juce::String::repeatedString ("<a>", 33000);
    EXPECT_EQ (parseXmlSafely (strayQuote), nullptr);

    // A character reference running into the end of the text.
    EXPECT_EQ (parseXmlSafely ("<a b=\"&#x"), nullptr);
    EXPECT_EQ (parseXmlSafely ("<a>&#x1"), nullptr);
    EXPECT_NE (parseXmlSafely ("<a b=\"&#x41;\">&#x42;</a>"), nullptr);

    auto xml = parseXmlSafely ("<Parameters currentPreset=\"X\"><PARAM id=\"a\" value=\"1\"/></Parameters>");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("currentPreset"), "X");
}

TEST (SafeParsing, XmlThatIsNotWellFormedIsRefused)
{
    for (auto* text : {
             "",
             "plain text",
             "<a>",      // never closed
             "<a></b>",  // closed by another tag
             "<a/><b/>", // two document elements
             "<a/>trailing text",
             "<a x=1/>",                       // a value without quotes
             "<a x=\"<b/>\"/>",                // '<' in a value
             "<a><b x=\"\"y\"<c><d>",          // a stray quote
             "<a><b x=\"1\"<c><d>",            // '<' right after a value
             "<a>&<b><c>;</a>",                // an entity with elements for a name
             "<a>&unknown;</a>",               // an entity never declared
             "<a>AT&T</a>",                    // a bare ampersand
             "<a>&#0;</a>",                    // a reference to no character
             "<a>\x01</a>",                    // a control character
             "<a><?xml version=\"1.0\"?></a>", // a second header
             "<a><![CDATA[never closed</a>",
             "<a><!-- never closed</a>",
         })
        EXPECT_EQ (parseXmlSafely (text), nullptr) << text;
}

TEST (SafeParsing, RepeatedAttributesKeepTheFirstValueAsTheFrameworkDoes)
{
    const auto repeated = [] (int count) {
        juce::String text ("<a><b");
        for (int i = 0; i <= count; ++i)
            text << " x='" << i << "'";
        return text + "/></a>";
    };

    // The framework's parser keeps every repeat and its look-ups find the first: so here.
    // clang-format off
    const std::pair<juce::String, bool> cases[] = {
        { "<a x=\"1\" y='2' x = \"3\"/>",                                        true  },
        { "<a x=\"&quot;1\"\n\tx\n=\n'>2' x=\"3\"/>",                               true  },
        { "<a><PARAM id=\"damping\" id=\"shimmer\" value=\"0.5\" id=\"x\"/></a>", true  },
        { repeated (8),                                                           true  },
        { repeated (9),                                                           false },   // too many to mend
    };
    // clang-format on

    for (const auto& [text, read] : cases)
    {
        const auto xml = parseXmlSafely (text);
        ASSERT_EQ (xml != nullptr, read) << text;

        if (xml == nullptr)
            continue;

        const auto expected = juce::parseXML (text);
        ASSERT_NE (expected, nullptr) << text;
        const auto* element = xml->getNumChildElements() > 0 ? xml->getChildElement (0) : xml.get();
        const auto* expectedElement = expected->getNumChildElements() > 0 ? expected->getChildElement (0) : expected.get();

        for (auto* name : { "x", "y", "id", "value" })
            EXPECT_EQ (element->getStringAttribute (name, "absent"), expectedElement->getStringAttribute (name, "absent"))
                << text << " " << name;
    }
}

TEST (SafeParsing, AttributesAreLimitedPerElementAndPerDocument)
{
    // The framework adds each attribute by searching the element's list and pools every name:
    // hundreds of thousands of them in a megabyte would take seconds, so they are limited far
    // above what a state holds (a PARAM element has two, the document about 140).
    const auto elements = [] (int count, int attributesEach) {
        juce::String text ("<a>");
        for (int e = 0; e < count; ++e)
        {
            text << "<b";
            for (int i = 0; i < attributesEach; ++i)
                text << " x" << i << "='" << e << "'";
            text << "/>";
        }
        return text + "</a>";
    };

    // clang-format off
    const struct { int elements, attributesEach; bool read; } cases[] = {
        {  1, 256, true  },
        {  1, 257, false },   // too many on one element
        { 64, 256, true  },   // 16384 in all
        { 65, 256, false },
        { 16385, 1, false },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        const auto xml = parseXmlSafely (elements (c.elements, c.attributesEach));
        EXPECT_EQ (xml != nullptr, c.read) << c.elements << " x " << c.attributesEach;

        if (xml != nullptr)
        {
            EXPECT_EQ (xml->getNumChildElements(), c.elements);
            EXPECT_EQ (xml->getChildElement (c.elements - 1)->getIntAttribute ("x0", -1), c.elements - 1);
            EXPECT_EQ (xml->getChildElement (0)->getNumAttributes(), c.attributesEach);
        }
    }
}

TEST (SafeParsing, WellFormedXmlReadsAsTheFrameworkReadsIt)
{
    // The framework's own parser serves as the reference on small well-formed texts.
    for (auto* text : {
             "<a/>",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a x='1' y=\"two words\"/>",
             "<a x=\"&quot;&amp;&lt;&gt;&apos;&#65;&#x42;&#xe9;&#x1F514;\"/>",
             "<a x=\"line&#13;&#10;break&#9;tab\"/>", // kept as the writer escapes them
             "<a>text &amp; more<b/>tail</a>",
             "<a>\n  <b/>\n  <c/>\n</a>", // white space between elements
             "<a>one\r\ntwo</a>",         // CR LF in text becomes LF
             "<a><![CDATA[<b> & ]]></a>",
             "<a>x<![CDATA[]]>y</a>",
             "<a><!-- note -->y</a>",
             "<a><?pi data?><b/></a>",
             "<ns:a xmlns:ns=\"urn:x\" ns:x=\"1\"/>",
             "<a name=\"\xe2\x99\xaa Gl\xc3\xb6"
             "ckchen\">\xf0\x9f\x94\x94</a>",
             "<Parameters currentPreset=\"Caf\xc3\xa9 &lt;Bell&gt;\"><PARAM id=\"damping\" value=\"0.25\"/>"
             "<CustomState data=\"{&#13;&#10;  &quot;tonic&quot;: 3&#13;&#10;}\"/></Parameters>",
         })
    {
        const auto expected = juce::parseXML (juce::String::fromUTF8 (text));
        ASSERT_NE (expected, nullptr) << text;
        const auto xml = parseXmlSafely (juce::String::fromUTF8 (text));
        ASSERT_NE (xml, nullptr) << text;
        EXPECT_EQ (xml->toString(), expected->toString()) << text;
    }

    // A byte-order mark, which the framework's parser would take for text, is skipped.
    auto xml = parseXmlSafely (juce::String::fromUTF8 ("\xef\xbb\xbf<a/>"));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "a");
}

TEST (SafeParsing, XmlThatTheFrameworksParserWouldReadForEverIsReadOnce)
{
    // A processing instruction followed by text inside an element kept the framework's parser
    // going back to the instruction again and again; it is an instruction and a text here.
    const std::pair<const char*, const char*> cases[] = {
        { "<a><?x?>y</a>", "y" },
        { "<a>\n <?x?>y</a>", "y" },
        { "<a><b/><?x?><?y?>z</a>", "z" },
    };

    for (const auto& [text, content] : cases)
    {
        auto xml = parseXmlSafely (text);
        ASSERT_NE (xml, nullptr) << text;
        EXPECT_EQ (xml->getAllSubText().trim(), content) << text;
    }
}

TEST (SafeParsing, BinaryBlockRoundTripAndRefusals)
{
    juce::XmlElement xml ("Parameters");
    xml.setAttribute ("currentPreset", "Bell");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);

    auto back = xmlFromBinarySafely (block.getData(), (int) block.getSize());
    ASSERT_NE (back, nullptr);
    EXPECT_TRUE (back->isEquivalentTo (&xml, false));

    EXPECT_EQ (xmlFromBinarySafely (block.getData(), 8), nullptr);
    EXPECT_EQ (xmlFromBinarySafely (nullptr, 100), nullptr);
    const char notABlock[] = "<Parameters/>  and more";
    EXPECT_EQ (xmlFromBinarySafely (notABlock, (int) sizeof (notABlock)), nullptr);

    juce::XmlElement deep ("a");
    auto* node = &deep;
    for (int i = 0; i < 100; ++i)
        node = node->createNewChildElement ("a");
    juce::MemoryBlock deepBlock;
    juce::AudioProcessor::copyXmlToBinary (deep, deepBlock);
    EXPECT_EQ (xmlFromBinarySafely (deepBlock.getData(), (int) deepBlock.getSize()), nullptr);
}

TEST (SafeParsing, BytesThatAreNotUtf8AreRepairedBeforeAnyParserSeesThem)
{
    struct Case
    {
        std::string bytes;
        bool valid;
        const char* repaired;
    };

    // clang-format off
    const Case cases[] = {
        { "plain",                    true,  "plain" },
        { "Gl\xc3\xb6" "ckchen",          true,  "Gl\xc3\xb6" "ckchen" },
        { "\xf0\x9f\x94\x94 bell",      true,  "\xf0\x9f\x94\x94 bell" },
        { "Distan\xf4 Cathedral",      false, "Distan\xef\xbf\xbd Cathedral" },  // lead byte without continuation
        { "\xc0\xaf",                  false, "\xef\xbf\xbd\xef\xbf\xbd" },      // overlong '/'
        { "\xed\xa0\x80",              false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" }, // surrogate
        { "end\xe3",                  false, "end\xef\xbf\xbd" },              // cut short at the end
        { "\xef\xbb\xbf{}",            true,  "{}" },                          // byte-order mark dropped
    };
    // clang-format on

    for (const auto& c : cases)
    {
        EXPECT_EQ (isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid || c.bytes.rfind ("\xef\xbb\xbf", 0) == 0) << c.bytes;
        const auto text = textFromUtf8Safely (c.bytes.data(), c.bytes.size());
        EXPECT_STREQ (text.toRawUTF8(), c.repaired) << c.bytes;
        EXPECT_TRUE (isValidUtf8 (text));
    }

    // A lead byte right before the closing bracket must not hide it from the parsers.
    const std::string json = "{\"a\": \"x\xe3\"}";
    EXPECT_EQ (parseJsonSafely (juce::String::fromUTF8 (json.data(), (int) json.size()))["a"].toString(),
               juce::String::fromUTF8 ("x\xef\xbf\xbd"));
}

TEST (SafeParsing, XmlWithUnendedEntitiesIsRefusedAndEndedOnesRead)
{
    // Every '&' without a ';' after it made the framework's parser scan to the end of the text.
    const auto ampersands = "<a>" + juce::String::repeatedString ("&", 4000);
    EXPECT_EQ (parseXmlSafely (ampersands), nullptr);

    // Entities that end are read as usual.
    const auto entities = "<a b=\"" + juce::String::repeatedString ("&quot;&amp;", 4000) + "\">"
                          + juce::String::repeatedString ("&lt;x&gt;", 4000) + "</a>";
    EXPECT_NE (parseXmlSafely (entities), nullptr);
}

namespace
{
// Bytes placed so that their last one is the last readable byte before a page that may not be
// read at all: a parser that reads one byte past the end stops the test with a fault, whether or
// not it would have noticed the byte it read.
class BytesBeforeAGuardPage
{
public:
    explicit BytesBeforeAGuardPage (size_t capacity)
    {
        const auto pageSize = (size_t)::sysconf (_SC_PAGESIZE);
        mappedSize = (capacity + pageSize - 1) / pageSize * pageSize + pageSize;
        auto* mapped = ::mmap (nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

        if (mapped == MAP_FAILED)
            return;

        base = static_cast<char*> (mapped);
        guard = base + mappedSize - pageSize;

        if (::mprotect (guard, pageSize, PROT_NONE) != 0)
            guard = nullptr;
    }

    ~BytesBeforeAGuardPage()
    {
        if (base != nullptr)
            ::munmap (base, mappedSize);
    }

    bool isReady() const { return guard != nullptr; }

    const char* place (const std::string& bytes)
    {
        auto* start = guard - bytes.size();
        std::memcpy (start, bytes.data(), bytes.size());
        return start;
    }

private:
    char* base = nullptr;
    char* guard = nullptr;
    size_t mappedSize = 0;
};

// The framework's binary XML block around a text: magic number and length, little-endian.
std::string binaryBlock (const std::string& text, size_t claimedLength)
{
    std::string block;
    for (auto value : { (juce::uint32) 0x21324356, (juce::uint32) claimedLength })
        for (int shift = 0; shift < 32; shift += 8)
            block += (char) ((value >> shift) & 0xff);
    return block + text;
}
} // namespace

TEST (SafeParsing, XmlIsNeverReadPastTheEndOfItsBytes)
{
    BytesBeforeAGuardPage memory (1 << 16);
    ASSERT_TRUE (memory.isReady());

    // Texts that end in the middle of something: the bytes after them are out of bounds. The
    // block's header is placed before the text, which ends at the guard page without a zero.
    // clang-format off
    const std::pair<std::string, bool> cases[] = {
        { "<a>&#x1",                  false },   // a hexadecimal character reference
        { "<a b=\"&#x",               false },
        { "<a>&#1",                   false },
        { "<a>&am",                   false },
        { "<a>&",                     false },
        { "<a",                       false },
        { "<a x=\"1",                 false },
        { "<?xml version=\"1.0\"",    false },
        { "<a><!-- -",                false },
        { "<a><![CDATA[x]]",          false },
        { "<a></a",                   false },
        { "<a>\xe2\x99",              false },   // a character cut short: repaired, then parsed
        { "\xef\xbb",                 false },   // a byte-order mark cut short
        { "<a/>",                     true  },
        { "<a/>\n",                   true  },
        { "<a>\xe2\x99\xaa</a>",      true  },
        { "<a>\xe2\x99\xaa</a>\xe2",  false },
    };
    // clang-format on

    for (const auto& [text, read] : cases)
    {
        const auto* placed = memory.place (text);
        EXPECT_EQ (parseXmlSafely (placed, text.size()) != nullptr, read) << text;

        // A block that claims more text than it holds is read only as far as it goes.
        for (auto claimed : { text.size(), text.size() + 100 })
        {
            const auto block = binaryBlock (text, claimed);
            const auto* placedBlock = memory.place (block);
            EXPECT_EQ (xmlFromBinarySafely (placedBlock, (int) block.size()) != nullptr, read) << text;
        }
    }
}
