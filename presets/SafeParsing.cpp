#include "presets/SafeParsing.h"

#include <expat.h>
#include <filesystem>
#include <limits>
#include <optional>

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
/*  Builds the element tree from expat's events. Expat is a streaming parser made for untrusted
    input: it keeps the open elements on a stack of its own rather than recursing, reads strictly
    within the bytes it is given, and refuses any text that is not well-formed XML. The tree is
    built the same way, with the open elements in a vector, and the parser is stopped at the first
    element that would lie deeper than maxNestingDepth (the document element is at depth 1), so
    the tree it gives back can be walked, copied and freed recursively.

    The work stays linear in the text: an element's children are collected and linked in when it
    closes (the framework's own append walks the list of children each time), and attributes,
    which the framework adds by searching the element's list and whose names it keeps in a sorted
    pool, are limited per element and per document, far above what a state holds.

    A document type declaration stops the parser too: the instrument never writes one, and its
    entities could expand into further elements or name files to read.

    Character data between tags becomes a text element, as the framework's own parser makes one:
    runs of white space alone are dropped, and a CDATA section is always a text element of its own.
*/
class XmlTreeBuilder
{
public:
    static constexpr int maxAttributesPerElement = 256;
    static constexpr int maxAttributes = 16384;

    XmlTreeBuilder() : parser (XML_ParserCreate ("UTF-8"))
    {
        if (parser == nullptr)
            return;

        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        XML_SetCharacterDataHandler (parser, characterData);
        XML_SetCdataSectionHandler (parser, startCdata, endCdata);
        XML_SetStartDoctypeDeclHandler (parser, startDoctype);
    }

    ~XmlTreeBuilder()
    {
        if (parser != nullptr)
            XML_ParserFree (parser);
    }

    /** The document element of well-formed UTF-8 text; null for anything else. */
    std::unique_ptr<juce::XmlElement> parse (const char* utf8, size_t numBytes)
    {
        if (parser == nullptr || numBytes > (size_t) std::numeric_limits<int>::max())
            return {};

        const auto status = XML_Parse (parser, utf8, (int) numBytes, XML_TRUE);

        if (status != XML_STATUS_OK || refused || ! open.empty())
        {
            if (! refused && XML_GetErrorCode (parser) == XML_ERROR_DUPLICATE_ATTRIBUTE)
                repeatedAttribute = (size_t) XML_GetCurrentByteIndex (parser);

            return {};
        }

        return std::move (document);
    }

    /** Where the parse stopped at an attribute that its element holds already: the byte offset
        of the repeated attribute's name. */
    std::optional<size_t> repeatedAttributeOffset() const { return repeatedAttribute; }

private:
    struct OpenElement
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    XML_Parser parser;
    std::unique_ptr<juce::XmlElement> document;
    std::vector<OpenElement> open; // the innermost last
    std::string pendingText;
    int attributeCount = 0;
    bool refused = false;
    std::optional<size_t> repeatedAttribute;

    static XmlTreeBuilder& builderOf (void* userData) { return *static_cast<XmlTreeBuilder*> (userData); }

    void refuse()
    {
        refused = true;
        XML_StopParser (parser, XML_FALSE);
    }

    void appendText (bool evenIfBlank)
    {
        if (! open.empty() && (evenIfBlank || ! pendingText.empty()))
        {
            auto text = juce::String::fromUTF8 (pendingText.data(), (int) pendingText.size());

            if (evenIfBlank || text.containsNonWhitespaceChars())
                open.back().children.emplace_back (juce::XmlElement::createTextElement (text));
        }

        pendingText.clear();
    }

    static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        auto& builder = builderOf (userData);

        if (builder.refused)
            return;

        int count = 0;
        while (attributes[2 * count] != nullptr)
            ++count;

        builder.attributeCount += count;

        if ((int) builder.open.size() >= maxNestingDepth || count > maxAttributesPerElement
            || builder.attributeCount > maxAttributes)
        {
            builder.refuse();
            return;
        }

        builder.appendText (false);
        auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));

        // Expat has refused the text already if an element repeats an attribute.
        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            element->setAttribute (juce::String::fromUTF8 (attribute[0]), juce::String::fromUTF8 (attribute[1]));

        builder.open.push_back ({ std::move (element), {} });
    }

    static void XMLCALL endElement (void* userData, const XML_Char*)
    {
        auto& builder = builderOf (userData);

        if (builder.refused)
            return;

        builder.appendText (false);
        auto closed = std::move (builder.open.back());
        builder.open.pop_back();

        // Prepending takes constant time: the children go in from the last one.
        for (auto child = closed.children.rbegin(); child != closed.children.rend(); ++child)
            closed.element->prependChildElement (child->release());

        if (builder.open.empty())
            builder.document = std::move (closed.element);
        else
            builder.open.back().children.push_back (std::move (closed.element));
    }

    static void XMLCALL characterData (void* userData, const XML_Char* text, int length)
    {
        auto& builder = builderOf (userData);

        if (! builder.refused)
            builder.pendingText.append (text, (size_t) length);
    }

    static void XMLCALL startCdata (void* userData) { builderOf (userData).appendText (false); }
    static void XMLCALL endCdata (void* userData) { builderOf (userData).appendText (true); }

    static void XMLCALL startDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        builderOf (userData).refuse();
    }
};

/** The text without the attribute whose name starts at offset: the name, '=' and the quoted
    value, which expat has read as one well-formed attribute already. Empty if it is not one. */
std::string withoutAttributeAt (const char* utf8, size_t numBytes, size_t offset)
{
    const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    auto end = offset;

    while (end < numBytes && utf8[end] != '=' && ! isSpace (utf8[end]))
        ++end;
    while (end < numBytes && isSpace (utf8[end]))
        ++end;
    if (end >= numBytes || utf8[end++] != '=')
        return {};
    while (end < numBytes && isSpace (utf8[end]))
        ++end;
    if (end >= numBytes || (utf8[end] != '"' && utf8[end] != '\''))
        return {};

    const auto* closingQuote = static_cast<const char*> (std::memchr (utf8 + end + 1, utf8[end], numBytes - end - 1));

    if (closingQuote == nullptr)
        return {};

    end = (size_t) (closingQuote + 1 - utf8);
    return std::string (utf8, offset) + std::string (utf8 + end, numBytes - end);
}

/** The document element of well-formed text; see parseXmlSafely. */
std::unique_ptr<juce::XmlElement> parseWellFormed (const char* utf8, size_t numBytes)
{
    // Expat refuses an element that repeats an attribute. The framework's parser keeps both and
    // its look-ups find the first, and hosts hand back states edited that way: the repeated
    // attribute is dropped and the text read again, for at most a few of them.
    constexpr int maxRepeatedAttributes = 8;
    std::string edited;

    for (int dropped = 0;; ++dropped)
    {
        XmlTreeBuilder builder;

        if (auto xml = builder.parse (utf8, numBytes))
            return xml;

        const auto offset = builder.repeatedAttributeOffset();

        if (! offset.has_value() || *offset >= numBytes || dropped == maxRepeatedAttributes)
            return {};

        auto shorter = withoutAttributeAt (utf8, numBytes, *offset);

        if (shorter.empty())
            return {};

        edited.swap (shorter);
        utf8 = edited.data();
        numBytes = edited.size();
    }
}

/** The bytes up to the first zero: the framework's strings end there. */
size_t lengthBeforeZero (const char* utf8, size_t numBytes)
{
    const auto* zero = static_cast<const char*> (std::memchr (utf8, 0, numBytes));
    return zero != nullptr ? (size_t) (zero - utf8) : numBytes;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseXmlSafely (const char* utf8, size_t numBytes)
{
    if (utf8 == nullptr)
        return {};

    numBytes = lengthBeforeZero (utf8, numBytes);

    // Bytes that are not UTF-8 are repaired as they are for every other text from outside; valid
    // text is parsed where it lies.
    if (! isValidUtf8 (utf8, numBytes))
    {
        const auto repaired = textFromUtf8Safely (utf8, numBytes);
        const auto* bytes = repaired.toRawUTF8();
        return parseWellFormed (bytes, std::strlen (bytes));
    }

    return parseWellFormed (utf8, numBytes);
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
    const auto* bytes = text.toRawUTF8();
    return parseXmlSafely (bytes, std::strlen (bytes));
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

    return parseXmlSafely (static_cast<const char*> (data) + 8, (size_t) juce::jmin (sizeInBytes - 8, textLength));
}
