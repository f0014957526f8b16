// Frames of the editor driven through ImGui without a window or GL: a toolkit context with the
// real fonts, synthetic mouse input, NewFrame / frame / Render, and the record checked after.
#include "editor/editor_panel.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "bridge/session_code.hpp"
#include "editor/editor_texts.hpp"
#include "toolkit/toolkit.hpp"

namespace pelora {
namespace {

constexpr int LEFT = 0;
constexpr int RIGHT = 1;
constexpr int MIDDLE = 2;

struct Mouse {
    ImVec2 at{-1.0f, -1.0f};  // off the window
    std::array<bool, 5> down{};
};

Mouse over(ImVec2 at, int pressed = -1) {
    Mouse mouse{at, {}};
    if (pressed >= 0) mouse.down[static_cast<std::size_t>(pressed)] = true;
    return mouse;
}

class HeadlessEditor : public testing::Test {
  protected:
    /// One frame with the mouse in this state. `between` runs after the layout and before the
    /// button's action, as another thread's store would land during the frame.
    template <typename Between>
    FrameOutcome frame(const Mouse& mouse, Between between) {
        toolkit::Context::Current current(gui_);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize =
            ImVec2(static_cast<float>(EDITOR_WIDTH), static_cast<float>(EDITOR_HEIGHT));
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse.at;
        for (std::size_t i = 0; i < mouse.down.size(); ++i) io.MouseDown[i] = mouse.down[i];
        ImGui::NewFrame();
        requests_ = {};
        const FrameOutcome outcome = editor_.layout(requests_);
        hovered_button_ = GImGui->HoveredId != 0 && GImGui->HoveredId == button_id(outcome);
        between();
        editor_.act(outcome);
        ImGui::Render();
        return outcome;
    }
    FrameOutcome frame(const Mouse& mouse = {}) {
        return frame(mouse, [] {});
    }

    /// The button's identity in ImGui: its label, which the frame chose from its code.
    ImGuiID button_id(const FrameOutcome& outcome) const {
        ImGuiWindow* window = ImGui::FindWindowByName("##editor");
        const std::string label(button_label(outcome.code_snapshot));
        return window != nullptr ? window->GetID(label.c_str()) : 0;
    }

    /// Press and release over a point: two frames, as a quick click arrives.
    FrameOutcome click(ImVec2 at, int button = LEFT) {
        frame(over(at, button));
        return frame(over(at));
    }

    /// Whether the button is under this point, asked of ImGui's own hit test.
    bool button_at(ImVec2 at) {
        frame(over(at));
        return hovered_button_;
    }

    ImVec2 button_centre() { return {180.0f, button_top() + 20.0f}; }

    float button_top() {
        for (float y = 0.0f; y < static_cast<float>(EDITOR_HEIGHT); y += 1.0f)
            if (button_at({180.0f, y})) return y;
        ADD_FAILURE() << "no button under the centre line";
        return 0.0f;
    }

    std::uint32_t code() const { return shared_->session_code.load(std::memory_order_acquire); }

    /// What one frame draws as text, top to bottom, a line each, as ImGui's own log records it
    /// (a button's label in brackets). The log ends with the editor's window, handing its text
    /// to the clipboard, which is caught here.
    std::vector<std::string> drawn_lines() {
        frame();  // a window's first frame only measures it
        toolkit::Context::Current current(gui_);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize =
            ImVec2(static_cast<float>(EDITOR_WIDTH), static_cast<float>(EDITOR_HEIGHT));
        io.DeltaTime = 1.0f / 60.0f;
        std::string log;
        const auto previous = std::pair(io.SetClipboardTextFn, io.ClipboardUserData);
        io.ClipboardUserData = &log;
        io.SetClipboardTextFn = [](void* into, const char* text) {
            *static_cast<std::string*>(into) = text;
        };
        ImGui::NewFrame();
        ImGui::LogToClipboard();
        static_cast<void>(editor_.layout(requests_));
        ImGui::LogFinish();  // if the window has not
        ImGui::Render();
        std::tie(io.SetClipboardTextFn, io.ClipboardUserData) = previous;
        // Lines end as the platform's do: "\r\n" on Windows.
        std::vector<std::string> lines;
        std::size_t from = 0;
        for (std::size_t end; from < log.size(); from = end + 1) {
            end = std::min(log.find('\n', from), log.size());
            std::string line = log.substr(from, end - from);
            if (line.ends_with('\r')) line.pop_back();
            if (!line.empty()) lines.push_back(std::move(line));
        }
        return lines;
    }

    std::shared_ptr<BridgeShared> shared_ = std::make_shared<BridgeShared>();
    EditorPanel editor_{shared_};
    toolkit::Context gui_;
    toolkit::FrameRequests requests_;
    bool hovered_button_ = false;
};

TEST_F(HeadlessEditor, EveryFrameAsksForARepaintWithin120Milliseconds) {
    for (int i = 0; i < 3; ++i) {
        frame();
        ASSERT_TRUE(requests_.repaint_within.has_value());
        EXPECT_EQ(*requests_.repaint_within, std::chrono::milliseconds(120));
    }
}

TEST_F(HeadlessEditor, ButtonIs220By40CentredBelowTheTexts) {
    frame();
    const float top = button_top();
    // Gaps 18 + 14 + 16, the heading, the format line, the status and the hint come first.
    EXPECT_GT(top, 18.0f + 14.0f + 16.0f + 23.0f + 28.0f);
    EXPECT_LE(top + 40.0f, static_cast<float>(EDITOR_HEIGHT));
    EXPECT_TRUE(button_at({180.0f, top + 39.0f}));
    EXPECT_FALSE(button_at({180.0f, top + 41.0f}));
    EXPECT_TRUE(button_at({70.5f, top + 20.0f}));
    EXPECT_TRUE(button_at({289.5f, top + 20.0f}));
    EXPECT_FALSE(button_at({69.0f, top + 20.0f}));
    EXPECT_FALSE(button_at({291.0f, top + 20.0f}));
}

TEST_F(HeadlessEditor, ClickOnGetCodeStoresAFreshCodeAndTheLabelTurnsToStop) {
    EXPECT_EQ(button_label(frame().code_snapshot), "Получить код");
    const ImVec2 centre = button_centre();
    EXPECT_TRUE(click(centre).button_clicked);
    EXPECT_GE(code(), FIRST_SESSION_CODE);
    EXPECT_LE(code(), LAST_SESSION_CODE);
    const FrameOutcome next = frame(over(centre));
    EXPECT_EQ(next.code_snapshot, code());
    EXPECT_EQ(button_label(next.code_snapshot), "Остановить");
}

TEST_F(HeadlessEditor, ClickOnStopStoresZero) {
    shared_->session_code.store(12345678, std::memory_order_release);
    shared_->connected.store(true, std::memory_order_release);
    const ImVec2 centre = button_centre();
    EXPECT_TRUE(click(centre).button_clicked);
    EXPECT_EQ(code(), 0u);
    // Only the code is the editor's to write.
    EXPECT_TRUE(shared_->connected.load(std::memory_order_acquire));
    EXPECT_EQ(button_label(frame().code_snapshot), "Получить код");
}

TEST_F(HeadlessEditor, GetCodeThenStopInConsecutiveClicksLeavesZero) {
    const ImVec2 centre = button_centre();
    click(centre);
    EXPECT_NE(code(), 0u);
    click(centre);
    EXPECT_EQ(code(), 0u);
}

TEST_F(HeadlessEditor, ClickFollowsTheLabelThatWasShown) {
    shared_->session_code.store(12345678, std::memory_order_release);
    const ImVec2 centre = button_centre();
    frame(over(centre, LEFT));
    // The bridge ends the session while the release frame is being built: the user saw
    // "Остановить", so the click withdraws, and no new code is issued.
    const FrameOutcome outcome = frame(over(centre), [&] {
        std::uint32_t expected = 12345678;
        shared_->session_code.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    });
    EXPECT_TRUE(outcome.button_clicked);
    EXPECT_EQ(outcome.code_snapshot, 12345678u);
    EXPECT_EQ(code(), 0u);
}

TEST_F(HeadlessEditor, APressWhoseLabelChangesBeforeTheReleaseIsNoClick) {
    // Pressed on "Остановить"; the bridge ends the session and the label turns to "Получить
    // код" while the button is held: releasing it must not issue a code the user never asked for.
    shared_->session_code.store(12345678, std::memory_order_release);
    const ImVec2 centre = button_centre();
    frame(over(centre, LEFT));
    shared_->session_code.store(0, std::memory_order_release);
    frame(over(centre, LEFT));
    EXPECT_FALSE(frame(over(centre)).button_clicked);
    EXPECT_EQ(code(), 0u);
}

TEST_F(HeadlessEditor, StopOverwritesACodeTheBridgeChangedDuringTheFrame) {
    // A plain store, no compare-and-exchange: the click acts on what the user saw.
    shared_->session_code.store(12345678, std::memory_order_release);
    const ImVec2 centre = button_centre();
    frame(over(centre, LEFT));
    frame(over(centre), [&] { shared_->session_code.store(87654321, std::memory_order_release); });
    EXPECT_EQ(code(), 0u);
}

TEST_F(HeadlessEditor, HoverPressWithoutReleaseDragsAndOtherButtonsDoNothing) {
    const ImVec2 centre = button_centre();
    const ImVec2 outside{180.0f, 5.0f};
    struct Gesture {
        const char* name;
        std::vector<Mouse> frames;
    };
    const Gesture gestures[] = {
        {"hover", {over(centre), over(centre), over(centre)}},
        {"press held", {over(centre, LEFT), over(centre, LEFT), over(centre, LEFT)}},
        {"right click", {over(centre, RIGHT), over(centre)}},
        {"middle click", {over(centre, MIDDLE), over(centre)}},
        {"press outside, release on it", {over(outside, LEFT), over(centre, LEFT), over(centre)}},
        {"press on it, release outside", {over(centre, LEFT), over(outside, LEFT), over(outside)}},
    };
    for (const std::uint32_t start : {0u, 12345678u}) {
        for (const Gesture& gesture : gestures) {
            SCOPED_TRACE(testing::Message() << gesture.name << " with code " << start);
            shared_->session_code.store(start, std::memory_order_release);
            frame();
            for (const Mouse& mouse : gesture.frames) EXPECT_FALSE(frame(mouse).button_clicked);
            frame();
            EXPECT_EQ(code(), start);
        }
    }
}

TEST_F(HeadlessEditor, DrawsTheStatusHintAndButtonOfEachState) {
    shared_->sample_rate.store(48000, std::memory_order_release);
    struct Case {
        std::uint32_t code;
        bool connected, port_busy;
        const char* status;
        const char* hint;
        const char* button;
    };
    const Case cases[] = {
        {0, false, true, "Готов к подключению", "Откройте сессию в браузере", "[ Получить код ]"},
        {12345678, false, false, "1234 5678", "Введите код в разделе DAW", "[ Остановить ]"},
        // The port is busy: the code waits for it, and the hint still asks for the code.
        {12345678, false, true, "Порт занят", "Введите код в разделе DAW", "[ Остановить ]"},
        {12345678, true, true, "В эфире", "Звук передаётся в браузер", "[ Остановить ]"},
    };
    for (const Case& c : cases) {
        shared_->session_code.store(c.code, std::memory_order_release);
        shared_->connected.store(c.connected, std::memory_order_release);
        shared_->port_busy.store(c.port_busy, std::memory_order_release);
        const std::vector<std::string> expected = {
            "Pelora  /  Send", "STEREO     \u2022     48000 Hz", c.status, c.hint, c.button};
        EXPECT_EQ(drawn_lines(), expected) << c.status;
    }
}

TEST_F(HeadlessEditor, ChangesByTheBridgeShowInTheNextFrameWithoutInput) {
    shared_->session_code.store(12345678, std::memory_order_release);
    EXPECT_EQ(frame().code_snapshot, 12345678u);
    shared_->session_code.store(0, std::memory_order_release);
    EXPECT_EQ(button_label(frame().code_snapshot), "Получить код");
}

TEST_F(HeadlessEditor, EditorsOfTwoInstancesKeepTheirOwnContexts) {
    auto other_shared = std::make_shared<BridgeShared>();
    EditorPanel other(other_shared);
    toolkit::Context other_gui;
    const ImVec2 centre = button_centre();
    // Interleave: press in this editor, a frame of the other, release in this one.
    frame(over(centre, LEFT));
    {
        toolkit::Context::Current current(other_gui);
        ImGui::GetIO().DisplaySize = ImVec2(360.0f, 240.0f);
        ImGui::GetIO().MousePos = centre;
        ImGui::NewFrame();
        toolkit::FrameRequests requests;
        other.frame(requests);
        ImGui::Render();
    }
    frame(over(centre));
    EXPECT_NE(code(), 0u);
    EXPECT_EQ(other_shared->session_code.load(std::memory_order_acquire), 0u);
}

}  // namespace
}  // namespace pelora
