// IEditController and the host's IComponentHandler.
//
// IEditController's setState/getState (slots 6-7) have the same signature as IComponent's
// (slots 12-13). A class that is both would fill both vtables with one override, so here the
// controller's pair is named setEditorState/getEditorState: names are not part of the binary
// interface, slots are.
#pragma once

#include <cstddef>

#include "vst3/bstream.hpp"
#include "vst3/plugin_base.hpp"

namespace vst3 {

using ParamID = uint32;
using ParamValue = double;
using UnitID = int32;
using TChar = char16;

class IPlugView;  // declared with the editor's view

struct ParameterInfo {
    ParamID id;
    char16 title[128];
    char16 shortTitle[128];
    char16 units[128];
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

class IComponentHandler : public FUnknown {
  public:
    virtual tresult beginEdit(ParamID id) = 0;                                // slot 3
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;  // slot 4
    virtual tresult endEdit(ParamID id) = 0;                                  // slot 5
    virtual tresult restartComponent(int32 flags) = 0;                        // slot 6
    static constexpr Uid iid = Uid::from_words(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
};

class IEditController : public IPluginBase {
  public:
    virtual tresult setComponentState(IBStream* state) = 0;  // slot 5
    virtual tresult setEditorState(IBStream* state) = 0;     // slot 6 (setState)
    virtual tresult getEditorState(IBStream* state) = 0;     // slot 7 (getState)
    virtual int32 getParameterCount() = 0;                   // slot 8
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo* info) = 0;  // slot 9
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                          char16* string) = 0;  // slot 10
    virtual tresult getParamValueByString(ParamID id, TChar* string,
                                          ParamValue* valueNormalized) = 0;  // slot 11
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;  // 12
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;  // slot 13
    virtual ParamValue getParamNormalized(ParamID id) = 0;                             // slot 14
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;              // slot 15
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;               // slot 16
    virtual IPlugView* createView(FIDString name) = 0;                                 // slot 17
    static constexpr Uid iid = Uid::from_words(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
};

/// The view name a host asks createView for.
inline constexpr const char* kEditorViewName = "editor";

static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8);
static_assert(offsetof(ParameterInfo, shortTitle) == 260 && offsetof(ParameterInfo, units) == 516 &&
              offsetof(ParameterInfo, stepCount) == 772 &&
              offsetof(ParameterInfo, defaultNormalizedValue) == 776 &&
              offsetof(ParameterInfo, unitId) == 784 && offsetof(ParameterInfo, flags) == 788);

}  // namespace vst3
