// A small X11 host for the editor's tests and benchmark: a top-level window on the current
// display for the view to embed into, clicks through XTest, screenshots as PNG, and the counts
// a leak check needs (open descriptors, child windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "png_file.hpp"

struct _XDisplay;

namespace pelora::testing_host {

class XTestHost {
  public:
    /// Opens the display and a mapped top-level window of this size. ok() tells whether it did.
    XTestHost(int width, int height);
    ~XTestHost();
    XTestHost(const XTestHost&) = delete;
    XTestHost& operator=(const XTestHost&) = delete;

    [[nodiscard]] bool ok() const noexcept { return display_ != nullptr && window_ != 0; }
    [[nodiscard]] unsigned long parent() const noexcept { return window_; }
    [[nodiscard]] void* parent_handle() const noexcept;

    /// Windows the plug-in created inside ours.
    [[nodiscard]] std::vector<unsigned long> children() const;

    /// Resizes the parent window, as a host fitting its window to the view's size does.
    void resize(int width, int height);

    /// Destroys the parent window (and with it every child), as a host closing its window does.
    void destroy_parent();

    /// Moves the pointer to (x, y) in the parent window and clicks a button there.
    void click(int x, int y, unsigned button = 1) const;

    /// The parent window's pixels, row by row.
    [[nodiscard]] std::vector<Rgb> capture(int& width, int& height) const;

    /// Writes the parent window's pixels as an 8-bit RGB PNG.
    [[nodiscard]] bool save_png(const std::string& path) const;

  private:
    ::_XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
};

/// Open file descriptors of this process.
[[nodiscard]] std::size_t open_descriptors();

/// Resident memory of this process in KiB.
[[nodiscard]] std::size_t resident_kib();

/// Whether resident memory tells leaks: not under a sanitizer, whose allocator keeps freed
/// memory in quarantine (the leak checker watches those builds at exit instead).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool RESIDENT_MEMORY_SHOWS_LEAKS = false;
#else
inline constexpr bool RESIDENT_MEMORY_SHOWS_LEAKS = true;
#endif

}  // namespace pelora::testing_host
