#pragma once

// The processes below this one, read from /proc, for tests that must leave nothing running.

#include <juce_core/juce_core.h>

#include <map>
#include <set>
#include <unistd.h>
#include <vector>

namespace ProcessTree
{
/** A process that is not counted as a descendant (the virtual display's server). */
inline int displayServerId = -1;

/** The process ids of every running process below this one, but for the display server. */
inline std::set<int> findDescendants()
{
    std::map<int, int> parentOf;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto id = entry.getFileName().getIntValue();
        if (id <= 0)
            continue;

        // "pid (name) state ppid ...": the name may hold blanks, so read after the last ')'.
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();

        if (afterName.startsWith ("Z")) // ended, not yet collected: not running
            continue;

        parentOf[id] = juce::StringArray::fromTokens (afterName, " ", "")[1].getIntValue();
    }

    std::set<int> found { (int) getpid() };
    for (bool grew = true; grew;)
    {
        grew = false;
        for (const auto& [id, parent] : parentOf)
            if (found.count (parent) != 0 && found.insert (id).second)
                grew = true;
    }

    found.erase ((int) getpid());
    found.erase (displayServerId);
    return found;
}

inline juce::String describe (const std::set<int>& ids)
{
    juce::String text;
    for (auto id : ids)
        text << id << " " << juce::File ("/proc/" + juce::String (id) + "/stat").loadFileAsString().upToFirstOccurrenceOf (")", true, false)
             << " " << juce::File ("/proc/" + juce::String (id) + "/cmdline").loadFileAsString().replaceCharacter (0, ' ') << "\n";
    return text;
}

inline bool isAlive (int id)
{
    return juce::File ("/proc/" + juce::String (id)).isDirectory()
           && ! juce::File ("/proc/" + juce::String (id) + "/stat").loadFileAsString().fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}

inline std::vector<int> stillAlive (const std::set<int>& ids)
{
    std::vector<int> alive;
    for (auto id : ids)
        if (isAlive (id))
            alive.push_back (id);
    return alive;
}
}
