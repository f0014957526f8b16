// Xlib has one error handler per process, and its default ends the process. While any editor
// window exists ours is installed: it counts the errors of our own connections (a host that
// destroys its window before removed() also destroys ours, and our cleanup must not end the
// host) and passes every other connection's errors to the handler it replaced. [ui-thread]
#pragma once

#include <X11/Xlib.h>

namespace pelora::shell {

/// From now on, errors on `display` are counted instead of ending the process.
void trap_errors_of(Display* display);

/// After `display` is closed: stop counting for it; the last one puts the old handler back.
void release_error_trap(Display* display);

/// Errors on `display` so far, after a round trip that collects the pending ones.
[[nodiscard]] unsigned long errors_of(Display* display);

}  // namespace pelora::shell
