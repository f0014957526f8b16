// What the bundle-editor tests of every platform share: a component from the built bundle's
// factory, views from its controller, and the reference host's order of calls to open and close
// one in the host's window, with the bridge's listening port as what the editor's button changes.
// Each platform's test gives its host window, its host frame, its event loop and its clicks.
#pragma once

#include "vst3/plug_view.hpp"

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "bridge_port.hpp"
#include "bundle_fixture.hpp"
#include "editor_layout.hpp"
#include "vst3/edit_controller.hpp"

namespace pelora::testing_host {

class BundleEditorTest : public ::testing::Test {
  protected:
    /// `platform_type`: the type word of the host's parent window ("HWND", ...).
    explicit BundleEditorTest(const char* platform_type) : platform_type_(platform_type) {}

    // The platform's host: the parent window, the frame it gives views, its event loop, a
    // user's click in the parent window and a screenshot of it.
    [[nodiscard]] virtual void* parent_handle() = 0;
    [[nodiscard]] virtual vst3::IPlugFrame* host_frame() = 0;
    [[nodiscard]] virtual bool run_until(const std::function<bool()>& done,
                                         std::chrono::milliseconds limit) = 0;
    virtual void click(int x, int y) = 0;
    [[nodiscard]] virtual bool save_png(const std::string& path) = 0;

    void SetUp() override {
        component_ = testing::create_component();
        ASSERT_TRUE(component_);
        controller_ = component_.query<vst3::IEditController>();
        ASSERT_TRUE(controller_);
    }
    // The instance goes before the platform's host, frame and loop, as the members of one
    // fixture would go.
    void TearDown() override {
        controller_.reset();
        component_.reset();
    }

    host::Ref<vst3::IPlugView> create_view() {
        return host::Ref<vst3::IPlugView>::adopt(controller_->createView("editor"));
    }

    /// The reference host's order, from createView to attached.
    void open(vst3::IPlugView& view) {
        vst3::ViewRect size{};
        ASSERT_EQ(view.getSize(&size), vst3::kResultOk);
        ASSERT_EQ(view.canResize(), vst3::kResultFalse);
        ASSERT_EQ(view.isPlatformTypeSupported(platform_type_), vst3::kResultOk);
        ASSERT_EQ(view.setFrame(host_frame()), vst3::kResultOk);
        ASSERT_EQ(view.attached(parent_handle(), platform_type_), vst3::kResultOk);
    }
    void close(vst3::IPlugView& view) {
        EXPECT_EQ(view.setFrame(nullptr), vst3::kResultOk);
        EXPECT_EQ(view.removed(), vst3::kResultOk);
    }

    bool run_until_listening(bool listening) {
        return run_until([&] { return bridge_listening() == listening; },
                         std::chrono::milliseconds(3000));
    }

    /// In an open view that does not show a code: a click on the button opens the bridge's
    /// port (the screenshot with the code goes to `code_png`), a second closes it; then the
    /// view is closed.
    void click_opens_then_closes_the_port(vst3::IPlugView& view, const std::string& code_png) {
        EXPECT_FALSE(bridge_listening());

        click(BUTTON_X, BUTTON_Y);
        EXPECT_TRUE(run_until_listening(true)) << "no listener after a click on Получить код";
        (void)run_until([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_TRUE(save_png(code_png));

        click(BUTTON_X, BUTTON_Y);
        EXPECT_TRUE(run_until_listening(false)) << "still listening after a click on Остановить";
        close(view);
    }

    host::Ref<vst3::IComponent> component_;
    host::Ref<vst3::IEditController> controller_;

  private:
    const char* platform_type_;
};

}  // namespace pelora::testing_host
