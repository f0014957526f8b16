// Host-side objects for the tests: an in-memory IBStream whose calls can be made to fail or
// fall short, and an attribute list for the channel context. Counting is plain (one thread).
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vst3/attributes.hpp"
#include "vst3/bstream.hpp"

namespace pelora::testing {

// Reads and writes work on one string and one shared position. The public switches are consulted
// on every call, so a test can change them between calls, or from during_call in the middle of
// one.
class MemoryStream final : public vst3::IBStream {
  public:
    explicit MemoryStream(std::string bytes = {}, vst3::int64 position = 0)
        : bytes_(std::move(bytes)), position_(position) {}

    // What the next calls do besides their normal work.
    vst3::tresult write_result = vst3::kResultOk;
    // Changes only the reported count, not what is stored: with 4 set here, a write of 10 bytes
    // keeps all 10 and reports 4. It also applies when write_result is a failure.
    std::optional<vst3::int32> write_reports;  // count reported instead of the real one
    bool write_reports_nothing = false;        // leave numBytesWritten as the caller set it
    std::optional<vst3::int32> read_limit;     // deliver at most this many bytes per read
    bool fail_tell = false;
    bool fail_seek = false;
    // It runs before the call checks its failure switches or moves the position, so it sees the
    // state from before the call and runs for failing calls too.
    std::function<void()> during_call;  // runs inside every read, write, seek and tell

    int writes = 0;
    int reads = 0;

    [[nodiscard]] const std::string& bytes() const { return bytes_; }
    [[nodiscard]] vst3::int64 position() const { return position_; }

    vst3::tresult queryInterface(const vst3::TUID, void** obj) override {
        *obj = nullptr;
        return vst3::kNoInterface;
    }
    // The count is constant and nothing is ever deleted. The test owns the object, which can live
    // on the stack but must outlast whoever holds a pointer to it.
    vst3::uint32 addRef() override { return 1; }
    vst3::uint32 release() override { return 1; }

    vst3::tresult read(void* buffer, vst3::int32 count, vst3::int32* got) override {
        ++reads;
        if (during_call) during_call();
        const auto available = static_cast<vst3::int64>(bytes_.size()) - position_;
        // Limits the read to what is left before narrowing to 32 bits: with 10 bytes stored,
        // position 7 and count 8, n is 3. A position past the end makes available negative, which
        // clamps to 0. The count must not be negative.
        auto n = static_cast<vst3::int32>(std::clamp<vst3::int64>(available, 0, count));
        if (read_limit) n = std::min(n, *read_limit);
        std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
        position_ += n;
        if (got != nullptr) *got = n;
        // Reaching the end is still kResultOk with a count of 0, so a reader has to look at the
        // count to know when to stop.
        return vst3::kResultOk;
    }
    vst3::tresult write(void* buffer, vst3::int32 count, vst3::int32* written) override {
        ++writes;
        if (during_call) during_call();
        if (write_result == vst3::kResultOk) {
            // A write cuts off everything behind the position before appending: "abcdef" at
            // position 2 with "XY" written becomes "abXY". A position past the end is first filled
            // up with zero bytes.
            bytes_.resize(static_cast<std::size_t>(position_));
            bytes_.append(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
            position_ += count;
        }
        // write_reports_nothing wins over write_reports. With neither set, the report is the full
        // count on success and 0 on failure.
        if (written != nullptr && !write_reports_nothing)
            *written = write_reports.value_or(write_result == vst3::kResultOk ? count : 0);
        return write_result;
    }
    vst3::tresult seek(vst3::int64 pos, vst3::int32 mode, vst3::int64* result) override {
        if (during_call) during_call();
        if (fail_seek) return vst3::kResultFalse;
        // A mode other than set or current counts from the end. The sum is not limited to the
        // stored bytes.
        const vst3::int64 base = mode == kIBSeekSet   ? 0
                                 : mode == kIBSeekCur ? position_
                                                      : static_cast<vst3::int64>(bytes_.size());
        position_ = base + pos;
        if (result != nullptr) *result = position_;
        return vst3::kResultOk;
    }
    vst3::tresult tell(vst3::int64* pos) override {
        if (during_call) during_call();
        if (fail_tell) return vst3::kResultFalse;
        if (pos != nullptr) *pos = position_;
        return vst3::kResultOk;
    }

  private:
    std::string bytes_;
    vst3::int64 position_;
};

// Attributes sit in public maps that a test fills or inspects directly. Keys become std::string,
// so identifiers match by their text and not by pointer.
class AttributeList final : public vst3::IAttributeList {
  public:
    std::map<std::string, vst3::int64> ints;
    std::map<std::string, std::u16string> strings;

    vst3::tresult queryInterface(const vst3::TUID, void** obj) override {
        *obj = nullptr;
        return vst3::kNoInterface;
    }
    vst3::uint32 addRef() override { return 1; }
    vst3::uint32 release() override { return 1; }
    vst3::tresult setInt(vst3::AttrID id, vst3::int64 value) override {
        ints[id] = value;
        return vst3::kResultOk;
    }
    vst3::tresult getInt(vst3::AttrID id, vst3::int64* value) override {
        const auto found = ints.find(id);
        // A missing key leaves the caller's value untouched and reports kResultFalse, which is how
        // a test plays a host that leaves an attribute out.
        if (found == ints.end()) return vst3::kResultFalse;
        *value = found->second;
        return vst3::kResultOk;
    }
    vst3::tresult setFloat(vst3::AttrID, double) override { return vst3::kResultFalse; }
    vst3::tresult getFloat(vst3::AttrID, double*) override { return vst3::kResultFalse; }
    vst3::tresult setString(vst3::AttrID id, const vst3::TChar* text) override {
        strings[id] = text;
        return vst3::kResultOk;
    }
    vst3::tresult getString(vst3::AttrID id, vst3::TChar* text, vst3::uint32 bytes) override {
        const auto found = strings.find(id);
        if (found == strings.end()) return vst3::kResultFalse;
        // The size is in bytes and a unit takes two, with one unit kept for the terminator: 256
        // bytes hold 127 units and the zero. It must be at least 2, since the subtraction is
        // unsigned.
        const std::size_t units = std::min<std::size_t>(found->second.size(), bytes / 2 - 1);
        std::copy_n(found->second.begin(), units, text);
        text[units] = u'\0';
        return vst3::kResultOk;
    }
    vst3::tresult setBinary(vst3::AttrID, const void*, vst3::uint32) override {
        return vst3::kResultFalse;
    }
    vst3::tresult getBinary(vst3::AttrID, const void**, vst3::uint32*) override {
        return vst3::kResultFalse;
    }
};

}  // namespace pelora::testing
