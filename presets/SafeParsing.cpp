#include "presets/SafeParsing.h"

bool jsonNestingIsWithin (const juce::String& text, int maxDepth)
{
    int depth = 0;
    juce::juce_wchar quote = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (quote != 0)
        {
            if (c == '\\')
            {
                if (p.isEmpty())
                    break;

                p.getAndAdvance();
            }
            else if (c == quote)
            {
                quote = 0;
            }

            continue;
        }

        switch (c)
        {
            case '"':
            case '\'':
                quote = c;
                break;

            case '[':
            case '{':
                if (++depth > maxDepth)
                    return false;
                break;

            case ']':
            case '}':
                depth = juce::jmax (0, depth - 1);
                break;

            default:
                break;
        }
    }

    return true;
}

namespace
{
    // Moves p past the next occurrence of the terminator; false when there is none.
    bool skipPast (juce::String::CharPointerType& p, const char* terminator)
    {
        const auto index = p.indexOf (juce::CharPointer_ASCII (terminator));

        if (index < 0)
            return false;

        p += index + (int) std::strlen (terminator);
        return true;
    }

    bool startsWith (juce::String::CharPointerType p, const char* prefix)
    {
        return juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII (prefix),
                                                      (int) std::strlen (prefix)) == 0;
    }
}

bool xmlNestingIsWithin (const juce::String& text, int maxDepth)
{
    int depth = 0;
    auto p = text.getCharPointer();

    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (startsWith (p, "<!--"))      { if (! skipPast (p, "-->")) break; continue; }
        if (startsWith (p, "<?"))        { if (! skipPast (p, "?>"))  break; continue; }
        if (startsWith (p, "<![CDATA[")) { if (! skipPast (p, "]]>")) break; continue; }

        if (startsWith (p, "</"))
        {
            depth = juce::jmax (0, depth - 1);
            if (! skipPast (p, ">"))
                break;
            continue;
        }

        // Any other '<' opens an element (counted even where a parser would refuse it).
        if (++depth > maxDepth)
            return false;

        ++p;

        // Walk the tag up to its end. Quoted values, comments and instructions inside it are
        // skipped whole; a '<' inside it ends the tag as an open one (counting more, not less).
        while (! p.isEmpty())
        {
            const auto c = *p;

            if (c == '"' || c == '\'')
            {
                ++p;
                while (! p.isEmpty() && *p != c)
                    ++p;
                if (! p.isEmpty())
                    ++p;
                continue;
            }

            if (c == '<')
            {
                if (startsWith (p, "<!--")) { if (! skipPast (p, "-->")) return true; continue; }
                if (startsWith (p, "<?"))   { if (! skipPast (p, "?>"))  return true; continue; }
                break;
            }

            if (c == '/' && p[1] == '>')
            {
                depth = juce::jmax (0, depth - 1);
                p += 2;
                break;
            }

            ++p;

            if (c == '>')
                break;
        }
    }

    return true;
}

juce::var parseJsonSafely (const juce::String& text)
{
    if (! jsonNestingIsWithin (text, maxNestingDepth))
        return {};

    return juce::JSON::parse (text);
}

std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text)
{
    if (text.contains ("<!DOCTYPE") || ! xmlNestingIsWithin (text, maxNestingDepth))
        return {};

    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> xmlFromBinarySafely (const void* data, int sizeInBytes)
{
    // The block: a 32-bit magic number, the text's length in bytes, then the UTF-8 text.
    constexpr juce::uint32 magicXmlNumber = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
        return {};

    const auto textLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (textLength <= 0)
        return {};

    return parseXmlSafely (juce::String::fromUTF8 (static_cast<const char*> (data) + 8,
                                                   juce::jmin (sizeInBytes - 8, textLength)));
}
