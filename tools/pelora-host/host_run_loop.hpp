// The host's side of the Linux run loop, for our own hosts (tools/pelora-host, the tests, the
// benchmarks): an IRunLoop on poll(), and an IPlugFrame that hands it to the view. It behaves as
// the reference host does: handlers are held referenced until unregistered, a descriptor or a
// handler registered twice is refused, timers are periodic. [ui-thread]: the thread that calls
// run_for() is the UI thread of everything registered.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "vst3/linux_run_loop.hpp"
#include "vst3/plug_view.hpp"

namespace pelora::host {

class PollRunLoop final : public vst3::IRunLoop {
  public:
    PollRunLoop() = default;
    ~PollRunLoop();  // releases whatever is still registered
    PollRunLoop(const PollRunLoop&) = delete;
    PollRunLoop& operator=(const PollRunLoop&) = delete;

    /// Dispatches ready descriptors and due timers until `done()` or the time is up; returns
    /// whether `done()` became true.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
    void run_for(std::chrono::milliseconds duration) {
        (void)run_until([] { return false; }, duration);
    }

    [[nodiscard]] std::size_t event_handlers() const noexcept { return fds_.size(); }
    [[nodiscard]] std::size_t timers() const noexcept { return timers_.size(); }

    vst3::tresult registerEventHandler(vst3::IEventHandler* handler,
                                       vst3::FileDescriptor fd) override;
    vst3::tresult unregisterEventHandler(vst3::IEventHandler* handler) override;
    vst3::tresult registerTimer(vst3::ITimerHandler* handler,
                                vst3::TimerInterval milliseconds) override;
    vst3::tresult unregisterTimer(vst3::ITimerHandler* handler) override;

    vst3::tresult queryInterface(const vst3::TUID queried, void** obj) override;
    vst3::uint32 addRef() override { return 1; }  // owned by the host that made it
    vst3::uint32 release() override { return 1; }

  private:
    using Clock = std::chrono::steady_clock;
    struct Watched {
        vst3::IEventHandler* handler;
        vst3::FileDescriptor fd;
    };
    struct Timer {
        vst3::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point next;
    };
    void dispatch_timers();

    std::vector<Watched> fds_;
    std::vector<Timer> timers_;
};

/// A host frame that answers IRunLoop with its loop and counts resize requests.
class HostPlugFrame final : public vst3::IPlugFrame {
  public:
    explicit HostPlugFrame(PollRunLoop& loop) noexcept : loop_(loop) {}

    vst3::tresult resizeView(vst3::IPlugView* view, vst3::ViewRect* size) override;
    vst3::tresult queryInterface(const vst3::TUID queried, void** obj) override;
    vst3::uint32 addRef() override { return ++references_; }
    vst3::uint32 release() override { return --references_; }

    /// References the view holds beyond the host's own (0 once the view let go).
    [[nodiscard]] vst3::uint32 references_held() const noexcept { return references_ - 1; }

  private:
    PollRunLoop& loop_;
    vst3::uint32 references_ = 1;
};

}  // namespace pelora::host
