#include "frame_ring/frame_ring.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace pelora {
namespace {

StereoFrame frame_of(std::uint32_t n) {
    return {std::bit_cast<float>(n), std::bit_cast<float>(~n)};
}

bool same_bits(StereoFrame a, StereoFrame b) {
    return std::bit_cast<std::uint32_t>(a.left) == std::bit_cast<std::uint32_t>(b.left) &&
           std::bit_cast<std::uint32_t>(a.right) == std::bit_cast<std::uint32_t>(b.right);
}

TEST(FrameRing, NewRingIsEmpty) {
    auto [producer, consumer] = FrameRing::create(FRAME_RING_CAPACITY);
    EXPECT_EQ(consumer.available(), 0u);
    EXPECT_FALSE(consumer.pop().has_value());
}

TEST(FrameRing, FillsEveryCellThenHandsTheFrameBack) {
    auto [producer, consumer] = FrameRing::create(FRAME_RING_CAPACITY);
    for (std::uint32_t i = 0; i < FRAME_RING_CAPACITY; ++i)
        ASSERT_TRUE(producer.push(frame_of(i)).stored());
    auto refused = producer.push(frame_of(99999));
    ASSERT_FALSE(refused.stored());
    EXPECT_TRUE(same_bits(refused.full->frame, frame_of(99999)));
    EXPECT_EQ(consumer.available(), FRAME_RING_CAPACITY);
    // Nothing stored was overwritten by the refused push.
    EXPECT_TRUE(same_bits(*consumer.pop(), frame_of(0)));
}

TEST(FrameRing, OnePopFromAFullRingFreesExactlyOneCell) {
    auto [producer, consumer] = FrameRing::create(FRAME_RING_CAPACITY);
    for (std::uint32_t i = 0; i < FRAME_RING_CAPACITY; ++i)
        ASSERT_TRUE(producer.push(frame_of(i)).stored());
    ASSERT_TRUE(consumer.pop().has_value());
    EXPECT_TRUE(producer.push(frame_of(1)).stored());
    EXPECT_FALSE(producer.push(frame_of(2)).stored());
}

TEST(FrameRing, PositionsWrapAndOrderHolds) {
    auto [producer, consumer] = FrameRing::create(FRAME_RING_CAPACITY);
    // Two full turns of the position space, with the ring at various fill levels.
    for (std::uint32_t i = 0; i < 4 * FRAME_RING_CAPACITY + 7; ++i) {
        ASSERT_TRUE(producer.push(frame_of(i)).stored());
        auto out = consumer.pop();
        ASSERT_TRUE(out.has_value());
        ASSERT_TRUE(same_bits(*out, frame_of(i))) << "frame " << i;
    }
    EXPECT_EQ(consumer.available(), 0u);
    std::uint32_t next_in = 0, next_out = 0;
    for (int round = 0; round < 50; ++round) {
        for (int k = 0; k < 3000; ++k) ASSERT_TRUE(producer.push(frame_of(next_in++)).stored());
        while (auto out = consumer.pop()) ASSERT_TRUE(same_bits(*out, frame_of(next_out++)));
    }
    EXPECT_EQ(next_in, next_out);
}

// Small rings go through both laps of positions and the wrap many times, at every fill level:
// counts, refusals and order must hold at every position.
TEST(FrameRing, SmallCapacitiesKeepCountAndOrderAcrossLaps) {
    for (std::size_t capacity : {1u, 2u, 3u, 5u}) {
        auto [producer, consumer] = FrameRing::create(capacity);
        std::uint32_t next_in = 0, next_out = 0;
        for (std::size_t round = 0; round < 8 * capacity + 3; ++round) {
            const std::size_t fill = round % (capacity + 1);
            for (std::size_t i = 0; i < fill; ++i)
                ASSERT_TRUE(producer.push(frame_of(next_in++)).stored());
            ASSERT_EQ(consumer.available(), fill) << "capacity " << capacity << " round " << round;
            if (fill == capacity) {
                auto refused = producer.push(frame_of(99));
                ASSERT_FALSE(refused.stored()) << "capacity " << capacity << " round " << round;
                EXPECT_TRUE(same_bits(refused.full->frame, frame_of(99)));
            }
            for (std::size_t i = 0; i < fill; ++i) {
                auto out = consumer.pop();
                ASSERT_TRUE(out.has_value()) << "capacity " << capacity << " round " << round;
                ASSERT_TRUE(same_bits(*out, frame_of(next_out++)))
                    << "capacity " << capacity << " round " << round;
            }
            ASSERT_FALSE(consumer.pop().has_value());
        }
    }
}

TEST(FrameRing, SpecialFloatsKeepTheirBits) {
    auto [producer, consumer] = FrameRing::create(16);
    const std::vector<std::uint32_t> patterns = {
        0x7FC00000u, 0xFFC00001u, 0x7F800001u,  // quiet and signalling NaNs with payloads
        0x7F800000u, 0xFF800000u,               // infinities
        0x00000001u, 0x807FFFFFu,               // denormals
        0x80000000u,                            // negative zero
    };
    for (auto bits : patterns)
        ASSERT_TRUE(
            producer.push({std::bit_cast<float>(bits), std::bit_cast<float>(bits ^ 1u)}).stored());
    for (auto bits : patterns) {
        auto out = consumer.pop();
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out->left), bits);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out->right), bits ^ 1u);
    }
}

TEST(FrameRing, EitherEndMayGoFirst) {
    {
        auto ends = FrameRing::create(4);
        { FrameConsumer gone = std::move(ends.second); }
        // With the consumer gone the producer keeps working until the ring is full.
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(ends.first.push(frame_of(1)).stored());
        EXPECT_FALSE(ends.first.push(frame_of(1)).stored());
    }
    {
        auto ends = FrameRing::create(4);
        ASSERT_TRUE(ends.first.push(frame_of(5)).stored());
        { FrameProducer gone = std::move(ends.first); }
        auto out = ends.second.pop();
        ASSERT_TRUE(out.has_value());
        EXPECT_TRUE(same_bits(*out, frame_of(5)));
    }
    // Exactly-once freeing is checked by the AddressSanitizer build (double free, leak).
}

// A side of the two-thread test that found the ring full (or empty): it yields, and sleeps
// briefly once yielding has not helped for a while, so that the other side gets the core.
class Backoff {
  public:
    void idle() {
        if (++idle_ < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    void progressed() { idle_ = 0; }

  private:
    int idle_ = 0;
};

// Millions of frames through a small ring between two threads keep their order and bits. On a
// busy machine the two sides may take turns on one core, each turn passing at most a ringful: a
// ring of 64 then took minutes where it takes a fifth of a second alone; 4096 cells still wrap
// hundreds of times and keep it within seconds.
TEST(FrameRing, TwoThreadsKeepOrderAndBits) {
    constexpr std::uint32_t total = 3'000'000;
    auto [producer, consumer] = FrameRing::create(4096);
    std::thread writer([&producer = producer] {
        Backoff backoff;
        for (std::uint32_t i = 0; i < total;) {
            if (producer.push(frame_of(i)).stored()) {
                ++i;
                backoff.progressed();
            } else {
                backoff.idle();
            }
        }
    });
    std::uint32_t expected = 0;
    std::optional<std::uint32_t> first_wrong;  // the index of the first frame missing or changed
    Backoff backoff;
    while (expected < total) {
        std::size_t ready = consumer.available();
        if (ready == 0) {
            backoff.idle();
            continue;
        }
        backoff.progressed();
        for (std::size_t k = 0; k < ready; ++k) {
            auto out = consumer.pop();
            if ((!out || !same_bits(*out, frame_of(expected))) && !first_wrong)
                first_wrong = expected;
            ++expected;
        }
    }
    writer.join();
    EXPECT_FALSE(first_wrong.has_value()) << "frame " << *first_wrong << " is missing or changed";
    EXPECT_FALSE(consumer.pop().has_value());
}

}  // namespace
}  // namespace pelora
