// Tells what the X server says of the virtual screen's top-level windows: which of them has the
// keyboard, and how they are stacked. The roads' screen has no window manager, so the toolkit's own
// windows are the root's children, stacked as the toolkit raised and lowered them.
//
// Prints "focus: TITLE" for the window with the input focus ("focus: none" when no top-level window
// has it), then "window: TITLE" for each shown top-level window with a title, from the bottom of the
// stack to its top. Exit status 0, 2 without a display.

#include "XWindowTitle.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <string>

namespace {

// The root's child that holds `window` (itself when it is one); none for the root or no window.
Window topLevelOf(Display* display, Window window) {
    Window root = DefaultRootWindow(display);
    while (window != None && window != PointerRoot && window != root) {
        Window rootOfTree = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootOfTree, &parent, &children, &count)) {
            return None;
        }
        if (children) {
            XFree(children);
        }
        if (parent == root) {
            return window;
        }
        window = parent;
    }
    return None;
}

} // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "window stack: no display\n");
        return 2;
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    Window focused = topLevelOf(display, focus);
    std::string focusTitle = focused != None ? obrisk::testing::titleOf(display, focused) : std::string();
    std::printf("focus: %s\n", focusTitle.empty() ? "none" : focusTitle.c_str());

    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // The root's children come bottom to top.
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes) ||
                attributes.map_state != IsViewable) {
                continue;
            }
            std::string title = obrisk::testing::titleOf(display, children[i]);
            if (!title.empty()) {
                std::printf("window: %s\n", title.c_str());
            }
        }
        XFree(children);
    }
    XCloseDisplay(display);
    return 0;
}
