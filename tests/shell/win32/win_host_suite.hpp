// What the fixtures of the Windows editor tests share: one host window for a whole suite (Wine
// takes about two seconds to destroy a top-level window when no window manager runs), checked
// at each test's start and end, and the look of a painted panel. [ui-thread]: the test's thread.
#pragma once

#include <chrono>

#include <gtest/gtest.h>

#include "editor_layout.hpp"
#include "win_test_host.hpp"

namespace pelora::testing_host {

/// `Fixture` with the suite's host window, of the editor's size, as `host_`.
template <class Fixture = ::testing::Test>
class WithSuiteHostWindow : public Fixture {
  protected:
    using Fixture::Fixture;

    static void SetUpTestSuite() { shared_host = new WinTestHost(360, 240); }
    static void TearDownTestSuite() {
        delete shared_host;
        shared_host = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(host_.ok()) << "cannot create the host's window (under Wine: is DISPLAY set?)";
        Fixture::SetUp();
    }
    void TearDown() override {
        EXPECT_TRUE(host_.children().empty()) << "a window outlived its test";
        Fixture::TearDown();
    }

    /// Once the window's timer has painted, the plug-in's window shows the panel at the
    /// editor's size, its status line in the accent colour; the picture goes to `png_path`.
    void expect_panel_painted(const char* png_path) {
        const auto accent_pixels = [&] {
            int width = 0;
            int height = 0;
            return count_near(host_.capture(width, height), ACCENT, 8);
        };
        static_cast<void>(host_.run_until([&] { return accent_pixels() > 100u; },
                                          std::chrono::milliseconds(3000)));
        EXPECT_TRUE(host_.save_png(png_path));
        int width = 0;
        int height = 0;
        const auto pixels = host_.capture(width, height);
        ASSERT_EQ(width, 360);
        ASSERT_EQ(height, 240);
        EXPECT_GT(count_near(pixels, ACCENT, 8), 100u);
    }

    static inline WinTestHost* shared_host = nullptr;
    WinTestHost& host_ = *shared_host;
};

}  // namespace pelora::testing_host
