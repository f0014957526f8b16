// The editor's cost on the UI thread: one frame (layout + ImGui render into the GL context +
// swap, Mesa's llvmpipe under Xvfb), beside a frame that draws nothing in the same window and
// the layout alone without GL; and the CPU share of an open, idle editor repainting every
// 120 ms (target: under 1 % of one core). Needs an X display: without DISPLAY it starts its
// own Xvfb, and without Xvfb it says so and skips.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "editor/editor_panel.hpp"
#include "framework/plug_view.hpp"
#include "instance/pelora_stereo_send.hpp"
#include "shell/toolkit_window.hpp"
#include "toolkit/toolkit.hpp"
#include "tools/pelora-host/host_run_loop.hpp"
#include "x_test_host.hpp"

namespace {

using namespace pelora;
using framework::PlugView;

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::unique_ptr<shell::ToolkitWindow> open_window(const testing_host::XTestHost& host,
                                                  shell::FrameFunction frame) {
    return shell::ToolkitWindow::open(host.parent_handle(), {EDITOR_WIDTH, EDITOR_HEIGHT}, 1.0f,
                                      std::move(frame));
}

void BM_EditorFrame(benchmark::State& state) {
    testing_host::XTestHost host(360, 240);
    auto editor = std::make_shared<EditorPanel>(std::make_shared<BridgeShared>());
    auto window =
        open_window(host, [editor](toolkit::FrameRequests& requests) { editor->frame(requests); });
    if (!window) return state.SkipWithError("cannot open the editor window");
    for (auto _ : state) {
        window->invalidate();
        window->run_frame();
    }
}
BENCHMARK(BM_EditorFrame)->Unit(benchmark::kMicrosecond);

// A frame whose picture is the one on screen, as in an idle editor: laid out, not painted.
void BM_EditorFrameUnchanged(benchmark::State& state) {
    testing_host::XTestHost host(360, 240);
    auto editor = std::make_shared<EditorPanel>(std::make_shared<BridgeShared>());
    auto window =
        open_window(host, [editor](toolkit::FrameRequests& requests) { editor->frame(requests); });
    if (!window) return state.SkipWithError("cannot open the editor window");
    for (auto _ : state) window->run_frame();
}
BENCHMARK(BM_EditorFrameUnchanged)->Unit(benchmark::kMicrosecond);

// Baseline: the same window and GL context, clearing and swapping an empty picture.
void BM_EmptyFrame(benchmark::State& state) {
    testing_host::XTestHost host(360, 240);
    auto window = open_window(host, [](toolkit::FrameRequests&) {});
    if (!window) return state.SkipWithError("cannot open the window");
    for (auto _ : state) {
        window->invalidate();
        window->run_frame();
    }
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

// The layout alone: NewFrame, the frame function, Render; no GL.
void BM_EditorLayoutOnly(benchmark::State& state) {
    EditorPanel editor(std::make_shared<BridgeShared>());
    toolkit::Context gui;
    toolkit::Context::Current current(gui);
    ImGui::GetIO().DisplaySize = ImVec2(360.0f, 240.0f);
    for (auto _ : state) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        toolkit::FrameRequests requests;
        editor.frame(requests);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
}
BENCHMARK(BM_EditorLayoutOnly)->Unit(benchmark::kMicrosecond);

// An open editor left alone for three seconds, driven by the host's run loop as a DAW drives it:
// the CPU this process spends, as a share of one core.
constexpr double IDLE_CPU_TARGET_PERCENT = 1.0;
void BM_IdleEditorCpuShare(benchmark::State& state) {
    testing_host::XTestHost host(360, 240);
    auto editor = std::make_shared<EditorPanel>(std::make_shared<BridgeShared>());
    host::PollRunLoop loop;
    host::HostPlugFrame frame(loop);
    PlugView* view = PlugView::create(editor_definition(editor));
    (void)view->setFrame(&frame);
    if (view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(host.parent())),
                       "X11EmbedWindowID") != vst3::kResultOk) {
        view->release();
        return state.SkipWithError("cannot open the editor window");
    }
    loop.run_for(std::chrono::milliseconds(300));  // settle
    double share = 0.0;
    unsigned long frames = 0;
    for (auto _ : state) {
        const unsigned long frames_before = view->window()->frames_run();
        const double cpu_before = process_cpu_seconds();
        const auto wall_before = std::chrono::steady_clock::now();
        loop.run_for(std::chrono::seconds(3));
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
        share = (process_cpu_seconds() - cpu_before) / wall;
        frames = view->window()->frames_run() - frames_before;
    }
    state.counters["cpu_share_percent"] = share * 100.0;
    state.counters["frames_per_second"] = static_cast<double>(frames) / 3.0;
    // Zero frames or zero CPU measured nothing (bench/verdict.mjs fails the run on those); a
    // share above the target is a missed target, and fails it too.
    if (share * 100.0 > IDLE_CPU_TARGET_PERCENT) {
        char why[96];
        std::snprintf(why, sizeof why,
                      "MISSED: the idle editor used %.2f %% of a core (target: %.1f %%)",
                      share * 100.0, IDLE_CPU_TARGET_PERCENT);
        state.SkipWithError(why);
    }
    (void)view->setFrame(nullptr);
    (void)view->removed();
    view->release();
}
BENCHMARK(BM_IdleEditorCpuShare)->Iterations(1)->Unit(benchmark::kMillisecond);

/// A display to draw on: the current one, or an Xvfb of our own (ended with the process).
bool ensure_display() {
    if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
        if (Display* d = XOpenDisplay(nullptr)) {
            XCloseDisplay(d);
            return true;
        }
    }
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!ensure_display()) {
        std::puts("bench_editor: no X display and no Xvfb to start one: skipped");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
