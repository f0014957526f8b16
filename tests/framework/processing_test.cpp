// Processing through the bundle's process(): the output is the input bit for bit, in place or
// with separate buffers, and calls without audio do nothing.
#include "vst3/audio_processor.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "bundle_fixture.hpp"
#include "tools/pelora-host/plugin_session.hpp"

namespace pelora::testing {
namespace {

using namespace vst3;

// Samples whose bits a careless copy would change: NaNs with payloads, denormals, -0, infinities.
std::vector<float> awkward_samples(std::size_t frames, std::uint32_t salt) {
    // The salt picks the starting pattern: 0 starts at 0x7FC00001 and 5 at 0x80000000. Channels
    // made with different salts differ at each position, so swapped channels are noticed.
    const std::uint32_t patterns[] = {0x7FC00001, 0xFFC12345, 0x7F800001, 0x00000001, 0x807FFFFF,
                                      0x80000000, 0x7F800000, 0xFF800000, 0x3F800000, 0x00400000};
    std::vector<float> samples(frames);
    // Every third sample keeps its pattern and the others mix in their index: with salt 0, sample
    // 1 is 0xFFC12345 ^ 0x100 = 0xFFC12245. Up to 512 frames the index reaches only mantissa bits,
    // so sign and exponent stay, though an infinity may turn into a NaN.
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = std::bit_cast<float>(patterns[(i + salt) % std::size(patterns)] ^
                                          (i % 3 == 0 ? 0u : static_cast<std::uint32_t>(i) << 8));
    return samples;
}

// Comparing the floats themselves would not do: a NaN differs even from itself, and -0 equals 0
// although their bits differ.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class ProcessingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        session = host::PluginSession::start(bundle().factory(), {48000.0, 512, kRealtime}, error);
        // A fatal failure in SetUp keeps the test body from running, which is why the tests use
        // session without checking it.
        ASSERT_TRUE(session) << error;
    }
    std::unique_ptr<host::PluginSession> session;
};

TEST_F(ProcessingTest, SeparateBuffersGetACopyOfEveryBitAndTheInputsStayUntouched) {
    // One frame is the smallest block, 37 leaves a remainder for any loop that works in groups of
    // two or more, and 512 is the largest block announced in SetUp.
    for (const int32 frames : {1, 37, 512}) {
        auto left = awkward_samples(static_cast<std::size_t>(frames), 0);
        auto right = awkward_samples(static_cast<std::size_t>(frames), 5);
        const auto left_before = left, right_before = right;
        // No awkward sample has the value 9, so a frame that process() leaves unwritten cannot
        // pass for a copied one.
        std::vector<float> out_left(left.size(), 9.0f), out_right(right.size(), 9.0f);
        float* in[2] = {left.data(), right.data()};
        float* out[2] = {out_left.data(), out_right.data()};
        EXPECT_EQ(session->process(in, out, frames), kResultOk);
        EXPECT_TRUE(same_bits(out_left, left_before)) << frames << " frames, left";
        EXPECT_TRUE(same_bits(out_right, right_before)) << frames << " frames, right";
        EXPECT_TRUE(same_bits(left, left_before) && same_bits(right, right_before));
    }
}

TEST_F(ProcessingTest, InPlaceBuffersKeepEveryBit) {
    auto left = awkward_samples(512, 2), right = awkward_samples(512, 7);
    const auto left_before = left, right_before = right;
    // The same pointer array serves as input and output, so both sides name the same memory and
    // only the saved copies can show a change.
    float* channels[2] = {left.data(), right.data()};
    EXPECT_EQ(session->process(channels, channels, 512), kResultOk);
    EXPECT_TRUE(same_bits(left, left_before));
    EXPECT_TRUE(same_bits(right, right_before));
}

TEST_F(ProcessingTest, SilenceFlagsOfTheInputCarryOverToTheOutput) {
    std::vector<float> left(64, 0.0f), right(64, 0.5f), out_left(64), out_right(64);
    float* in[2] = {left.data(), right.data()};
    float* out[2] = {out_left.data(), out_right.data()};
    // One bit per channel: 0 marks neither, 1 the left and 3 both. The samples stay the same
    // throughout, and the right channel holds 0.5 even under 3, so the expected flags can only
    // come from the input's flags and not from the samples.
    for (const uint64 flags : {uint64{0}, uint64{1}, uint64{3}}) {
        EXPECT_EQ(session->process(in, out, 64, flags), kResultOk);
        EXPECT_EQ(session->output_silence(), flags);
    }
}

TEST_F(ProcessingTest, CallsWithoutAudioSucceedAndTouchNothing) {
    std::vector<float> left(64, 1.0f), right(64, 2.0f), out_left(64, 7.0f), out_right(64, 7.0f);
    float* in[2] = {left.data(), right.data()};
    float* out[2] = {out_left.data(), out_right.data()};
    float* null_channels[2] = {nullptr, nullptr};
    AudioBusBuffers in_bus{2, 0, {in}};
    AudioBusBuffers out_bus{2, 0, {out}};
    // Still points at two valid channels; only the declared count of 1 makes it mono, so the count
    // must be respected.
    AudioBusBuffers mono_in{1, 0, {in}};
    AudioBusBuffers null_bus{2, 0, {null_channels}};
    AudioBusBuffers no_array{2, 0, {nullptr}};

    struct Case {
        const char* name;
        int32 frames;
        int32 num_inputs, num_outputs;
        AudioBusBuffers *inputs, *outputs;
        // Defaulted so that only the last case needs to name a sample size.
        int32 sample_size = kSample32;
    };
    // Most cases spoil one thing and keep the rest valid. The cases with a bus count of 0 still
    // pass good pointers, so the counts have to be checked as well as the pointers.
    const Case cases[] = {
        {"no samples", 0, 1, 1, &in_bus, &out_bus},
        {"negative samples", -5, 1, 1, &in_bus, &out_bus},
        {"parameter flush without buses", 0, 0, 0, nullptr, nullptr},
        {"no bus arrays", 64, 1, 1, nullptr, nullptr},
        {"no output bus", 64, 1, 0, &in_bus, &out_bus},
        {"no input bus", 64, 0, 1, &in_bus, &out_bus},
        {"mono input", 64, 1, 1, &mono_in, &out_bus},
        {"null channel pointers", 64, 1, 1, &null_bus, &out_bus},
        {"null channel array", 64, 1, 1, &in_bus, &no_array},
        {"64-bit samples", 64, 1, 1, &in_bus, &out_bus, kSample64},
    };
    for (const auto& c : cases) {
        ProcessData data{};
        data.symbolicSampleSize = c.sample_size;
        data.numSamples = c.frames;
        data.numInputs = c.num_inputs;
        data.numOutputs = c.num_outputs;
        data.inputs = c.inputs;
        data.outputs = c.outputs;
        EXPECT_EQ(session->processor()->process(&data), kResultOk) << c.name;
        // Checks the first left and the last right frame. The 7 differs from the inputs' 1 and 2
        // and from 0, so both a copy and a cleared buffer would show.
        EXPECT_EQ(out_left[0], 7.0f) << c.name;
        EXPECT_EQ(out_right[63], 7.0f) << c.name;
    }
    // A null block counts as a call without audio and succeeds, whereas a null setup is an invalid
    // argument in the test below.
    EXPECT_EQ(session->processor()->process(nullptr), kResultOk);
    EXPECT_EQ(left[0], 1.0f);
    EXPECT_EQ(right[0], 2.0f);
}

TEST(ProcessingSetup, SixtyFourBitSetupIsRefusedAndProcessingOrderRepeats) {
    auto component = create_component();
    auto processor = component.query<IAudioProcessor>();
    ProcessSetup wide{kRealtime, kSample64, 512, 48000.0};
    EXPECT_EQ(processor->setupProcessing(&wide), kResultFalse);
    EXPECT_EQ(processor->setupProcessing(nullptr), kInvalidArgument);
    ProcessSetup setup{kRealtime, kSample32, 512, 44100.0};
    // Starts after two refused setups, which must not stand in the way of a good one. Each round
    // sets up while inactive, activates before processing starts, and undoes both in reverse, so
    // the next round begins from the same state.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(processor->setupProcessing(&setup), kResultOk);
        EXPECT_EQ(component->setActive(1), kResultOk);
        EXPECT_EQ(processor->setProcessing(1), kResultOk);
        EXPECT_EQ(processor->setProcessing(0), kResultOk);
        EXPECT_EQ(component->setActive(0), kResultOk);
    }
}

}  // namespace
}  // namespace pelora::testing
