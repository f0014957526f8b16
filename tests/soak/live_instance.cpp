#include "live_instance.hpp"

#include <array>

#include "bridge/session_code.hpp"
#include "bridge_clients.hpp"

namespace pelora::soak {

LiveInstance::LiveInstance()
    : instance_(std::make_unique<PeloraStereoSend>()), shared_(instance_->share_bridge_shared()) {
    instance_->activate({.sample_rate = static_cast<float>(SAMPLE_RATE)});
}

LiveInstance::~LiveInstance() {
    if (!released()) static_cast<void>(release());
}

std::uint32_t LiveInstance::issue_code() {
    const std::uint32_t code = new_session_code();
    store_code(code);
    return code;
}

void LiveInstance::store_code(std::uint32_t code) {
    shared_->session_code.store(code, std::memory_order_release);
}

std::uint32_t LiveInstance::code() const {
    return shared_->session_code.load(std::memory_order_acquire);
}

bool LiveInstance::connected() const {
    return shared_->connected.load(std::memory_order_acquire);
}

bool LiveInstance::port_busy() const {
    return shared_->port_busy.load(std::memory_order_acquire);
}

void LiveInstance::start_audio() {
    // A second start returns here; assigning over a joinable `audio_` would terminate the process.
    if (playing_.exchange(true, std::memory_order_acq_rel)) return;
    audio_ = std::thread([this] {
        std::array<float, 64> left{}, right{};
        while (playing_.load(std::memory_order_acquire)) {
            for (int block = blocks_per_tick_.load(std::memory_order_acquire); block > 0; --block) {
                for (std::size_t i = 0; i < left.size(); ++i) {
                    // Numbering carries on across stop and start: after 10 blocks the next frame
                    // is 641.
                    const StereoFrame frame = pattern_frame(next_frame_++);
                    left[i] = frame.left;
                    right[i] = frame.right;
                }
                instance_->process(left, right);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

void LiveInstance::stop_audio() {
    playing_.store(false, std::memory_order_release);
    // Once joined, no `process` call can be running when `release` destroys the instance.
    if (audio_.joinable()) audio_.join();
}

std::chrono::microseconds LiveInstance::release() {
    stop_audio();
    // Taken after the join, so the audio thread's last tick is not counted.
    const auto start = Clock::now();
    instance_.reset();
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

}  // namespace pelora::soak
