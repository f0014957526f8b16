// IAudioProcessor and IProcessContextRequirements, with the structures a process call carries.
#pragma once

#include <cstddef>

#include "vst3/component.hpp"

namespace vst3 {

using SpeakerArrangement = uint64;
using SampleRate = double;
using Sample32 = float;
using Sample64 = double;

// Arrangements are bit sets with one bit per speaker, so a layout is the OR of its speakers and
// its channel count is the number of set bits: kStereo is 1 | 2 = 3, two channels. Mono has a bit
// of its own, 524288 = 1 << 19, so it does not compare equal to kSpeakerL.
inline constexpr SpeakerArrangement kSpeakerL = 1;
inline constexpr SpeakerArrangement kSpeakerR = 2;
inline constexpr SpeakerArrangement kSpeakerM = 524288;
inline constexpr SpeakerArrangement kEmpty = 0;
inline constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;
inline constexpr SpeakerArrangement kMono = kSpeakerM;

inline constexpr int32 kSample32 = 0;
inline constexpr int32 kSample64 = 1;

inline constexpr int32 kRealtime = 0;
inline constexpr int32 kPrefetch = 1;
inline constexpr int32 kOffline = 2;

inline constexpr uint32 kNoTail = 0;

// Three int32 fields end at byte 12, and the double needs 8-byte alignment, so four padding bytes
// put sampleRate at 16.
struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

// One bus, not one channel. With both channels of a stereo bus silent, silenceFlags is 1 | 2 = 3.
struct AudioBusBuffers {
    int32 numChannels;
    uint64 silenceFlags;  // bit n: channel n is all zeros
    // Both pointers share the same eight bytes, and nothing in this struct says which one is
    // valid: symbolicSampleSize in ProcessData decides, kSample32 or kSample64.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

// Declarations are enough because ProcessData only points to these types; code that follows the
// pointers needs their definitions.
class IParameterChanges;
class IEventList;
struct ProcessContext;

struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    // VST3 hosts may pass 0 here to deliver parameter changes without audio, so the buffers must
    // not be assumed to hold a sample.
    int32 numSamples;
    // Counts buses: inputs points to this many AudioBusBuffers, each with its own numChannels.
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

// FUnknown's three methods take slots 0 to 2. Inserting, reordering or adding a virtual method,
// even a destructor, would shift the slots the host calls by position.
class IAudioProcessor : public FUnknown {
  public:
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                       SpeakerArrangement* outputs, int32 numOuts) = 0;  // slot 3
    virtual tresult getBusArrangement(BusDirection dir, int32 index,
                                      SpeakerArrangement* arr) = 0;      // slot 4
    // Yes is kResultTrue, which is 0, and no is kResultFalse, which is 1, so testing the result as
    // a bool reads it backwards.
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;  // slot 5
    virtual uint32 getLatencySamples() = 0;                              // slot 6
    virtual tresult setupProcessing(ProcessSetup* setup) = 0;            // slot 7
    virtual tresult setProcessing(TBool state) = 0;                      // slot 8
    virtual tresult process(ProcessData* data) = 0;                      // slot 9
    virtual uint32 getTailSamples() = 0;                                 // slot 10
    static constexpr Uid iid = Uid::from_words(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
};

/// Which ProcessContext fields the plug-in asks the host to fill.
struct ProcessContextFlags {
    // Each flag is a separate bit, to be combined with OR: tempo and transport state together give
    // 64 | 1024 = 1088.
    static constexpr uint32 kNeedSystemTime = 1 << 0;
    static constexpr uint32 kNeedContinousTimeSamples = 1 << 1;
    static constexpr uint32 kNeedProjectTimeMusic = 1 << 2;
    static constexpr uint32 kNeedBarPositionMusic = 1 << 3;
    static constexpr uint32 kNeedCycleMusic = 1 << 4;
    static constexpr uint32 kNeedSamplesToNextClock = 1 << 5;
    static constexpr uint32 kNeedTempo = 1 << 6;
    static constexpr uint32 kNeedTimeSignature = 1 << 7;
    static constexpr uint32 kNeedChord = 1 << 8;
    static constexpr uint32 kNeedFrameRate = 1 << 9;
    static constexpr uint32 kNeedTransportState = 1 << 10;
};

class IProcessContextRequirements : public FUnknown {
  public:
    virtual uint32 getProcessContextRequirements() = 0;  // slot 3
    static constexpr Uid iid = Uid::from_words(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
};

static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8);
static_assert(offsetof(ProcessSetup, maxSamplesPerBlock) == 8 &&
              offsetof(ProcessSetup, sampleRate) == 16);
static_assert(sizeof(AudioBusBuffers) == 24 && alignof(AudioBusBuffers) == 8);
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8 &&
              offsetof(AudioBusBuffers, channelBuffers32) == 16 &&
              offsetof(AudioBusBuffers, channelBuffers64) == 16);
// Five int32 fields end at 20, padding runs to 24, and seven 8-byte pointers end at 80. A target
// with 4-byte pointers fails to compile here.
static_assert(sizeof(ProcessData) == 80 && alignof(ProcessData) == 8);
static_assert(offsetof(ProcessData, numOutputs) == 16 && offsetof(ProcessData, inputs) == 24 &&
              offsetof(ProcessData, outputs) == 32 &&
              offsetof(ProcessData, inputParameterChanges) == 40 &&
              offsetof(ProcessData, outputEvents) == 64 &&
              offsetof(ProcessData, processContext) == 72);

}  // namespace vst3
