// What the X tests of the editor's view share: an instance with its editor, a host window of
// the editor's size on the test's Xvfb, and the host's poll() run loop, made in this order and
// gone in the reverse one (the loop first, the window last).
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "editor/editor.hpp"
#include "editor_view_ptr.hpp"
#include "framework/editor_view.hpp"
#include "instance/pelora_stereo_send.hpp"
#include "tools/pelora-host/host_run_loop.hpp"
#include "x_test_host.hpp"

namespace pelora::testing_host {

class EditorInX : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(host_.ok()) << "cannot open the test X display"; }

    ViewPtr new_view() {
        return ViewPtr(framework::EditorView::create(editor_definition(editor_)));
    }

    XTestHost host_{360, 240};
    PeloraStereoSend instance_;
    std::shared_ptr<Editor> editor_ = std::make_shared<Editor>(instance_.share_status());
    host::PollRunLoop loop_;
};

}  // namespace pelora::testing_host
