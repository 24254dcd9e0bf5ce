#pragma once

namespace juce
{
class Component;
}

/** Whether the component can be seen: it is showing, and on X its window is viewable (a host
    that hides its plug-in window unmaps the window around ours, which the component itself is
    never told). */
bool isViewableOnScreen (const juce::Component& component);
