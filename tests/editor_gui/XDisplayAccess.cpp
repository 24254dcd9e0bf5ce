/*
 * Drives the virtual X display through one X connection that the test opens on first use and
 * shares for the whole program. It reads screen pixels, fakes pointer, wheel and key input through
 * XTest, maps, unmaps and destroys windows, and walks window trees. Input calls queue their
 * requests and flush them without waiting, while calls whose effect must be settled on return sync
 * with the server. A process-wide error handler counts errors on that shared connection and ends
 * the process on errors from any other connection.
 */
#include "XDisplayAccess.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <unistd.h>

namespace XAccess
{
namespace
{
    /** One connection for the whole program, opened on first use. */
    Display* connection()
    {
        // A function-local static, so it is opened once, on the first call from any function here.
        // A null argument makes Xlib use the DISPLAY environment variable. Whatever XOpenDisplay
        // returns is cached and reused.
        static Display* display = XOpenDisplay (nullptr);
        return display;
    }

    void sendKey (const char* name, bool down)
    {
        auto* display = connection();
        // The keycode comes from the server's current keyboard mapping, so the same name can map
        // to different codes on different servers.
        const auto code = XKeysymToKeycode (display, XStringToKeysym (name));
        XTestFakeKeyEvent (display, code, down ? True : False, CurrentTime);
    }
}

juce::Image captureScreen (juce::Rectangle<int> area)
{
    auto* display = connection();
    // Syncing first makes the capture reflect every request sent so far, such as a window just
    // mapped.
    XSync (display, False);
    auto* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                             (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    juce::Image result (juce::Image::RGB, area.getWidth(), area.getHeight(), true);

    // If the image cannot be read, the caller still gets an image of the asked size, cleared to
    // black.
    if (image == nullptr)
        return result;

    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto pixel = XGetPixel (image, x, y);
            // Reads 8 bits per channel with red highest: pixel 0x336699 gives red 0x33, green 0x66
            // and blue 0x99.
            result.setPixelAt (x, y, juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff), (juce::uint8) (pixel & 0xff)));
        }

    XDestroyImage (image);
    return result;
}

void clickAt (juce::Point<int> screenPosition)
{
    auto* display = connection();
    // Screen -1 is XTest's "current screen", and button 1 is the left button.
    XTestFakeMotionEvent (display, -1, screenPosition.x, screenPosition.y, CurrentTime);
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XFlush (display);
}

void dragBetween (juce::Point<int> from, juce::Point<int> to, int steps)
{
    auto* display = connection();
    XTestFakeMotionEvent (display, -1, from.x, from.y, CurrentTime);
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XFlush (display);
    // The 50 ms pause lets the press be handled before the first move arrives.
    usleep (50000);

    for (int i = 1; i <= steps; ++i)
    {
        // Multiplying before dividing lands the last step exactly on `to`. For example, (0,0) to
        // (100,0) in 3 steps visits x = 33, 66 and 100.
        const auto at = from + (to - from) * i / steps;
        XTestFakeMotionEvent (display, -1, at.x, at.y, CurrentTime);
        XFlush (display);
        usleep (30000);
    }

    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XFlush (display);
}

void setWindowMapped (unsigned long window, bool mapped)
{
    auto* display = connection();

    if (mapped)
        XMapWindow (display, (Window) window);
    else
        XUnmapWindow (display, (Window) window);

    XSync (display, False);
}

void pressKey (const char* keyName, std::initializer_list<const char*> modifiers)
{
    // Modifiers go down in the given order before the key and come up in that same order after it.
    for (auto* modifier : modifiers)
        sendKey (modifier, true);

    sendKey (keyName, true);
    sendKey (keyName, false);

    for (auto* modifier : modifiers)
        sendKey (modifier, false);

    XFlush (connection());
}

void setKeyDown (const char* keyName, bool down)
{
    sendKey (keyName, down);
    XFlush (connection());
}

void moveFocusAway()
{
    auto* display = connection();
    // With focus set to None, key events are discarded until focus is set again.
    XSetInputFocus (display, None, RevertToNone, CurrentTime);
    XSync (display, False);
}

void scrollAt (juce::Point<int> screenPosition, int notches)
{
    auto* display = connection();
    XTestFakeMotionEvent (display, -1, screenPosition.x, screenPosition.y, CurrentTime);

    for (int i = 0; i < notches; ++i)
    {
        // Button 5 is X's wheel-down button, and each notch is one press and release.
        XTestFakeButtonEvent (display, 5, True, CurrentTime);
        XTestFakeButtonEvent (display, 5, False, CurrentTime);
    }

    XFlush (display);
}

void sync()
{
    XSync (connection(), False);
}

//==============================================================================
namespace
{
    int errorsOnOwnConnection = 0;

    int hostErrorHandler (Display* display, XErrorEvent* event)
    {
        if (display == connection())
        {
            // Returning here lets processing go on; Xlib ignores the handler's return value.
            ++errorsOnOwnConnection;
            return 0;
        }

        char text[128] = {};
        XGetErrorText (display, event->error_code, text, (int) sizeof (text));
        std::fprintf (stderr, "host: X error \"%s\" (request %d, resource 0x%lx) on a connection that is not the host's reached its handler\n",
                      text, (int) event->request_code, event->resourceid);
        std::fflush (stderr);
        // `_exit` does not flush stdio streams, which is why stderr is flushed explicitly first.
        _exit (3);
    }
}

void installHostErrorHandler()
{
    // Atoms that JUCE's windowing code looks up only if they exist: a host under a bare
    // X server (no window manager made them) would otherwise see its own JUCE fail on them.
    auto* display = connection();
    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                        "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_NAME", "_NET_WM_PID",
                        "_NET_WM_ICON", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_WINDOW_TYPE_NORMAL",
                        "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_FRAME_EXTENTS", "_NET_REQUEST_FRAME_EXTENTS", "_NET_ACTIVE_WINDOW",
                        "_MOTIF_WM_HINTS", "_XEMBED", "_XEMBED_INFO", "UTF8_STRING" })
        XInternAtom (display, name, False);

    // Syncing before the swap means errors from earlier requests still reach the previous handler.
    XSync (display, False);
    XSetErrorHandler (hostErrorHandler);
}

bool hostHandlerSeesErrorOnOwnConnection()
{
    auto* display = connection();
    const auto before = errorsOnOwnConnection;
    XMapWindow (display, (Window) 0x1); // no such window: BadWindow
    // Without this sync the error might not have reached the handler yet when the count is
    // compared.
    XSync (display, False);
    return errorsOnOwnConnection == before + 1;
}

std::vector<unsigned long> windowsOfOtherClientsBelow (unsigned long topWindow)
{
    auto* display = connection();
    // The resource-ID base of the client that made a window (the bits above the mask).
    const auto clientOf = [] (Window w) { return w & ~(Window) 0x1fffff; };
    // For example, windows 0x2a00005 and 0x2a00012 share owner 0x2a00000, while 0x3400012 belongs
    // to another client.
    const auto owner = clientOf ((Window) topWindow);

    std::vector<unsigned long> found;
    std::vector<Window> toVisit { (Window) topWindow };

    while (! toVisit.empty())
    {
        const auto window = toVisit.back();
        toVisit.pop_back();

        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        // A failed query, such as for a window destroyed meanwhile, is skipped.
        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            continue;

        for (unsigned int i = 0; i < count; ++i)
        {
            // Children made by the same client are searched further, while another client's child
            // is recorded and never descended into.
            if (clientOf (children[i]) == owner)
                toVisit.push_back (children[i]);
            else
                found.push_back (children[i]);
        }

        if (children != nullptr)
            XFree (children);
    }

    return found;
}

void destroyWindow (unsigned long window)
{
    XDestroyWindow (connection(), (Window) window);
    // Syncing means the window is gone on the server before this call returns.
    XSync (connection(), False);
}
}
