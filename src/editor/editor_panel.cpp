/*
 * Draws one frame of the editor and turns a button click into a change of the shared session code.
 * The layout loads that code once, builds a single centred column from it and the other shared
 * values, and returns the code together with the click. The action then works from this returned
 * pair alone, so it has to run after the layout of the same frame. Between frames the panel keeps
 * nothing but its reference to the shared record.
 */
#include "editor/editor_panel.hpp"

#include <string>
#include <string_view>

#include <imgui.h>

#include "bridge/session_code.hpp"
#include "editor/editor_texts.hpp"
#include "toolkit/toolkit.hpp"

namespace pelora {
namespace {

constexpr float GAP_BEFORE_HEADING = 18.0f;
constexpr float GAP_AFTER_FORMAT_LINE = 14.0f;
constexpr float GAP_AFTER_HINT = 16.0f;
const ImVec2 BUTTON_SIZE{220.0f, 40.0f};
constexpr ImU32 ACCENT_COLOUR = IM_COL32(0x7A, 0xF1, 0xB9, 0xFF);

// NoDecoration already hides the scrollbar; NoScrollWithMouse also stops the wheel from moving the
// column.
constexpr ImGuiWindowFlags COLUMN_FLAGS =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;

// ImGui adds the style's vertical item spacing to this height.
void gap(float points) {
    ImGui::Dummy(ImVec2(0.0f, points));
}

// The explicit end pointer lets a view without a terminating zero be measured and drawn. In a
// window 360 wide, text 200 wide starts at x = 80.
void centred_text(std::string_view text) {
    const char* end = text.data() + text.size();
    const float width = ImGui::CalcTextSize(text.data(), end).x;
    ImGui::SetCursorPosX((ImGui::GetWindowWidth() - width) * 0.5f);
    ImGui::TextUnformatted(text.data(), end);
}

// The font is pushed before the inner call because CalcTextSize measures with the current font;
// otherwise the text would sit off centre.
void centred_text(std::string_view text, ImFont* font, ImU32 colour) {
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    centred_text(text);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

}  // namespace

EditorPanel::EditorPanel(std::shared_ptr<BridgeShared> shared) noexcept
    : shared_(std::move(shared)) {}

FrameOutcome EditorPanel::layout(toolkit::FrameRequests& requests) {
    const BridgeShared& shared = *shared_;
    const std::uint32_t code = shared.session_code.load(std::memory_order_acquire);
    requests.request_repaint_within(EDITOR_REPAINT_INTERVAL);

    // One column over the whole content area: no frame, margin or scroll area of its own.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##editor", nullptr, COLUMN_FLAGS);
    // Begin has already taken these three values for the window, so popping them here keeps them
    // from anything drawn later.
    ImGui::PopStyleVar(3);

    gap(GAP_BEFORE_HEADING);
    centred_text(EDITOR_HEADING,
                 toolkit::font(toolkit::Face::proportional, toolkit::HEADING_TEXT_SIZE),
                 ImGui::GetColorU32(toolkit::STRONG_TEXT_COLOUR));
    centred_text(format_line(shared.sample_rate.load(std::memory_order_acquire)));
    gap(GAP_AFTER_FORMAT_LINE);
    const bool connected_for_status = shared.connected.load(std::memory_order_acquire);
    const bool port_busy = shared.port_busy.load(std::memory_order_acquire);
    centred_text(status_text(code, connected_for_status, port_busy),
                 toolkit::font(toolkit::Face::monospaced, toolkit::MONOSPACED_TEXT_SIZE),
                 ACCENT_COLOUR);
    centred_text(hint_text(code, shared.connected.load(std::memory_order_acquire)));
    gap(GAP_AFTER_HINT);

    // The label is the button's identity too: a press on BUTTON_STOP whose label turns to
    // BUTTON_GET_CODE before the release (the bridge ended the session) is no click, rather
    // than a new code the user did not ask for.
    const std::string label(button_label(code));
    ImGui::SetCursorPosX((ImGui::GetWindowWidth() - BUTTON_SIZE.x) * 0.5f);
    const bool clicked = ImGui::Button(label.c_str(), BUTTON_SIZE);
    ImGui::End();
    return {code, clicked};
}

void EditorPanel::act(const FrameOutcome& outcome) {
    if (!outcome.button_clicked) return;
    // If the frame showed 12345678 and the bridge cleared it before this point, the click still
    // stores 0; a second read would issue a new code instead.
    const std::uint32_t next = outcome.code_snapshot != 0 ? 0 : new_session_code();
    shared_->session_code.store(next, std::memory_order_release);
}

}  // namespace pelora
