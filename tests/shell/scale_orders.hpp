// The orders in which hosts give an editor view its display scale, shared by the X11 and the
// Windows tests, with the host's frame that answers resizeView as each kind of host does and a
// look at the host's visible area: the whole editor must be in it, at the scale it is drawn at.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vst3/linux_run_loop.hpp"
#include "vst3/plug_view.hpp"

namespace pelora::testing_host {

/// How the host's frame answers resizeView.
enum class FrameAnswer {
    sizes_in_call,  // resizes its window and calls onSize from inside resizeView: kResultOk
    agrees_only,    // resizes its window and answers kResultOk, without onSize
    refuses,        // kResultFalse, nothing resized
    no_frame,       // the host never calls setFrame
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Size& size) {
        return out << size.width << " x " << size.height;
    }
};

struct HostOrder {
    const char* name;  // a test name: letters, digits and underscores
    FrameAnswer frame;
    std::optional<float> before;  // setContentScaleFactor before attached()
    std::vector<float> after;     // setContentScaleFactor after attached(), in turn
    std::vector<Size> requests;   // the resizeView rects the frame sees (each at 0, 0)
    Size view_size;               // getSize at the end
    Size window;                  // the host's visible area and the editor's window at the end
    float drawn_scale;            // the scale the whole editor is seen at in it
    bool size_first = false;      // the host's getSize (which sizes its window) comes before
                                  // `before`, not after it
    // The host's window grows no larger than this (its screen is too small): its onSize gives
    // at most this.
    std::optional<Size> largest = std::nullopt;
};

/// GoogleTest prints an order, and names its test, by the order's name.
inline void PrintTo(const HostOrder& order, std::ostream* out) {
    *out << order.name;
}
struct HostOrderName {
    template <class ParamInfo>
    std::string operator()(const ParamInfo& param) const {
        return param.param.name;
    }
};

inline const std::vector<HostOrder>& host_orders() {
    using F = FrameAnswer;
    // A table: one order a row, as name, frame, before, after, requests, view_size, window,
    // drawn_scale, size_first and largest.
    // clang-format off
    static const std::vector<HostOrder> orders{
        {"ScaleBeforeAttached", F::sizes_in_call, 1.5f, {}, {}, {540, 360}, {540, 360}, 1.5f},
        {"ScaleAfterAttached", F::sizes_in_call, {}, {1.5f}, {{540, 360}},
            {540, 360}, {540, 360}, 1.5f},
        {"SameScaleBeforeAndAfter", F::sizes_in_call, 1.5f, {1.5f}, {},
            {540, 360}, {540, 360}, 1.5f},
        {"OneToOneAndAHalfToTwoWhileAttached", F::sizes_in_call, {}, {1.0f, 1.5f, 2.0f},
            {{540, 360}, {720, 480}}, {720, 480}, {720, 480}, 2.0f},
        {"TwoDownToOneWhileAttached", F::sizes_in_call, 2.0f, {1.0f}, {{360, 240}},
            {360, 240}, {360, 240}, 1.0f},
        {"OneAndAQuarter", F::sizes_in_call, {}, {1.25f}, {{450, 300}},
            {450, 300}, {450, 300}, 1.25f},
        // 360 x 1.15 is 413.99... in floats: the nearest pixel, not the one below.
        {"OneFifteenAfterAttached", F::sizes_in_call, {}, {1.15f}, {{414, 276}},
            {414, 276}, {414, 276}, 1.15f},
        // The host gives less in onSize than was asked, from inside resizeView: the window keeps
        // the host's size, and the editor fits the side that is short.
        {"AHostThatGivesLessHeight", F::sizes_in_call, {}, {1.5f}, {{540, 360}},
            {540, 360}, {540, 300}, 1.25f, false, Size{540, 300}},
        {"AHostThatGivesLessWidth", F::sizes_in_call, {}, {2.0f}, {{720, 480}},
            {720, 480}, {540, 480}, 1.5f, false, Size{540, 480}},
        {"AHostThatAgreesWithoutOnSize", F::agrees_only, {}, {1.5f}, {{540, 360}},
            {540, 360}, {540, 360}, 1.5f},
        {"AHostWithoutAFrameBeforeAttached", F::no_frame, 1.5f, {}, {},
            {540, 360}, {540, 360}, 1.5f},
        {"AHostWithoutAFrameAfterAttached", F::no_frame, {}, {1.5f}, {},
            {540, 360}, {360, 240}, 1.0f},
        {"AHostThatRefusesResizeView", F::refuses, {}, {1.5f}, {{540, 360}},
            {540, 360}, {360, 240}, 1.0f},
        // The host heard 360 x 240 before the factor came: its window has that size.
        {"GetSizeBeforeTheScaleBeforeAttached", F::sizes_in_call, 1.5f, {}, {},
            {540, 360}, {360, 240}, 1.0f, true},
        {"GetSizeBeforeTheScaleBeforeAndAfter", F::sizes_in_call, 1.5f, {1.5f}, {{540, 360}},
            {540, 360}, {540, 360}, 1.5f, true},
    };
    // clang-format on
    return orders;
}

/// The host's frame of a test: it records every resizeView and answers as `answer` says,
/// resizing the host's window through `resize_parent`. On Linux it hands out the host's run loop.
class ScalingFrame final : public vst3::IPlugFrame {
  public:
    ScalingFrame(FrameAnswer answer, std::function<void(Size)> resize_parent,
                 vst3::IRunLoop* loop = nullptr)
        : answer_(answer), resize_parent_(std::move(resize_parent)), loop_(loop) {}

    vst3::tresult resizeView(vst3::IPlugView* view, vst3::ViewRect* rect) override {
        if (view == nullptr || rect == nullptr) return vst3::kInvalidArgument;
        if (rect->left != 0 || rect->top != 0) ++misplaced;
        requests.push_back({rect->width(), rect->height()});
        deepest = std::max(deepest, ++depth_);
        vst3::tresult result = vst3::kResultFalse;
        if (answer_ == FrameAnswer::sizes_in_call || answer_ == FrameAnswer::agrees_only) {
            vst3::ViewRect given = *rect;
            if (largest) {
                given.right = given.left + std::min(given.width(), largest->width);
                given.bottom = given.top + std::min(given.height(), largest->height);
            }
            resize_parent_({given.width(), given.height()});
            if (answer_ == FrameAnswer::sizes_in_call && view->onSize(&given) != vst3::kResultOk)
                ++failed_on_size;
            result = vst3::kResultOk;
        }
        if (inside) inside(*view, static_cast<int>(requests.size()));
        --depth_;
        return result;
    }
    vst3::tresult queryInterface(const vst3::TUID queried, void** obj) override {
        if (obj == nullptr) return vst3::kInvalidArgument;
        *obj = nullptr;
        if (vst3::FUnknown::iid.matches(queried) || vst3::IPlugFrame::iid.matches(queried)) {
            *obj = static_cast<vst3::IPlugFrame*>(this);
            addRef();
            return vst3::kResultOk;
        }
        if (loop_ != nullptr && vst3::IRunLoop::iid.matches(queried)) {
            *obj = loop_;
            loop_->addRef();
            return vst3::kResultOk;
        }
        return vst3::kNoInterface;
    }
    vst3::uint32 addRef() override { return ++references; }
    vst3::uint32 release() override { return --references; }

    std::vector<Size> requests;
    int deepest = 0;         // resizeView calls nested in each other at most
    int misplaced = 0;       // rects not at 0, 0
    int failed_on_size = 0;  // onSize calls the view refused
    vst3::uint32 references = 1;
    /// The largest window the host makes (HostOrder::largest); none: any size asked for.
    std::optional<Size> largest;
    /// What the host does from inside resizeView, last: (view, number of this call from 1).
    std::function<void(vst3::IPlugView&, int)> inside;

  private:
    FrameAnswer answer_;
    std::function<void(Size)> resize_parent_;
    vst3::IRunLoop* loop_;
    int depth_ = 0;
};

namespace scale_look {
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
    [[nodiscard]] bool empty() const noexcept { return right < 0; }
    [[nodiscard]] int width() const noexcept { return right - left + 1; }
    [[nodiscard]] int height() const noexcept { return bottom - top + 1; }
    void add(int x, int y) noexcept {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
};
template <class Pixel>
int distance(const Pixel& p, int r, int g, int b) {
    return std::max({std::abs(p.r - r), std::abs(p.g - g), std::abs(p.b - b)});
}
}  // namespace scale_look

/// What is wrong with a capture of the host's visible area (`width` x `height`, rows from the
/// top), for an editor drawn whole at `scale`; empty when nothing is. The editor is whole when
/// its 220 x 40 point button is there at that scale, centred, with its bottom edge inside the
/// area, the status line is there, and nothing but background touches the area's edges (no
/// text cut at the sides, nothing cut at the bottom).
template <class Pixel>
std::string whole_editor_problems(const std::vector<Pixel>& pixels, int width, int height,
                                  float scale) {
    using scale_look::distance;
    if (width < 1 || height < 1 ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return "no picture";
    scale_look::Box button;
    int accent = 0;
    int at_edges = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Pixel& p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                    static_cast<std::size_t>(x)];
            if (distance(p, 35, 69, 109) <= 6) button.add(x, y);  // the dark theme's button
            if (distance(p, 0x7A, 0xF1, 0xB9) <= 8) ++accent;     // the status line
            const bool edge = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            if (edge && distance(p, 15, 15, 15) > 40) ++at_edges;  // not the background
        }
    std::string problems;
    auto problem = [&problems](const std::string& text) {
        problems += (problems.empty() ? "" : "; ") + text;
    };
    if (button.empty()) {
        problem("no button");
    } else {
        const long want_width = std::lround(220.0 * scale);
        const long want_height = std::lround(40.0 * scale);
        if (std::abs(button.width() - want_width) > 2 ||
            std::abs(button.height() - want_height) > 2)
            problem("button " + std::to_string(button.width()) + " x " +
                    std::to_string(button.height()) + " instead of " + std::to_string(want_width) +
                    " x " + std::to_string(want_height));
        if (button.bottom >= height - 1) problem("button's bottom edge outside the area");
        if (std::abs(button.left + button.right + 1 - width) > 3) problem("button not centred");
    }
    if (accent < 50) problem("no status line (" + std::to_string(accent) + " accent pixels)");
    if (at_edges > 0) problem(std::to_string(at_edges) + " pixels of the editor on the edges");
    return problems;
}

}  // namespace pelora::testing_host
