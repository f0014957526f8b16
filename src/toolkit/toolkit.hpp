// The GUI toolkit as the editor sees it: Dear ImGui 1.86 (Debian's package; on a Mac its release
// archive, cmake/PeloraImGuiSource.cmake) with our defaults. What the other folders say about
// ImGui's own behaviour holds for this version.
//
// Each open editor window owns one toolkit Context: its own ImGui context with its own font atlas,
// because several plug-in instances share the host process and ImGui keeps its state per context.
// The defaults: DejaVu Sans (embedded in the binary) for body text and headings, DejaVu Sans
// Mono for the monospaced face, both with Latin, Cyrillic and the bullet U+2022; the dark theme
// with body text a shade below full white, so that headings can stand out in the strong colour;
// no ini or log file, ever. [ui-thread] throughout: a context is used only by the thread that
// runs its window's frames.
#pragma once

#include <chrono>
#include <optional>

#include <imgui.h>

namespace pelora::toolkit {

enum class Face { proportional, monospaced };

/// The sizes in points rasterised into every atlas, and the default (body) size. ImGui
/// draws a font only at the sizes it was built for: these are the ones the editor uses.
inline constexpr float BODY_TEXT_SIZE = 15.0f;
inline constexpr float HEADING_TEXT_SIZE = 23.0f;
inline constexpr float MONOSPACED_TEXT_SIZE = 28.0f;

/// The theme's emphasised (strong) text colour: full white, over body text at ~87 %.
inline const ImVec4 STRONG_TEXT_COLOUR{1.0f, 1.0f, 1.0f, 1.0f};
inline const ImVec4 BODY_TEXT_COLOUR{0.87f, 0.88f, 0.90f, 1.0f};

/// What a frame asks of the window shell that runs it.
struct FrameRequests {
    /// The next frame must run within this delay from the frame's start; none: only on input.
    std::optional<std::chrono::nanoseconds> repaint_within;

    void request_repaint_within(std::chrono::nanoseconds delay) noexcept {
        if (!repaint_within || delay < *repaint_within) repaint_within = delay;
    }
};

class Context {
  public:
    /// Creates the ImGui context and builds its atlas for the given display scale (fonts are
    /// rasterised at size x scale and drawn at 1/scale, so text stays sharp on dense displays).
    /// The previous current context stays current.
    explicit Context(float scale = 1.0f);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    [[nodiscard]] ImGuiContext* imgui() const noexcept { return context_; }
    [[nodiscard]] float scale() const noexcept { return scale_; }

    /// Rebuilds the atlas for another scale. The renderer must upload the font texture again.
    void set_scale(float scale);

    /// Makes a context current for a scope and restores the previous one after it.
    class Current {
      public:
        explicit Current(const Context& context) noexcept;
        ~Current();
        Current(const Current&) = delete;
        Current& operator=(const Current&) = delete;

      private:
        ImGuiContext* previous_;
    };

  private:
    void build_fonts();

    ImGuiContext* context_;
    float scale_;
};

/// The current context's font of this face nearest to the size in points.
[[nodiscard]] ImFont* font(Face face, float size_points);

}  // namespace pelora::toolkit
