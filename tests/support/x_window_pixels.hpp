// The pixels of an area of an X window, for the test hosts that run on an X server (the X11
// host, and the GNUstep one, whose windows are X windows underneath). Header only: the GNUstep
// host is compiled apart, with clang and GNUstep's flags, and links none of our test libraries.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "png_file.hpp"

namespace pelora::testing_host {

/// The `width` x `height` pixels of `window` from (x, y), row by row from the top, for a
/// visual of eight bits a channel (Xvfb's at depth 24); empty when the server gives no image.
[[nodiscard]] inline std::vector<Rgb> read_window_pixels(Display* display, Window window, int x,
                                                         int y, int width, int height) {
    std::vector<Rgb> pixels;
    XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const unsigned long p = XGetPixel(image, column, row);
            pixels.push_back({static_cast<std::uint8_t>((p & image->red_mask) >> 16),
                              static_cast<std::uint8_t>((p & image->green_mask) >> 8),
                              static_cast<std::uint8_t>(p & image->blue_mask)});
        }
    XDestroyImage(image);
    return pixels;
}

}  // namespace pelora::testing_host
