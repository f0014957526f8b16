#include "instance/pelora_stereo_send.hpp"

#include <cmath>
#include <limits>
#include <system_error>

#include "bridge/bridge_service.hpp"
#include "framework/audio_thread_probe.hpp"
#include "instance/bridge_thread_setup.hpp"
#include "instance/pelora_send_descriptor.hpp"
#include "state/persisted_state.hpp"

namespace pelora {
namespace {

// What construction sets up, in this order: the ring, the `BridgeShared` record, the bridge
// thread's body (the ring's consumer and a second reference to the record), then the thread itself.
// A thread that cannot start leaves port_busy set for good; the start is not retried.
BridgeHandle start_bridge(const ThreadLauncher& launch) {
    auto [producer, consumer] = FrameRing::create(FRAME_RING_CAPACITY);
    auto shared = std::make_shared<BridgeShared>();
    std::optional<std::thread> thread = launch(BridgeThreadBody{shared, std::move(consumer)});
    if (!thread) shared->port_busy.store(true, std::memory_order_release);
    return BridgeHandle(std::move(shared), std::move(producer), std::move(thread));
}

}  // namespace

void BridgeThreadBody::operator()() {
    set_up_bridge_thread("Pelora Send");
    BridgeService::run(std::move(shared), std::move(consumer));
}

std::optional<std::thread> PeloraStereoSend::start_thread(BridgeThreadBody body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error&) {
        return std::nullopt;  // the system's reason is of no use to anyone: port_busy says it
    }
}

BridgeHandle::BridgeHandle(std::shared_ptr<BridgeShared> shared_record, FrameProducer producer_end,
                           std::optional<std::thread> bridge_thread) noexcept
    : shared(std::move(shared_record)),
      producer(std::move(producer_end)),
      thread(std::move(bridge_thread)) {}

BridgeHandle::~BridgeHandle() {
    shared->shutdown.store(true, std::memory_order_release);
    if (thread) {
        std::thread running = std::move(*thread);
        thread.reset();
        running.join();
    }
    // The record goes before the producer; the ring itself is freed by whichever end is last.
    shared.reset();
}

PeloraStereoSend::PeloraStereoSend() : PeloraStereoSend(&PeloraStereoSend::start_thread) {}

PeloraStereoSend::PeloraStereoSend(const ThreadLauncher& launch_bridge)
    : bridge_(start_bridge(launch_bridge)) {
#if PELORA_AUDIO_THREAD_GUARD
    framework::announce_instance(bridge_.shared->session_code);  // tests/host_rt only
#endif
}

std::uint32_t sample_rate_to_hertz(float rate) noexcept {
    if (!(rate > 0.0f)) return 0;  // NaN, negatives and zero
    constexpr float beyond_u32 = 4294967296.0f;
    if (rate >= beyond_u32) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rate);  // truncates toward zero
}

void PeloraStereoSend::activate(const framework::BufferConfig& config) noexcept {
    offline_ = config.mode == framework::ProcessMode::offline;
    bridge_.shared->sample_rate.store(sample_rate_to_hertz(config.sample_rate),
                                      std::memory_order_release);
}

// [audio-thread][rt-safe] One acquire load and one wait-free block push: no lock, allocation,
// wait or system call. What does not fit into the ring is dropped from the end of the block,
// which is what keeps this thread from ever waiting for the network.
void PeloraStereoSend::process(std::span<const float> left, std::span<const float> right) noexcept {
    if (offline_) return;
    if (!bridge_.shared->connected.load(std::memory_order_acquire)) return;
    static_cast<void>(bridge_.producer.push(left, right));
}

std::optional<framework::EditorDefinition> PeloraStereoSend::editor() {
    return editor_definition(std::make_shared<EditorPanel>(share_bridge_shared()));
}

framework::EditorDefinition editor_definition(std::shared_ptr<EditorPanel> editor) {
    return {{EDITOR_WIDTH, EDITOR_HEIGHT},
            [editor = std::move(editor)](toolkit::FrameRequests& requests) {
                editor->frame(requests);
            }};
}

std::string PeloraStereoSend::state_document() const noexcept {
    return write_persisted_state(PELORA_SEND.version);
}

bool PeloraStereoSend::load_state_document(std::span<const std::uint8_t> document) noexcept {
    return read_persisted_state(document).has_value();
}

}  // namespace pelora
