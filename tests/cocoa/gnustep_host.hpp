// A small host for the Cocoa window shell under GNUstep on Xvfb: the application, one borderless
// window at a known place on the X screen whose content view is the parent the view embeds into,
// the run loop, clicks through XTest, the screen's pixels. Its interface is plain C++ so that the
// tests are; the Objective-C is in gnustep_host.mm. [ui-thread]: the test's main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "png_file.hpp"

namespace pelora::testing_host {

class GnustepHost {
  public:
    /// Starts the application on first use and opens a window of this size whose top-left
    /// corner is at (left, top) on the X screen. ok() tells whether it did.
    GnustepHost(int left, int top, int width, int height);
    ~GnustepHost();  // closes the window
    GnustepHost(const GnustepHost&) = delete;
    GnustepHost& operator=(const GnustepHost&) = delete;

    [[nodiscard]] bool ok() const noexcept { return window_ != nullptr; }

    /// The window's content view (an NSView*), the parent for attached(parent, "NSView").
    [[nodiscard]] void* parent_view() const noexcept;

    /// The subviews of the content view, and of the first of them (the editor's own view).
    [[nodiscard]] std::size_t parent_subviews() const;
    [[nodiscard]] std::size_t subviews_of_first_subview() const;
    /// The first subview's frame in the content view, top-left based: x, y, width, height.
    [[nodiscard]] std::vector<double> first_subview_frame() const;
    /// Whether the window's first responder is the content view's first subview or inside it.
    [[nodiscard]] bool first_responder_in_first_subview() const;

    /// Runs the application's events and timers for this long, or until `done()`.
    void run_for(std::chrono::milliseconds duration) const;
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const;

    /// Moves the pointer to (x, y) in the window and clicks the left button there (XTest),
    /// running the application's loop while the button is held: until the application has
    /// handed the press to this window (false if it never did within 3 s).
    [[nodiscard]] bool click(int x, int y) const;

    /// The window's pixels as the X screen shows them, row by row; and as an RGB PNG.
    [[nodiscard]] std::vector<Rgb> capture() const;
    [[nodiscard]] bool save_png(const std::string& path) const;

    [[nodiscard]] int width() const noexcept { return width_; }
    [[nodiscard]] int height() const noexcept { return height_; }

    /// Posts the application's resign-active and become-active notifications, as AppKit does
    /// when the user switches applications.
    static void post_activation_changes();
    /// How often ImGui's focus observer was called while no ImGui context was current (where
    /// ImGui's backend crashes); counted by gnustep_stand_ins.mm, which keeps the call from ImGui.
    [[nodiscard]] static unsigned long focus_events_without_context();
    /// How often the editor's view class has been called by its repaint timer, in any window.
    [[nodiscard]] static unsigned long repaint_timer_calls();
    /// Whether the Objective-C runtime knows a class of this name.
    [[nodiscard]] static bool class_exists(const char* name);

  private:
    void* window_ = nullptr;  // NSWindow*, retained
    int left_;
    int top_;
    int width_;
    int height_;
};

/// Pixels within `tolerance` of the colour in every channel.
[[nodiscard]] std::size_t count_near(const std::vector<Rgb>& pixels, Rgb colour, int tolerance);

}  // namespace pelora::testing_host
