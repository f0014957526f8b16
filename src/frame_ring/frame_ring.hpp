// The stereo frame ring: how audio leaves the host's audio thread.
//
// A fixed-capacity, lock-free ring with exactly one producer (the audio thread, which pushes
// every captured frame) and exactly one consumer (the bridge thread, which pops them for the
// browser). Neither end ever blocks: the producer drops a frame when the ring is full, the
// consumer polls when it is empty.
//
// Positions run over twice the capacity, so a full ring is told from an empty one without giving
// up a cell. `tail` is written only by the producer, `head` only by the consumer; each side reads
// the other's index with acquire ordering and publishes its own with release ordering, which
// orders the write of a cell before its publication and the read of a cell before its release.
// Each end keeps a cached copy of the remote index and reloads it only when the copy no longer
// suffices, so the common path of `push` and `pop` touches only the end's own fields and a cell.
// An end's own position lives only in the index that it alone writes; it reads it back with a
// relaxed load (the value is its own last store), so that a push is exactly one cell store and
// one release store, and a pop one cell load and one release store. A second, private copy of
// the position would cost a second store on every push and every pop.
//
// A block goes in and out the same way, in at most two runs of cells (the second after the
// cells wrap to the start of the storage) and one release store of the index for the whole run:
// the audio thread stores a host block at the cost of interleaving it, not of a checked store
// per frame. What does not fit is dropped from the end of the block; nothing stored is ever
// overwritten.
//
// Thread tags follow docs/threads.md.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace pelora {

/// One sample pair of the main bus: `left` is channel 0, `right` channel 1, copied bit for bit.
struct StereoFrame {
    float left;
    float right;
};
static_assert(std::is_trivially_copyable_v<StereoFrame>);
static_assert(sizeof(StereoFrame) == 8 && alignof(StereoFrame) == 4);

/// The capacity of every instance's ring: 2^18 frames (2 MiB), 1.37 s of audio at 192 kHz and
/// 5.5 s at 48 kHz. A bridge thread held up for a second (a busy machine) loses no frame up to
/// 192 kHz, the highest rate the bridge is made for, with a third of a second to spare for the
/// frames it had not yet taken and for catching up; at 384 kHz it holds 0.68 s. The storage is
/// written once at creation, so that the audio thread never meets a page still unmapped.
inline constexpr std::size_t FRAME_RING_CAPACITY = std::size_t{1} << 18;

/// `push` found the ring full; the frame comes back untouched and nothing stored was overwritten.
struct RingFull {
    StereoFrame frame;
};

/// What `push` did: stored the frame, or found the ring full and handed it back in `full`.
struct PushResult {
    std::optional<RingFull> full;  // set exactly when nothing was stored

    [[nodiscard]] constexpr bool stored() const noexcept { return !full.has_value(); }
};

class FrameProducer;
class FrameConsumer;

/// The shared part of one ring, held by its two ends and freed when the second one goes.
class FrameRing {
  public:
    /// [any-thread] A new ring of `capacity` cells (at least 1) with both positions at 0.
    /// Allocates; allocation failure ends the process.
    [[nodiscard]] static std::pair<FrameProducer, FrameConsumer> create(std::size_t capacity);

    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    // ------------------------------------------------------------------------------------------
  private:
    friend class FrameProducer;
    friend class FrameConsumer;
    explicit FrameRing(std::size_t capacity);

    // Each index in a block of its own so that the two threads never write one cache line
    // (128 bytes: adjacent-line prefetch pairs 64-byte lines on x86).
    alignas(128) std::atomic<std::size_t> head_{0};  // oldest stored frame; written by the consumer
    alignas(128) std::atomic<std::size_t> tail_{0};  // next free cell; written by the producer
    alignas(128) const std::size_t capacity_;        // read-only after creation, like slots_
    const std::unique_ptr<StereoFrame[]> slots_;
};

namespace frame_ring_detail {

// Stored frames between two positions, in 0..capacity. No division: positions stay below
// 2 * capacity, so one conditional correction is enough.
[[nodiscard]] constexpr std::size_t stored(std::size_t tail, std::size_t head,
                                           std::size_t capacity) noexcept {
    std::size_t count = tail - head;
    if (tail < head) count += 2 * capacity;
    return count;
}
// The tail position at which a ring with this head holds `capacity` frames: the same cell as the
// head, one lap of the cells ahead. stored(tail, head) == capacity exactly when
// tail == full_tail(head).
[[nodiscard]] constexpr std::size_t full_tail(std::size_t head, std::size_t capacity) noexcept {
    return head < capacity ? head + capacity : head - capacity;
}
// Publishes the position after `position`, which is in the upper lap (capacity..2 * capacity - 1),
// the only lap that can wrap to 0: one release store. In the lower lap the cell is the position
// itself and the successor simply position + 1, so push and pop branch on the lap (a branch that
// changes direction once per lap) and their common path is one comparison, the cell and one
// store. The wrap is a branch around one of two stores too: a conditional move would put the
// comparison on the chain that runs from one position to the next.
inline void publish_after_upper_lap(std::atomic<std::size_t>& index, std::size_t position,
                                    std::size_t capacity) noexcept {
    if (position + 1 == 2 * capacity) [[unlikely]] {
        index.store(0, std::memory_order_release);
    } else {
        index.store(position + 1, std::memory_order_release);
    }
}

// The free cells between the producer's position and the tail that makes the ring full.
[[nodiscard]] constexpr std::size_t room(std::size_t tail, std::size_t full_tail,
                                         std::size_t capacity) noexcept {
    return stored(full_tail, tail, capacity);
}
// The cell of a position.
[[nodiscard]] constexpr std::size_t cell_of(std::size_t position, std::size_t capacity) noexcept {
    return position < capacity ? position : position - capacity;
}
// The position `count` (at most capacity) after `position`.
[[nodiscard]] constexpr std::size_t advance_by(std::size_t position, std::size_t count,
                                               std::size_t capacity) noexcept {
    const std::size_t next = position + count;
    return next < 2 * capacity ? next : next - 2 * capacity;
}
// One run of cells from two channels. On x86-64 four frames a step with SSE2, which every such
// CPU has: GCC leaves the plain loop scalar at a release build's optimisation level, a checked
// store per frame. The vector stores write the cells as floats through a type that may alias
// them. Elsewhere the plain loop, which clang vectorises by itself.
inline void interleave(StereoFrame* cells, const float* left, const float* right,
                       std::size_t count) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    auto* out = reinterpret_cast<float*>(cells);
    for (; i + 4 <= count; i += 4) {
        const __m128 l = _mm_loadu_ps(left + i);
        const __m128 r = _mm_loadu_ps(right + i);
        _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(l, r));
    }
#endif
    for (; i < count; ++i) cells[i] = StereoFrame{left[i], right[i]};
}

#ifndef NDEBUG
// Debug builds catch two threads inside one end at once. Not a pinned thread id: hosts are free
// to move their audio thread between calls.
class OneThreadAtATime {
  public:
    explicit OneThreadAtATime(std::atomic<bool>& busy) noexcept : busy_(busy) {
        [[maybe_unused]] bool was_busy = busy_.exchange(true, std::memory_order_acquire);
        assert(!was_busy && "two threads are using one end of a FrameRing at once");
    }
    ~OneThreadAtATime() { busy_.store(false, std::memory_order_release); }
    OneThreadAtATime(const OneThreadAtATime&) = delete;
    OneThreadAtATime& operator=(const OneThreadAtATime&) = delete;

  private:
    std::atomic<bool>& busy_;
};
#define PELORA_RING_END_GUARD() frame_ring_detail::OneThreadAtATime guard_(*in_use_)
#else
#define PELORA_RING_END_GUARD() static_cast<void>(0)
#endif

}  // namespace frame_ring_detail

/// The writing end. Movable to another thread, used by one thread at a time, never copied.
class FrameProducer {
  public:
    /// [audio-thread][rt-safe] Stores `frame` behind the newest one and publishes it, or hands it
    /// back in `RingFull` when every cell is taken. Wait-free; never allocates.
    [[nodiscard]] PushResult push(StereoFrame frame) noexcept {
        PELORA_RING_END_GUARD();
        using namespace frame_ring_detail;
        FrameRing& ring = *ring_;
        const std::size_t tail = ring.tail_.load(std::memory_order_relaxed);  // our own last store
        if (tail == full_tail_) {
            full_tail_ = full_tail(ring.head_.load(std::memory_order_acquire), capacity_);
            if (tail == full_tail_) return PushResult{RingFull{frame}};
        }
        if (tail < capacity_) {
            slots_[tail] = frame;
            ring.tail_.store(tail + 1, std::memory_order_release);
        } else {
            slots_[tail - capacity_] = frame;
            publish_after_upper_lap(ring.tail_, tail, capacity_);
        }
        return PushResult{};
    }

    /// [audio-thread][rt-safe] Stores the frames {left[i], right[i]} from i = 0 behind the newest
    /// one, as many of min(left.size(), right.size()) as there are free cells, and publishes them
    /// together; returns how many were stored. The rest is dropped, and nothing stored is
    /// overwritten. Wait-free; never allocates.
    [[nodiscard]] std::size_t push(std::span<const float> left,
                                   std::span<const float> right) noexcept {
        PELORA_RING_END_GUARD();
        using namespace frame_ring_detail;
        FrameRing& ring = *ring_;
        const std::size_t frames = left.size() < right.size() ? left.size() : right.size();
        const std::size_t tail = ring.tail_.load(std::memory_order_relaxed);  // our own last store
        std::size_t free_cells = room(tail, full_tail_, capacity_);
        if (free_cells < frames) {
            full_tail_ = full_tail(ring.head_.load(std::memory_order_acquire), capacity_);
            free_cells = room(tail, full_tail_, capacity_);
        }
        const std::size_t count = frames < free_cells ? frames : free_cells;
        if (count == 0) return 0;
        const std::size_t cell = cell_of(tail, capacity_);
        const std::size_t before_wrap = count < capacity_ - cell ? count : capacity_ - cell;
        interleave(slots_ + cell, left.data(), right.data(), before_wrap);
        interleave(slots_, left.data() + before_wrap, right.data() + before_wrap,
                   count - before_wrap);
        ring.tail_.store(advance_by(tail, count, capacity_), std::memory_order_release);
        return count;
    }

    FrameProducer(FrameProducer&&) noexcept = default;
    FrameProducer& operator=(FrameProducer&&) noexcept = default;

    // ------------------------------------------------------------------------------------------
  private:
    friend class FrameRing;
    explicit FrameProducer(std::shared_ptr<FrameRing> ring) noexcept;

    std::shared_ptr<FrameRing> ring_;
    // The last head loaded from the ring, kept as the tail at which that head makes the ring full,
    // so that the test on every push is one comparison. Starts as the full tail of head 0.
    std::size_t full_tail_;
    // Copies of the ring's constants, so the hot path needs no hop through ring_.
    StereoFrame* slots_;
    std::size_t capacity_;
#ifndef NDEBUG
    std::unique_ptr<std::atomic<bool>> in_use_ = std::make_unique<std::atomic<bool>>(false);
#endif
};

/// The reading end. Movable to another thread, used by one thread at a time, never copied.
class FrameConsumer {
  public:
    /// [bridge-thread][rt-safe] The oldest frame, handing its cell back to the producer;
    /// std::nullopt when the ring is empty. Never blocks.
    [[nodiscard]] std::optional<StereoFrame> pop() noexcept {
        PELORA_RING_END_GUARD();
        using namespace frame_ring_detail;
        FrameRing& ring = *ring_;
        const std::size_t head = ring.head_.load(std::memory_order_relaxed);  // our own last store
        if (head == cached_tail_) {
            cached_tail_ = ring.tail_.load(std::memory_order_acquire);
            if (head == cached_tail_) return std::nullopt;
        }
        StereoFrame frame;
        if (head < capacity_) {
            frame = slots_[head];
            ring.head_.store(head + 1, std::memory_order_release);
        } else {
            frame = slots_[head - capacity_];
            publish_after_upper_lap(ring.head_, head, capacity_);
        }
        return frame;
    }

    /// [bridge-thread][rt-safe] Moves the oldest frames into `out`, as many as are stored up to
    /// its size, handing their cells back together; returns how many. Never blocks.
    [[nodiscard]] std::size_t pop(std::span<StereoFrame> out) noexcept {
        PELORA_RING_END_GUARD();
        using namespace frame_ring_detail;
        FrameRing& ring = *ring_;
        const std::size_t head = ring.head_.load(std::memory_order_relaxed);  // our own last store
        std::size_t ready = stored(cached_tail_, head, capacity_);
        if (ready < out.size()) {
            cached_tail_ = ring.tail_.load(std::memory_order_acquire);
            ready = stored(cached_tail_, head, capacity_);
        }
        const std::size_t count = out.size() < ready ? out.size() : ready;
        if (count == 0) return 0;
        const std::size_t cell = cell_of(head, capacity_);
        const std::size_t before_wrap = count < capacity_ - cell ? count : capacity_ - cell;
        std::copy_n(slots_ + cell, before_wrap, out.data());
        std::copy_n(slots_, count - before_wrap, out.data() + before_wrap);
        ring.head_.store(advance_by(head, count, capacity_), std::memory_order_release);
        return count;
    }

    /// [bridge-thread][rt-safe] How many frames can be popped now, from the producer's latest
    /// position; that many pops are then certain to succeed.
    [[nodiscard]] std::size_t available() noexcept {
        PELORA_RING_END_GUARD();
        cached_tail_ = ring_->tail_.load(std::memory_order_acquire);
        return frame_ring_detail::stored(cached_tail_, ring_->head_.load(std::memory_order_relaxed),
                                         capacity_);
    }

    FrameConsumer(FrameConsumer&&) noexcept = default;
    FrameConsumer& operator=(FrameConsumer&&) noexcept = default;

    // ------------------------------------------------------------------------------------------
  private:
    friend class FrameRing;
    explicit FrameConsumer(std::shared_ptr<FrameRing> ring) noexcept;

    std::shared_ptr<FrameRing> ring_;
    std::size_t cached_tail_ = 0;  // last tail loaded from the ring
    const StereoFrame* slots_;
    std::size_t capacity_;
#ifndef NDEBUG
    std::unique_ptr<std::atomic<bool>> in_use_ = std::make_unique<std::atomic<bool>>(false);
#endif
};

#undef PELORA_RING_END_GUARD

}  // namespace pelora
