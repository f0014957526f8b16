// The reference count every object we hand a host carries, and the one way our objects answer
// queryInterface. Hosts may add and drop references on any thread, so the count is atomic; the
// object that owns it deletes itself at zero.
#pragma once

#include <atomic>
#include <cstdint>

#include "vst3/funknown.hpp"

namespace vst3 {

class RefCount {
  public:
    /// [any-thread] The new count.
    std::uint32_t add() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

    /// [any-thread] The new count. The release half orders this thread's use of the object before
    /// the deletion; the acquire half makes every other thread's use visible to the deleter.
    std::uint32_t drop() noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  private:
    std::atomic<std::uint32_t> count_{1};  // a new object holds its creator's reference
};

/// One entry of a queryInterface answer: a query for `Queried` is answered with the object seen
/// as `Via` (a base that is unambiguous, where `Queried` is a base reached more than one way).
template <typename Queried, typename Via = Queried>
struct Answer {};

/// [any-thread] The queryInterface of `self` for the listed answers, tried in order; FUnknown is
/// answered as the first one. Null `obj`: kInvalidArgument; an unknown identifier: kNoInterface
/// with `*obj` null; otherwise `*obj` is set and `self` holds one more reference.
template <typename Self, typename FirstQueried, typename FirstVia, typename... Queried,
          typename... Via>
tresult query_interface(Self* self, const TUID queried, void** obj, Answer<FirstQueried, FirstVia>,
                        Answer<Queried, Via>...) noexcept {
    if (obj == nullptr) return kInvalidArgument;
    *obj = nullptr;
    if (FUnknown::iid.matches(queried) || FirstQueried::iid.matches(queried))
        *obj = static_cast<FirstVia*>(self);
    else
        (void)((Queried::iid.matches(queried) && ((*obj = static_cast<Via*>(self)), true)) || ...);
    if (*obj == nullptr) return kNoInterface;
    self->addRef();
    return kResultOk;
}

}  // namespace vst3
