// IAttributeList and the channel-context listener through which a host names the track.
#pragma once

#include "vst3/funknown.hpp"

namespace vst3 {

using AttrID = const char*;
using TChar = char16;

class IAttributeList : public FUnknown {
  public:
    virtual tresult setInt(AttrID id, int64 value) = 0;             // slot 3
    virtual tresult getInt(AttrID id, int64* value) = 0;            // slot 4
    virtual tresult setFloat(AttrID id, double value) = 0;          // slot 5
    virtual tresult getFloat(AttrID id, double* value) = 0;         // slot 6
    virtual tresult setString(AttrID id, const TChar* string) = 0;  // slot 7
    /// sizeInBytes counts bytes, not code units (256 for a String128).
    virtual tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;       // slot 8
    virtual tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;    // slot 9
    virtual tresult getBinary(AttrID id, const void** data, uint32* sizeInBytes) = 0;  // slot 10
    static constexpr Uid iid = Uid::from_words(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
};

/// Vst::ChannelContext::IInfoListener.
class IInfoListener : public FUnknown {
  public:
    virtual tresult setChannelContextInfos(IAttributeList* list) = 0;  // slot 3
    static constexpr Uid iid = Uid::from_words(0x0F194781, 0x8D984ADA, 0xBBA0C1EF, 0xC011D8D0);
};

/// Keys of the channel context (all optional).
inline constexpr AttrID kChannelNameKey = "channel name";
inline constexpr AttrID kChannelColorKey = "channel color";  // ARGB in an int

}  // namespace vst3
