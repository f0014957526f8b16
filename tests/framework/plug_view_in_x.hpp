// What the X tests of the view (PlugView) share: an instance with its editor, a host window of
// the editor's size on the test's Xvfb, and the host's poll() run loop, made in this order and
// gone in the reverse one (the loop first, the window last).
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "editor/editor_panel.hpp"
#include "framework/plug_view.hpp"
#include "instance/pelora_stereo_send.hpp"
#include "plug_view_ptr.hpp"
#include "tools/pelora-host/host_run_loop.hpp"
#include "x_test_host.hpp"

namespace pelora::testing_host {

class EditorInX : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(host_.ok()) << "cannot open the test X display"; }

    ViewPtr new_view() { return ViewPtr(framework::PlugView::create(editor_definition(editor_))); }

    XTestHost host_{360, 240};
    PeloraStereoSend instance_;
    std::shared_ptr<EditorPanel> editor_ =
        std::make_shared<EditorPanel>(instance_.share_bridge_shared());
    host::PollRunLoop loop_;
};

}  // namespace pelora::testing_host
