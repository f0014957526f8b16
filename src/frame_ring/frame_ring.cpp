#include "frame_ring/frame_ring.hpp"

namespace pelora {

// Value-initialised: every cell is written here, on the creating thread, so that every page of
// the storage is mapped before the audio thread's first store.
FrameRing::FrameRing(std::size_t capacity)
    : capacity_(capacity), slots_(std::make_unique<StereoFrame[]>(capacity)) {}

std::pair<FrameProducer, FrameConsumer> FrameRing::create(std::size_t capacity) {
    assert(capacity > 0);
    // Not make_shared: a plain new honours the 128-byte alignment of the index blocks.
    std::shared_ptr<FrameRing> ring(new FrameRing(capacity));
    FrameProducer producer(ring);
    FrameConsumer consumer(std::move(ring));
    return {std::move(producer), std::move(consumer)};
}

// The member ring_ is declared first, so it is set first; the rest read through it because the
// parameter has been moved from. With capacity 4, full_tail_ starts at 4.
FrameProducer::FrameProducer(std::shared_ptr<FrameRing> ring) noexcept
    : ring_(std::move(ring)),
      full_tail_(frame_ring_detail::full_tail(0, ring_->capacity_)),
      slots_(ring_->slots_.get()),
      capacity_(ring_->capacity_) {}

FrameConsumer::FrameConsumer(std::shared_ptr<FrameRing> ring) noexcept
    : ring_(std::move(ring)), slots_(ring_->slots_.get()), capacity_(ring_->capacity_) {}

}  // namespace pelora
