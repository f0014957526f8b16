// The view in a real X window under Xvfb: our test host embeds it, runs the host's loop on
// poll(), and clicks with XTest as a user would.
#include "framework/plug_view.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bridge/session_code.hpp"
#include "bridge_port.hpp"
#include "editor_layout.hpp"
#include "instance/pelora_stereo_send.hpp"
#include "plug_view_in_x.hpp"
#include "plug_view_ptr.hpp"
#include "tools/pelora-host/host_run_loop.hpp"
#include "x_test_host.hpp"

namespace pelora {
namespace {

using framework::PlugView;
using std::chrono::milliseconds;
using testing_host::bridge_listening;
using testing_host::BUTTON_X;
using testing_host::BUTTON_Y;
using testing_host::ViewPtr;
using testing_host::XTestHost;

class PlugViewInX : public testing_host::EditorInX {
  protected:
    /// The reference host's order: setFrame, then attached.
    void open(PlugView& view) {
        ASSERT_EQ(view.setFrame(&frame_), vst3::kResultOk);
        ASSERT_EQ(view.attached(host_.parent_handle(), "X11EmbedWindowID"), vst3::kResultOk);
    }
    /// ...and setFrame(null), then removed().
    void close(PlugView& view) {
        EXPECT_EQ(view.setFrame(nullptr), vst3::kResultOk);
        EXPECT_EQ(view.removed(), vst3::kResultOk);
    }

    std::uint32_t code() const {
        return instance_.bridge_shared().session_code.load(std::memory_order_acquire);
    }

    bool run_until_code(bool set) {
        return loop_.run_until([&] { return (code() != 0) == set; }, milliseconds(3000));
    }

    host::HostPlugFrame frame_{loop_};
};

TEST_F(PlugViewInX, OpensAChildWindowAndPaintsTheEditor) {
    ViewPtr view = new_view();
    open(*view);
    ASSERT_EQ(host_.children().size(), 1u);
    EXPECT_EQ(host_.children()[0], view->window()->window_id());
    EXPECT_EQ(loop_.event_handlers(), 1u);
    EXPECT_EQ(loop_.timers(), 1u);

    // The status line is drawn in the accent colour #7AF1B9; the rest is the dark theme.
    int width = 0;
    int height = 0;
    std::size_t accent = 0;
    const auto painted = [&] {
        const auto pixels = host_.capture(width, height);
        accent = 0;
        for (const auto& p : pixels)
            if (std::abs(p.r - 0x7A) < 8 && std::abs(p.g - 0xF1) < 8 && std::abs(p.b - 0xB9) < 8)
                ++accent;
        return accent > 100;
    };
    EXPECT_TRUE(loop_.run_until(painted, milliseconds(3000))) << accent << " accent pixels";
    EXPECT_EQ(width, 360);
    EXPECT_EQ(height, 240);
    EXPECT_TRUE(host_.save_png(PELORA_TEST_OUTPUT_DIR "/editor_screenshot.png"));
    close(*view);
}

TEST_F(PlugViewInX, ClicksIssueAndWithdrawTheCode) {
    ViewPtr view = new_view();
    open(*view);
    // A click meets a frame that has laid out the button.
    ASSERT_TRUE(
        loop_.run_until([&] { return view->window()->frames_run() >= 2; }, milliseconds(5000)));
    host_.click(BUTTON_X, BUTTON_Y);
    ASSERT_TRUE(run_until_code(true)) << "no code after a click on the button";
    EXPECT_GE(code(), FIRST_SESSION_CODE);
    EXPECT_LE(code(), LAST_SESSION_CODE);
    EXPECT_TRUE(loop_.run_until([&] { return bridge_listening(); }, milliseconds(3000)))
        << "the bridge does not listen on 127.0.0.1:39741 for the new code";
    loop_.run_for(milliseconds(200));
    EXPECT_TRUE(host_.save_png(PELORA_TEST_OUTPUT_DIR "/editor_screenshot_code.png"));
    host_.click(BUTTON_X, BUTTON_Y);
    ASSERT_TRUE(run_until_code(false)) << "the code stayed after a click on Остановить";
    // Other buttons and the wheel do nothing.
    for (unsigned button : {2u, 3u, 4u, 5u}) host_.click(BUTTON_X, BUTTON_Y, button);
    loop_.run_for(milliseconds(200));
    EXPECT_EQ(code(), 0u);
    close(*view);
}

TEST_F(PlugViewInX, AnIdleWindowRepaintsAboutEvery120Milliseconds) {
    ViewPtr view = new_view();
    open(*view);
    const unsigned long before = view->window()->frames_run();
    loop_.run_for(milliseconds(1200));
    const unsigned long frames = view->window()->frames_run() - before;
    EXPECT_GE(frames, 5u);   // ten when on time; a loaded machine may lose a few
    EXPECT_LE(frames, 14u);  // and no faster polling than asked for
    // A change by the bridge shows without input.
    instance_.share_bridge_shared()->session_code.store(12345678, std::memory_order_release);
    const unsigned long painted_at_store = view->window()->frames_painted();
    EXPECT_TRUE(loop_.run_until([&] { return view->window()->frames_painted() > painted_at_store; },
                                milliseconds(3000)));
    // An unchanged picture is laid out every time but painted once.
    const unsigned long painted = view->window()->frames_painted();
    const unsigned long run = view->window()->frames_run();
    EXPECT_TRUE(loop_.run_until([&] { return view->window()->frames_run() >= run + 3; },
                                milliseconds(3000)));
    EXPECT_EQ(view->window()->frames_painted(), painted);
    close(*view);
}

TEST_F(PlugViewInX, RemovedLeavesNoWindowAndNoRegistration) {
    ViewPtr view = new_view();
    open(*view);
    loop_.run_for(milliseconds(50));
    close(*view);
    EXPECT_TRUE(host_.children().empty());
    EXPECT_EQ(loop_.event_handlers(), 0u);
    EXPECT_EQ(loop_.timers(), 0u);
    EXPECT_EQ(frame_.references_held(), 0u);
    EXPECT_EQ(view->removed(), vst3::kResultFalse);
}

TEST_F(PlugViewInX, EveryCallOrderOfFrameAndWindowWorks) {
    ViewPtr view = new_view();
    // attached first, setFrame after; removed without setFrame(null).
    ASSERT_EQ(view->attached(host_.parent_handle(), "X11EmbedWindowID"), vst3::kResultOk);
    EXPECT_EQ(loop_.event_handlers(), 0u);
    ASSERT_EQ(view->setFrame(&frame_), vst3::kResultOk);
    EXPECT_EQ(loop_.event_handlers(), 1u);
    EXPECT_EQ(loop_.timers(), 1u);
    // A second frame replaces the first and takes the registration with it.
    host::PollRunLoop other_loop;
    host::HostPlugFrame other_frame(other_loop);
    ASSERT_EQ(view->setFrame(&other_frame), vst3::kResultOk);
    EXPECT_EQ(loop_.event_handlers() + loop_.timers(), 0u);
    EXPECT_EQ(other_loop.event_handlers(), 1u);
    EXPECT_EQ(frame_.references_held(), 0u);
    EXPECT_EQ(view->removed(), vst3::kResultOk);
    EXPECT_EQ(other_loop.event_handlers() + other_loop.timers(), 0u);
    EXPECT_TRUE(host_.children().empty());
    // The frame is still held until setFrame(null) or the view's end.
    EXPECT_EQ(other_frame.references_held(), 1u);
    view.reset();
    EXPECT_EQ(other_frame.references_held(), 0u);
}

TEST_F(PlugViewInX, AttachAndRemoveRepeatedlyLeaksNothing) {
    ViewPtr view = new_view();
    for (int i = 0; i < 5; ++i) {  // let the libraries settle their one-time allocations
        open(*view);
        close(*view);
    }
    const std::size_t descriptors = testing_host::open_descriptors();
    const std::size_t memory = testing_host::resident_kib();
    // A hundred rounds run through the bundle (bundle_editor_test); here a few, with the frame
    // set after attaching, which takes the other path to the run loop.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(view->attached(host_.parent_handle(), "X11EmbedWindowID"), vst3::kResultOk);
        ASSERT_EQ(view->setFrame(&frame_), vst3::kResultOk);
        loop_.run_for(milliseconds(1));
        EXPECT_EQ(view->removed(), vst3::kResultOk);
    }
    EXPECT_EQ(testing_host::open_descriptors(), descriptors);
    EXPECT_TRUE(host_.children().empty());
    EXPECT_EQ(loop_.event_handlers() + loop_.timers(), 0u);
    if (testing_host::RESIDENT_MEMORY_SHOWS_LEAKS) {
        EXPECT_LT(testing_host::resident_kib(), memory + 8 * 1024) << "from " << memory << " KiB";
    }
    EXPECT_EQ(view->setFrame(nullptr), vst3::kResultOk);
}

TEST_F(PlugViewInX, PlatformTypesAndRefusedAttachments) {
    ViewPtr view = new_view();
    EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), vst3::kResultOk);
    for (const char* other : {"NSView", "HWND", "HIView", "UIView", "", "x11embedwindowid"})
        EXPECT_EQ(view->isPlatformTypeSupported(other), vst3::kResultFalse) << other;
    EXPECT_EQ(view->isPlatformTypeSupported(nullptr), vst3::kResultFalse);

    const std::size_t descriptors = testing_host::open_descriptors();
    void* parent = host_.parent_handle();
    EXPECT_EQ(view->attached(parent, "NSView"), vst3::kResultFalse);
    EXPECT_EQ(view->attached(parent, "HWND"), vst3::kResultFalse);
    EXPECT_EQ(view->attached(parent, "UIView"), vst3::kInvalidArgument);
    EXPECT_EQ(view->attached(parent, nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(view->attached(nullptr, "X11EmbedWindowID"), vst3::kInvalidArgument);
    // An id that names no window: refused, and nothing is left open.
    EXPECT_EQ(
        view->attached(reinterpret_cast<void*>(std::uintptr_t{0x7FFFFFF}), "X11EmbedWindowID"),
        vst3::kResultFalse);
    EXPECT_TRUE(host_.children().empty());
    EXPECT_FALSE(view->window_open());
    EXPECT_EQ(testing_host::open_descriptors(), descriptors);

    ASSERT_EQ(view->attached(parent, "X11EmbedWindowID"), vst3::kResultOk);
    EXPECT_EQ(view->attached(parent, "X11EmbedWindowID"), vst3::kResultFalse);
    EXPECT_EQ(host_.children().size(), 1u);
    EXPECT_EQ(view->removed(), vst3::kResultOk);
}

TEST_F(PlugViewInX, SizeCallsAndScaleFactor) {
    ViewPtr view = new_view();
    auto expect_size = [&view](int width, int height) {
        vst3::ViewRect rect{5, 5, 1, 1};
        ASSERT_EQ(view->getSize(&rect), vst3::kResultOk);
        EXPECT_EQ(rect.left, 0);
        EXPECT_EQ(rect.top, 0);
        EXPECT_EQ(rect.right, width);
        EXPECT_EQ(rect.bottom, height);
    };
    // Up to 8 inclusive, the largest factor a window's pixel size makes sense at.
    using Limits = std::numeric_limits<float>;
    const float refused[] = {0.0f, -1.0f, 8.01f, 8.5f, Limits::infinity(), Limits::quiet_NaN()};
    // Without a window.
    expect_size(360, 240);
    vst3::ViewRect rect{0, 0, 360, 240};
    EXPECT_EQ(view->getSize(nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(view->onSize(nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(view->checkSizeConstraint(nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(view->onSize(&rect), vst3::kResultFalse);
    EXPECT_EQ(view->checkSizeConstraint(&rect), vst3::kResultFalse);
    for (const float bad : refused)
        EXPECT_EQ(view->setContentScaleFactor(bad), vst3::kResultFalse) << bad;
    EXPECT_FLOAT_EQ(view->scale(), 1.0f);
    // Kept for attached(): the size is the logical one x the factor, to the nearest pixel.
    struct Taken {
        float factor;
        int width;
        int height;
    };
    for (const Taken& taken : {Taken{2.0f, 720, 480}, Taken{1.15f, 414, 276},
                               Taken{8.0f, 2880, 1920}, Taken{1.0f, 360, 240}}) {
        SCOPED_TRACE(taken.factor);
        EXPECT_EQ(view->setContentScaleFactor(taken.factor), vst3::kResultOk);
        expect_size(taken.width, taken.height);
        EXPECT_FLOAT_EQ(view->scale(), taken.factor);
    }
    EXPECT_EQ(view->canResize(), vst3::kResultFalse);
    EXPECT_EQ(view->onWheel(1.0f), vst3::kNotImplemented);
    EXPECT_EQ(view->onFocus(1), vst3::kNotImplemented);
    EXPECT_EQ(view->onKeyDown(u'a', 0, 0), vst3::kResultFalse);
    EXPECT_EQ(view->onKeyUp(u'a', 0, 0), vst3::kResultFalse);

    open(*view);  // this frame refuses every resizeView
    vst3::ViewRect degenerate{0, 0, 0, 240};
    EXPECT_EQ(view->onSize(&degenerate), vst3::kResultFalse);
    EXPECT_EQ(view->checkSizeConstraint(&degenerate), vst3::kResultFalse);
    vst3::ViewRect wish{10, 20, 510, 420};
    EXPECT_EQ(view->checkSizeConstraint(&wish), vst3::kResultOk);
    EXPECT_EQ(wish.right, 10 + 360);
    EXPECT_EQ(wish.bottom, 20 + 240);

    for (const float bad : refused)
        EXPECT_EQ(view->setContentScaleFactor(bad), vst3::kResultFalse) << bad;
    EXPECT_EQ(view->setContentScaleFactor(2.0f), vst3::kResultOk);
    EXPECT_FLOAT_EQ(view->scale(), 2.0f);
    expect_size(720, 480);
    EXPECT_EQ(view->checkSizeConstraint(&wish), vst3::kResultOk);
    EXPECT_EQ(wish.right, 10 + 720);
    EXPECT_EQ(wish.bottom, 20 + 480);
    // Refused by the host: the window keeps its size and shows the editor whole in it.
    EXPECT_EQ(view->window()->size().width, 360);
    EXPECT_EQ(view->window()->size().height, 240);
    EXPECT_FLOAT_EQ(view->window()->drawn_scale(), 1.0f);
    // The host's onSize: the window takes any size; the scale drawn at fits the whole editor.
    struct Resize {
        vst3::ViewRect rect;
        float drawn_scale;
    };
    for (const Resize& resize :
         {Resize{{0, 0, 720, 480}, 2.0f}, Resize{{0, 0, 400, 300}, 400.0f / 360},
          Resize{{0, 0, 900, 480}, 2.0f}, Resize{{0, 0, 360, 120}, 0.5f},
          Resize{{0, 0, 720, 300}, 1.25f}, Resize{{0, 0, 540, 480}, 1.5f},
          Resize{{0, 0, 30, 20}, 0.25f}}) {
        vst3::ViewRect given = resize.rect;
        EXPECT_EQ(view->onSize(&given), vst3::kResultOk);
        EXPECT_EQ(view->window()->size().width, resize.rect.width());
        EXPECT_EQ(view->window()->size().height, resize.rect.height());
        EXPECT_FLOAT_EQ(view->window()->drawn_scale(), resize.drawn_scale) << resize.rect.right;
    }
    expect_size(720, 480);
    close(*view);
}

TEST_F(PlugViewInX, ViewAnswersItsInterfacesAndCountsReferences) {
    ViewPtr view = new_view();
    void* obj = nullptr;
    ASSERT_EQ(view->queryInterface(vst3::IPlugViewContentScaleSupport::iid.data(), &obj),
              vst3::kResultOk);
    EXPECT_EQ(static_cast<vst3::IPlugViewContentScaleSupport*>(obj)->release(), 1u);
    ASSERT_EQ(view->queryInterface(vst3::FUnknown::iid.data(), &obj), vst3::kResultOk);
    EXPECT_EQ(obj, static_cast<vst3::IPlugView*>(view.get()));
    view->release();
    EXPECT_EQ(view->queryInterface(vst3::IPlugFrame::iid.data(), &obj), vst3::kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(view->queryInterface(vst3::IPlugView::iid.data(), nullptr), vst3::kInvalidArgument);
}

TEST_F(PlugViewInX, AViewReleasedWhileAttachedClosesItsWindow) {
    {
        ViewPtr view = new_view();
        open(*view);
        loop_.run_for(milliseconds(50));
    }
    EXPECT_TRUE(host_.children().empty());
    EXPECT_EQ(loop_.event_handlers() + loop_.timers(), 0u);
    EXPECT_EQ(frame_.references_held(), 0u);
}

TEST_F(PlugViewInX, AHostThatDestroysItsWindowBeforeRemovedIsSurvived) {
    // The X errors of cleaning up a window that is already gone must not end the host.
    ViewPtr view = new_view();
    open(*view);
    loop_.run_for(milliseconds(50));
    host_.destroy_parent();
    loop_.run_for(milliseconds(300));  // frames keep coming into a window that no longer exists
    close(*view);
    EXPECT_EQ(loop_.event_handlers() + loop_.timers(), 0u);
}

TEST_F(PlugViewInX, TwoInstancesEditorsSideBySide) {
    PeloraStereoSend other_instance;
    auto other_editor = std::make_shared<EditorPanel>(other_instance.share_bridge_shared());
    ViewPtr view = new_view();
    ViewPtr other_view(PlugView::create(editor_definition(other_editor)));
    XTestHost other_host(360, 240);
    ASSERT_TRUE(other_host.ok());
    open(*view);
    ASSERT_EQ(other_view->setFrame(&frame_), vst3::kResultOk);
    ASSERT_EQ(other_view->attached(other_host.parent_handle(), "X11EmbedWindowID"),
              vst3::kResultOk);
    loop_.run_for(milliseconds(100));
    other_host.click(BUTTON_X, BUTTON_Y);
    ASSERT_TRUE(loop_.run_until(
        [&] {
            return other_instance.bridge_shared().session_code.load(std::memory_order_acquire) != 0;
        },
        milliseconds(3000)));
    EXPECT_EQ(code(), 0u);
    close(*view);
    EXPECT_EQ(other_view->removed(), vst3::kResultOk);
    EXPECT_EQ(other_view->setFrame(nullptr), vst3::kResultOk);
}

}  // namespace
}  // namespace pelora
