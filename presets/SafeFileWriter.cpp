#include "presets/SafeFileWriter.h"

bool writeFileAtomically (const juce::File& target, const void* data, size_t numBytes)
{
    if (target == juce::File() || target.isDirectory())
        return false;

    const auto folder = target.getParentDirectory();

    if (! folder.isDirectory() || folder == target)
        return false;

    // The leading dot keeps the half-written file out of every preset scan.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    const auto& tempFile = temp.getFile();

    if (tempFile.getParentDirectory() != folder)
        return false;

    {
        juce::FileOutputStream out (tempFile);

        if (! out.openedOk())
            return false;

        if (numBytes > 0 && ! out.write (data, numBytes))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    if (tempFile.getSize() != (juce::int64) numBytes)
        return false;

    // The TemporaryFile removes its file on the way out whenever the rename did not happen.
    return temp.overwriteTargetFileWithTemporary();
}

bool writeTextFileAtomically (const juce::File& target, const juce::String& text)
{
    const auto crlfText = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    const auto* utf8 = crlfText.toRawUTF8();
    return writeFileAtomically (target, utf8, std::strlen (utf8));
}
