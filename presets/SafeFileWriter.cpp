#include "presets/SafeFileWriter.h"

#include <filesystem>

namespace
{
// The longest file name (in UTF-8 bytes) the usual file systems allow.
constexpr int maxFileNameBytes = 255;

constexpr const char* temporaryMarker = "_temp";

// The text cut to at most maxBytes bytes of UTF-8, never inside a character.
juce::String truncatedToUtf8Bytes (const juce::String& text, int maxBytes)
{
    const auto* bytes = text.toRawUTF8();
    auto length = (int) std::strlen (bytes);

    if (length <= maxBytes)
        return text;

    length = juce::jmax (0, maxBytes);

    // Step back over continuation bytes so the cut falls before a character's lead byte.
    while (length > 0 && (static_cast<unsigned char> (bytes[length]) & 0xc0) == 0x80)
        --length;

    return juce::String::fromUTF8 (bytes, length);
}

// A hidden file beside the target that does not exist yet, short enough for the file system.
juce::File makeTemporaryFileFor (const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    const auto extension = target.getFileExtension();

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto digits = juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).paddedLeft ('0', 8);
        const auto fixedBytes = 1 + (int) std::strlen (temporaryMarker) + digits.length()
                                + (int) std::strlen (extension.toRawUTF8());
        const auto stem = truncatedToUtf8Bytes (target.getFileNameWithoutExtension(), maxFileNameBytes - fixedBytes);
        const auto candidate = folder.getChildFile ("." + stem + temporaryMarker + digits + extension);

        if (candidate.getParentDirectory() == folder && ! candidate.exists())
            return candidate;
    }

    return {};
}

bool isRegularFileNotLink (const juce::File& file)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status (std::filesystem::u8path (file.getFullPathName().toStdString()), error);
    return ! error && std::filesystem::is_regular_file (status);
}
}

bool writeFileAtomically (const juce::File& target, const void* data, size_t numBytes)
{
    if (target == juce::File() || target.isDirectory())
        return false;

    const auto folder = target.getParentDirectory();

    if (! folder.isDirectory() || folder == target)
        return false;

    // The leading dot keeps the half-written file out of every preset scan.
    const auto tempFile = makeTemporaryFileFor (target);

    if (tempFile == juce::File())
        return false;

    bool written = false;

    {
        juce::FileOutputStream out (tempFile);

        if (out.openedOk())
        {
            written = numBytes == 0 || out.write (data, numBytes);

            if (written)
            {
                out.flush();
                written = ! out.getStatus().failed();
            }
        }
    }

    written = written && tempFile.getSize() == (juce::int64) numBytes && tempFile.replaceFileIn (target);

    if (! written)
        tempFile.deleteFile();

    return written;
}

bool writeTextFileAtomically (const juce::File& target, const juce::String& text)
{
    const auto crlfText = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    const auto* utf8 = crlfText.toRawUTF8();
    return writeFileAtomically (target, utf8, std::strlen (utf8));
}

bool isTemporaryFileName (const juce::String& fileName, const juce::String& extension)
{
    if (! fileName.startsWithChar ('.') || ! fileName.endsWith (extension))
        return false;

    const auto withoutExtension = fileName.dropLastCharacters (extension.length());
    const auto marker = withoutExtension.lastIndexOf (temporaryMarker);

    if (marker < 1)
        return false;

    const auto digits = withoutExtension.substring (marker + (int) std::strlen (temporaryMarker));
    return digits.length() >= 1 && digits.length() <= 8 && digits.containsOnly ("0123456789abcdef");
}

void removeStaleTemporaryFiles (const juce::File& folder, const juce::String& extension, juce::Time now)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return;

    const auto oldest = now - juce::RelativeTime::milliseconds (staleTemporaryFileAgeMs);

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();

        if (isTemporaryFileName (file.getFileName(), extension)
            && isRegularFileNotLink (file)
            && file.getLastModificationTime() < oldest)
            file.deleteFile();
    }
}
