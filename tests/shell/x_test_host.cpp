/*
 * Embeds a view in an X11 window over a display connection of its own and acts on it through the
 * server. Xlib buffers requests, so the methods that resize, destroy or click end with XSync,
 * which returns once the server has processed them. The counts read /proc and therefore need
 * Linux.
 */
#include "x_test_host.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "x_window_pixels.hpp"

namespace pelora::testing_host {

XTestHost::XTestHost(int width, int height) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                  BlackPixel(display_, screen), BlackPixel(display_, screen));
    // Must be selected before mapping; otherwise no MapNotify would arrive and the loop below
    // would wait forever.
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapWindow(display_, window_);
    for (XEvent event;;) {  // wait until it is on screen
        XNextEvent(display_, &event);
        if (event.type == MapNotify) break;
    }
}

XTestHost::~XTestHost() {
    if (display_ == nullptr) return;
    if (window_ != 0) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

void XTestHost::resize(int width, int height) {
    XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, False);
}

void XTestHost::destroy_parent() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    // Keeps the destructor from destroying the window a second time, and makes ok() false.
    window_ = 0;
}

void* XTestHost::parent_handle() const noexcept {
    // The pointer carries the window's numeric id and must never be dereferenced.
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window_));
}

std::vector<unsigned long> XTestHost::children() const {
    Window root = 0;
    Window parent = 0;
    Window* list = nullptr;
    unsigned count = 0;
    std::vector<unsigned long> result;
    // Lets the server handle this connection's earlier requests before the tree is read.
    XSync(display_, False);
    if (XQueryTree(display_, window_, &root, &parent, &list, &count) != 0) {
        result.assign(list, list + count);
        if (list != nullptr) XFree(list);
    }
    return result;
}

void XTestHost::click(int x, int y, unsigned button) const {
    int root_x = 0;
    int root_y = 0;
    Window child = 0;
    // XTest wants root coordinates: with the window at (100, 50), a click at (20, 30) goes to
    // (120, 80). The motion comes first because the press goes to the window under the pointer.
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &root_x, &root_y,
                          &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), root_x, root_y, CurrentTime);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
}

std::vector<Rgb> XTestHost::capture(int& width, int& height) const {
    // Asks the server for the size, so a capture follows an earlier resize().
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window_, &attributes);
    width = attributes.width;
    height = attributes.height;
    return read_window_pixels(display_, window_, 0, 0, width, height);
}

bool XTestHost::save_png(const std::string& path) const {
    int width = 0;
    int height = 0;
    const std::vector<Rgb> pixels = capture(width, height);
    return write_png(path, pixels, width, height);
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    // Listing the directory opens a descriptor that is counted as well; it cancels out when two
    // readings are compared.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

std::size_t resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // From "VmRSS:   5120 kB", substr(6) drops the label, and stoul skips the blanks and stops at
    // the unit, giving 5120. Without such a line the result is zero.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

}  // namespace pelora::testing_host
