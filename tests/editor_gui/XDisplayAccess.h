#pragma once

// What a person does at the virtual display, through an X connection of the test's own: look at
// the screen, move and click the pointer, press keys. X's own types stay in the .cpp, so that
// its macros never meet JUCE's headers.

#include <juce_graphics/juce_graphics.h>

namespace XAccess
{
/** The screen's pixels in the area (screen coordinates). */
juce::Image captureScreen (juce::Rectangle<int> area);

/** A press and release of the left button at the screen position, as real input. */
void clickAt (juce::Point<int> screenPosition);

/** Presses and releases a key by its X name ("space", "Return", "s"), with the modifier
        keys given by their X names held ("Control_L", "Alt_L"), as real input. */
void pressKey (const char* keyName, std::initializer_list<const char*> modifiers = {});

/** Presses (down) or releases a key by its X name, as real input: a key held down is
        repeated by the X server as a held key of a keyboard is. */
void setKeyDown (const char* keyName, bool down);

/** Takes the keyboard focus from every window (key events go nowhere), as a click into
        another program's window takes it from the editor. */
void moveFocusAway();

/** A drag with the left button, as real input: pressed at `from`, moved in `steps` even steps
        (a short pause after each) to `to`, released there. */
void dragBetween (juce::Point<int> from, juce::Point<int> to, int steps);

/** Maps or unmaps a window, as a host shows or hides its plug-in window. */
void setWindowMapped (unsigned long window, bool mapped);

/** Turns the wheel down over the screen position, by the number of notches, as real input. */
void scrollAt (juce::Point<int> screenPosition, int notches);

/** Waits until the X server has handled every request sent so far. */
void sync();

//==============================================================================
// A host's X error handling, for a test host that loads a plug-in.

/** Installs the process's X error handler as a host whose handler ends the process (as
        Xlib's default one does) on any error that is not on the test's own connection: such an
        error is written to stderr and the process exits with code 3. Errors on the test's own
        connection are counted. Install it before any windowing code runs. */
void installHostErrorHandler();

/** Makes one X error on the test's own connection and answers whether the host's handler
        saw it (whether whatever handlers were installed since pass such errors on). */
bool hostHandlerSeesErrorOnOwnConnection();

/** The windows below `topWindow` that another X client made, uppermost ones only (a
        plug-in's window inside a host's editor window). */
std::vector<unsigned long> windowsOfOtherClientsBelow (unsigned long topWindow);

/** Destroys a window from the test's own connection, as a host or window manager may. */
void destroyWindow (unsigned long window);
}
