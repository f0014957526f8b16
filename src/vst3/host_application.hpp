// IHostApplication: what a host may answer on the context it hands to initialize.
#pragma once

#include "vst3/funknown.hpp"

namespace vst3 {

class IHostApplication : public FUnknown {
  public:
    virtual tresult getName(char16* name) = 0;                             // slot 3, String128
    virtual tresult createInstance(char* cid, char* iid, void** obj) = 0;  // slot 4
    static constexpr Uid iid = Uid::from_words(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
};

}  // namespace vst3
