// Moving the state document through the host's IBStream. [ui-thread] (offline hosts may call
// from their processing thread; nothing here touches the instance).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "vst3/bstream.hpp"

namespace pelora::framework {

/// Writes `document` with one write call. kInvalidArgument for a null stream; kResultFalse when
/// the write fails or reports fewer bytes than it was given (a stream that reports nothing is
/// taken at its word: the count starts at the full size).
[[nodiscard]] vst3::tresult write_document(vst3::IBStream* stream,
                                           std::string_view document) noexcept;

/// Reads from the stream's position to its end and hands the bytes to `accept`.
/// kInvalidArgument for a null stream; kResultFalse when tell or either seek fails, the size
/// does not fit a signed 32-bit count, no buffer can be had, the one read reports another count
/// than asked, or `accept` refuses the bytes; otherwise kResultOk.
template <typename Accept>
[[nodiscard]] vst3::tresult read_document(vst3::IBStream* stream, Accept&& accept) noexcept;

// ------------------------------------------------------------------------------------------

/// The bytes from the stream's position to its end, or nothing (with the reason's result code).
struct StreamBytes {
    vst3::tresult result;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size;
};
[[nodiscard]] StreamBytes read_to_end(vst3::IBStream* stream) noexcept;

template <typename Accept>
vst3::tresult read_document(vst3::IBStream* stream, Accept&& accept) noexcept {
    StreamBytes read = read_to_end(stream);
    if (read.result != vst3::kResultOk) return read.result;
    const bool accepted = accept(std::span<const std::uint8_t>(read.bytes.get(), read.size));
    return accepted ? vst3::kResultOk : vst3::kResultFalse;
}

}  // namespace pelora::framework
