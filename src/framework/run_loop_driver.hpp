// Drives one shell window from the host's IRunLoop (Linux hosts): the window's event descriptor
// (its X connection) is registered as an event handler, and a timer is kept armed for the repaint
// the last frame asked for. The timer is re-armed whenever a frame moves the next repaint, so that
// a repaint never comes later than asked (hosts' timers are periodic). Each timer tick also reads
// the connection, so a host that never reports the descriptor still gets a working, if slower,
// editor. [ui-thread]
#pragma once

#include <chrono>
#include <memory>

#include "shell/toolkit_window.hpp"
#include "vst3/linux_run_loop.hpp"

namespace pelora::framework {

class RunLoopDriver {
  public:
    /// Registers with `loop` (which is kept referenced) for `window`, which must outlive this.
    RunLoopDriver(vst3::IRunLoop& loop, shell::ToolkitWindow& window);
    /// Unregisters everything and lets go of the loop.
    ~RunLoopDriver();
    RunLoopDriver(const RunLoopDriver&) = delete;
    RunLoopDriver& operator=(const RunLoopDriver&) = delete;

    /// Whether the host took the descriptor and the timer.
    [[nodiscard]] bool watching_fd() const noexcept { return fd_registered_; }
    [[nodiscard]] bool timer_armed() const noexcept { return timer_registered_; }

    class Handler;  // the FUnknown object the host calls

  private:
    friend class Handler;
    void on_fd();
    void on_timer();
    void rearm();

    vst3::IRunLoop& loop_;
    shell::ToolkitWindow& window_;
    Handler* handler_;
    bool fd_registered_ = false;
    bool timer_registered_ = false;
    std::chrono::milliseconds interval_{0};
    shell::Clock::time_point next_tick_{};
};

}  // namespace pelora::framework
