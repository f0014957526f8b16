// The editor through the built bundle, as a Linux host sees it: the module loaded with dlopen,
// a component from its factory, createView on its controller, and the view embedded in a real
// X window under Xvfb with our poll() run loop. The bridge's listening port shows the code.
#include "vst3/plug_view.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "bundle_editor.hpp"
#include "editor_layout.hpp"
#include "tools/pelora-host/host_run_loop.hpp"
#include "x_test_host.hpp"

namespace pelora {
namespace {

using host::Ref;
using std::chrono::milliseconds;
using testing_host::bridge_listening;
using testing_host::BUTTON_X;
using testing_host::BUTTON_Y;

class BundleEditor : public testing_host::BundleEditorTest {
  protected:
    BundleEditor() : BundleEditorTest("X11EmbedWindowID") {}

    void SetUp() override {
        ASSERT_TRUE(host_.ok()) << "cannot open the test X display";
        BundleEditorTest::SetUp();
    }

    void* parent_handle() override { return host_.parent_handle(); }
    vst3::IPlugFrame* host_frame() override { return &frame_; }
    bool run_until(const std::function<bool()>& done, milliseconds limit) override {
        return loop_.run_until(done, limit);
    }
    void click(int x, int y) override { host_.click(x, y); }
    bool save_png(const std::string& path) override { return host_.save_png(path); }

    testing_host::XTestHost host_{360, 240};
    host::PollRunLoop loop_;
    host::HostPlugFrame frame_{loop_};
};

TEST_F(BundleEditor, ClickingTheButtonOpensAndClosesTheBridgesPort) {
    Ref<vst3::IPlugView> view = create_view();
    ASSERT_TRUE(view);
    open(*view.get());
    loop_.run_for(milliseconds(300));
    EXPECT_TRUE(host_.save_png(PELORA_TEST_OUTPUT_DIR "/bundle_editor.png"));
    click_opens_then_closes_the_port(*view.get(), PELORA_TEST_OUTPUT_DIR "/bundle_editor_code.png");
    EXPECT_TRUE(host_.children().empty());
}

TEST_F(BundleEditor, EachCreateViewIsANewViewOfTheSameEditor) {
    Ref<vst3::IPlugView> first = create_view();
    Ref<vst3::IPlugView> second = create_view();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    // The component keeps the newest: the host's release of it leaves one reference.
    vst3::IPlugView* newest = second.get();
    newest->addRef();
    second.reset();
    EXPECT_EQ(newest->release(), 1u);
    // A session taken in one view shows in the other: both are the instance's one editor.
    open(*first.get());
    host_.click(BUTTON_X, BUTTON_Y);
    ASSERT_TRUE(run_until_listening(true));
    close(*first.get());
    EXPECT_TRUE(bridge_listening()) << "closing the window must not end the session";
    open(*newest);
    host_.click(BUTTON_X, BUTTON_Y);  // the label reads Остановить now
    EXPECT_TRUE(run_until_listening(false));
    close(*newest);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer runtimes keep freed memory in quarantine and shadow it, so resident memory says
// nothing there; AddressSanitizer's own leak check stands in for the bound. Fewer rounds, too:
// each one is many times slower under the runtimes.
constexpr bool RESIDENT_MEMORY_MEANS_LEAKS = false;
constexpr int ROUNDS = 20;
#else
constexpr bool RESIDENT_MEMORY_MEANS_LEAKS = true;
constexpr int ROUNDS = 100;
#endif

TEST_F(BundleEditor, AttachAndRemoveAHundredTimesLeaksNothing) {
    Ref<vst3::IPlugView> view = create_view();
    for (int i = 0; i < 5; ++i) {  // let the libraries settle their one-time allocations
        open(*view.get());
        close(*view.get());
    }
    const std::size_t descriptors = testing_host::open_descriptors();
    const std::size_t memory = testing_host::resident_kib();
    for (int i = 0; i < ROUNDS; ++i) {
        open(*view.get());
        loop_.run_for(milliseconds(1));
        close(*view.get());
    }
    EXPECT_EQ(testing_host::open_descriptors(), descriptors);
    EXPECT_TRUE(host_.children().empty());
    EXPECT_EQ(loop_.event_handlers() + loop_.timers(), 0u);
    EXPECT_EQ(frame_.references_held(), 0u);
    // Each window holds a GL context, a font atlas and an X connection of several hundred KiB:
    // a leak of any of them over a hundred rounds shows far above this bound.
    if (RESIDENT_MEMORY_MEANS_LEAKS) {
        EXPECT_LT(testing_host::resident_kib(), memory + 16 * 1024) << "from " << memory << " KiB";
    }
}

}  // namespace
}  // namespace pelora
