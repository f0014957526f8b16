// The editor view interfaces: IPlugView (the host embeds it), IPlugViewContentScaleSupport (the
// host tells it the display scale) and IPlugFrame (the host's side, handed in through setFrame).
// Binary facts only: identifiers, slot order, parameter widths and the ViewRect layout.
#pragma once

#include <cstddef>

#include "vst3/funknown.hpp"

namespace vst3 {

/// A view rectangle. Logical points for "NSView"; physical pixels for HWND and X11 parents.
struct ViewRect {
    int32 left = 0;
    int32 top = 0;
    int32 right = 0;
    int32 bottom = 0;

    [[nodiscard]] constexpr int32 width() const noexcept { return right - left; }
    [[nodiscard]] constexpr int32 height() const noexcept { return bottom - top; }
};
static_assert(sizeof(ViewRect) == 16 && alignof(ViewRect) == 4);
static_assert(offsetof(ViewRect, left) == 0 && offsetof(ViewRect, top) == 4 &&
              offsetof(ViewRect, right) == 8 && offsetof(ViewRect, bottom) == 12);

/// Platform types for isPlatformTypeSupported and attached.
inline constexpr const char* kPlatformTypeNSView = "NSView";
inline constexpr const char* kPlatformTypeHWND = "HWND";
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

class IPlugFrame;

/// [ui-thread] Every call comes from the host's GUI thread.
class IPlugView : public FUnknown {
  public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;                // slot 3
    virtual tresult attached(void* parent, FIDString type) = 0;                 // slot 4
    virtual tresult removed() = 0;                                              // slot 5
    virtual tresult onWheel(float distance) = 0;                                // slot 6
    virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;  // slot 7
    virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;    // slot 8
    virtual tresult getSize(ViewRect* size) = 0;                                // slot 9
    virtual tresult onSize(ViewRect* newSize) = 0;                              // slot 10
    virtual tresult onFocus(TBool state) = 0;                                   // slot 11
    virtual tresult setFrame(IPlugFrame* frame) = 0;                            // slot 12
    virtual tresult canResize() = 0;                                            // slot 13
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;                    // slot 14
    static constexpr Uid iid = Uid::from_words(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
};

/// [ui-thread] Queried on the view.
class IPlugViewContentScaleSupport : public FUnknown {
  public:
    using ScaleFactor = float;
    virtual tresult setContentScaleFactor(ScaleFactor factor) = 0;  // slot 3
    static constexpr Uid iid = Uid::from_words(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
};

/// [ui-thread] The host's frame around a view; on Linux it also answers IRunLoop.
class IPlugFrame : public FUnknown {
  public:
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;  // slot 3
    static constexpr Uid iid = Uid::from_words(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
};

}  // namespace vst3
