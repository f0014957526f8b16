// IBStream: the host's byte stream for the state calls. Borrowed, never kept.
#pragma once

#include "vst3/funknown.hpp"

namespace vst3 {

class IBStream : public FUnknown {
  public:
    static constexpr int32 kIBSeekSet = 0;
    static constexpr int32 kIBSeekCur = 1;
    static constexpr int32 kIBSeekEnd = 2;

    /// numBytesRead, numBytesWritten and result may be null.
    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;      // slot 3
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;  // slot 4
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;                   // slot 5
    virtual tresult tell(int64* pos) = 0;                                             // slot 6
    static constexpr Uid iid = Uid::from_words(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
};

}  // namespace vst3
