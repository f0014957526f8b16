// The plug-in: a stereo pass-through that owns its bridge to the browser, its editor and its
// state document.
//
// It implements the format layer's plug-in interface (framework/plugin.hpp), whose component
// constructs it for the host, calls its hooks serialised under its own lock and releases it.
// Construction starts the bridge thread at once (before any activation); release stops and
// joins it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "bridge/bridge_shared.hpp"
#include "editor/editor_panel.hpp"
#include "frame_ring/frame_ring.hpp"
#include "framework/plugin.hpp"

namespace pelora {

/// The bridge thread's body: it owns the thread's reference to the record and the ring's
/// consumer end, and runs `BridgeService::run` with them under the thread name "Pelora Send".
struct BridgeThreadBody {
    std::shared_ptr<BridgeShared> shared;
    FrameConsumer consumer;
    void operator()();
};

/// Starts a thread that runs `body`, or returns std::nullopt when the thread cannot be started
/// (dropping `body`, and with it what the thread would have owned). The default starts a
/// std::thread; tests pass launchers that fail or keep the consumer for themselves.
using ThreadLauncher = std::function<std::optional<std::thread>(BridgeThreadBody body)>;

/// [any-thread][rt-safe] A host rate in hertz as whole hertz: truncated toward zero, NaN and
/// negatives 0, anything beyond the u32 range 4294967295.
[[nodiscard]] std::uint32_t sample_rate_to_hertz(float rate) noexcept;

/// The instance's exclusive owner of its bridge.
struct BridgeHandle {
    std::shared_ptr<BridgeShared> shared;
    FrameProducer producer;             // used only by the audio thread
    std::optional<std::thread> thread;  // empty when the thread could not start, or after release

    BridgeHandle(std::shared_ptr<BridgeShared> shared, FrameProducer producer,
                 std::optional<std::thread> thread) noexcept;
    /// [ui-thread] Sets `shutdown`, joins the bridge thread, then lets go of the record and the
    /// ring.
    ~BridgeHandle();
    BridgeHandle(const BridgeHandle&) = delete;
    BridgeHandle& operator=(const BridgeHandle&) = delete;
};

class PeloraStereoSend final : public framework::Plugin {
  public:
    /// [ui-thread] Creates the ring of FRAME_RING_CAPACITY frames, the BridgeShared record and the
    /// bridge thread "Pelora Send". A thread that cannot start leaves `port_busy` set.
    PeloraStereoSend();
    /// The same with the bridge thread started by `launch_bridge` (for tests and benchmarks
    /// that fail the start or take the ring's consumer end themselves).
    explicit PeloraStereoSend(const ThreadLauncher& launch_bridge);

    /// [ui-thread] Blocks until the bridge thread has ended (it does not wait when none started).
    ~PeloraStereoSend() override = default;

    /// The thread start that the default constructor uses.
    [[nodiscard]] static std::optional<std::thread> start_thread(BridgeThreadBody body);

    PeloraStereoSend(const PeloraStereoSend&) = delete;
    PeloraStereoSend& operator=(const PeloraStereoSend&) = delete;

    /// [activation-thread] Publishes the host's rate; capture is off while the host renders
    /// offline (realtime and prefetch processing both capture).
    void activate(const framework::BufferConfig& config) noexcept override;

    /// [activation-thread] Deactivation changes nothing.
    void deactivate() noexcept override {}

    /// [audio-thread][rt-safe] One block, in place. Writes no sample. While a browser is
    /// connected (and not offline), stores min(left, right) frames, as many as fit into the
    /// ring; the rest of the block is dropped.
    void process(std::span<const float> left, std::span<const float> right) noexcept override;

    /// [ui-thread] The editor every view shows, sharing the instance's `BridgeShared`.
    [[nodiscard]] std::optional<framework::EditorDefinition> editor() override;

    /// [ui-thread] The document of this version (src/state). The instance has no parameters and
    /// no persisted fields, so a load, accepted or not, changes nothing of it.
    [[nodiscard]] std::string state_document() const noexcept override;
    [[nodiscard]] bool load_state_document(
        std::span<const std::uint8_t> document) noexcept override;

    /// [ui-thread] A new reference to the instance's `BridgeShared`, for the editor.
    [[nodiscard]] std::shared_ptr<BridgeShared> share_bridge_shared() const {
        return bridge_.shared;
    }

    /// [any-thread] The instance's `BridgeShared`, for reading.
    [[nodiscard]] const BridgeShared& bridge_shared() const noexcept { return *bridge_.shared; }

    // ------------------------------------------------------------------------------------------
  private:
    BridgeHandle bridge_;
    bool offline_ = false;  // set at each activation, read by every processing call
};

/// [ui-thread] What a view of the instance shows: the editor's fixed size and its frames.
[[nodiscard]] framework::EditorDefinition editor_definition(std::shared_ptr<EditorPanel> editor);

}  // namespace pelora
