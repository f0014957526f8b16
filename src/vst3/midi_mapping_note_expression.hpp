// IMidiMapping and INoteExpressionController: asked of the controller, answered with "none".
#pragma once

#include <cstddef>

#include "vst3/edit_controller.hpp"

namespace vst3 {

using CtrlNumber = int16;
using NoteExpressionTypeID = uint32;
using NoteExpressionValue = double;

class IMidiMapping : public FUnknown {
  public:
    // CtrlNumber is an alias of int16, the type of channel, so swapping the two arguments compiles
    // without a warning. The result goes through id, while the return value carries only the
    // status.
    virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                CtrlNumber midiControllerNumber,
                                                ParamID* id) = 0;  // slot 3
    static constexpr Uid iid = Uid::from_words(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
};

// Three doubles fill 24 bytes and stepCount ends at 28; four bytes of tail padding round the size
// up to 32, a multiple of the 8-byte alignment.
struct NoteExpressionValueDescription {
    NoteExpressionValue defaultValue;
    NoteExpressionValue minimum;
    NoteExpressionValue maximum;
    int32 stepCount;
};

// The id and three 256-byte texts end at 4 + 768 = 772, and unitId ends at 776, already a multiple
// of 8, so valueDesc follows without a gap.
struct NoteExpressionTypeInfo {
    NoteExpressionTypeID typeId;
    char16 title[128];
    char16 shortTitle[128];
    char16 units[128];
    int32 unitId;
    // Held by value, tail padding included: the next field starts at 776 + 32 = 808, not at 804
    // where stepCount ends.
    NoteExpressionValueDescription valueDesc;
    ParamID associatedParameterId;
    int32 flags;
};

class INoteExpressionController : public FUnknown {
  public:
    // The count is per bus and channel and bounds noteExpressionIndex below; a count of 0 leaves
    // no valid index.
    virtual int32 getNoteExpressionCount(int32 busIndex, int16 channel) = 0;  // slot 3
    virtual tresult getNoteExpressionInfo(int32 busIndex, int16 channel, int32 noteExpressionIndex,
                                          NoteExpressionTypeInfo* info) = 0;  // slot 4
    // The callee writes the text into the caller's buffer, and no parameter gives its size; in
    // VST3 it is a String128, 128 code units with the terminator.
    virtual tresult getNoteExpressionStringByValue(int32 busIndex, int16 channel,
                                                   NoteExpressionTypeID id,
                                                   NoteExpressionValue valueNormalized,
                                                   char16* string) = 0;  // slot 5
    virtual tresult getNoteExpressionValueByString(int32 busIndex, int16 channel,
                                                   NoteExpressionTypeID id, const TChar* string,
                                                   NoteExpressionValue* valueNormalized) = 0;  // 6
    static constexpr Uid iid = Uid::from_words(0xB7F8F859, 0x41234872, 0x91169581, 0x4F3721A3);
};

// Checked when compiling, so a changed field type or order stops the build instead of making host
// and plug-in read different bytes.
static_assert(sizeof(NoteExpressionValueDescription) == 32 &&
              alignof(NoteExpressionValueDescription) == 8);
static_assert(offsetof(NoteExpressionValueDescription, stepCount) == 24);
static_assert(sizeof(NoteExpressionTypeInfo) == 816 && alignof(NoteExpressionTypeInfo) == 8);
static_assert(offsetof(NoteExpressionTypeInfo, unitId) == 772 &&
              offsetof(NoteExpressionTypeInfo, valueDesc) == 776 &&
              offsetof(NoteExpressionTypeInfo, associatedParameterId) == 808 &&
              offsetof(NoteExpressionTypeInfo, flags) == 812);

}  // namespace vst3
