// X's own headers come in with JUCE's windowing code only in this file, so that their macros
// meet no other code.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ViewVisibility.h"

bool isViewableOnScreen (const juce::Component& component)
{
    if (! component.isShowing())
        return false;

#if JUCE_LINUX || JUCE_BSD
    auto* peer = component.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (peer == nullptr || windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return false;

    XWindowAttributes attributes {};
    juce::XWindowSystemUtilities::ScopedXLock xLock;

    // A window destroyed under us (by a host or a window manager) gives an X error that stays
    // with the plug-in's own connection, and reads as not viewable.
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (windowSystem->getDisplay(),
                                                               (::Window) peer->getNativeHandle(),
                                                               &attributes)
        == 0)
        return false;

    return attributes.map_state == IsViewable;
#else
    return true;
#endif
}
