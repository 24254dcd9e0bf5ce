#pragma once

#include <juce_core/juce_core.h>
#include <mutex>

/*  A text that several threads read and write: each access copies the whole value under a
    small lock, so a reader never sees a string that another thread is halfway through replacing.
    It converts to and from juce::String, so it can stand where a plain String field stood.
    Not for the audio thread.
*/
class GuardedString
{
public:
    GuardedString() = default;
    GuardedString (const juce::String& initialValue) : value (initialValue) {}
    GuardedString (const char* initialValue) : value (initialValue) {}

    GuardedString (const GuardedString& other) : value (other.get()) {}
    GuardedString& operator= (const GuardedString& other)
    {
        set (other.get());
        return *this;
    }

    juce::String get() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return value;
    }

    void set (const juce::String& newValue)
    {
        const std::lock_guard<std::mutex> guard (lock);
        value = newValue;
    }

    GuardedString& operator= (const juce::String& newValue)
    {
        set (newValue);
        return *this;
    }
    GuardedString& operator= (const char* newValue)
    {
        set (newValue);
        return *this;
    }

    operator juce::String() const { return get(); }

    bool operator== (const juce::String& other) const { return get() == other; }
    bool operator!= (const juce::String& other) const { return get() != other; }
    bool operator== (const char* other) const { return get() == other; }
    bool operator!= (const char* other) const { return get() != other; }

private:
    mutable std::mutex lock;
    juce::String value;
};
