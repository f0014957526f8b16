// The module's factory: IPluginFactory, 2 and 3, with their information records.
//
// The records are filled by the factory into memory the host owns; every text field is a fixed
// array that the host reads up to its terminator.
#pragma once

#include <cstddef>

#include "vst3/funknown.hpp"

namespace vst3 {

struct PFactoryInfo {
    static constexpr int32 kNoFlags = 0;
    static constexpr int32 kClassesDiscardable = 1;
    static constexpr int32 kComponentNonDiscardable = 8;
    static constexpr int32 kUnicode = 16;

    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    int32 flags;
};

/// Cardinality of a class of which a host may create any number of instances.
inline constexpr int32 kManyInstances = 0x7FFFFFFF;

struct PClassInfo {
    char8 cid[16];
    int32 cardinality;
    char8 category[32];
    char8 name[64];
};

struct PClassInfo2 {
    char8 cid[16];
    int32 cardinality;
    char8 category[32];
    char8 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};

struct PClassInfoW {
    char8 cid[16];
    int32 cardinality;
    char8 category[32];
    char16 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

/// Vst::ComponentFlags, for classFlags.
inline constexpr uint32 kDistributable = 1;
inline constexpr uint32 kSimpleModeSupported = 2;

class IPluginFactory : public FUnknown {
  public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;                        // slot 3
    virtual int32 countClasses() = 0;                                              // slot 4
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;               // slot 5
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;  // slot 6
    static constexpr Uid iid = Uid::from_words(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
};

class IPluginFactory2 : public IPluginFactory {
  public:
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;  // slot 7
    static constexpr Uid iid = Uid::from_words(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
};

class IPluginFactory3 : public IPluginFactory2 {
  public:
    virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;  // slot 8
    virtual tresult setHostContext(FUnknown* context) = 0;                    // slot 9
    static constexpr Uid iid = Uid::from_words(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
};

static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4);
static_assert(offsetof(PFactoryInfo, url) == 64 && offsetof(PFactoryInfo, email) == 320 &&
              offsetof(PFactoryInfo, flags) == 448);
static_assert(sizeof(PClassInfo) == 116 && alignof(PClassInfo) == 4);
static_assert(offsetof(PClassInfo, cardinality) == 16 && offsetof(PClassInfo, category) == 20 &&
              offsetof(PClassInfo, name) == 52);
static_assert(sizeof(PClassInfo2) == 440 && alignof(PClassInfo2) == 4);
static_assert(offsetof(PClassInfo2, classFlags) == 116 &&
              offsetof(PClassInfo2, subCategories) == 120 && offsetof(PClassInfo2, vendor) == 248 &&
              offsetof(PClassInfo2, version) == 312 && offsetof(PClassInfo2, sdkVersion) == 376);
static_assert(sizeof(PClassInfoW) == 696 && alignof(PClassInfoW) == 4);
static_assert(offsetof(PClassInfoW, name) == 52 && offsetof(PClassInfoW, classFlags) == 180 &&
              offsetof(PClassInfoW, subCategories) == 184 && offsetof(PClassInfoW, vendor) == 312 &&
              offsetof(PClassInfoW, version) == 440 && offsetof(PClassInfoW, sdkVersion) == 568);

/// The one exported function every host looks for.
using GetFactoryProc = IPluginFactory* (*)();

}  // namespace vst3
