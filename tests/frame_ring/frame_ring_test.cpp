#include "frame_ring/frame_ring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <random>
#include <span>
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

// Blocks go in as far as there is room, in order, and come out in order: checked against a
// plain queue over many laps of small rings, with block pushes, block pops and single ones mixed
// at every fill level and cell, so that each run of cells also wraps at every point.
TEST(FrameRing, BlocksStoreWhatFitsAndKeepOrderAcrossLaps) {
    std::mt19937 random(20270104);
    for (std::size_t capacity : {1u, 2u, 3u, 7u, 64u}) {
        auto [producer, consumer] = FrameRing::create(capacity);
        std::deque<std::uint32_t> model;
        std::uint32_t next = 0;
        for (int step = 0; step < 20000; ++step) {
            const std::size_t size = random() % (capacity + 3);
            switch (random() % 4) {
                case 0: {  // a block of two channels, the right one sometimes the shorter
                    std::vector<float> left(size), right(size);
                    for (std::size_t i = 0; i < size; ++i) {
                        left[i] = frame_of(next + static_cast<std::uint32_t>(i)).left;
                        right[i] = frame_of(next + static_cast<std::uint32_t>(i)).right;
                    }
                    const std::size_t frames = size - (random() % 3 == 0 && size > 0 ? 1 : 0);
                    const std::size_t expected = std::min(frames, capacity - model.size());
                    ASSERT_EQ(producer.push(left, std::span(right).first(frames)), expected)
                        << "capacity " << capacity << " step " << step;
                    for (std::size_t i = 0; i < expected; ++i) model.push_back(next++);
                    next += static_cast<std::uint32_t>(frames - expected);  // dropped
                    break;
                }
                case 1: {
                    std::vector<StereoFrame> out(size);
                    const std::size_t expected = std::min(size, model.size());
                    ASSERT_EQ(consumer.pop(out), expected)
                        << "capacity " << capacity << " step " << step;
                    for (std::size_t i = 0; i < expected; ++i) {
                        ASSERT_TRUE(same_bits(out[i], frame_of(model.front())))
                            << "capacity " << capacity << " step " << step << " frame " << i;
                        model.pop_front();
                    }
                    break;
                }
                case 2:
                    ASSERT_EQ(producer.push(frame_of(next)).stored(), model.size() < capacity);
                    if (model.size() < capacity) model.push_back(next);
                    ++next;
                    break;
                default: {
                    const std::optional<StereoFrame> out = consumer.pop();
                    ASSERT_EQ(out.has_value(), !model.empty());
                    if (out) {
                        ASSERT_TRUE(same_bits(*out, frame_of(model.front())));
                        model.pop_front();
                    }
                }
            }
            ASSERT_EQ(consumer.available(), model.size());
        }
    }
}

TEST(FrameRing, BlockIntoAFullOrNearlyFullRingOverwritesNothing) {
    auto [producer, consumer] = FrameRing::create(8);
    std::vector<float> left(6), right(6);
    for (std::uint32_t i = 0; i < 6; ++i) {
        left[i] = frame_of(i).left;
        right[i] = frame_of(i).right;
    }
    ASSERT_EQ(producer.push(left, right), 6u);
    for (std::uint32_t i = 0; i < 6; ++i) {
        left[i] = frame_of(100 + i).left;
        right[i] = frame_of(100 + i).right;
    }
    EXPECT_EQ(producer.push(left, right), 2u);  // the first two of the block; four dropped
    EXPECT_EQ(producer.push(left, right), 0u);
    EXPECT_FALSE(producer.push(frame_of(7)).stored());
    std::vector<StereoFrame> out(10);
    ASSERT_EQ(consumer.pop(out), 8u);
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_TRUE(same_bits(out[i], frame_of(i))) << i;
    EXPECT_TRUE(same_bits(out[6], frame_of(100)));
    EXPECT_TRUE(same_bits(out[7], frame_of(101)));
    EXPECT_EQ(consumer.pop(out), 0u);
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

// The same between two threads with blocks of every size on both sides, as the audio thread
// and the bridge use the ring: none of them lost, changed or reordered.
TEST(FrameRing, TwoThreadsPassingBlocksKeepOrderAndBits) {
    constexpr std::uint32_t total = 3'000'000;
    auto [producer, consumer] = FrameRing::create(4096);
    std::thread writer([&producer = producer] {
        Backoff backoff;
        std::vector<float> left(1000), right(1000);
        for (std::uint32_t i = 0, size = 1; i < total; size = size % 997 + 1) {
            const std::uint32_t block = std::min(size, total - i);
            for (std::uint32_t k = 0; k < block; ++k) {
                left[k] = frame_of(i + k).left;
                right[k] = frame_of(i + k).right;
            }
            // What does not fit is pushed again: the writer drops nothing, so order is checkable.
            std::size_t done = 0;
            while (done < block) {
                const std::size_t stored =
                    producer.push(std::span(left).subspan(done, block - done),
                                  std::span(right).subspan(done, block - done));
                if (stored == 0) {
                    backoff.idle();
                } else {
                    backoff.progressed();
                }
                done += stored;
            }
            i += block;
        }
    });
    std::uint32_t expected = 0;
    std::optional<std::uint32_t> first_wrong;
    Backoff backoff;
    std::vector<StereoFrame> out(1500);
    for (std::size_t size = 1; expected < total; size = size % 1499 + 1) {
        const std::size_t popped = consumer.pop(std::span(out).first(size));
        if (popped == 0) {
            backoff.idle();
            continue;
        }
        backoff.progressed();
        for (std::size_t k = 0; k < popped; ++k, ++expected)
            if (!same_bits(out[k], frame_of(expected)) && !first_wrong) first_wrong = expected;
    }
    writer.join();
    EXPECT_FALSE(first_wrong.has_value()) << "frame " << *first_wrong << " is missing or changed";
    EXPECT_EQ(consumer.pop(out), 0u);
}

}  // namespace
}  // namespace pelora
