#pragma once

#include <juce_core/juce_core.h>

/*  Parsing of JSON and XML text that comes from outside (files, saved host state).

    The framework's JSON parser recurses once per nesting level, so text nested a few hundred
    thousand levels deep would overflow the stack: JSON text is first measured (without building
    anything) and refused when it nests deeper than maxNestingDepth. XML is read by expat, a
    parser made for untrusted input, into a tree built without recursion that stops at that
    depth; text that is not well-formed XML, or that carries a document type declaration, is
    refused.
*/

constexpr int maxNestingDepth = 64;

/** Outside files larger than this are not read as presets. */
constexpr juce::int64 maxPresetFileBytes = 16 * 1024 * 1024;

/** Bytes taken as UTF-8 text. Sequences that are not valid UTF-8 become U+FFFD: the framework's
    string functions assume valid UTF-8 and would otherwise read past the end of the text.
    A byte-order mark at the start is dropped. */
juce::String textFromUtf8Safely (const void* data, size_t numBytes);

/** True when the bytes are well-formed UTF-8 (checked strictly, unlike the framework's test). */
bool isValidUtf8 (const void* data, size_t numBytes);
bool isValidUtf8 (const juce::String& text);

/** True when the file is a regular file, or a symbolic link that leads to one. FIFOs, devices,
    sockets, folders and dangling links are not. */
bool isRegularFile (const juce::File& file);

/** Reads a regular file (see isRegularFile) whole, keeping at most maxBytes: a larger file, or
    one that grows past maxBytes while it is read, is refused before more is kept. False, with
    data empty, for anything else. */
bool readRegularFileSafely (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data);

/** The whole file as text through textFromUtf8Safely; empty when the file is missing, not a
    regular file, unreadable or larger than maxBytes. */
juce::String loadTextFileSafely (const juce::File& file, juce::int64 maxBytes = maxPresetFileBytes);

/** True when no JSON array or object in the text lies deeper than maxDepth (strings are skipped). */
bool jsonNestingIsWithin (const juce::String& text, int maxDepth);

/** juce::JSON::parse after the depth check; a void value for deep or invalid text.
    Text that is not valid UTF-8 is repaired first. */
juce::var parseJsonSafely (const juce::String& text);

/** The document element of XML text as UTF-8 bytes, read only within those bytes (up to the
    first zero among them). Null for text that is not well-formed XML, that nests elements deeper
    than maxNestingDepth or that carries a document type declaration. Bytes that are not UTF-8
    are repaired first, as textFromUtf8Safely does. */
std::unique_ptr<juce::XmlElement> parseXmlSafely (const char* utf8, size_t numBytes);
std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text);

/** The framework's binary XML block (as written by juce::AudioProcessor::copyXmlToBinary)
    read back through parseXmlSafely, within the block's bytes; null when the block is not one. */
std::unique_ptr<juce::XmlElement> xmlFromBinarySafely (const void* data, int sizeInBytes);
