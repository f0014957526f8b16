/*
 * Moves a whole state document between memory and a host stream with one write or one read; a
 * short count is reported as kResultFalse, never as success with fewer bytes.
 */
#include "framework/state_stream.hpp"

#include <limits>
#include <new>

namespace pelora::framework {

using namespace vst3;

tresult write_document(IBStream* stream, std::string_view document) noexcept {
    if (stream == nullptr) return kInvalidArgument;
    if (document.size() > static_cast<std::size_t>(std::numeric_limits<int32>::max()))
        return kResultFalse;
    const auto size = static_cast<int32>(document.size());
    // Preset to the full size, so a stream that returns kResultOk without setting the count passes
    // as a full write.
    int32 written = size;
    // The interface takes a non-const buffer; a write does not change it.
    const tresult result = stream->write(const_cast<char*>(document.data()), size, &written);
    return result == kResultOk && written == size ? kResultOk : kResultFalse;
}

StreamBytes read_to_end(IBStream* stream) noexcept {
    if (stream == nullptr) return {kInvalidArgument, nullptr, 0};
    // The length runs from the current position, which is restored before reading: start 8 and end
    // 108 give 100 bytes.
    int64 start = 0;
    int64 end = 0;
    if (stream->tell(&start) != kResultOk) return {kResultFalse, nullptr, 0};
    if (stream->seek(0, IBStream::kIBSeekEnd, &end) != kResultOk) return {kResultFalse, nullptr, 0};
    if (stream->seek(start, IBStream::kIBSeekSet, nullptr) != kResultOk)
        return {kResultFalse, nullptr, 0};
    const int64 length = end - start;
    if (length < 0 || length > std::numeric_limits<int32>::max()) return {kResultFalse, nullptr, 0};
    const auto size = static_cast<int32>(length);
    const auto count = static_cast<std::size_t>(length);
    // A failed allocation becomes a result here, where an exception would end the process. Length
    // 0 still gives a non-null array, so a stream already at its end can succeed with no bytes.
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[count]);
    if (bytes == nullptr) return {kResultFalse, nullptr, 0};
    int32 got = 0;
    static_cast<void>(stream->read(bytes.get(), size, &got));  // only the count is trusted
    if (got != size) return {kResultFalse, nullptr, 0};
    return {kResultOk, std::move(bytes), count};
}

}  // namespace pelora::framework
