// The Linux run-loop interfaces. Linux has no process-wide GUI loop, so a plug-in's window never
// runs a loop of its own: it hands the host the file descriptors to watch and the timers to run
// (IRunLoop, queried on the IPlugFrame), and the host calls back on its GUI thread.
#pragma once

#include "vst3/funknown.hpp"

namespace vst3 {

using FileDescriptor = int;
using TimerInterval = uint64;  // milliseconds

/// Called by the host [ui-thread] when its fd is readable (some hosts also when writable: the
/// handler must tolerate a call with nothing to read, and must never block).
class IEventHandler : public FUnknown {
  public:
    virtual void onFDIsSet(FileDescriptor fd) = 0;  // slot 3
    static constexpr Uid iid = Uid::from_words(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
};

/// Called by the host [ui-thread] every interval until unregistered.
class ITimerHandler : public FUnknown {
  public:
    virtual void onTimer() = 0;  // slot 3
    static constexpr Uid iid = Uid::from_words(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
};

/// The host's loop [ui-thread]. It holds a reference to each registered handler.
class IRunLoop : public FUnknown {
  public:
    virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;  // slot 3
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;                   // slot 4
    virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;  // 5
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;                            // 6
    static constexpr Uid iid = Uid::from_words(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
};

}  // namespace vst3
