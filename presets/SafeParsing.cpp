#include "presets/SafeParsing.h"

#include <filesystem>

#if JUCE_WINDOWS
 #include <fstream>
#else
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
// The text's UTF-8 bytes. The scans below look only at ASCII bytes, which never occur inside
// a multi-byte UTF-8 sequence, so they need no decoding and cannot be misled by bad bytes.
struct Utf8Bytes
{
    // Counted with strlen: the framework's own byte count decodes, and miscounts bad bytes.
    explicit Utf8Bytes (const juce::String& text)
        : begin (text.toRawUTF8()), end (begin + std::strlen (begin)) {}

    const char* begin;
    const char* end;
};

juce::String repairedUtf8 (const juce::String& text)
{
    if (isValidUtf8 (text))
        return text;

    const Utf8Bytes bytes (text);
    return textFromUtf8Safely (bytes.begin, (size_t) (bytes.end - bytes.begin));
}
}

namespace
{
// The length of the well-formed UTF-8 sequence at bytes[i], or 0 when there is none there
// (bad lead byte, missing or wrong continuation bytes, overlong form, surrogate, beyond U+10FFFF).
size_t validSequenceLength (const juce::uint8* bytes, size_t i, size_t numBytes)
{
    const auto lead = bytes[i];

    if (lead < 0x80)
        return 1;

    size_t length = 0;
    juce::uint32 codePoint = 0, smallest = 0;

    // clang-format off
    if      ((lead & 0xe0) == 0xc0) { length = 2; codePoint = lead & 0x1f; smallest = 0x80; }
    else if ((lead & 0xf0) == 0xe0) { length = 3; codePoint = lead & 0x0f; smallest = 0x800; }
    else if ((lead & 0xf8) == 0xf0) { length = 4; codePoint = lead & 0x07; smallest = 0x10000; }
    else return 0;
    // clang-format on

    if (i + length > numBytes)
        return 0;

    for (size_t k = 1; k < length; ++k)
    {
        if ((bytes[i + k] & 0xc0) != 0x80)
            return 0;

        codePoint = (codePoint << 6) | (bytes[i + k] & 0x3f);
    }

    const bool ok = codePoint >= smallest && codePoint <= 0x10ffff && (codePoint < 0xd800 || codePoint > 0xdfff);
    return ok ? length : 0;
}
}

bool isValidUtf8 (const void* data, size_t numBytes)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);

    for (size_t i = 0; i < numBytes;)
    {
        const auto length = validSequenceLength (bytes, i, numBytes);

        if (length == 0)
            return false;

        i += length;
    }

    return true;
}

bool isValidUtf8 (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    return isValidUtf8 (bytes, std::strlen (bytes));
}

juce::String textFromUtf8Safely (const void* data, size_t numBytes)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    size_t i = 0;

    if (numBytes >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
        i = 3;

    std::string valid;
    valid.reserve (numBytes - i);

    while (i < numBytes)
    {
        const auto lead = bytes[i];

        if (lead == 0)
            break; // the framework's strings end at the first zero

        const auto length = validSequenceLength (bytes, i, numBytes);

        if (length > 0)
        {
            valid.append (reinterpret_cast<const char*> (bytes + i), length);
            i += length;
        }
        else
        {
            valid.append ("\xef\xbf\xbd"); // U+FFFD for the one bad byte, then carry on after it
            ++i;
        }
    }

    return juce::String::fromUTF8 (valid.data(), (int) valid.size());
}

bool isRegularFile (const juce::File& file)
{
    if (file == juce::File())
        return false;

    // status() follows symbolic links: a link counts when it leads to a regular file, and a
    // dangling link, a FIFO, a socket or a device never counts.
    std::error_code error;
    const auto status = std::filesystem::status (std::filesystem::u8path (file.getFullPathName().toStdString()), error);
    return ! error && std::filesystem::is_regular_file (status);
}

bool readRegularFileSafely (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data)
{
    data.reset();

    if (maxBytes < 0 || ! isRegularFile (file))
        return false;

#if JUCE_WINDOWS
    std::ifstream stream (std::filesystem::u8path (file.getFullPathName().toStdString()), std::ios::binary);

    if (! stream.is_open())
        return false;

    char buffer[16384];

    while (stream)
    {
        stream.read (buffer, (std::streamsize) sizeof (buffer));
        const auto got = (size_t) stream.gcount();

        if ((juce::int64) (data.getSize() + got) > maxBytes)
        {
            data.reset();
            return false;
        }

        data.append (buffer, got);
    }

    if (stream.bad())
    {
        data.reset();
        return false;
    }

    return true;
#else
    // Opened without blocking and checked again on the open descriptor: the entry may have been
    // swapped for a FIFO or a device after the check above, and opening a FIFO would wait for a
    // writer for ever.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return false;

    struct stat info = {};
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);
    char buffer[16384];

    while (ok)
    {
        const auto got = ::read (fd, buffer, sizeof (buffer));

        if (got < 0)
        {
            if (errno == EINTR)
                continue;

            ok = false;
            break;
        }

        if (got == 0)
            break;

        // Never more than maxBytes are kept, whatever the file claims to hold or grows to.
        if ((juce::int64) data.getSize() + (juce::int64) got > maxBytes)
        {
            ok = false;
            break;
        }

        data.append (buffer, (size_t) got);
    }

    ::close (fd);

    if (! ok)
        data.reset();

    return ok;
#endif
}

juce::String loadTextFileSafely (const juce::File& file, juce::int64 maxBytes)
{
    juce::MemoryBlock data;

    if (! readRegularFileSafely (file, maxBytes, data))
        return {};

    return textFromUtf8Safely (data.getData(), data.getSize());
}

bool jsonNestingIsWithin (const juce::String& text, int maxDepth)
{
    const Utf8Bytes bytes (text);
    int depth = 0;
    char quote = 0;

    for (auto* p = bytes.begin; p < bytes.end; ++p)
    {
        const auto c = *p;

        if (quote != 0)
        {
            if (c == '\\')
                ++p; // the escaped character, whatever it is
            else if (c == quote)
                quote = 0;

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
/*  Walks XML text the way the framework's parser (juce::XmlDocument, JUCE 8) reads it, step by
    step with the same character tests, and tells how deep the elements it would build nest,
    without building anything and without recursion.

    The parser is lenient: after a fault inside a tag (a stray quote, an attribute without '=')
    it gives back the element read so far and reads on in its parent from where it stopped, so
    text that looks quoted can still open elements. Only a walk that stops and resumes where the
    parser does measures what the parser will do. An unknown entity whose name begins with '<'
    ("&<a><b>;") is read as elements too, in place; its text holds no ';', so it never holds
    another such entity.

    Inside an element, the parser never gets past a processing instruction followed by text
    ("<a><?pi?>text"): it skips the instruction as white space, goes back to read the text from
    before it, stops at the instruction, and so on for ever. Such text is refused.

    The parser scans to the end of the text for every '&' that no ';' follows; text with many of
    them would take the parser seconds (quadratic time), so the walk counts those scans and gives
    up when they would read more than a few times the text's length. A hexadecimal character
    reference that runs into the end of the text ("&#x1") makes the parser read past the text's
    end; such text is refused too.
*/
class XmlDepthProbe
{
public:
    XmlDepthProbe (int maxDepthToAllow, size_t textLength)
        : maxDepth (maxDepthToAllow), scanBudget (16 * textLength + 65536)
    {
    }

    /** True when no element lies deeper than maxDepth (the document element is at depth 1) and
        the parser's scans stay within the budget. */
    bool documentIsWithin (const juce::String& text)
    {
        input = text.getCharPointer();

        if (input.isEmpty())
            return true;

        // The header: "<?xml" up to "?>"; without its end the parser reads nothing.
        skipNextWhiteSpace();

        if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<?xml"), 5) == 0)
        {
            auto headerEnd = juce::CharacterFunctions::find (input, juce::CharPointer_ASCII ("?>"));

            if (headerEnd.isEmpty())
                return true;

            input = headerEnd + 2;
            skipNextWhiteSpace();
        }

        return readElements (0, false);
    }

private:
    using Pointer = juce::String::CharPointerType;
    enum class Start
    {
        none,
        closed,
        opened
    };

    const int maxDepth;
    size_t scanBudget;
    bool refused = false;
    Pointer input { nullptr };
    bool outOfData = false;

    static bool isIdentifierChar (juce::juce_wchar c) noexcept
    {
        static const juce::uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };

        if ((int) c < (int) juce::numElementsInArray (legalChars) * 32)
            return (legalChars[c >> 5] & (juce::uint32) (1 << (c & 31))) != 0;

        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    static Pointer findEndOfToken (Pointer p) noexcept
    {
        while (isIdentifierChar (*p))
            ++p;

        return p;
    }

    /** A scan of the parser's that reads to the end of the text; false once they read too much. */
    bool chargeScan (int lengthRead) noexcept
    {
        const auto cost = (size_t) juce::jmax (0, lengthRead) + 1;
        refused = refused || cost > scanBudget;
        scanBudget -= juce::jmin (cost, scanBudget);
        return ! refused;
    }

    juce::juce_wchar readNextChar() noexcept
    {
        auto c = input.getAndAdvance();

        if (c == 0)
        {
            outOfData = true;
            --input;
        }

        return c;
    }

    void skipNextWhiteSpace()
    {
        for (;;)
        {
            input.incrementToEndOfWhitespace();

            if (input.isEmpty())
            {
                outOfData = true;
                break;
            }

            if (*input == '<')
            {
                if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                {
                    input += 4;
                    auto closeComment = input.indexOf (juce::CharPointer_ASCII ("-->"));

                    if (closeComment < 0)
                    {
                        outOfData = true;
                        break;
                    }

                    input += closeComment + 3;
                    continue;
                }

                if (input[1] == '?')
                {
                    input += 2;
                    auto closeBracket = input.indexOf (juce::CharPointer_ASCII ("?>"));

                    if (closeBracket < 0)
                    {
                        outOfData = true;
                        break;
                    }

                    input += closeBracket + 2;
                    continue;
                }
            }

            break;
        }
    }

    /** Moves past an entity as the parser does; the text of an unknown entity whose name begins
        with '<' goes to elementText (the parser reads it as elements). */
    void skipEntity (juce::String* elementText)
    {
        ++input; // the ampersand

        // clang-format off
        if      (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("amp;"), 4) == 0)  input += 4;
        else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("quot;"), 5) == 0) input += 5;
        else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("apos;"), 5) == 0) input += 5;
        else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("lt;"), 3) == 0)   input += 3;
        else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("gt;"), 3) == 0)   input += 3;
        // clang-format on
        else if (*input == '#')
        {
            ++input;

            if (*input == 'x' || *input == 'X')
            {
                ++input;

                for (int numChars = 0; input[0] != ';'; ++input)
                    if (juce::CharacterFunctions::getHexDigitValue (input[0]) < 0 || ++numChars > 8)
                        break;

                // At the end of the text the parser steps past its terminating zero and reads on
                // beyond it: such text is refused.
                if (*input == 0)
                {
                    refused = true;
                    return;
                }

                ++input;
            }
            else if (input[0] >= '0' && input[0] <= '9')
            {
                for (int numChars = 0;; ++input)
                {
                    const auto firstChar = input[0];

                    if (firstChar == 0)
                        return;

                    if (firstChar == ';' || ++numChars > 12)
                        break;
                }

                ++input;
            }
        }
        else
        {
            auto entityNameStart = input;
            auto closingSemiColon = input.indexOf ((juce::juce_wchar) ';');

            if (closingSemiColon < 0)
            {
                chargeScan (entityNameStart.length());
                outOfData = true;
            }
            else
            {
                chargeScan (closingSemiColon);
                input += closingSemiColon + 1;

                if (elementText != nullptr && *entityNameStart == '<' && closingSemiColon > 1)
                    *elementText = juce::String (entityNameStart, (size_t) closingSemiColon);
            }
        }
    }

    void skipQuotedString()
    {
        auto quote = readNextChar();

        while (! outOfData)
        {
            auto c = readNextChar();

            if (c == quote)
                break;

            --input;

            if (c == '&')
            {
                skipEntity (nullptr);
            }
            else
            {
                for (;;)
                {
                    auto character = *input;

                    if (character == quote)
                    {
                        ++input;
                        return;
                    }

                    if (character == '&')
                        break;

                    if (character == 0)
                    {
                        outOfData = true;
                        break;
                    }

                    ++input;
                }
            }
        }
    }

    /** The start of an element, as readNextElement reads it: no element, one that ended with its
        tag (or at a fault inside it), or one whose children follow. */
    Start readElementStart (int depth)
    {
        skipNextWhiteSpace();

        if (outOfData || *input != '<')
            return Start::none;

        ++input;
        auto endOfToken = findEndOfToken (input);

        if (endOfToken == input)
        {
            skipNextWhiteSpace();
            endOfToken = findEndOfToken (input);

            if (endOfToken == input)
                return Start::none; // tag name missing
        }

        if (depth + 1 > maxDepth)
        {
            refused = true;
            return Start::none;
        }

        input = endOfToken;

        for (;;)
        {
            skipNextWhiteSpace();
            auto c = *input;

            if (c == '/' && input[1] == '>')
            {
                input += 2;
                return Start::closed;
            }

            if (c == '>')
            {
                ++input;
                return Start::opened;
            }

            if (isIdentifierChar (c))
            {
                auto attNameEnd = findEndOfToken (input);

                if (attNameEnd != input)
                {
                    input = attNameEnd;
                    skipNextWhiteSpace();

                    if (readNextChar() != '=')
                        return Start::closed; // the parser gives the element back and reads on

                    skipNextWhiteSpace();
                    auto nextChar = *input;

                    if (nextChar == '"' || nextChar == '\'')
                    {
                        skipQuotedString();
                        continue;
                    }
                }
            }

            return Start::closed; // an illegal character, or '=' without a quote
        }
    }

    /** Elements from here on at a depth: one (the document element), or as many as follow (the
        text of an entity). False when they nest too deep or the scans read too much. */
    bool readElements (int depth, bool repeat)
    {
        for (;;)
        {
            const auto start = readElementStart (depth);

            if (refused)
                return false;

            if (start == Start::none)
                return true;

            if (start == Start::opened && ! readChildren (depth + 1))
                return false;

            if (! repeat)
                return true;
        }
    }

    /** The children of the element just opened at firstDepth, and of every element opened among
        them, as readChildElements reads them, with the depth kept in a counter. */
    bool readChildren (const int firstDepth)
    {
        int depth = firstDepth;

        while (depth >= firstDepth && ! refused)
        {
            auto preWhitespaceInput = input;
            skipNextWhiteSpace();

            if (outOfData)
            {
                --depth; // unmatched tags: the element ends here
                continue;
            }

            if (*input == '<')
            {
                auto c1 = input[1];

                if (c1 == '/')
                {
                    auto closeTag = input.indexOf ((juce::juce_wchar) '>');

                    if (closeTag >= 0)
                        input += closeTag + 1;
                    else
                        chargeScan (input.length());

                    --depth;
                    continue;
                }

                if (c1 == '!' && juce::CharacterFunctions::compareUpTo (input + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                {
                    input += 9;

                    for (;; ++input)
                    {
                        if (*input == 0)
                        {
                            outOfData = true;
                            break;
                        }

                        if (*input == ']' && input[1] == ']' && input[2] == '>')
                        {
                            input += 3;
                            break;
                        }
                    }

                    continue;
                }

                const auto start = readElementStart (depth);

                if (start == Start::none)
                    --depth;
                else if (start == Start::opened)
                    ++depth;

                continue;
            }

            // A character block, up to the next element or the end of the text. The parser reads
            // it from before the white space it skipped, which holds any processing instruction
            // it skipped too: stopping there again, it would never get further.
            const auto textStart = input;
            input = preWhitespaceInput;
            bool elementEnds = false;

            while (! elementEnds && ! refused)
            {
                auto c = *input;

                if (c == '<')
                {
                    if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                    {
                        input += 4;
                        auto closeComment = input.indexOf (juce::CharPointer_ASCII ("-->"));

                        if (closeComment < 0)
                        {
                            outOfData = true;
                            elementEnds = true;
                            break;
                        }

                        input += closeComment + 3;
                        continue;
                    }

                    break;
                }

                if (c == 0)
                {
                    outOfData = true;
                    elementEnds = true;
                    break;
                }

                if (c == '&')
                {
                    juce::String elementText;
                    skipEntity (&elementText);

                    if (elementText.isNotEmpty())
                    {
                        auto oldInput = input;
                        auto oldOutOfData = outOfData;
                        input = elementText.getCharPointer();
                        outOfData = false;

                        if (! readElements (depth, true))
                            return false;

                        input = oldInput;
                        outOfData = oldOutOfData;
                    }

                    continue;
                }

                for (;; ++input)
                {
                    auto nextChar = *input;

                    if (nextChar == '<' || nextChar == '&')
                        break;

                    if (nextChar == 0)
                    {
                        outOfData = true;
                        elementEnds = true;
                        break;
                    }
                }
            }

            if (elementEnds)
                --depth;
            else if (input.getAddress() < textStart.getAddress())
                refused = true; // the parser would read this text for ever
        }

        return ! refused;
    }
};
} // namespace

bool xmlNestingIsWithin (const juce::String& text, int maxDepth)
{
    XmlDepthProbe probe (maxDepth, (size_t) text.getNumBytesAsUTF8());
    return probe.documentIsWithin (text);
}

juce::var parseJsonSafely (const juce::String& text)
{
    const auto validText = repairedUtf8 (text);

    if (! jsonNestingIsWithin (validText, maxNestingDepth))
        return {};

    return juce::JSON::parse (validText);
}

std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text)
{
    const auto validText = repairedUtf8 (text);

    if (validText.contains ("<!DOCTYPE") || ! xmlNestingIsWithin (validText, maxNestingDepth))
        return {};

    return juce::parseXML (validText);
}

std::unique_ptr<juce::XmlElement> xmlFromBinarySafely (const void* data, int sizeInBytes)
{
    // The block: a 32-bit magic number, the text's length in bytes, then the UTF-8 text.
    constexpr juce::uint32 magicXmlNumber = 0x21324356;

    // A state may be no larger than a preset file, which holds the same parameters and tuning.
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > maxPresetFileBytes
        || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
        return {};

    const auto textLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (textLength <= 0)
        return {};

    return parseXmlSafely (textFromUtf8Safely (static_cast<const char*> (data) + 8,
                                               (size_t) juce::jmin (sizeInBytes - 8, textLength)));
}
