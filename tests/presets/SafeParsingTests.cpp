#include <gtest/gtest.h>

#include "presets/SafeParsing.h"
#include "PresetTestSupport.h"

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

TEST (SafeParsing, XmlDepthCountsElementsNotMarkup)
{
    struct Case
    {
        const char* text;
        int maxDepth;
        bool within;
    };

    // clang-format off
    const Case cases[] = {
        { "<a/>",                                             1, true  },
        { "<a><b/><c/></a>",                                  2, true  },
        { "<a><b><c/></b></a>",                               2, false },
        { "<a x=\"<b><c><d>\"/>",                             1, true  },   // quoted values
        { "<a><!-- <b><c><d> --></a>",                        1, true  },   // comments
        { "<a><![CDATA[<b><c><d>]]></a>",                     1, true  },   // character data
        { "<?xml version=\"1.0\"?><a><?pi <b><c>?></a>",      1, true  },
        { "<a <!-- /> --> ><b/></a>",                         2, true  },   // a comment inside a tag is no close
        { "<a <!-- /> --> ><b/></a>",                         1, false },
        { "<a><b x='/>'><c/></b></a>",                        2, false },   // "/>" inside quotes is no close
        { "<a>/><b><c/></b></a>",                             2, false },   // "/>" in text is no close
        // After a fault inside a tag the parser reads on in the parent, quotes or not.
        { "<a><b x=\"\"y\"<c><d>",                               2, false },   // a stray quote
        { "<a><b x=\"\"y\"<c><d>",                               3, true  },
        { "<a><b x=y\"<c><d>",                                  2, false },   // '=' without a quote
        { "<a><b x=\"1\"<c><d>",                                2, false },   // '<' right after a value
        // An unknown entity whose name begins with '<' is read as elements.
        { "<a>&<b><c>;</a>",                                  2, false },
        { "<a>&<b><c>;</a>",                                  3, true  },
        { "<a x=\"&<b><c>;\"/>",                               1, true  },   // not in a value
    };
    // clang-format on

    for (const auto& c : cases)
        EXPECT_EQ (xmlNestingIsWithin (c.text, c.maxDepth), c.within) << c.text << " / " << c.maxDepth;
}

TEST (SafeParsing, DeepOrDtdXmlIsRefused)
{
    const auto deep = juce::String::repeatedString ("<a>", 200000) + juce::String::repeatedString ("</a>", 200000);
    EXPECT_EQ (parseXmlSafely (deep), nullptr);
    EXPECT_EQ (parseXmlSafely ("<!DOCTYPE a [<!ENTITY e \"<b/>\">]><a>&e;</a>"), nullptr);
    EXPECT_EQ (parseXmlSafely ("<!DOCTYPE a SYSTEM \"/etc/passwd\"><a/>"), nullptr);

    // A saved state of about 100 KB whose elements the parser nests after a stray quote; the
    // check runs without recursion, and refuses it before the parser could overflow the stack.
    const auto strayQuote = "<Parameters><PARAM id=\"damping\" value=\"\"x\"" + juce::String::repeatedString ("<a>", 33000);
    EXPECT_FALSE (xmlNestingIsWithin (strayQuote, maxNestingDepth));
    EXPECT_EQ (parseXmlSafely (strayQuote), nullptr);

    // A character reference running into the end makes the parser read past the text's end.
    EXPECT_EQ (parseXmlSafely ("<a b=\"&#x"), nullptr);
    EXPECT_EQ (parseXmlSafely ("<a>&#x1"), nullptr);
    EXPECT_NE (parseXmlSafely ("<a b=\"&#x41;\">&#x42;</a>"), nullptr);

    auto xml = parseXmlSafely ("<Parameters currentPreset=\"X\"><PARAM id=\"a\" value=\"1\"/></Parameters>");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("currentPreset"), "X");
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

TEST (SafeParsing, XmlThatTheParserWouldReadForEverIsRefused)
{
    // A processing instruction followed by text inside an element: the parser goes back to the
    // instruction before reading the text, again and again.
    for (auto* text : { "<a><?x?>y</a>", "<a>\n <?x?>y</a>", "<a><b/><?x?><?y?>z</a>", "<a>&<b><?x?>y;</a>" })
    {
        EXPECT_FALSE (xmlNestingIsWithin (text, maxNestingDepth)) << text;
        EXPECT_EQ (parseXmlSafely (text), nullptr) << text;
    }

    // An instruction with nothing but white space or elements after it, or a comment, is read.
    for (auto* text : { "<a> <?x?> </a>", "<a><?x?><b/></a>", "<a><!--x-->y</a>", "<?xml version=\"1.0\"?><a>y</a>" })
        EXPECT_NE (parseXmlSafely (text), nullptr) << text;
}

TEST (SafeParsing, XmlThatTheParserWouldReadInQuadraticTimeIsRefused)
{
    // Every '&' without a ';' after it makes the parser scan to the end of the text.
    const auto ampersands = "<a>" + juce::String::repeatedString ("&", 4000);
    EXPECT_FALSE (xmlNestingIsWithin (ampersands, maxNestingDepth));
    EXPECT_EQ (parseXmlSafely (ampersands), nullptr);

    // A few of them, and entities that end, are read as usual.
    EXPECT_TRUE (xmlNestingIsWithin ("<a>AT&T & more</a>", maxNestingDepth));
    const auto entities = "<a b=\"" + juce::String::repeatedString ("&quot;&amp;", 4000) + "\">"
                          + juce::String::repeatedString ("&lt;x&gt;", 4000) + "</a>";
    EXPECT_NE (parseXmlSafely (entities), nullptr);
}
