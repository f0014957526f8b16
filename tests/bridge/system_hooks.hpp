// Test-only stand-ins for two system services, linked into bridge_test:
// - a global operator new/delete that can count the allocations of the calling thread;
// - a getentropy (BCryptGenRandom on Windows) that records its requests and can be told to
//   fail.
// Both pass through to the real service unless a test asks otherwise, so every other test in
// the executable runs exactly as it would without them.
#pragma once

#include <cstddef>

namespace pelora::test {

/// Counts the operator new calls made on this thread while it lives.
class AllocationCounter {
  public:
    AllocationCounter() noexcept;
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    [[nodiscard]] std::size_t count() const noexcept;
    [[nodiscard]] std::size_t last_size() const noexcept;  // bytes asked for by the latest call
};

/// Records the system entropy calls while it lives; with `fail` set every call fails (EIO).
class EntropyRecorder {
  public:
    explicit EntropyRecorder(bool fail = false) noexcept;
    ~EntropyRecorder();
    EntropyRecorder(const EntropyRecorder&) = delete;
    EntropyRecorder& operator=(const EntropyRecorder&) = delete;

    [[nodiscard]] std::size_t calls() const noexcept;
    [[nodiscard]] std::size_t last_length() const noexcept;
};

}  // namespace pelora::test
