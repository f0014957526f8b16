/*
 * Turns a pixel size and a requested scale into ImGui frames, and decides for each frame whether
 * it needs drawing. A resize or a scale change first refits the drawn scale, which may rebuild the
 * fonts, and then runs a frame. Layout calls the embedder's frame function, records when the next
 * repaint is due and compares the picture's hash with the previous one. These steps share ImGui's
 * current context, so this window's context must be current around layout and rendering.
 */
#include "shell/editor_window_common.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#if defined(__APPLE__)
#define GL_SILENCE_DEPRECATION 1  // OpenGL is deprecated on macOS since 10.14, yet present
#include <OpenGL/gl3.h>
#else
#include <GL/gl.h>  // on Windows, MinGW's includes <windows.h> itself
#endif
#include <imgui_impl_opengl3.h>

#include "shell/editor_window.hpp"

namespace pelora::shell {

PixelSize pixels_for(std::array<double, 2> logical, float scale) {
    // The floor of 1 keeps a tiny logical size from rounding to an empty window: 0.3 points at
    // scale 1 rounds to 0 and becomes 1.
    return {std::max(1, static_cast<int>(std::lround(logical[0] * scale))),
            std::max(1, static_cast<int>(std::lround(logical[1] * scale)))};
}

float fitted_scale(std::array<double, 2> logical, PixelSize size, float scale) {
    const PixelSize whole = pixels_for(logical, scale);
    // Comparing with the rounded size keeps rounding from shrinking the scale: 101 points at 1.25
    // open as 126 pixels, and 126 / 101 would give about 1.2475.
    if (size.width >= whole.width && size.height >= whole.height) return scale;
    // The tighter axis decides: 800x600 points in 1200x1200 pixels give min(1.5, 2.0) = 1.5.
    const double fit = std::min(size.width / logical[0], size.height / logical[1]);
    return std::max(static_cast<float>(fit), SMALLEST_FITTED_SCALE);
}

std::uint64_t fingerprint(const ImDrawData& data) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    auto mix = [&hash](const void* bytes, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        for (std::size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    };
    mix(&data.DisplaySize, sizeof data.DisplaySize);
    mix(&data.FramebufferScale, sizeof data.FramebufferScale);
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        mix(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.size_in_bytes()));
        mix(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.size_in_bytes()));
        for (const ImDrawCmd& command : list.CmdBuffer) {
            // Fields are mixed one by one so that padding bytes cannot alter the hash. A texture
            // counts by its id only; new contents under the same id go unnoticed here, so a font
            // rebuild has to set must_paint_.
            mix(&command.ClipRect, sizeof command.ClipRect);
            mix(&command.TextureId, sizeof command.TextureId);
            mix(&command.VtxOffset, sizeof command.VtxOffset);
            mix(&command.IdxOffset, sizeof command.IdxOffset);
            mix(&command.ElemCount, sizeof command.ElemCount);
        }
    }
    return hash;
}

void clear_and_render(PixelSize pixels, ImDrawData* picture) {
    const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glViewport(0, 0, pixels.width, pixels.height);
    glClearColor(background.x, background.y, background.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (picture != nullptr) ImGui_ImplOpenGL3_RenderDrawData(picture);
}

// ---- Opening ------------------------------------------------------------------------------------
EditorWindow::EditorWindow(NativePtr native, std::array<double, 2> logical, PixelSize size,
                           float scale, FrameFunction frame)
    : native_(std::move(native)),
      logical_(logical),
      size_(size),
      scale_(scale),
      gui_(scale),
      frame_(std::move(frame)),
      last_frame_(Clock::now()) {}

// ---- Frames -------------------------------------------------------------------------------------
void EditorWindow::set_display_size() const {
    ImGuiIO& io = ImGui::GetIO();
    const float scale = gui_.scale();
    // 1200x900 pixels at scale 1.5 are laid out as 800x600 points.
    io.DisplaySize =
        ImVec2(static_cast<float>(size_.width) / scale, static_cast<float>(size_.height) / scale);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
}

bool EditorWindow::lay_out_frame(Clock::time_point start) {
    // ImGui requires a positive time step, and two frames within one clock tick would give 0.
    ImGui::GetIO().DeltaTime =
        std::max(1e-4f, std::chrono::duration<float>(start - last_frame_).count());
    last_frame_ = start;
    ImGui::NewFrame();
    toolkit::FrameRequests requests;
    frame_(requests);
    ImGui::Render();
    // An old deadline is dropped first, so a frame that requests no repaint leaves none pending.
    next_due_.reset();
    if (requests.repaint_within)
        next_due_ = start + std::chrono::duration_cast<Clock::duration>(*requests.repaint_within);

    const std::uint64_t picture = fingerprint(*ImGui::GetDrawData());
    // must_paint_ starts out true, so the first frame is painted whatever its hash.
    const bool changed = must_paint_ || picture != painted_;
    painted_ = picture;
    return changed;
}

void EditorWindow::frame_done() noexcept {
    button_changed_ = {};
    input_pending_ = false;
    ++frames_run_;
}

void EditorWindow::run_due_frame(std::chrono::milliseconds slack) {
    // Pending input runs a frame even with no deadline set. With 1 ms of slack, a frame due in 0.8
    // ms runs now, so a timer firing slightly early is not wasted.
    if (input_pending_ || (next_due_ && Clock::now() + slack >= *next_due_)) run_frame();
}

void EditorWindow::render_picture(PixelSize pixels) {
    clear_and_render(pixels, ImGui::GetDrawData());
    // Cleared only once the picture is drawn, so a forced paint stays pending until then.
    must_paint_ = false;
    ++frames_painted_;
}

// ---- Size and scale -----------------------------------------------------------------------------
bool EditorWindow::resized(PixelSize size) {
    // Stored before the refit, which reads size_.
    size_ = size;
    must_paint_ = true;
    fit_drawn_scale();
    run_frame();
    return true;
}

void EditorWindow::set_scale(float scale) {
    if (!embedder_sets_scale()) return;
    // The negated comparison also rejects NaN, which fails every ordering test.
    if (!(scale > 0.0f) || !std::isfinite(scale) || scale == scale_) return;
    scale_ = scale;
    fit_drawn_scale();
    run_frame();
}

void EditorWindow::fit_drawn_scale() {
    if (!embedder_sets_scale()) return;
    const float drawn = fitted_scale(logical_, size_, scale_);
    // In a window too small for either scale, going from 2 to 3 yields the same fitted value, and
    // the costly font rebuild is skipped.
    if (drawn == gui_.scale()) return;
    rebuild_fonts(drawn);
    must_paint_ = true;
}

}  // namespace pelora::shell
