// IUnitInfo: units and program lists (the plug-in has only the implicit root unit).
#pragma once

#include <cstddef>

#include "vst3/bstream.hpp"
#include "vst3/component.hpp"

namespace vst3 {

using UnitID = int32;
using ProgramListID = int32;

// The plug-in has the root unit alone, so 0 is the one real unit identifier here; the two -1
// values below mean that there is no parent and no program list.
inline constexpr UnitID kRootUnitId = 0;
inline constexpr UnitID kNoParentUnitId = -1;
inline constexpr ProgramListID kNoProgramListId = -1;

// The host reads this struct directly from memory, so field order and widths are part of the
// binary interface. The size is 4 + 4 + 256 + 4 = 268 bytes, with no padding.
struct UnitInfo {
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};

struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32 programCount;
};

// Hosts call these methods by their position in the virtual table. FUnknown's three methods take
// slots 0 to 2, so the first one here is slot 3. Reordering, inserting or removing a declaration
// would send a host's call to the wrong method.
class IUnitInfo : public FUnknown {
  public:
    virtual int32 getUnitCount() = 0;                                                // slot 3
    virtual tresult getUnitInfo(int32 unitIndex, UnitInfo* info) = 0;                // slot 4
    virtual int32 getProgramListCount() = 0;                                         // slot 5
    virtual tresult getProgramListInfo(int32 listIndex, ProgramListInfo* info) = 0;  // slot 6
    virtual tresult getProgramName(ProgramListID listId, int32 programIndex,
                                   char16* name) = 0;  // slot 7
    virtual tresult getProgramInfo(ProgramListID listId, int32 programIndex,
                                   const char16* attributeId,
                                   char16* attributeValue) = 0;                          // slot 8
    virtual tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;  // 9
    virtual tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                        char16* name) = 0;  // slot 10
    virtual UnitID getSelectedUnit() = 0;                   // slot 11
    virtual tresult selectUnit(UnitID unitId) = 0;          // slot 12
    virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                 UnitID* unitId) = 0;  // slot 13
    virtual tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex,
                                       IBStream* data) = 0;  // slot 14
    // query_interface compares this identifier with the one a host asks for, so a changed word
    // makes the interface impossible to find.
    static constexpr Uid iid = Uid::from_words(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
};

// A layout change fails the build here instead of corrupting data in a host. The name starts at 8
// and takes 128 two-byte characters, so programListId lands at 8 + 256 = 264.
static_assert(sizeof(UnitInfo) == 268 && alignof(UnitInfo) == 4);
static_assert(offsetof(UnitInfo, name) == 8 && offsetof(UnitInfo, programListId) == 264);
static_assert(sizeof(ProgramListInfo) == 264 && alignof(ProgramListInfo) == 4);
// One 4-byte identifier and the 256-byte name come first: 4 + 256 = 260.
static_assert(offsetof(ProgramListInfo, programCount) == 260);

}  // namespace vst3
