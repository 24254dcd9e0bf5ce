#pragma once

#include <juce_core/juce_core.h>

/** Collects the lines written to JUCE's log while it is in scope. */
class CapturedLog final : private juce::Logger
{
public:
    CapturedLog()
    {
        previous = juce::Logger::getCurrentLogger();
        juce::Logger::setCurrentLogger (this);
    }
    ~CapturedLog() override { juce::Logger::setCurrentLogger (previous); }

    juce::StringArray lines;

private:
    void logMessage (const juce::String& message) override { lines.add (message); }

    juce::Logger* previous = nullptr;
};
