// The view at a display scale in a real X window under Xvfb: every order in which hosts give the
// factor (scale_orders.hpp), with a host's frame that resizes its window as the host would, and
// what a host does from inside its own resizeView.
#include "framework/plug_view.hpp"

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "instance/pelora_stereo_send.hpp"
#include "plug_view_in_x.hpp"
#include "plug_view_ptr.hpp"
#include "scale_orders.hpp"
#include "tools/pelora-host/host_run_loop.hpp"
#include "x_test_host.hpp"

namespace pelora {
namespace {

using framework::PlugView;
using std::chrono::milliseconds;
using testing_host::FrameAnswer;
using testing_host::HostOrder;
using testing_host::ScalingFrame;
using testing_host::Size;
using testing_host::ViewPtr;

// These tests play the host's side of display scaling against a live view. A ScalingFrame takes
// each resize request and can resize the X window in turn, and the tests then compare the requests
// made, the size the view reports, its window and the pixels on screen. The first test runs one
// order of calls per table entry; the other two call back into the view while its own resize
// request is still running. All of them share the fixture's window, editor and loop, and take the
// frame back before it goes out of scope.
class PlugViewScaleInX : public testing_host::EditorInX {
  protected:
    ScalingFrame frame(FrameAnswer answer) {
        return ScalingFrame(
            answer, [this](Size size) { host_.resize(size.width, size.height); }, &loop_);
    }

    /// getSize sizes the host's window.
    void size_host(PlugView& view) {
        // ASSERT_EQ leaves only this helper, so a failure here is recorded but the calling test
        // goes on.
        vst3::ViewRect size{};
        ASSERT_EQ(view.getSize(&size), vst3::kResultOk);
        host_.resize(size.width(), size.height());
    }
    /// The host's order: getSize sizes the host's window (unless it did already), then setFrame
    /// (if it has a frame) and attached().
    void open(PlugView& view, ScalingFrame* frame, bool sized = false) {
        // With `sized`, the window keeps the size it got before a factor was set; asking getSize
        // again here would erase the very order under test.
        if (!sized) size_host(view);
        if (frame != nullptr) {
            ASSERT_EQ(view.setFrame(frame), vst3::kResultOk);
        }
        ASSERT_EQ(view.attached(host_.parent_handle(), "X11EmbedWindowID"), vst3::kResultOk);
    }

    Size view_size(PlugView& view) {
        vst3::ViewRect size{};
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
        EXPECT_EQ(view.getSize(&size), vst3::kResultOk);
        return {size.width(), size.height()};
    }

    /// What is wrong with the host's visible area, once the X server shows the window's last
    /// paint (or the time is up); empty when the whole editor is seen at `scale`.
    std::string look(float scale) {
        std::string problems;
        // Up to 150 rounds of 20 ms, about three seconds of loop time. The capture comes first, so
        // a picture that is already right costs no wait, and on a timeout the last problems found
        // become the failure text.
        for (int round = 0; round < 150; ++round) {
            int width = 0;
            int height = 0;
            const auto pixels = host_.capture(width, height);
            problems = testing_host::whole_editor_problems(pixels, width, height, scale);
            if (problems.empty()) break;
            loop_.run_for(milliseconds(20));
        }
        return problems;
    }
};

class EveryHostOrder : public PlugViewScaleInX, public testing::WithParamInterface<HostOrder> {};

TEST_P(EveryHostOrder, ShowsTheWholeEditorAtTheScaleItHasRoomFor) {
    const HostOrder& order = GetParam();
    ViewPtr view = new_view();
    ScalingFrame host_frame = frame(order.frame);
    host_frame.largest = order.largest;
    // Without a frame the ScalingFrame still exists but is never handed over, so the checks on its
    // counters below must find it untouched.
    const bool has_frame = order.frame != FrameAnswer::no_frame;
    if (order.size_first) size_host(*view);
    if (order.before) {
        ASSERT_EQ(view->setContentScaleFactor(*order.before), vst3::kResultOk);
    }
    open(*view, has_frame ? &host_frame : nullptr, order.size_first);
    for (const float scale : order.after)
        EXPECT_EQ(view->setContentScaleFactor(scale), vst3::kResultOk) << scale;

    EXPECT_EQ(host_frame.requests, order.requests);
    // Depth 1 means that resizeView was called but never from within itself; 0 means it was not
    // called.
    EXPECT_EQ(host_frame.deepest, order.requests.empty() ? 0 : 1);
    EXPECT_EQ(host_frame.misplaced + host_frame.failed_on_size, 0);
    EXPECT_EQ(view_size(*view), order.view_size);
    ASSERT_TRUE(view->window_open());
    // The extra parentheses keep the macro from splitting the braces at their comma.
    EXPECT_EQ((Size{view->window()->size().width, view->window()->size().height}), order.window);
    EXPECT_FLOAT_EQ(view->window()->drawn_scale(), order.drawn_scale) << "the fonts' scale";
    int width = 0;
    int height = 0;
    (void)host_.capture(width, height);
    EXPECT_EQ((Size{width, height}), order.window) << "the host's window";

    EXPECT_EQ(look(order.drawn_scale), "");
    EXPECT_TRUE(
        host_.save_png(PELORA_TEST_OUTPUT_DIR "/scale_" + std::string(order.name) + ".png"));
    // The view's reference must go while host_frame is alive, since it is a local; the count of 1
    // below is the frame's own.
    if (has_frame) {
        EXPECT_EQ(view->setFrame(nullptr), vst3::kResultOk);
    }
    EXPECT_EQ(view->removed(), vst3::kResultOk);
    EXPECT_EQ(host_frame.references, 1u);
}

INSTANTIATE_TEST_SUITE_P(PlugViewScaleInX, EveryHostOrder,
                         testing::ValuesIn(testing_host::host_orders()),
                         testing_host::HostOrderName{});

TEST_F(PlugViewScaleInX, ACallFromInsideResizeViewIsNeverAnsweredFromInsideIt) {
    struct Case {
        const char* what;
        std::function<void(PlugView&, int)> inside;  // the host's doing, in its call n
        std::vector<Size> requests;
        bool window_open;
        Size window;
    };
    const Case cases[] = {
        {"another factor: asked for after the host's call",
         [](PlugView& view, int call) {
             if (call == 1) {
                 EXPECT_EQ(view.setContentScaleFactor(2.0f), vst3::kResultOk);
             }
         },
         {{540, 360}, {720, 480}},
         true,
         {720, 480}},
        {"another factor every time: asked for a few times, then left",
         [](PlugView& view, int call) {
             // Calls 1 and 3 set 2.0 and calls 2 and 4 set 1.5, so each answer contradicts the
             // size just asked for. After the fourth request the view stops, and the window stays
             // at 720 x 480 although 1.5 was set last.
             EXPECT_EQ(view.setContentScaleFactor(call % 2 == 1 ? 2.0f : 1.5f), vst3::kResultOk);
         },
         {{540, 360}, {720, 480}, {540, 360}, {720, 480}},
         true,
         {720, 480}},
        {"removed",
         [](PlugView& view, int) { EXPECT_EQ(view.removed(), vst3::kResultOk); },
         {{540, 360}},
         false,
         {}},
        {"its frame taken back",
         [](PlugView& view, int) { EXPECT_EQ(view.setFrame(nullptr), vst3::kResultOk); },
         {{540, 360}},
         true,
         {540, 360}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before may have left the window at 540 x 360 or 720 x 480.
        host_.resize(360, 240);
        ViewPtr view = new_view();
        ScalingFrame host_frame = frame(FrameAnswer::sizes_in_call);
        host_frame.inside = [&](vst3::IPlugView&, int call) { c.inside(*view, call); };
        open(*view, &host_frame);
        // This one call sets off the whole exchange: 360 x 240 times 1.5 gives the first request,
        // 540 x 360, and any further ones are made before it returns, as no loop runs before the
        // checks.
        EXPECT_EQ(view->setContentScaleFactor(1.5f), vst3::kResultOk);
        EXPECT_EQ(host_frame.requests, c.requests);
        EXPECT_EQ(host_frame.deepest, 1) << "resizeView called from inside resizeView";
        // ASSERT, because window() is dereferenced next.
        ASSERT_EQ(view->window_open(), c.window_open);
        if (c.window_open) {
            EXPECT_EQ((Size{view->window()->size().width, view->window()->size().height}),
                      c.window);
            EXPECT_EQ(look(view->window()->drawn_scale()), "");
            (void)view->removed();
        }
        (void)view->setFrame(nullptr);
        EXPECT_EQ(host_frame.references, 1u);
    }
}

TEST_F(PlugViewScaleInX, AHostThatReleasesTheViewFromInsideResizeViewEndsIt) {
    // A plain pointer, because the frame's callback gives up the only reference; a ViewPtr would
    // release it a second time.
    PlugView* view = PlugView::create(editor_definition(editor_));
    ScalingFrame host_frame = frame(FrameAnswer::sizes_in_call);
    host_frame.inside = [](vst3::IPlugView& inside, int) {
        EXPECT_EQ(inside.removed(), vst3::kResultOk);
        EXPECT_EQ(inside.setFrame(nullptr), vst3::kResultOk);
        inside.release();  // the host's own, last reference
    };
    open(*view, &host_frame);
    // The view loses its last reference while this call is still running, yet the call must return
    // normally. After it `view` may dangle, so the checks below look only at the frame and the
    // host's window.
    EXPECT_EQ(view->setContentScaleFactor(1.5f), vst3::kResultOk);
    EXPECT_EQ(host_frame.requests, (std::vector<Size>{{540, 360}}));
    EXPECT_TRUE(host_.children().empty());
    EXPECT_EQ(host_frame.references, 1u);
}

}  // namespace
}  // namespace pelora
