// The X11 and GLX handles behind one EditorWindow, shared by the X11 file set.
#pragma once

#include <GL/glx.h>
#include <X11/Xlib.h>

#include "shell/editor_window.hpp"
#include "shell/x11/x_error_trap.hpp"

namespace pelora::shell {

struct EditorWindow::Native {
    Display* display = nullptr;
    Window window = 0;
    Colormap colormap = 0;
    GLXContext context = nullptr;
    bool renderer_started = false;
    bool destroyed = false;  // the window is gone with its parent: nothing is drawn into it

    ~Native() {
        if (display == nullptr) return;
        if (context != nullptr) glXDestroyContext(display, context);
        if (window != 0) XDestroyWindow(display, window);
        if (colormap != 0) XFreeColormap(display, colormap);
        XSync(display, False);
        XCloseDisplay(display);
        release_error_trap(display);
    }
};

}  // namespace pelora::shell
