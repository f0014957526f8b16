/*
 * Ties a window to the host's run loop, which calls the handler when the connection has input or
 * the timer ticks; the handler passes the call on to the driver. Either call lets the window
 * process its events, a tick also runs a due frame, and both end in rearm(), which fits the timer
 * to the next due frame.
 */
#include "shell/run_loop_driver.hpp"

#include <atomic>
#include <cstdlib>

namespace pelora::shell {

/// What the host holds and calls. It outlives the driver while the host keeps a reference, and
/// then does nothing when called.
class RunLoopDriver::Handler final : public vst3::IEventHandler, public vst3::ITimerHandler {
  public:
    explicit Handler(RunLoopDriver& owner) noexcept : owner_(&owner) {}

    void detach() noexcept { owner_ = nullptr; }

    vst3::tresult queryInterface(const vst3::TUID queried, void** obj) override {
        if (obj == nullptr) return vst3::kInvalidArgument;
        *obj = nullptr;
        // Both bases derive from FUnknown, so a direct cast to it would be ambiguous; the
        // IEventHandler side answers for it each time.
        if (vst3::FUnknown::iid.matches(queried) || vst3::IEventHandler::iid.matches(queried))
            *obj = static_cast<vst3::IEventHandler*>(this);
        else if (vst3::ITimerHandler::iid.matches(queried))
            *obj = static_cast<vst3::ITimerHandler*>(this);
        else
            return vst3::kNoInterface;
        addRef();
        return vst3::kResultOk;
    }
    vst3::uint32 addRef() override {
        return references_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    vst3::uint32 release() override {
        const vst3::uint32 left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    void onFDIsSet(vst3::FileDescriptor) override {
        if (owner_ != nullptr) owner_->on_fd();
    }
    void onTimer() override {
        if (owner_ != nullptr) owner_->on_timer();
    }

  private:
    ~Handler() = default;
    RunLoopDriver* owner_;
    // Starts at one for the driver, whose destructor gives that reference back.
    std::atomic<vst3::uint32> references_{1};
};

RunLoopDriver::RunLoopDriver(vst3::IRunLoop& loop, EditorWindow& window)
    : loop_(loop), window_(window), handler_(new Handler(*this)) {
    loop_.addRef();
    fd_registered_ =
        loop_.registerEventHandler(handler_, window_.connection_fd()) == vst3::kResultOk;
    rearm();
}

RunLoopDriver::~RunLoopDriver() {
    if (fd_registered_) (void)loop_.unregisterEventHandler(handler_);
    if (timer_registered_) (void)loop_.unregisterTimer(handler_);
    // Detach comes before release: if the host still holds a reference, a late call finds no
    // owner.
    handler_->detach();
    handler_->release();
    loop_.release();
}

void RunLoopDriver::on_fd() {
    window_.process_events();
    rearm();
}

void RunLoopDriver::on_timer() {
    // The timer repeats, so the expected tick moves on one interval before rearm() compares it
    // with the due time.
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
    // With no timer running the gap is the maximum, so the check below cannot return early.
    const auto off_by = timer_registered_ ? next_tick_ - *due : Clock::duration::max();
    if (std::chrono::abs(off_by) <= milliseconds(2)) return;  // the next tick is on time
    if (timer_registered_) (void)loop_.unregisterTimer(handler_);
    const Clock::time_point now = Clock::now();
    // A frame due in 16.3 ms gets a 17 ms interval, an overdue one 1 ms. After that first tick the
    // next is expected at 34 ms: a frame due at 33 keeps the timer, one due at 40 replaces it.
    interval_ = std::max(milliseconds(1), std::chrono::ceil<milliseconds>(*due - now));
    timer_registered_ =
        loop_.registerTimer(handler_, static_cast<vst3::TimerInterval>(interval_.count())) ==
        vst3::kResultOk;
    next_tick_ = now + interval_;
}

}  // namespace pelora::shell
