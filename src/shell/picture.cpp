/*
 * Hashes a frame's draw data and draws it: ToolkitWindow::run_frame() compares the hash with the
 * last frame's and, unless must_paint_ is set, skips the paint when they match.
 */
#include "shell/picture.hpp"

#include <cstddef>

#if defined(__APPLE__)
#define GL_SILENCE_DEPRECATION 1  // OpenGL is deprecated on macOS since 10.14, yet present
#include <OpenGL/gl3.h>
#else
#include <GL/gl.h>  // on Windows, MinGW's includes <windows.h> itself
#endif
#include <imgui_impl_opengl3.h>

namespace pelora::shell {

std::uint64_t fingerprint(const ImDrawData& data) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    auto mix = [&hash](const void* bytes, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        // Byte order matters, and the product wraps modulo 2^64. An empty buffer has size 0, so
        // its possibly null pointer is never read.
        for (std::size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    };
    mix(&data.DisplaySize, sizeof data.DisplaySize);
    mix(&data.FramebufferScale, sizeof data.FramebufferScale);
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        mix(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.size_in_bytes()));
        mix(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.size_in_bytes()));
        for (const ImDrawCmd& command : list.CmdBuffer) {
            // Fields go in one by one, which keeps padding out of the hash. Only a texture's id
            // counts, not its pixels, so fit_drawn_scale() sets must_paint_ after rebuilding the
            // fonts.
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
    // Read from the current toolkit context, so the caller must hold that as well as the GL
    // context.
    const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glViewport(0, 0, pixels.width, pixels.height);
    glClearColor(background.x, background.y, background.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (picture != nullptr) ImGui_ImplOpenGL3_RenderDrawData(picture);
}

}  // namespace pelora::shell
