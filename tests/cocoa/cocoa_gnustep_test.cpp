// The editor's view with the Cocoa window shell (src/shell/cocoa) and ImGui's own macOS backend,
// run under GNUstep on Xvfb: a GNUstep window's content view is the host's NSView, clicks come
// through XTest as a user's would. GNUstep is not Apple. What this shows is the shell's own
// behaviour with an AppKit: the subview, the frames its timer runs, painting, clicks that reach
// the right editor, the removed focus-taking responder, teardown. What it cannot show is how
// macOS runs it: layer-backed views, Retina, the common run loop modes, ARC (gnustep/README.md
// and src/shell/cocoa/appkit_differences.h list what stands in for what).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bridge/bridge_shared.hpp"
#include "bridge/session_code.hpp"
#include "editor/editor_panel.hpp"
#include "editor_layout.hpp"
#include "framework/plug_view.hpp"
#include "gnustep_host.hpp"
#include "plug_view_ptr.hpp"

namespace pelora {
namespace {

using framework::PlugView;
using std::chrono::milliseconds;
using testing_host::ACCENT;
using testing_host::BUTTON_X;
using testing_host::BUTTON_Y;
using testing_host::GnustepHost;
using testing_host::ViewPtr;

/// One instance's editor as the plug-in defines it, on a `BridgeShared` of its own (no bridge).
struct EditorUnderTest {
    std::shared_ptr<BridgeShared> shared = std::make_shared<BridgeShared>();
    std::shared_ptr<EditorPanel> editor = std::make_shared<EditorPanel>(shared);

    ViewPtr new_view() const {
        std::shared_ptr<EditorPanel> shown = editor;
        return ViewPtr(PlugView::create(
            {{EDITOR_WIDTH, EDITOR_HEIGHT},
             [shown](toolkit::FrameRequests& requests) { shown->frame(requests); }}));
    }
    std::uint32_t code() const { return shared->session_code.load(std::memory_order_acquire); }
};

class CocoaShellUnderGnustep : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(host_.ok()) << "no GNUstep window on the test X display";
        editor_.shared->sample_rate.store(48000, std::memory_order_release);
    }

    static void open(PlugView& view, const GnustepHost& host) {
        ASSERT_EQ(view.attached(host.parent_view(), "NSView"), vst3::kResultOk);
    }

    // The editor has laid out its button (a click meets a frame that has it) once its timer has
    // run a few frames.
    static bool laid_out(PlugView& view, const GnustepHost& host) {
        return host.run_until([&] { return view.window()->frames_run() >= 2; }, milliseconds(5000));
    }

    GnustepHost host_{0, 0, 360, 240};
    EditorUnderTest editor_;
};

TEST_F(CocoaShellUnderGnustep, PlatformTypesAndRefusedParents) {
    ViewPtr view = editor_.new_view();
    EXPECT_EQ(view->isPlatformTypeSupported("NSView"), vst3::kResultOk);
    for (const char* other : {"HWND", "X11EmbedWindowID", "nsview"})
        EXPECT_EQ(view->isPlatformTypeSupported(other), vst3::kResultFalse) << other;
    // Another platform's handle creates nothing.
    for (const char* other : {"HWND", "X11EmbedWindowID"}) {
        EXPECT_EQ(view->attached(host_.parent_view(), other), vst3::kResultFalse) << other;
        EXPECT_FALSE(view->window_open());
        EXPECT_EQ(host_.parent_subviews(), 0u);
    }
    EXPECT_EQ(view->attached(nullptr, "NSView"), vst3::kInvalidArgument);
    open(*view, host_);
    EXPECT_EQ(view->attached(host_.parent_view(), "NSView"), vst3::kResultFalse);  // attached
    EXPECT_EQ(host_.parent_subviews(), 1u);
    EXPECT_EQ(view->removed(), vst3::kResultOk);
    EXPECT_EQ(view->removed(), vst3::kResultFalse);
}

TEST_F(CocoaShellUnderGnustep, AddsItsViewTopLeftAndPaintsTheEditor) {
    ViewPtr view = editor_.new_view();
    open(*view, host_);
    ASSERT_EQ(host_.parent_subviews(), 1u);
    EXPECT_EQ(host_.first_subview_frame(), (std::vector<double>{0, 0, 360, 240}));
    // The backend's KeyEventResponder is gone before it could take the host's keyboard.
    EXPECT_EQ(host_.subviews_of_first_subview(), 0u);
    EXPECT_FALSE(host_.first_responder_in_first_subview());
    // Objective-C classes carry this build's names (CMakeLists.txt), not the backend's own.
    EXPECT_TRUE(GnustepHost::class_exists(PELORA_FOCUS_OBSERVER_CLASS));
    EXPECT_FALSE(GnustepHost::class_exists("ImFocusObserver"));
    EXPECT_FALSE(GnustepHost::class_exists("KeyEventResponder"));

    // The status line is drawn in the accent colour #7AF1B9; the rest is the dark theme.
    EXPECT_TRUE(
        host_.run_until([&] { return testing_host::count_near(host_.capture(), ACCENT, 8) > 100; },
                        milliseconds(3000)))
        << "no status line in the accent colour";
    EXPECT_TRUE(host_.save_png(PELORA_TEST_OUTPUT_DIR "/cocoa_gnustep_editor.png"));
    EXPECT_EQ(view->removed(), vst3::kResultOk);
}

TEST_F(CocoaShellUnderGnustep, ItsTimerRunsFramesAndABridgeChangeShowsWithoutInput) {
    ViewPtr view = editor_.new_view();
    open(*view, host_);
    const unsigned long before = view->window()->frames_run();
    EXPECT_TRUE(host_.run_until([&] { return view->window()->frames_run() >= before + 2; },
                                milliseconds(3000)))
        << "no frames without input";
    // An unchanged picture is laid out again but not painted again.
    const unsigned long painted = view->window()->frames_painted();
    host_.run_for(milliseconds(400));
    EXPECT_EQ(view->window()->frames_painted(), painted);
    // What the bridge changes appears without input.
    editor_.shared->session_code.store(12345678, std::memory_order_release);
    EXPECT_TRUE(host_.run_until([&] { return view->window()->frames_painted() > painted; },
                                milliseconds(2000)));
    EXPECT_EQ(view->removed(), vst3::kResultOk);
}

TEST_F(CocoaShellUnderGnustep, ClicksIssueAndWithdrawTheCode) {
    ViewPtr view = editor_.new_view();
    open(*view, host_);
    ASSERT_TRUE(laid_out(*view, host_));
    ASSERT_TRUE(host_.click(BUTTON_X, BUTTON_Y)) << "the press never reached the window";
    ASSERT_TRUE(host_.run_until([&] { return editor_.code() != 0; }, milliseconds(3000)))
        << "no code after a click on the button";
    EXPECT_GE(editor_.code(), FIRST_SESSION_CODE);
    EXPECT_LE(editor_.code(), LAST_SESSION_CODE);
    host_.run_for(milliseconds(300));
    EXPECT_TRUE(host_.save_png(PELORA_TEST_OUTPUT_DIR "/cocoa_gnustep_editor_code.png"));
    ASSERT_TRUE(host_.click(BUTTON_X, BUTTON_Y)) << "the press never reached the window";
    EXPECT_TRUE(host_.run_until([&] { return editor_.code() == 0; }, milliseconds(3000)))
        << "the code stayed after a click on Остановить";
    EXPECT_EQ(view->removed(), vst3::kResultOk);
}

TEST_F(CocoaShellUnderGnustep, RemovedAndAReleaseWithoutRemovedStopEverything) {
    for (bool call_removed : {true, false}) {
        ViewPtr view = editor_.new_view();
        open(*view, host_);
        const unsigned long calls_at_open = GnustepHost::repaint_timer_calls();
        EXPECT_TRUE(host_.run_until(
            [&] { return GnustepHost::repaint_timer_calls() > calls_at_open; }, milliseconds(3000)))
            << "no timer";
        if (call_removed)
            EXPECT_EQ(view->removed(), vst3::kResultOk);
        else
            view.reset();  // the host lets go of an attached view
        EXPECT_EQ(host_.parent_subviews(), 0u) << "removed: " << call_removed;
        // The timer is gone with the window: it never calls the view again.
        const unsigned long calls_at_close = GnustepHost::repaint_timer_calls();
        host_.run_for(milliseconds(400));
        EXPECT_EQ(GnustepHost::repaint_timer_calls(), calls_at_close)
            << "removed: " << call_removed;
    }
}

TEST_F(CocoaShellUnderGnustep, TwoEditorsTakeTheirOwnClicksAndKeepAContextCurrent) {
    GnustepHost second_host{0, 240, 360, 240};
    ASSERT_TRUE(second_host.ok());
    EditorUnderTest second;
    ViewPtr first_view = editor_.new_view();
    ViewPtr second_view = second.new_view();
    open(*first_view, host_);
    open(*second_view, second_host);
    ASSERT_TRUE(laid_out(*first_view, host_));
    ASSERT_TRUE(laid_out(*second_view, second_host));

    // The backend keeps mouse buttons in state shared by both windows: a click must reach the
    // editor under the pointer only.
    ASSERT_TRUE(second_host.click(BUTTON_X, BUTTON_Y)) << "the press never reached the window";
    ASSERT_TRUE(host_.run_until([&] { return second.code() != 0; }, milliseconds(3000)));
    host_.run_for(milliseconds(200));
    EXPECT_EQ(editor_.code(), 0u);
    ASSERT_TRUE(host_.click(BUTTON_X, BUTTON_Y)) << "the press never reached the window";
    ASSERT_TRUE(host_.run_until([&] { return editor_.code() != 0; }, milliseconds(3000)));

    // The backend's focus observer may fire between frames: a context is current then.
    const unsigned long without_context = GnustepHost::focus_events_without_context();
    GnustepHost::post_activation_changes();
    EXPECT_EQ(GnustepHost::focus_events_without_context(), without_context);
    // After one window closes, the other still runs and still has a context current.
    EXPECT_EQ(first_view->removed(), vst3::kResultOk);
    const unsigned long frames = second_view->window()->frames_run();
    EXPECT_TRUE(host_.run_until([&] { return second_view->window()->frames_run() > frames; },
                                milliseconds(3000)));
    GnustepHost::post_activation_changes();
    EXPECT_EQ(GnustepHost::focus_events_without_context(), without_context);
    EXPECT_EQ(second_view->removed(), vst3::kResultOk);
}

}  // namespace
}  // namespace pelora
