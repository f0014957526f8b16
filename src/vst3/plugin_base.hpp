// IPluginBase: the initialize/terminate pair shared by the component and the edit controller.
#pragma once

#include "vst3/funknown.hpp"

namespace vst3 {

class IPluginBase : public FUnknown {
  public:
    virtual tresult initialize(FUnknown* context) = 0;  // slot 3
    virtual tresult terminate() = 0;                    // slot 4
    static constexpr Uid iid = Uid::from_words(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
};

}  // namespace vst3
