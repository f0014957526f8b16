// Screenshots of the editor's tests as PNG files, for people to look at: the same pixels type
// for every platform's test host, and one writer (libpng where the platform has it,
// png_file_libpng.cpp; elsewhere stored, uncompressed deflate blocks, png_file_stored.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelora::testing_host {

struct Rgb {
    std::uint8_t r, g, b;
};

/// Writes `width` x `height` pixels, rows top first, as an 8-bit RGB PNG file. False when the
/// sizes do not match the pixels or the file cannot be written.
[[nodiscard]] bool write_png(const std::string& path, const std::vector<Rgb>& pixels, int width,
                             int height);

}  // namespace pelora::testing_host
