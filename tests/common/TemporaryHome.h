#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

/** The processor writes its factory presets under the home folder: a test program gives it one
    of its own, set before the processor is made. */
struct TemporaryHome
{
    juce::TemporaryFile folder;

    TemporaryHome()
    {
        folder.getFile().createDirectory();
        setenv ("HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
    }
};
