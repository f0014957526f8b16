/*
 * Shows a plug-in view inside an X11 window and drives it from a poll-based loop. open() creates
 * the view first, because its size sets the window's, then maps the window and attaches the view
 * to it. run() drains the window's own events each time the loop asks whether to stop, while the
 * view's handlers and timers are served by that same loop. All resources belong to State, whose
 * destructor also cleans up when open() fails halfway.
 */
#include "tools/pelora-host/editor_host.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "tools/pelora-host/host_run_loop.hpp"
#include "tools/pelora-host/hosted_view.hpp"

namespace pelora::host {

constexpr const char* WINDOW_TITLE = "Pelora Send";

struct EditorHost::State {
    Display* display = nullptr;
    Window window = 0;
    Atom delete_window = 0;
    host::PollRunLoop loop;
    // Holds a reference to `loop`, so it must be declared after it.
    host::HostPlugFrame frame{loop};
    std::unique_ptr<HostedView> view;
    bool closed = false;

    ~State() {
        // The destructor body runs before members are destroyed, so the view also goes while
        // `frame` and `loop` still exist.
        view.reset();  // before its parent goes
        if (display == nullptr) return;
        if (window != 0) XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    /// Reads the window's own events; true once the user closed it.
    bool window_closed() {
        // XNextEvent blocks on an empty queue; asking XPending first keeps this from stalling the
        // loop.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage &&
                static_cast<Atom>(event.xclient.data.l[0]) == delete_window)
                closed = true;
        }
        return closed;
    }
};

namespace {

void set_title_and_fixed_size(Display* display, Window window, int width, int height) {
    XStoreName(display, window, WINDOW_TITLE);
    const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    // XStoreName sets the older WM_NAME property; window managers that follow EWMH prefer this
    // UTF-8 one.
    XChangeProperty(display, window, net_wm_name, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(WINDOW_TITLE),
                    static_cast<int>(std::strlen(WINDOW_TITLE)));
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PMinSize | PMaxSize;
    // Equal minimum and maximum ask the window manager not to offer resizing, in line with
    // HostPlugFrame::resizeView, which refuses it too.
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
}

}  // namespace

std::unique_ptr<EditorHost> EditorHost::open(vst3::IEditController& controller,
                                             std::string& error) {
    auto state = std::make_unique<State>();
    state->view = HostedView::create(controller, vst3::kPlatformTypeX11EmbedWindowID, error);
    if (!state->view) return nullptr;
    const vst3::ViewRect& size = state->view->size();
    state->display = XOpenDisplay(nullptr);
    if (state->display == nullptr) {
        error = "cannot open the X display (is DISPLAY set?)";
        return nullptr;
    }
    Display* display = state->display;
    const int screen = DefaultScreen(display);
    state->window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                        static_cast<unsigned>(size.width()),
                                        static_cast<unsigned>(size.height()), 0,
                                        BlackPixel(display, screen), BlackPixel(display, screen));
    set_title_and_fixed_size(display, state->window, size.width(), size.height());
    state->delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    // Asks the window manager to send a message on close instead of cutting the connection;
    // window_closed() looks for it.
    XSetWMProtocols(display, state->window, &state->delete_window, 1);
    XMapWindow(display, state->window);
    // Waits until the server has handled the requests, so the window exists for other connections
    // too before its id is passed on.
    XSync(display, False);

    // The pointer carries the window id itself as its value; it points to nothing.
    void* parent = reinterpret_cast<void*>(static_cast<std::uintptr_t>(state->window));
    if (!state->view->attach(state->frame, parent, error)) return nullptr;
    return std::unique_ptr<EditorHost>(new EditorHost(std::move(state)));
}

EditorHost::EditorHost(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}

EditorHost::~EditorHost() = default;

// run_until returns false when its hour is over, and the outer loop then simply starts another. A
// close request only sets a flag; the window stays until the EditorHost is destroyed.
void EditorHost::run(const std::function<bool()>& stop) {
    // The loop wakes for the editor's connection and its repaint timer (at least every 120 ms),
    // and a signal cuts its wait short; the window's own close and `stop` are checked each time.
    while (!state_->loop.run_until([&] { return state_->window_closed() || stop(); },
                                   std::chrono::hours(1))) {
    }
}

}  // namespace pelora::host
