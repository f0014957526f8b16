// The bridge: one instance's network worker, the body of its thread "Pelora Send".
//
// While `session_code` is set it listens on BRIDGE_ADDR (loopback only), admits one browser whose
// upgrade request names that code, and streams every frame the audio thread puts into the ring to
// that browser as binary WebSocket messages. It owns the listener, at most one connection and the
// ring's consumer end; it talks to the rest of the instance only through BridgeShared.
#pragma once

#include <memory>

#include "bridge/bridge_shared.hpp"
#include "frame_ring/frame_ring.hpp"

namespace pelora {

/// The only address the bridge binds, and the only Host value it admits.
inline constexpr const char* BRIDGE_ADDR = "127.0.0.1:39741";

class BridgeService {
  public:
    /// [bridge-thread] Runs until it sees `shutdown`, then closes its sockets and returns,
    /// releasing `consumer` and its reference to `shared`. Reports nothing but `connected` and
    /// `port_busy`; every network failure ends only the current connection or attempt.
    static void run(std::shared_ptr<BridgeShared> shared, FrameConsumer consumer);
};

}  // namespace pelora
