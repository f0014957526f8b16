/*
 * Turns the host loop's two callbacks into work on the window: the handler passes a ready
 * descriptor or a timer tick on to its driver. Both paths process the window's events, a tick also
 * runs a due frame, and both end in rearm(), since either may have moved the next repaint. The
 * constructor calls rearm() too, for the first timer.
 */
#include "framework/run_loop_driver.hpp"

#include <cstdlib>

#include "vst3/ref_count.hpp"

namespace pelora::framework {

using shell::Clock;

/// What the host holds and calls. It outlives the driver while the host keeps a reference, and
/// then does nothing when called.
class RunLoopDriver::Handler final : public vst3::IEventHandler, public vst3::ITimerHandler {
  public:
    explicit Handler(RunLoopDriver& owner) noexcept : owner_(&owner) {}

    void detach() noexcept { owner_ = nullptr; }

    vst3::tresult queryInterface(const vst3::TUID queried, void** obj) noexcept override {
        return vst3::query_interface(this, queried, obj, vst3::Answer<vst3::IEventHandler>{},
                                     vst3::Answer<vst3::ITimerHandler>{});
    }
    vst3::uint32 addRef() noexcept override { return references_.add(); }
    vst3::uint32 release() noexcept override {
        const vst3::uint32 left = references_.drop();
        if (left == 0) delete this;
        return left;
    }

    void onFDIsSet(vst3::FileDescriptor) noexcept override {
        if (owner_ != nullptr) owner_->on_fd();
    }
    void onTimer() noexcept override {
        if (owner_ != nullptr) owner_->on_timer();
    }

  private:
    ~Handler() = default;
    RunLoopDriver* owner_;
    vst3::RefCount references_;
};

RunLoopDriver::RunLoopDriver(vst3::IRunLoop& loop, shell::ToolkitWindow& window)
    : loop_(loop), window_(window), handler_(new Handler(*this)) {
    loop_.addRef();
    fd_registered_ = loop_.registerEventHandler(handler_, window_.event_fd()) == vst3::kResultOk;
    rearm();
}

RunLoopDriver::~RunLoopDriver() {
    // Unregistering needs the handler, so our reference goes last; detach() comes before it
    // because the host may still hold one.
    if (fd_registered_) (void)loop_.unregisterEventHandler(handler_);
    if (timer_registered_) (void)loop_.unregisterTimer(handler_);
    handler_->detach();
    handler_->release();
    loop_.release();
}

void RunLoopDriver::on_fd() {
    window_.process_events();
    rearm();
}

void RunLoopDriver::on_timer() {
    // The timer is periodic, so the following tick is one interval on; rearm() needs that time to
    // judge whether the timer can stay.
    next_tick_ += interval_;
    window_.process_events();
    window_.run_due_frame();
    rearm();
}

void RunLoopDriver::rearm() {
    using std::chrono::milliseconds;
    const std::optional<Clock::time_point> due = window_.next_frame_due();
    if (!due) {  // no repaint asked for: frames on input only
        if (timer_registered_) (void)loop_.unregisterTimer(handler_);
        timer_registered_ = false;
        return;
    }
    // Without a timer the maximum forces a registration. With the next tick at 116 ms, a repaint
    // due at 117 keeps the timer, one due at 108 replaces it.
    const auto off_by = timer_registered_ ? next_tick_ - *due : Clock::duration::max();
    if (std::chrono::abs(off_by) <= milliseconds(2)) return;  // the next tick is on time
    if (timer_registered_) (void)loop_.unregisterTimer(handler_);
    const Clock::time_point now = Clock::now();
    // Rounded up, so 15.2 ms becomes 16; an overdue repaint gives zero or less and is raised to 1
    // ms.
    interval_ = std::max(milliseconds(1), std::chrono::ceil<milliseconds>(*due - now));
    timer_registered_ =
        loop_.registerTimer(handler_, static_cast<vst3::TimerInterval>(interval_.count())) ==
        vst3::kResultOk;
    next_tick_ = now + interval_;
}

}  // namespace pelora::framework
