// pelora-host's Cocoa editor host (tools/pelora-host/editor_host_cocoa.mm) run as the demo runs
// it on a Mac, here under GNUstep on Xvfb: the tool built for GNUstep opens, in its window
// "Pelora Send", the editor of a bundle whose window shell is the Cocoa one (CMakeLists.txt); a
// click on the button issues a code (the bridge listens); closing the window, a signal or the
// end of the audio ends the program with every output block equal to its input. What GNUstep
// cannot show of macOS, cocoa_gnustep_test.cpp lists.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_port.hpp"
#include "editor_layout.hpp"
// After gtest: X11 defines None, which gtest also names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace pelora {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing_host::BUTTON_X;
using testing_host::BUTTON_Y;

constexpr const char* WINDOW_TITLE = "Pelora Send";
constexpr int EDITOR_WIDTH = 360;
constexpr int EDITOR_HEIGHT = 240;
constexpr milliseconds PATIENCE{20000};

/// pelora-host as a child process, its stdout and stderr read through one pipe.
class HostProcess {
  public:
    explicit HostProcess(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(PELORA_GNUSTEP_HOST));
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(PELORA_GNUSTEP_HOST, argv.data());
            _exit(127);
        }
        close(fds[1]);
        output_fd_ = fds[0];
        fcntl(output_fd_, F_SETFL, O_NONBLOCK);
    }
    ~HostProcess() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_fd_ >= 0) close(output_fd_);
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    [[nodiscard]] bool started() const noexcept { return pid_ > 0 && output_fd_ >= 0; }
    [[nodiscard]] int output_fd() const noexcept { return output_fd_; }
    [[nodiscard]] const std::string& output() const noexcept { return output_; }
    void signal(int number) const { kill(pid_, number); }

    /// Reads what is there; true once the pipe is closed (the program has ended).
    bool read_output() {
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(output_fd_, buffer, sizeof buffer);
            if (got > 0) {
                output_.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            return got == 0;
        }
    }
    /// The exit status once the program has ended and its pipe is closed.
    std::optional<int> exit_status() {
        if (!status_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        }
        if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }
    [[nodiscard]] bool ended() const noexcept { return status_.has_value(); }

  private:
    pid_t pid_ = -1;
    int output_fd_ = -1;
    std::string output_;
    std::optional<int> status_;
};

/// Windows of the host's come and go while the test looks at them: a request about one that is
/// gone fails, and the call that made it answers nothing.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

/// The test's own connection to the X display: where the window is, its pixels, the user's hands.
class Screen {
  public:
    Screen() : display_(XOpenDisplay(nullptr)) {
        XSetErrorHandler(ignore_x_error);
        if (display_ != nullptr)
            XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    }
    ~Screen() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    [[nodiscard]] bool ok() const noexcept { return display_ != nullptr; }
    [[nodiscard]] int fd() const { return ConnectionNumber(display_); }
    void drain_events() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
        }
    }

    /// The viewable top-level window of this title, or 0.
    Window find_window(const char* title) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && found == 0; ++i) {
                // GNUstep gives WM_NAME as UTF8_STRING, which XFetchName does not read.
                XWindowAttributes attributes;
                XTextProperty name{};
                if (XGetWindowAttributes(display_, children[i], &attributes) &&
                    attributes.map_state == IsViewable &&
                    XGetTextProperty(display_, children[i], &name, XA_WM_NAME) &&
                    name.value != nullptr) {
                    if (name.nitems == std::strlen(title) &&
                        std::memcmp(name.value, title, name.nitems) == 0)
                        found = children[i];
                    XFree(name.value);
                }
            }
            XFree(children);
        }
        return found;
    }

    /// The window's place on the screen and its size: x, y, width, height.
    std::vector<int> geometry(Window window) {
        XWindowAttributes attributes;
        Window child = 0;
        int x = 0, y = 0;
        if (!XGetWindowAttributes(display_, window, &attributes) ||
            !XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y,
                                   &child))
            return {};
        return {x, y, attributes.width, attributes.height};
    }

    /// The pixels of a rectangle of the screen, 0xRRGGBB each.
    std::vector<unsigned long> pixels(int x, int y, int width, int height) {
        std::vector<unsigned long> out;
        XImage* image =
            XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr) return out;
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                out.push_back(XGetPixel(image, column, row) & 0xFFFFFFu);
        XDestroyImage(image);
        return out;
    }

    void press_and_release(int x, int y, const std::function<void()>& while_held) {
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XSync(display_, False);
        while_held();
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), 1, 1, CurrentTime);
        XSync(display_, False);
    }

    /// What a window manager sends when the user clicks a window's close button.
    void ask_to_close(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XSync(display_, False);
    }

  private:
    Display* display_;
};

/// Which pixels are near the editor's accent colour #7AF1B9, in which it draws its status line
/// only: the state "ready", or the code.
std::vector<bool> accent_mask(const std::vector<unsigned long>& pixels) {
    std::vector<bool> mask;
    mask.reserve(pixels.size());
    for (const unsigned long p : pixels) {
        const long r = static_cast<long>(p >> 16), g = static_cast<long>((p >> 8) & 0xFF),
                   b = static_cast<long>(p & 0xFF);
        mask.push_back(std::labs(r - 0x7A) < 8 && std::labs(g - 0xF1) < 8 &&
                       std::labs(b - 0xB9) < 8);
    }
    return mask;
}

std::size_t accent_pixels(const std::vector<unsigned long>& pixels) {
    const std::vector<bool> mask = accent_mask(pixels);
    return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), true));
}

class PeloraHostUnderGnustep : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(screen_.ok()) << "no test X display";
        ASSERT_FALSE(testing_host::bridge_listening()) << "something else holds the bridge's port";
    }

    /// Waits on the host's output and the X display until `done()` or PATIENCE has passed.
    bool wait_for(HostProcess& host, const std::function<bool()>& done) {
        const Clock::time_point deadline = Clock::now() + PATIENCE;
        while (!done()) {
            if (Clock::now() >= deadline) return false;
            pollfd watched[2] = {{host.output_fd(), POLLIN, 0}, {screen_.fd(), POLLIN, 0}};
            // Short: the bridge's port and the screen's pixels change without telling anyone.
            (void)poll(watched, 2, 50);
            screen_.drain_events();
            if (!host.ended() && host.read_output()) (void)host.exit_status();
        }
        return true;
    }

    /// The host started with the editor open: its window, once the editor shows in it.
    Window open_editor(HostProcess& host) {
        EXPECT_TRUE(host.started());
        Window window = 0;
        const bool shown = wait_for(host, [&] {
            if (host.ended()) return true;
            if (window == 0) window = screen_.find_window(WINDOW_TITLE);
            return window != 0 && accent_pixels(editor_pixels(window)) > 100;
        });
        EXPECT_TRUE(shown && !host.ended()) << "no editor on screen; the host said:\n"
                                            << host.output();
        return host.ended() ? 0 : window;
    }

    /// Where the editor's area is on the screen: the window's content, under the title bar that
    /// GNUstep draws and inside its border. x, y, width and height of the window; the border.
    struct Frame {
        int x = 0, y = 0, width = 0, height = 0, border = 0;
        [[nodiscard]] int editor_left() const { return x + border; }
        [[nodiscard]] int editor_top() const { return y + height - border - EDITOR_HEIGHT; }
        [[nodiscard]] int title_bar_height() const { return height - EDITOR_HEIGHT - 2 * border; }
    };
    std::optional<Frame> frame_of(Window window) {
        const std::vector<int> g = screen_.geometry(window);
        if (g.size() != 4 || g[2] < EDITOR_WIDTH || g[3] < EDITOR_HEIGHT) return std::nullopt;
        return Frame{g[0], g[1], g[2], g[3], (g[2] - EDITOR_WIDTH) / 2};
    }

    /// The editor's pixels, or those of a part of it (x, y, width, height in the editor).
    std::vector<unsigned long> editor_pixels(Window window,
                                             std::vector<int> part = {0, 0, EDITOR_WIDTH,
                                                                      EDITOR_HEIGHT}) {
        const std::optional<Frame> frame = frame_of(window);
        if (!frame) return {};
        return screen_.pixels(frame->editor_left() + part[0], frame->editor_top() + part[1],
                              part[2], part[3]);
    }

    /// A click as a hand makes it: held until what is under the pointer shows the press
    /// (GNUstep makes the window key on a press and hands the press on only then), so that the
    /// release never overtakes it. `area` is x, y, width, height on the screen.
    void click(HostProcess& host, int x, int y, std::vector<int> area) {
        const auto shown = [&] { return screen_.pixels(area[0], area[1], area[2], area[3]); };
        const std::vector<unsigned long> before = shown();
        screen_.press_and_release(x, y, [&] {
            EXPECT_TRUE(wait_for(host, [&] { return host.ended() || shown() != before; }))
                << "the press showed nowhere";
        });
    }

    /// Waits for the end; the exit status, and the host's report of its blocks.
    void expect_clean_end(HostProcess& host) {
        ASSERT_TRUE(wait_for(host, [&] { return host.ended(); }))
            << "the host did not end; it said:\n"
            << host.output();
        EXPECT_EQ(host.exit_status(), std::optional<int>(0)) << host.output();
        EXPECT_NE(host.output().find("every output block equalled its input"), std::string::npos)
            << host.output();
        EXPECT_FALSE(testing_host::bridge_listening());
    }

    Screen screen_;
};

TEST_F(PeloraHostUnderGnustep, OpensTheEditorInATitledWindowAClickIssuesACodeClosingEndsTheRun) {
    HostProcess host({PELORA_GNUSTEP_BUNDLE, "--editor", "--block", "256"});
    const Window window = open_editor(host);
    ASSERT_NE(window, 0u);
    EXPECT_NE(host.output().find("editor open in the window \"Pelora Send\""), std::string::npos);
    // Titled: the title bar above the editor's area, which has the view's size.
    const std::optional<Frame> frame = frame_of(window);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, EDITOR_WIDTH + 2 * frame->border);
    EXPECT_LE(frame->border, 2);
    EXPECT_GE(frame->title_bar_height(), 16);
    const std::vector<unsigned long> ready = editor_pixels(window);
    EXPECT_FALSE(testing_host::bridge_listening()) << "a code before the click";

    // GNUstep sends no mouse-moved events here: the button shows no hover, only the press.
    click(host, frame->editor_left() + BUTTON_X, frame->editor_top() + BUTTON_Y,
          {frame->editor_left() + BUTTON_X - 100, frame->editor_top() + BUTTON_Y - 15, 200, 30});
    EXPECT_TRUE(wait_for(host, [] { return testing_host::bridge_listening(); }))
        << "no code after a click on the button; the host said:\n"
        << host.output();
    // The code shows in the status line, in place of "ready".
    EXPECT_TRUE(wait_for(host, [&] {
        const std::vector<unsigned long> now = editor_pixels(window);
        return accent_mask(now) != accent_mask(ready) && accent_pixels(now) > 100;
    })) << "the status line did not change";

    // Closed as the window system asks it to when the user clicks the close button of a
    // window manager's frame. (A click on the close button that GNUstep draws itself may come
    // before GNUstep has redrawn the title bar of a window become key, and be lost.)
    screen_.ask_to_close(window);
    expect_clean_end(host);
}

TEST_F(PeloraHostUnderGnustep, ASignalOrTheEndOfTheAudioEndsTheRunWithTheWindowOpen) {
    for (const bool by_signal : {true, false}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "--seconds");
        std::vector<std::string> args{PELORA_GNUSTEP_BUNDLE, "--editor"};
        if (!by_signal) args.insert(args.end(), {"--seconds", "1"});
        HostProcess host(args);
        ASSERT_NE(open_editor(host), 0u);
        if (by_signal) host.signal(SIGTERM);
        expect_clean_end(host);
    }
}

}  // namespace
}  // namespace pelora
