/*
 * Turns a logical size into whole pixels, and folds a frame's draw data into one 64-bit number
 * that depends on the bytes and their order.
 */
#include "shell/frame_picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace pelora::shell {

// At scale 1.5, 300.5 points give 450.75 and so 451 pixels; 0.2 points give 0.3, which rounds to 0
// and is raised to 1.
PixelSize pixels_for(std::array<double, 2> logical, float scale) {
    return {std::max(1, static_cast<int>(std::lround(logical[0] * scale))),
            std::max(1, static_cast<int>(std::lround(logical[1] * scale)))};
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
            // A command's user callback stays out of the hash. The texture counts by its id alone:
            // new pixels under the same id change nothing here.
            mix(&command.ClipRect, sizeof command.ClipRect);
            mix(&command.TextureId, sizeof command.TextureId);
            mix(&command.VtxOffset, sizeof command.VtxOffset);
            mix(&command.IdxOffset, sizeof command.IdxOffset);
            mix(&command.ElemCount, sizeof command.ElemCount);
        }
    }
    return hash;
}

}  // namespace pelora::shell
