// The plug-in's editor in a top-level window of its own, titled "Pelora Send", for people trying
// the plug-in without a DAW, and the UI loop run on the calling thread until the window is
// closed or the caller says stop. On Linux (editor_host.cpp) an X11 window on the current
// display, the view embedded in it as a Linux host embeds it (setFrame with a run loop on poll(),
// then attached); on macOS (editor_host_cocoa.mm) an NSWindow whose content view is the parent.
// Windows has none yet (editor_host_none.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vst3/edit_controller.hpp"

namespace pelora::host {

class EditorHost {
  public:
    /// Opens the display and the window and attaches a new view of `controller`; null with the
    /// reason in `error` when any of it fails.
    [[nodiscard]] static std::unique_ptr<EditorHost> open(vst3::IEditController& controller,
                                                          std::string& error);
    /// Detaches the view (setFrame(null), removed()), releases it and closes the window.
    ~EditorHost();
    EditorHost(const EditorHost&) = delete;
    EditorHost& operator=(const EditorHost&) = delete;

    /// [ui-thread] Runs the editor until its window is closed or `stop()` is true (checked at
    /// least every 120 ms; on Linux also at once after a signal interrupts the wait). On macOS
    /// the calling thread must be the main thread.
    void run(const std::function<bool()>& stop);

    struct State;

  private:
    explicit EditorHost(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

}  // namespace pelora::host
