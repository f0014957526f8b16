// What the bridge thread asks of the system for itself as it starts: its name, and a place ahead
// of ordinary work where a plug-in may ask for one without privileges. The thread streams what
// the audio thread captures; a busy machine that holds it back for longer than the frame ring
// lasts drops audio at the source.
//
// What each platform grants:
//   - macOS: the quality-of-service class "user interactive", which any thread may take; the
//     scheduler runs such threads ahead of the default class.
//   - Windows: THREAD_PRIORITY_ABOVE_NORMAL within the host's priority class, which needs no
//     privilege; below the host's audio threads (time-critical or MMCSS), ahead of its normal
//     ones.
//   - Linux: a nice value below the host's only with CAP_SYS_NICE or an RLIMIT_NICE that allows
//     it (as some audio set-ups grant); then BRIDGE_THREAD_NICE or the lowest the limit allows,
//     otherwise the thread keeps the nice value it was started with. A real-time policy is never
//     asked for: the bridge's network work is not bounded like an audio callback.
#pragma once

namespace pelora {

/// The nice value the bridge thread takes on Linux where it may: a larger share than ordinary
/// (nice 0) work, without crowding out the host's own threads.
inline constexpr int BRIDGE_THREAD_NICE = -5;

/// [bridge-thread] Names the calling thread `name` (ASCII, at most 15 characters) and moves it
/// ahead of ordinary work as far as the platform allows without privileges. Failures change
/// nothing.
void set_up_bridge_thread(const char* name) noexcept;

}  // namespace pelora
