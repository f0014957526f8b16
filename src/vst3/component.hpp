// IComponent: buses, routing, activation and the component state.
#pragma once

#include <cstddef>

#include "vst3/bstream.hpp"
#include "vst3/plugin_base.hpp"

namespace vst3 {

using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using String128 = char16[128];

// These types are all aliases of int32, so the compiler does not catch a swapped media type and
// direction: kAudio, kInput, kMain and kSimple are all plain 0.
inline constexpr MediaType kAudio = 0;
inline constexpr MediaType kEvent = 1;
inline constexpr BusDirection kInput = 0;
inline constexpr BusDirection kOutput = 1;
inline constexpr BusType kMain = 0;
inline constexpr BusType kAux = 1;
inline constexpr IoMode kSimple = 0;
inline constexpr IoMode kAdvanced = 1;
inline constexpr IoMode kOfflineProcessing = 2;

struct BusInfo {
    // Bits for flags below, combined with OR; being static, they add nothing to the record's size.
    static constexpr uint32 kDefaultActive = 1;
    static constexpr uint32 kIsControlVoltage = 2;

    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    // 128 UTF-16 code units, 256 bytes, including the terminator, so at most 127 units of text
    // fit.
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;  // -1: all channels
};

// The first slot here is 5 because FUnknown takes 0 to 2 and IPluginBase 3 and 4; a virtual method
// added to either base would move every slot below.
class IComponent : public IPluginBase {
  public:
    // A TUID parameter is really a char*, so the compiler does not check that the caller's array
    // has 16 bytes.
    virtual tresult getControllerClassId(TUID classId) = 0;           // slot 5
    virtual tresult setIoMode(IoMode mode) = 0;                       // slot 6
    // The count bounds the index of getBusInfo for the same type and direction: with 2 buses, 0
    // and 1 are valid.
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;  // slot 7
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index,
                               BusInfo* bus) = 0;                                   // slot 8
    virtual tresult getRoutingInfo(RoutingInfo* inInfo, RoutingInfo* outInfo) = 0;  // slot 9
    virtual tresult activateBus(MediaType type, BusDirection dir, int32 index,
                                TBool state) = 0;   // slot 10
    virtual tresult setActive(TBool state) = 0;     // slot 11
    virtual tresult setState(IBStream* state) = 0;  // slot 12
    virtual tresult getState(IBStream* state) = 0;  // slot 13
    static constexpr Uid iid = Uid::from_words(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
};

// No padding: three int32 fields end at 12, the name at 12 + 256 = 268, and two more 4-byte fields
// at 276.
static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4);
static_assert(offsetof(BusInfo, channelCount) == 8 && offsetof(BusInfo, name) == 12 &&
              offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272);
static_assert(sizeof(RoutingInfo) == 12 && alignof(RoutingInfo) == 4);

}  // namespace vst3
