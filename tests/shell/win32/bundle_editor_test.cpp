// The editor through the built bundle, as a Windows host sees it: the DLL loaded with
// LoadLibrary, a component from its factory, createView on its controller, and the view embedded
// in a real top-level window under the test's message loop (Windows hosts give plug-ins no run
// loop). The bridge's listening port shows the code. At a display scale, a host's frame resizes
// the host's window as the host would, and a screenshot of its visible area shows the editor.
#include "vst3/plug_view.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "bundle_editor.hpp"
#include "scale_orders.hpp"
#include "win_host_suite.hpp"

namespace pelora {
namespace {

using host::Ref;
using std::chrono::milliseconds;
using testing_host::FrameAnswer;
using testing_host::HostOrder;
using testing_host::ScalingFrame;
using testing_host::Size;

/// A host's frame without a run loop, as Windows hosts give: it counts resize requests.
class WindowsPlugFrame final : public vst3::IPlugFrame {
  public:
    vst3::tresult resizeView(vst3::IPlugView*, vst3::ViewRect* size) override {
        if (size == nullptr) return vst3::kInvalidArgument;
        ++resizes;
        return vst3::kResultOk;
    }
    vst3::tresult queryInterface(const vst3::TUID queried, void** obj) override {
        if (obj == nullptr) return vst3::kInvalidArgument;
        *obj = nullptr;
        if (!vst3::FUnknown::iid.matches(queried) && !vst3::IPlugFrame::iid.matches(queried))
            return vst3::kNoInterface;
        *obj = static_cast<vst3::IPlugFrame*>(this);
        addRef();
        return vst3::kResultOk;
    }
    vst3::uint32 addRef() override { return ++references; }
    vst3::uint32 release() override { return --references; }

    vst3::uint32 references = 1;
    int resizes = 0;
};

class BundleEditorOnWindows
    : public testing_host::WithSuiteHostWindow<testing_host::BundleEditorTest> {
  protected:
    BundleEditorOnWindows() : WithSuiteHostWindow("HWND") {}

    void* parent_handle() override { return host_.parent_handle(); }
    vst3::IPlugFrame* host_frame() override { return &frame_; }
    bool run_until(const std::function<bool()>& done, milliseconds limit) override {
        return host_.run_until(done, limit);
    }
    void click(int x, int y) override { host_.click(x, y); }
    bool save_png(const std::string& path) override { return host_.save_png(path); }

    /// A new view, opened in the host's window: the plug-in's one window there.
    void open_new_view(Ref<vst3::IPlugView>& view) {
        view = create_view();
        ASSERT_TRUE(view);
        open(*view.get());
        ASSERT_EQ(host_.children().size(), 1u);
    }

    WindowsPlugFrame frame_;
};

/// The view's content-scale support, as a host asks for it, into `scaling`; the caller
/// releases it.
void query_content_scale(vst3::IPlugView& view, vst3::IPlugViewContentScaleSupport*& scaling) {
    void* support = nullptr;
    ASSERT_EQ(view.queryInterface(vst3::IPlugViewContentScaleSupport::iid.data(), &support),
              vst3::kResultOk);
    scaling = static_cast<vst3::IPlugViewContentScaleSupport*>(support);
}

TEST_F(BundleEditorOnWindows, ClickingTheButtonOpensAndClosesTheBridgesPort) {
    Ref<vst3::IPlugView> view;
    ASSERT_NO_FATAL_FAILURE(open_new_view(view));
    ASSERT_NO_FATAL_FAILURE(expect_panel_painted(PELORA_TEST_OUTPUT_DIR "/bundle_editor.png"));
    click_opens_then_closes_the_port(*view.get(), PELORA_TEST_OUTPUT_DIR "/bundle_editor_code.png");
    EXPECT_EQ(frame_.references, 1u) << "the view let go of the host's frame";
}

TEST_F(BundleEditorOnWindows, OnlyAnHwndParentGetsAWindow) {
    Ref<vst3::IPlugView> view = create_view();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->isPlatformTypeSupported("HWND"), vst3::kResultOk);
    for (const char* other : {"NSView", "X11EmbedWindowID", "HIView", "UIView", "", "hwnd"})
        EXPECT_EQ(view->isPlatformTypeSupported(other), vst3::kResultFalse) << other;
    EXPECT_EQ(view->isPlatformTypeSupported(nullptr), vst3::kResultFalse);

    void* parent = host_.parent_handle();
    EXPECT_EQ(view->attached(parent, "NSView"), vst3::kResultFalse);
    EXPECT_EQ(view->attached(parent, "X11EmbedWindowID"), vst3::kResultFalse);
    EXPECT_EQ(view->attached(parent, "UIView"), vst3::kInvalidArgument);
    EXPECT_EQ(view->attached(parent, nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(view->attached(nullptr, "HWND"), vst3::kInvalidArgument);
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x7FFF0001), "HWND"), vst3::kResultFalse);
    EXPECT_TRUE(host_.children().empty());
    EXPECT_EQ(view->removed(), vst3::kResultFalse);

    ASSERT_EQ(view->attached(parent, "HWND"), vst3::kResultOk);
    EXPECT_EQ(view->attached(parent, "HWND"), vst3::kResultFalse);
    EXPECT_EQ(host_.children().size(), 1u);
    EXPECT_EQ(view->removed(), vst3::kResultOk);
    EXPECT_EQ(view->removed(), vst3::kResultFalse);
}

TEST_F(BundleEditorOnWindows, AContentScaleFactorSetsTheViewsSize) {
    Ref<vst3::IPlugView> view = create_view();
    ASSERT_TRUE(view);
    vst3::IPlugViewContentScaleSupport* scaling = nullptr;
    ASSERT_NO_FATAL_FAILURE(query_content_scale(*view.get(), scaling));
    EXPECT_EQ(scaling->setContentScaleFactor(1.5f), vst3::kResultOk) << "kept for attached()";
    vst3::ViewRect size{};
    ASSERT_EQ(view->getSize(&size), vst3::kResultOk);
    EXPECT_EQ(size.right, 540);
    EXPECT_EQ(size.bottom, 360);
    open(*view.get());
    RECT client{};
    GetClientRect(host_.children()[0], &client);
    EXPECT_EQ(client.right, 540);
    EXPECT_EQ(client.bottom, 360);
    EXPECT_EQ(frame_.resizes, 0) << "the host had the size from getSize";
    // This frame agrees without calling onSize: the window takes the size agreed to.
    EXPECT_EQ(scaling->setContentScaleFactor(1.0f), vst3::kResultOk);
    EXPECT_EQ(frame_.resizes, 1);
    GetClientRect(host_.children()[0], &client);
    EXPECT_EQ(client.right, 360);
    EXPECT_EQ(client.bottom, 240);
    scaling->release();
    close(*view.get());
}

TEST_F(BundleEditorOnWindows, AttachAndRemoveRepeatedlyLeaksNothing) {
    Ref<vst3::IPlugView> view = create_view();
    ASSERT_TRUE(view);
    for (int i = 0; i < 3; ++i) {  // let the libraries settle their one-time allocations
        open(*view.get());
        close(*view.get());
    }
    const testing_host::ProcessObjects before = testing_host::process_objects();
    // About 0.2 s a round under Wine; the object counts must come back exactly.
    for (int i = 0; i < 20; ++i) {
        open(*view.get());
        host_.run_for(milliseconds(1));
        close(*view.get());
    }
    host_.run_for(milliseconds(50));
    const testing_host::ProcessObjects after = testing_host::process_objects();
    EXPECT_EQ(after.user, before.user) << "windows or timers left behind";
    EXPECT_EQ(after.gdi, before.gdi) << "device contexts left behind";
    EXPECT_TRUE(host_.children().empty());
    EXPECT_EQ(frame_.references, 1u);
}

TEST_F(BundleEditorOnWindows, ReleasingAnAttachedViewTakesItsWindow) {
    Ref<vst3::IPlugView> view;
    ASSERT_NO_FATAL_FAILURE(open_new_view(view));
    host_.run_for(milliseconds(100));
    // A host that drops the view without removed(): the window goes with the last reference.
    view.reset();
    component_.reset();
    controller_.reset();
    EXPECT_TRUE(host_.children().empty());
    EXPECT_EQ(frame_.references, 1u);
}

// Every order in which hosts give the display scale (scale_orders.hpp, shared with the view's X11
// tests in tests/framework).
class EveryHostOrderOnWindows : public BundleEditorOnWindows,
                                public ::testing::WithParamInterface<testing_host::HostOrder> {};

Size size_of(vst3::IPlugView& view) {
    vst3::ViewRect rect{};
    EXPECT_EQ(view.getSize(&rect), vst3::kResultOk);
    return {rect.width(), rect.height()};
}

TEST_P(EveryHostOrderOnWindows, ShowsTheWholeEditorAtTheScaleItHasRoomFor) {
    const HostOrder& order = GetParam();
    host_.resize(360, 240);
    Ref<vst3::IPlugView> view = create_view();
    ASSERT_TRUE(view);
    vst3::IPlugViewContentScaleSupport* scaling = nullptr;
    ASSERT_NO_FATAL_FAILURE(query_content_scale(*view.get(), scaling));
    ScalingFrame frame(order.frame, [this](Size size) { host_.resize(size.width, size.height); });
    frame.largest = order.largest;
    const bool has_frame = order.frame != FrameAnswer::no_frame;

    // The host's order: the factor (if it has one yet) and getSize to size its window, in the
    // order's turn, then setFrame, attached, and the factors that come while it is open.
    auto size_host = [&] {
        const Size heard = size_of(*view.get());
        host_.resize(heard.width, heard.height);
    };
    if (order.size_first) size_host();
    if (order.before) {
        EXPECT_EQ(scaling->setContentScaleFactor(*order.before), vst3::kResultOk);
    }
    if (!order.size_first) size_host();
    if (has_frame) {
        ASSERT_EQ(view->setFrame(&frame), vst3::kResultOk);
    }
    ASSERT_EQ(view->attached(host_.parent_handle(), "HWND"), vst3::kResultOk);
    for (const float scale : order.after)
        EXPECT_EQ(scaling->setContentScaleFactor(scale), vst3::kResultOk) << scale;

    EXPECT_EQ(frame.requests, order.requests);
    EXPECT_EQ(frame.deepest, order.requests.empty() ? 0 : 1);
    EXPECT_EQ(frame.misplaced + frame.failed_on_size, 0);
    EXPECT_EQ(size_of(*view.get()), order.view_size);
    ASSERT_EQ(host_.children().size(), 1u);
    RECT client{};
    GetClientRect(host_.children()[0], &client);
    EXPECT_EQ((Size{client.right, client.bottom}), order.window) << "the editor's window";
    GetClientRect(host_.parent(), &client);
    EXPECT_EQ((Size{client.right, client.bottom}), order.window) << "the host's window";

    std::string problems;
    (void)host_.run_until(
        [&] {
            int width = 0;
            int height = 0;
            const auto pixels = host_.capture_visible(width, height);
            problems =
                testing_host::whole_editor_problems(pixels, width, height, order.drawn_scale);
            return problems.empty();
        },
        milliseconds(3000));
    EXPECT_EQ(problems, "");
    EXPECT_TRUE(host_.save_png(
        PELORA_TEST_OUTPUT_DIR "/win32_scale_" + std::string(order.name) + ".png", true));

    scaling->release();
    if (has_frame) {
        EXPECT_EQ(view->setFrame(nullptr), vst3::kResultOk);
    }
    EXPECT_EQ(view->removed(), vst3::kResultOk);
    EXPECT_EQ(frame.references, 1u);
}

INSTANTIATE_TEST_SUITE_P(BundleEditorOnWindows, EveryHostOrderOnWindows,
                         ::testing::ValuesIn(testing_host::host_orders()),
                         testing_host::HostOrderName{});

}  // namespace
}  // namespace pelora
