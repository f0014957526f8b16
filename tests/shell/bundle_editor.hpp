// What the bundle-editor tests of every platform share: a component from the built bundle's
// factory, views from its controller, and the reference host's order of calls to open and close
// one in the host's window, with the bridge's listening port as what the editor's button changes.
// Each platform's test gives its host window, its host frame and its event loop.
#pragma once

#include "vst3/plug_view.hpp"

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "bridge_port.hpp"
#include "bundle_fixture.hpp"
#include "vst3/edit_controller.hpp"

namespace pelora::testing_host {

class BundleEditorTest : public ::testing::Test {
  protected:
    /// `platform_type`: the type word of the host's parent window ("HWND", ...).
    explicit BundleEditorTest(const char* platform_type) : platform_type_(platform_type) {}

    // The platform's host: the parent window, the frame it gives views, and its event loop.
    [[nodiscard]] virtual void* parent_handle() = 0;
    [[nodiscard]] virtual vst3::IPlugFrame* host_frame() = 0;
    [[nodiscard]] virtual bool run_until(const std::function<bool()>& done,
                                         std::chrono::milliseconds limit) = 0;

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

    host::Ref<vst3::IComponent> component_;
    host::Ref<vst3::IEditController> controller_;

  private:
    const char* platform_type_;
};

}  // namespace pelora::testing_host
