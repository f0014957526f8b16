// One session against a live bridge, in one of many ways a client can behave or misbehave.
//
// Each script drives its client to the end and says what the session must leave behind: the
// code spent (the bridge cleared it), kept (the bridge refused the client and the code still
// admits), or replaced (the editor stored a newer code during the session). The caller checks
// that, plus `connected`, descriptors and threads, after every session.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "live_instance.hpp"

namespace pelora::soak {

enum class Leaves { spent, kept, replaced };

struct SessionResult {
    Leaves leaves = Leaves::spent;
    std::uint32_t new_code = 0;  // for Leaves::replaced
    std::string failure;         // empty when the client saw what it had to see
};

/// One way a client behaves or misbehaves: its name in reports, how often the soak picks it
/// relative to the others, and the client's script. The script runs one session against `live`,
/// whose current code is `code` (listening); `variant` picks among the kind's variations (paths,
/// Host values, ...).
struct FaultKind {
    const char* name;
    double weight;
    SessionResult (*run)(LiveInstance& live, std::uint32_t code, std::uint32_t variant);
};

/// Every kind, each once, in a fixed order (the soak's schedule picks by position): adding a
/// fault is one entry in this table.
[[nodiscard]] std::span<const FaultKind> fault_kinds();

/// A well-behaved browser that streams until it has `frames` frames, checked bit for bit
/// against the pattern, then closes. Empty when it did; otherwise what went wrong.
[[nodiscard]] std::string stream_bit_exact(LiveInstance& live, std::uint32_t code,
                                           std::size_t frames);

}  // namespace pelora::soak
