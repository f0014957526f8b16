// The record that the threads of one instance share: the only place where the audio thread, the
// bridge thread and the editor meet, apart from the audio itself (which travels through the
// FrameRing).
//
// Each field is an independent atomic; no reader ever needs two fields to agree. Every store is a
// release store and every load an acquire load. The only read-modify-writes are the bridge's
// compare-and-exchanges of `session_code` to 0, at the end of a connection and when a code has
// taken its last wrong code, so that a code the editor wrote in the meantime survives. The
// record is shared by std::shared_ptr among the instance, its running bridge thread and its
// editor, and freed when the last one lets go.
#pragma once

#include <atomic>
#include <cstdint>

namespace pelora {

struct BridgeShared {
    /// 0: no session. Otherwise the code of the current session, 10000000..99999999.
    /// Written by the editor [ui-thread] (a new code or 0, plain store) and by the bridge
    /// [bridge-thread] (compare-and-exchange from the connection's code to 0 when it ends, and
    /// from a code to 0 when it has taken MAX_WRONG_CODES wrong codes, wrong_code_limit.hpp).
    /// Read by the bridge (whether to listen, whom to admit) and the editor (what to show: a
    /// withdrawn code looks to it exactly like one stopped with "Остановить").
    std::atomic<std::uint32_t> session_code{0};

    /// The host's rate in whole hertz at the last activation; 0 before the first.
    /// Written by activation [activation-thread]; read by the bridge and the editor.
    std::atomic<std::uint32_t> sample_rate{0};

    /// A browser is admitted and the ring was emptied of stale frames: capture is on.
    /// Written by the bridge; read by the audio thread [rt-safe] and the editor.
    std::atomic<bool> connected{false};

    /// The listening address could not be bound, or the bridge thread could not be started.
    /// Written by the bridge and by construction (failed thread start); read by the editor.
    std::atomic<bool> port_busy{false};

    /// Set once by the instance's release [ui-thread]; the bridge ends when it sees it.
    std::atomic<bool> shutdown{false};

    /// The bridge's own clock: one more at every pass of its outer loop and at every look for
    /// input from an admitted browser. Written by the bridge; read by tests only, which wait for
    /// the bridge to have looked rather than for a time to have passed.
    std::atomic<std::uint32_t> passes{0};
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

}  // namespace pelora
