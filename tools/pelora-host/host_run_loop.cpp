/*
 * Serves a plug-in's file descriptors and timers on the calling thread with poll(). Handlers are
 * kept in two lists, each entry holding one reference until it is unregistered or the loop is
 * destroyed. A pass of run_until asks `done`, sleeps until a descriptor is ready, a timer is due
 * or the limit is reached, then calls the ready handlers and after them the due timers.
 * HostPlugFrame hands the loop to a view that queries the frame for IRunLoop.
 */
#include "tools/pelora-host/host_run_loop.hpp"

#include <poll.h>

#include <algorithm>

namespace pelora::host {
namespace {

// Drops the entry of `handler` and the reference that registering it took.
template <class Entries, class Handler>
vst3::tresult forget(Entries& entries, Handler* handler) {
    if (handler == nullptr) return vst3::kInvalidArgument;
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const auto& entry) { return entry.handler == handler; });
    if (found == entries.end()) return vst3::kResultFalse;
    // Erased before the release, which may destroy the handler, so the list never holds a dangling
    // pointer.
    entries.erase(found);
    handler->release();
    return vst3::kResultOk;
}

}  // namespace

PollRunLoop::~PollRunLoop() {
    for (const Watched& watched : fds_) watched.handler->release();
    for (const Timer& timer : timers_) timer.handler->release();
}

vst3::tresult PollRunLoop::registerEventHandler(vst3::IEventHandler* handler,
                                                vst3::FileDescriptor fd) {
    if (handler == nullptr || fd < 0) return vst3::kInvalidArgument;
    // A handler has at most one descriptor and a descriptor one handler, so the handler alone
    // identifies an entry in forget and run_until.
    const bool taken = std::any_of(fds_.begin(), fds_.end(), [&](const Watched& w) {
        return w.fd == fd || w.handler == handler;
    });
    if (taken) return vst3::kInvalidArgument;
    handler->addRef();
    fds_.push_back({handler, fd});
    return vst3::kResultOk;
}

vst3::tresult PollRunLoop::unregisterEventHandler(vst3::IEventHandler* handler) {
    return forget(fds_, handler);
}

vst3::tresult PollRunLoop::registerTimer(vst3::ITimerHandler* handler,
                                         vst3::TimerInterval milliseconds) {
    if (handler == nullptr || milliseconds == 0) return vst3::kInvalidArgument;
    const bool taken = std::any_of(timers_.begin(), timers_.end(),
                                   [&](const Timer& t) { return t.handler == handler; });
    if (taken) return vst3::kInvalidArgument;
    handler->addRef();
    const std::chrono::milliseconds interval(static_cast<std::int64_t>(milliseconds));
    timers_.push_back({handler, interval, Clock::now() + interval});
    return vst3::kResultOk;
}

vst3::tresult PollRunLoop::unregisterTimer(vst3::ITimerHandler* handler) {
    return forget(timers_, handler);
}

vst3::tresult PollRunLoop::queryInterface(const vst3::TUID queried, void** obj) {
    if (obj == nullptr) return vst3::kInvalidArgument;
    if (vst3::FUnknown::iid.matches(queried) || vst3::IRunLoop::iid.matches(queried)) {
        *obj = static_cast<vst3::IRunLoop*>(this);
        return vst3::kResultOk;
    }
    *obj = nullptr;
    return vst3::kNoInterface;
}

void PollRunLoop::dispatch_timers() {
    const Clock::time_point now = Clock::now();
    // A callback may unregister itself or others: work from a copy and check each is still in.
    const std::vector<Timer> due = timers_;
    for (const Timer& timer : due) {
        if (timer.next > now) continue;
        auto live = std::find_if(timers_.begin(), timers_.end(),
                                 [&](const Timer& t) { return t.handler == timer.handler; });
        // A handler that an earlier callback removed and registered again has a new deadline, and
        // must not fire for the old one.
        if (live == timers_.end() || live->next != timer.next) continue;
        // Advanced before the callback, which may change the list and invalidate `live`. With a
        // deadline of 100 ms and an interval of 50, running at 110 gives 150; running at 400 gives
        // 400, so a long delay leaves one immediate extra call, not a backlog.
        live->next = std::max(live->next + live->interval, now);
        timer.handler->onTimer();
    }
}

// True once `done` holds, false at the limit. `done` is asked first, so even a zero limit can give
// true.
bool PollRunLoop::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (!done()) {
        const Clock::time_point now = Clock::now();
        if (now >= end) return false;
        Clock::time_point wake = end;
        for (const Timer& timer : timers_) wake = std::min(wake, timer.next);
        // Rounded up, since 0.4 ms cut to 0 would make poll spin until the timer is due. Clamped
        // at zero, since poll takes a negative timeout as no timeout at all.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(wake - now, Clock::duration::zero()));
        std::vector<pollfd> polled;
        for (const Watched& watched : fds_) polled.push_back({watched.fd, POLLIN, 0});
        // A signal makes this return -1; the pass then goes on to the timers and `done` is asked
        // again without delay.
        const int ready = poll(polled.data(), polled.size(), static_cast<int>(wait.count()));
        if (ready > 0) {
            // Matches `polled` index by index, which fds_ may no longer do once a callback has
            // registered or unregistered something.
            const std::vector<Watched> watched = fds_;
            for (std::size_t i = 0; i < polled.size(); ++i) {
                // poll reports hang-ups and errors unasked; passing them on lets the handler
                // notice a closed connection.
                if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const bool still = std::any_of(fds_.begin(), fds_.end(), [&](const Watched& w) {
                    return w.handler == watched[i].handler;
                });
                if (still) watched[i].handler->onFDIsSet(watched[i].fd);
            }
        }
        dispatch_timers();
    }
    return true;
}

vst3::tresult HostPlugFrame::resizeView(vst3::IPlugView* view, vst3::ViewRect* size) {
    if (view == nullptr || size == nullptr) return vst3::kInvalidArgument;
    return vst3::kResultFalse;  // our hosts' windows keep the size the view first reported
}

vst3::tresult HostPlugFrame::queryInterface(const vst3::TUID queried, void** obj) {
    if (obj == nullptr) return vst3::kInvalidArgument;
    if (vst3::FUnknown::iid.matches(queried) || vst3::IPlugFrame::iid.matches(queried)) {
        *obj = static_cast<vst3::IPlugFrame*>(this);
        addRef();
        return vst3::kResultOk;
    }
    // The run loop is a separate object, so the reference is taken on it and not on the frame.
    if (vst3::IRunLoop::iid.matches(queried)) {
        *obj = static_cast<vst3::IRunLoop*>(&loop_);
        loop_.addRef();
        return vst3::kResultOk;
    }
    *obj = nullptr;
    return vst3::kNoInterface;
}

}  // namespace pelora::host
