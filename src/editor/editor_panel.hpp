// The editor of one plug-in instance: a fixed panel (EDITOR_WIDTH by EDITOR_HEIGHT) with the
// heading, the stream format, the session state, a hint and the one button that issues and
// withdraws session codes.
//
// It is created once per instance, right after the instance, and lives as long as it; it holds
// its own reference to the instance's BridgeShared, which is all it ever sees of the instance.
// Windows come and go around it (src/shell): while one is open, the shell calls frame() on the
// host's UI thread inside an ImGui frame. Each frame is rebuilt from scratch from the record.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "bridge/bridge_shared.hpp"
#include "toolkit/toolkit.hpp"

namespace pelora {

/// The editor's fixed logical size in points; physical pixels are points times the scale.
inline constexpr double EDITOR_WIDTH = 360.0;
inline constexpr double EDITOR_HEIGHT = 240.0;

/// An open editor repaints at least this often, so that the bridge's changes show without input.
inline constexpr std::chrono::nanoseconds EDITOR_REPAINT_INTERVAL = std::chrono::milliseconds(120);

/// What the layout of one frame found: the code it showed, and whether the button was clicked.
struct FrameOutcome {
    std::uint32_t code_snapshot = 0;
    bool button_clicked = false;
};

class EditorPanel {
  public:
    /// [ui-thread] `shared` is the instance's `BridgeShared`
    /// (PeloraStereoSend::share_bridge_shared()).
    explicit EditorPanel(std::shared_ptr<BridgeShared> shared) noexcept;

    /// [ui-thread] One frame in the current ImGui context, between NewFrame and Render: the
    /// layout, then the button's action.
    void frame(toolkit::FrameRequests& requests) { act(layout(requests)); }

    /// [ui-thread] Reads the code once, asks for the next repaint and builds the column.
    [[nodiscard]] FrameOutcome layout(toolkit::FrameRequests& requests);

    /// [ui-thread] The button's action, decided from the code the frame showed, never from a
    /// second read: BUTTON_STOP stores 0, BUTTON_GET_CODE stores a fresh code. Plain stores.
    void act(const FrameOutcome& outcome);

    [[nodiscard]] const BridgeShared& bridge_shared() const noexcept { return *shared_; }

  private:
    std::shared_ptr<BridgeShared> shared_;
};

}  // namespace pelora
