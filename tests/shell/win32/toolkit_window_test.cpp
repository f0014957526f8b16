// The window shell on Windows, in a real top-level window under the test's own message loop: a
// child window with its own GL context that draws a frame function, its repaint timer, clicks,
// scale changes, and a teardown that leaves nothing behind, also when the host destroys its
// window first.
#include "shell/toolkit_window.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include <GL/gl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "win_host_suite.hpp"

namespace pelora {
namespace {

using std::chrono::milliseconds;
using testing_host::WinTestHost;

constexpr int BUTTON_X = 180;  // the button's centre, where the editor has its own
constexpr int BUTTON_Y = 177;

std::wstring class_of(HWND window) {
    wchar_t name[256] = {};
    const int length = GetClassNameW(window, name, 256);
    return std::wstring(name, static_cast<std::size_t>(length > 0 ? length : 0));
}

bool class_registered(const std::wstring& name) {
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    return GetClassInfoExW(GetModuleHandleW(nullptr), name.c_str(), &description) != FALSE;
}

class ToolkitWindowOnWindows : public testing_host::WithSuiteHostWindow<> {
  protected:
    std::unique_ptr<shell::ToolkitWindow> open(float scale = 1.0f) { return open_in(host_, scale); }
    std::unique_ptr<shell::ToolkitWindow> open_in(WinTestHost& host, float scale = 1.0f) {
        return shell::ToolkitWindow::open(
            host.parent_handle(), {360.0, 240.0}, scale,
            [this](toolkit::FrameRequests& requests) { frame(requests); });
    }

    /// A panel like the editor's: a status line in the accent colour and one 220 x 40 button.
    void frame(toolkit::FrameRequests& requests) {
        requests.request_repaint_within(milliseconds(120));
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorPos(ImVec2(20.0f, 60.0f));
        ImGui::PushFont(toolkit::font(toolkit::Face::monospaced, 28.0f));
        ImGui::TextColored(ImVec4(0x7A / 255.0f, 0xF1 / 255.0f, 0xB9 / 255.0f, 1.0f), "1234 5678");
        ImGui::PopFont();
        ImGui::SetCursorPos(ImVec2(70.0f, 157.0f));
        if (ImGui::Button("Получить код", ImVec2(220.0f, 40.0f))) ++presses_;
        ImGui::End();
    }

    int presses_ = 0;
};

TEST_F(ToolkitWindowOnWindows, OpensAChildWindowAndPaintsTheFrame) {
    EXPECT_STREQ(shell::native_platform_type(), "HWND");
    auto window = open();
    ASSERT_TRUE(window);
    ASSERT_EQ(host_.children().size(), 1u);
    HWND child = host_.children()[0];
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(child), window->window_id());
    EXPECT_EQ(window->event_fd(), -1) << "Windows delivers the messages to the window itself";
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_NE(GetFocus(), child) << "the editor must never take the keyboard focus";
    RECT client{};
    GetClientRect(child, &client);
    EXPECT_EQ(client.right, 360);
    EXPECT_EQ(client.bottom, 240);

    expect_panel_painted(PELORA_TEST_OUTPUT_DIR "/win32_editor_window.png");
}

TEST_F(ToolkitWindowOnWindows, EveryClickReachesTheFrame) {
    auto window = open();
    ASSERT_TRUE(window);
    host_.click(BUTTON_X, BUTTON_Y);
    EXPECT_TRUE(host_.run_until([&] { return presses_ == 1; }, milliseconds(2000)));
    // Two clicks queued at once: each press and release gets a frame of its own.
    host_.click(BUTTON_X, BUTTON_Y);
    host_.click(BUTTON_X, BUTTON_Y);
    EXPECT_TRUE(host_.run_until([&] { return presses_ >= 3; }, milliseconds(2000)));
    EXPECT_EQ(presses_, 3);
    // Beside the button: its press and release have had their frames, and pressed nothing.
    const unsigned long before_beside = window->frames_run();
    host_.click(10, 10);
    EXPECT_TRUE(host_.run_until([&] { return window->frames_run() >= before_beside + 2; },
                                milliseconds(2000)));
    EXPECT_EQ(presses_, 3);
}

TEST_F(ToolkitWindowOnWindows, AClickThroughTheSystemsInputReachesTheFrame) {
    auto window = open();
    ASSERT_TRUE(window);
    // On screen, under the pointer's way, once it has painted.
    ASSERT_TRUE(host_.run_until([&] { return window->frames_painted() >= 1; }, milliseconds(2000)));
    ASSERT_TRUE(host_.click_as_user(BUTTON_X, BUTTON_Y));
    EXPECT_TRUE(host_.run_until([&] { return presses_ == 1; }, milliseconds(2000)))
        << "the child window under the pointer must get the press and the release";
    EXPECT_NE(GetFocus(), host_.children()[0]) << "a click must not take the keyboard focus";
}

TEST_F(ToolkitWindowOnWindows, AnIdleWindowRepaintsAboutEvery120Milliseconds) {
    auto window = open();
    ASSERT_TRUE(window);
    host_.run_for(milliseconds(300));
    const unsigned long run = window->frames_run();
    const unsigned long painted = window->frames_painted();
    host_.run_for(milliseconds(1200));
    const unsigned long frames = window->frames_run() - run;
    EXPECT_GE(frames, 5u);   // ten when on time; a loaded machine may lose a few
    EXPECT_LE(frames, 14u);  // and no faster polling than asked for
    EXPECT_EQ(window->frames_painted(), painted) << "an unchanged picture is not painted again";
    window->invalidate();
    window->run_frame();
    EXPECT_EQ(window->frames_painted(), painted + 1);
}

TEST_F(ToolkitWindowOnWindows, TheHostsGlContextIsCurrentAgainAfterEveryFrame) {
    // A host that draws with GL in its own window. A window keeps its pixel format for life,
    // and under Wine 8 a GL child of a window with one hangs in SetWindowPos: a window of its own.
    WinTestHost gl_host(360, 240);
    HDC host_dc = GetDC(gl_host.parent());
    PIXELFORMATDESCRIPTOR format{};
    format.nSize = sizeof format;
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    ASSERT_TRUE(SetPixelFormat(host_dc, ChoosePixelFormat(host_dc, &format), &format));
    HGLRC host_context = wglCreateContext(host_dc);
    ASSERT_NE(host_context, nullptr);
    ASSERT_TRUE(wglMakeCurrent(host_dc, host_context));

    auto window = open_in(gl_host);
    ASSERT_TRUE(window);
    EXPECT_EQ(wglGetCurrentContext(), host_context) << "after opening";
    gl_host.click(BUTTON_X, BUTTON_Y);
    // Timer frames and input frames, each making the plug-in's context current and back.
    EXPECT_TRUE(gl_host.run_until([&] { return presses_ >= 1 && window->frames_run() > 3; },
                                  milliseconds(2000)));
    EXPECT_EQ(presses_, 1);
    EXPECT_GT(window->frames_run(), 3u);
    EXPECT_EQ(wglGetCurrentContext(), host_context) << "after frames";
    EXPECT_EQ(wglGetCurrentDC(), host_dc);
    window.reset();
    EXPECT_EQ(wglGetCurrentContext(), host_context) << "after closing";

    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(host_context);
    ReleaseDC(gl_host.parent(), host_dc);
}

TEST_F(ToolkitWindowOnWindows, ClosingTakesTheWindowAndLastlyTheWindowClass) {
    auto first = open();
    auto second = open();
    ASSERT_TRUE(first && second);
    ASSERT_EQ(host_.children().size(), 2u);
    const std::wstring name = class_of(host_.children()[0]);
    EXPECT_EQ(name.rfind(L"PeloraSendEditor-", 0), 0u) << "a versioned class name of our own";
    EXPECT_NE(GetClassLongPtrW(host_.children()[0], GCL_STYLE) & CS_OWNDC, 0u);
    first.reset();
    EXPECT_EQ(host_.children().size(), 1u);
    EXPECT_TRUE(class_registered(name)) << "the other window still uses it";
    second.reset();
    EXPECT_TRUE(host_.children().empty());
    EXPECT_FALSE(class_registered(name));
    // And once more from nothing: the class is registered again.
    auto again = open();
    ASSERT_TRUE(again);
    host_.click(BUTTON_X, BUTTON_Y);
    EXPECT_TRUE(host_.run_until([&] { return presses_ == 1; }, milliseconds(2000)));
}

TEST_F(ToolkitWindowOnWindows, AHostThatDestroysItsWindowFirstLeavesTheEditorSafeToClose) {
    WinTestHost own_host(360, 240);  // this one goes
    auto window = open_in(own_host);
    ASSERT_TRUE(window);
    const std::wstring name = class_of(own_host.children()[0]);
    own_host.run_for(milliseconds(200));
    own_host.destroy_parent();  // the child goes with it, before the view is removed
    const unsigned long run = window->frames_run();
    window->run_due_frame(milliseconds(1000));
    window->run_frame();
    window->set_scale(2.0f);
    EXPECT_FALSE(window->resize({400, 300}));
    EXPECT_EQ(window->frames_run(), run) << "no frames into a window that is gone";
    window.reset();
    EXPECT_FALSE(class_registered(name));
}

TEST_F(ToolkitWindowOnWindows, AScaleFactorIsDrawnAtTheScaleTheWindowsSizeHasRoomFor) {
    auto window = open();
    ASSERT_TRUE(window);
    RECT client{};
    auto expect_client = [&](int width, int height) {
        GetClientRect(host_.children()[0], &client);
        EXPECT_EQ(client.right, width);
        EXPECT_EQ(client.bottom, height);
    };
    // The window keeps its size until its embedder has the host's answer.
    window->set_scale(1.5f);
    expect_client(360, 240);
    EXPECT_FLOAT_EQ(window->drawn_scale(), 1.0f);
    ASSERT_TRUE(window->resize({540, 360}));
    expect_client(540, 360);
    EXPECT_FLOAT_EQ(window->drawn_scale(), 1.5f);
    // The layout stays in points: the button's centre is at 1.5 times its place in pixels.
    host_.click(BUTTON_X * 3 / 2, BUTTON_Y * 3 / 2);
    EXPECT_TRUE(host_.run_until([&] { return presses_ == 1; }, milliseconds(2000)));

    // Smaller than the scale asks for: drawn at the scale that fits it, the fonts with it.
    ASSERT_TRUE(window->resize({400, 300}));
    expect_client(400, 300);
    EXPECT_FLOAT_EQ(window->drawn_scale(), 400.0f / 360.0f);
    EXPECT_FALSE(window->resize({0, 300}));
    window->set_scale(1.0f);
    EXPECT_EQ(window->size().width, 400);
    EXPECT_EQ(window->size().height, 300);
    EXPECT_FLOAT_EQ(window->drawn_scale(), 1.0f);
}

TEST_F(ToolkitWindowOnWindows, RefusesAParentThatIsNoWindow) {
    const testing_host::ProcessObjects before = testing_host::process_objects();
    EXPECT_FALSE(shell::ToolkitWindow::open(nullptr, {360.0, 240.0}, 1.0f, nullptr));
    // A handle that names no window (window handles are even numbers below 2^32).
    EXPECT_FALSE(shell::ToolkitWindow::open(reinterpret_cast<void*>(0x7FFF0001), {360.0, 240.0},
                                            1.0f, nullptr));
    EXPECT_TRUE(host_.children().empty());
    const testing_host::ProcessObjects after = testing_host::process_objects();
    EXPECT_EQ(after.user, before.user);
    EXPECT_EQ(after.gdi, before.gdi);
}

// Run by a CTest entry of its own, in which Mesa reports GL 2.1 (MESA_GL_VERSION_OVERRIDE), as
// a system without a GL 3 driver does (Windows' own "GDI Generic" is GL 1.1).
TEST_F(ToolkitWindowOnWindows, RefusesAContextBelowGl3) {
    if (std::getenv("PELORA_EXPECT_GL_BELOW_3") == nullptr)
        GTEST_SKIP() << "needs the driver to report GL below 3.0 (toolkit_window_without_gl3)";
    const testing_host::ProcessObjects before = testing_host::process_objects();
    EXPECT_FALSE(open());
    EXPECT_TRUE(host_.children().empty());
    const testing_host::ProcessObjects after = testing_host::process_objects();
    EXPECT_EQ(after.user, before.user);
    EXPECT_EQ(after.gdi, before.gdi);
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
}

TEST_F(ToolkitWindowOnWindows, OpeningAndClosingRepeatedlyLeaksNothing) {
    for (int i = 0; i < 5; ++i) {  // let the libraries settle their one-time allocations
        auto window = open();
        host_.run_for(milliseconds(1));
    }
    const testing_host::ProcessObjects before = testing_host::process_objects();
    const std::size_t memory = testing_host::working_set_kib();
    // Each round costs about 0.2 s under Wine (a GL context, shaders, a font atlas); the object
    // counts must come back exactly, so a few dozen rounds tell.
    for (int i = 0; i < 40; ++i) {
        auto window = open();
        ASSERT_TRUE(window);
        host_.run_for(milliseconds(1));
    }
    host_.run_for(milliseconds(50));
    const testing_host::ProcessObjects after = testing_host::process_objects();
    EXPECT_EQ(after.user, before.user) << "windows or timers left behind";
    EXPECT_EQ(after.gdi, before.gdi) << "device contexts left behind";
    EXPECT_LE(after.handles, before.handles + 4) << "kernel handles left behind";
    EXPECT_TRUE(host_.children().empty());
    // Each window holds a GL context and a font atlas of several hundred KiB: a leak of either
    // over forty rounds shows far above this bound.
    EXPECT_LT(testing_host::working_set_kib(), memory + 8 * 1024) << "from " << memory << " KiB";
}

}  // namespace
}  // namespace pelora
