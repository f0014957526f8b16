#include "bridge/bridge_service.hpp"

#include <chrono>
#include <thread>

namespace pelora {

// Placeholder until the network side lands: the outer loop's pacing and its shutdown check,
// nothing more, so that instances can be built, run and released.
void BridgeService::run(std::shared_ptr<BridgeShared> shared, FrameConsumer /*consumer*/) {
    while (!shared->shutdown.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

}  // namespace pelora
