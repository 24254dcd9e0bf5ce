/*
 * Writes files atomically: each write goes to a new hidden, randomly named file beside the target,
 * which is written in full, synced or flushed, and only then renamed over the target. On POSIX the
 * file is created with open and O_EXCL, and errno is mapped onto WriteOutcome. On Windows JUCE
 * streams and replaceFileIn are used, so only written or failed are reported there. The text
 * writers turn every line end into CR LF first. isTemporaryFileName recognises the names
 * makeTemporaryFileFor builds, so removeStaleTemporaryFiles can delete old leftovers.
 */
#include "presets/SafeFileWriter.h"

#include <filesystem>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <cstdio>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace
{
// The longest file name (in UTF-8 bytes) the usual file systems allow.
constexpr int maxFileNameBytes = 255;

// makeTemporaryFileFor and isTemporaryFileName must agree on this marker.
constexpr const char* temporaryMarker = "_temp";

// The text cut to at most maxBytes bytes of UTF-8, never inside a character.
juce::String truncatedToUtf8Bytes (const juce::String& text, int maxBytes)
{
    const auto* bytes = text.toRawUTF8();
    // The length is counted in UTF-8 bytes, not characters, since the file-system limit is in
    // bytes.
    auto length = (int) std::strlen (bytes);

    if (length <= maxBytes)
        return text;

    // A negative budget gives an empty stem. For example, "aé" is 3 bytes; with maxBytes 2,
    // bytes[2] is the continuation byte of "é", so the cut moves back to 1 and the result is "a".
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

    // If 16 random names are all taken, the empty File is answered, and the caller treats it as
    // failure.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto digits = juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).paddedLeft ('0', 8);
        // The bytes that are not the stem: the leading dot, the marker, the digits and the
        // extension with its dot. For ".json" and 8 digits that is 1 + 5 + 8 + 5 = 19, so the stem
        // may keep 236 bytes and the whole name stays within 255.
        const auto fixedBytes = 1 + (int) std::strlen (temporaryMarker) + digits.length()
                                + (int) std::strlen (extension.toRawUTF8());
        const auto stem = truncatedToUtf8Bytes (target.getFileNameWithoutExtension(), maxFileNameBytes - fixedBytes);
        const auto candidate = folder.getChildFile ("." + stem + temporaryMarker + digits + extension);

        // The exists check only filters names. On POSIX, O_EXCL in writeNewFile still refuses a
        // name that appears after this check.
        if (candidate.getParentDirectory() == folder && ! candidate.exists())
            return candidate;
    }

    return {};
}

bool isRegularFileNotLink (const juce::File& file)
{
    std::error_code error;
    // symlink_status does not follow links, so a link, even one to a regular file, is not a
    // regular file here. Any error also answers false.
    const auto status = std::filesystem::symlink_status (std::filesystem::u8path (file.getFullPathName().toStdString()), error);
    return ! error && std::filesystem::is_regular_file (status);
}

#if ! JUCE_WINDOWS
// What the system's error number says about a failed write.
WriteOutcome outcomeOfError (int error)
{
    switch (error)
    {
        case EACCES:
        case EPERM:
        case EROFS:
            return WriteOutcome::notPermitted;
        case ENOSPC:
        case EFBIG:
 #ifdef EDQUOT
        case EDQUOT:
 #endif
            return WriteOutcome::noRoom;
        case ENOENT:
        case ENOTDIR:
            return WriteOutcome::noFolder;
        default:
            return WriteOutcome::failed;
    }
}

// Creates the temporary file (never one that exists), writes every byte and syncs it to disk.
WriteOutcome writeNewFile (const juce::File& file, const void* data, size_t numBytes)
{
    const auto path = file.getFullPathName().toStdString();
    // O_EXCL fails when anything, a link included, already has this name, so the write never goes
    // through an existing file.
    const int descriptor = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    if (descriptor < 0)
        return outcomeOfError (errno);

    const auto* bytes = static_cast<const char*> (data);
    size_t done = 0;
    int error = 0;

    while (done < numBytes)
    {
        // write may take fewer bytes than asked, so the loop goes on from `done` until every byte
        // is written.
        const auto count = ::write (descriptor, bytes + done, numBytes - done);

        if (count < 0)
        {
            if (errno == EINTR)
                continue;

            error = errno;
            break;
        }

        // A write that takes no bytes is treated as a full disk, so the loop cannot spin forever.
        if (count == 0)
        {
            error = ENOSPC;
            break;
        }

        done += (size_t) count;
    }

    // The data must be on the disk before the rename makes it the target.
    if (error == 0 && ::fsync (descriptor) != 0)
        error = errno;

    // close can report a write error of its own. Only the first error found is kept.
    if (::close (descriptor) != 0 && error == 0)
        error = errno;

    return error == 0 ? WriteOutcome::written : outcomeOfError (error);
}

WriteOutcome moveOver (const juce::File& from, const juce::File& to)
{
    const auto fromPath = from.getFullPathName().toStdString();
    const auto toPath = to.getFullPathName().toStdString();
    // The temporary file lies in the target's folder, so the rename replaces the target in one
    // step or leaves it as it was.
    return std::rename (fromPath.c_str(), toPath.c_str()) == 0 ? WriteOutcome::written : outcomeOfError (errno);
}
#else
WriteOutcome writeNewFile (const juce::File& file, const void* data, size_t numBytes)
{
    juce::FileOutputStream out (file);

    // Empty data skips the write call, so an empty file can still be written.
    if (! out.openedOk() || (numBytes > 0 && ! out.write (data, numBytes)))
        return WriteOutcome::failed;

    out.flush();

    if (out.getStatus().failed())
        return WriteOutcome::failed;

    // The size check confirms that every byte reached the file.
    return file.getSize() == (juce::int64) numBytes ? WriteOutcome::written : WriteOutcome::failed;
}

WriteOutcome moveOver (const juce::File& from, const juce::File& to)
{
    return from.replaceFileIn (to) ? WriteOutcome::written : WriteOutcome::failed;
}
#endif
}

const char* describe (WriteOutcome outcome) noexcept
{
    switch (outcome)
    {
        case WriteOutcome::written: return "it was written";
        case WriteOutcome::noFolder: return "its folder does not exist";
        case WriteOutcome::notPermitted: return "there is no permission to write there";
        case WriteOutcome::noRoom: return "the disk is full";
        case WriteOutcome::failed: return "it cannot be written";
    }

    // Reached only by a value outside the enumerators.
    return "it cannot be written";
}

WriteOutcome writeFileAtomicallyWithOutcome (const juce::File& target, const void* data, size_t numBytes)
{
    // An empty File or a folder as the target is refused before any temporary file is made.
    if (target == juce::File() || target.isDirectory())
        return WriteOutcome::failed;

    const auto folder = target.getParentDirectory();

    // The parent of the file-system root is the root itself, which the second test catches.
    if (! folder.isDirectory() || folder == target)
        return WriteOutcome::noFolder;

    // The leading dot keeps the half-written file out of every preset scan.
    const auto tempFile = makeTemporaryFileFor (target);

    if (tempFile == juce::File())
        return WriteOutcome::failed;

    auto outcome = writeNewFile (tempFile, data, numBytes);

    if (outcome == WriteOutcome::written)
        outcome = moveOver (tempFile, target);

    // After a successful rename the temporary name is gone, so only failures leave a file to
    // delete.
    if (outcome != WriteOutcome::written)
        tempFile.deleteFile();

    return outcome;
}

bool writeFileAtomically (const juce::File& target, const void* data, size_t numBytes)
{
    return writeFileAtomicallyWithOutcome (target, data, numBytes) == WriteOutcome::written;
}

WriteOutcome writeTextFileAtomicallyWithOutcome (const juce::File& target, const juce::String& text)
{
    // Line ends are first collapsed to LF so that existing CR LF pairs are not doubled:
    // "a\r\nb\nc" becomes "a\nb\nc", then "a\r\nb\r\nc". A lone CR is left as it is.
    const auto crlfText = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    const auto* utf8 = crlfText.toRawUTF8();
    return writeFileAtomicallyWithOutcome (target, utf8, std::strlen (utf8));
}

bool writeTextFileAtomically (const juce::File& target, const juce::String& text)
{
    return writeTextFileAtomicallyWithOutcome (target, text) == WriteOutcome::written;
}

bool isTemporaryFileName (const juce::String& fileName, const juce::String& extension)
{
    if (! fileName.startsWithChar ('.') || ! fileName.endsWith (extension))
        return false;

    const auto withoutExtension = fileName.dropLastCharacters (extension.length());
    // The last "_temp" is taken, so a stem that itself contains "_temp" still matches. The leading
    // dot means a found marker is never at index 0, so a result below 1 means no marker.
    const auto marker = withoutExtension.lastIndexOf (temporaryMarker);

    if (marker < 1)
        return false;

    const auto digits = withoutExtension.substring (marker + (int) std::strlen (temporaryMarker));
    // Only lowercase hex digits are accepted.
    return digits.length() >= 1 && digits.length() <= 8 && digits.containsOnly ("0123456789abcdef");
}

void removeStaleTemporaryFiles (const juce::File& folder, const juce::String& extension, juce::Time now)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return;

    const auto oldest = now - juce::RelativeTime::milliseconds (staleTemporaryFileAgeMs);

    // Not recursive, and hidden files are not excluded, which the dot-prefixed temporary names
    // need.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();

        // Links named like temporary files are left alone, and a file touched within
        // staleTemporaryFileAgeMs may belong to a write in progress.
        if (isTemporaryFileName (file.getFileName(), extension)
            && isRegularFileNotLink (file)
            && file.getLastModificationTime() < oldest)
            file.deleteFile();
    }
}
