#include "toolkit/toolkit.hpp"

#include <cmath>
#include <cstddef>
#include <span>

#include "toolkit/embedded_fonts.hpp"

namespace pelora::toolkit {
namespace {

// Basic Latin and Latin-1, Cyrillic, and the bullet of the format line. Zero-terminated pairs.
constexpr ImWchar GLYPH_RANGES[] = {0x0020, 0x00FF, 0x0400, 0x04FF, 0x2022, 0x2022, 0};

// The atlas holds these faces in this order; font() finds them again by the order.
struct LoadedFont {
    Face face;
    float size;
};
constexpr LoadedFont LOADED_FONTS[] = {
    {Face::proportional, BODY_TEXT_SIZE},  // first: ImGui's default font
    {Face::proportional, HEADING_TEXT_SIZE},
    {Face::monospaced, MONOSPACED_TEXT_SIZE},
};

std::span<const unsigned char> font_data(Face face) noexcept {
    return face == Face::proportional ? embedded_fonts::dejavu_sans()
                                      : embedded_fonts::dejavu_sans_mono();
}

void apply_style() {
    ImGui::StyleColorsDark();
    ImGui::GetStyle().Colors[ImGuiCol_Text] = BODY_TEXT_COLOUR;
}

}  // namespace

Context::Context(float scale) : context_(nullptr), scale_(scale > 0.0f ? scale : 1.0f) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();  // with an atlas of its own
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // the editor keeps no settings and writes no file
    io.LogFilename = nullptr;
    apply_style();
    build_fonts();
    ImGui::SetCurrentContext(previous);
}

Context::~Context() {
    ImGui::DestroyContext(context_);
}

void Context::set_scale(float scale) {
    if (!(scale > 0.0f) || !std::isfinite(scale) || scale == scale_) return;
    scale_ = scale;
    Current current(*this);
    build_fonts();
}

void Context::build_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    for (const LoadedFont& loaded : LOADED_FONTS) {
        std::span<const unsigned char> data = font_data(loaded.face);
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;  // the bytes live in the binary's read-only data
        config.OversampleH = 2;
        // ImGui takes the data as void* but never writes it when it does not own it.
        io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data.data()),
                                       static_cast<int>(data.size()), loaded.size * scale_, &config,
                                       GLYPH_RANGES);
    }
    io.FontGlobalScale = 1.0f / scale_;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);  // builds the atlas
}

Context::Current::Current(const Context& context) noexcept : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(context.imgui());
}

Context::Current::~Current() {
    ImGui::SetCurrentContext(previous_);
}

ImFont* font(Face face, float size_points) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ImFont* best = nullptr;
    float best_distance = 0.0f;
    for (std::size_t i = 0;
         i < std::size(LOADED_FONTS) && i < static_cast<std::size_t>(atlas.Fonts.Size); ++i) {
        if (LOADED_FONTS[i].face != face) continue;
        const float distance = std::fabs(LOADED_FONTS[i].size - size_points);
        if (best == nullptr || distance < best_distance) {
            best = atlas.Fonts[static_cast<int>(i)];
            best_distance = distance;
        }
    }
    return best != nullptr ? best : ImGui::GetFont();
}

}  // namespace pelora::toolkit
