/*
 * Produces the input signal for the host, block after block without a gap. tones() sets only phase
 * steps and a description, while from_file() loads the whole file into memory up front; fill()
 * tells the two apart by whether left_ is empty, and carries the phases or the position over from
 * one call to the next.
 */
#include "tools/pelora-host/signal_source.hpp"

#ifndef PELORA_HOST_SOUND_FILES
#define PELORA_HOST_SOUND_FILES 1
#endif
#if PELORA_HOST_SOUND_FILES
#include <sndfile.h>
#endif

#include <cmath>
#include <numbers>

namespace pelora::host {

SignalSource SignalSource::tones(double sample_rate) {
    SignalSource source;
    // Radians per sample: at 48000 Hz, 440 Hz gives about 0.0576, a full turn every 109.1 samples.
    source.phase_step_left_ = 2.0 * std::numbers::pi * 440.0 / sample_rate;
    source.phase_step_right_ = 2.0 * std::numbers::pi * 660.0 / sample_rate;
    source.description_ = "sine tones, 440 Hz left and 660 Hz right";
    return source;
}

std::optional<SignalSource> SignalSource::from_file(const std::filesystem::path& path,
                                                    std::string& error) {
#if !PELORA_HOST_SOUND_FILES
    static_cast<void>(path);
    error = "this build of pelora-host reads no sound files (it has no libsndfile)";
    return std::nullopt;
#else
    // Zeroed because libsndfile expects format to be 0 when a file is opened for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = sf_strerror(nullptr);
        return std::nullopt;
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t frames = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    if (frames <= 0 || info.channels <= 0) {
        error = "the file holds no audio";
        return std::nullopt;
    }
    SignalSource source;
    const auto channels = static_cast<std::size_t>(info.channels);
    // Goes by the frames actually read, which may be fewer than the header announced.
    for (std::size_t frame = 0; frame < static_cast<std::size_t>(frames); ++frame) {
        source.left_.push_back(interleaved[frame * channels]);
        source.right_.push_back(interleaved[frame * channels + (channels > 1 ? 1 : 0)]);
    }
    source.file_rate_ = info.samplerate;
    source.description_ = path.filename().string() + ", " + std::to_string(info.channels) +
                          " channel(s) at " + std::to_string(info.samplerate) + " Hz, looped";
    return source;
#endif
}

void SignalSource::fill(float* left, float* right, std::size_t frames) {
    if (left_.empty()) {
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] = static_cast<float>(0.25 * std::sin(phase_left_));
            right[i] = static_cast<float>(0.25 * std::sin(phase_right_));
            // Wrapped at one turn, so the phase keeps its precision however long the run lasts.
            phase_left_ = std::fmod(phase_left_ + phase_step_left_, 2.0 * std::numbers::pi);
            phase_right_ = std::fmod(phase_right_ + phase_step_right_, 2.0 * std::numbers::pi);
        }
        return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = left_[position_];
        right[i] = right_[position_];
        // left_ is not empty here, so the modulo is defined; with 3 samples the position runs 0,
        // 1, 2, 0.
        position_ = (position_ + 1) % left_.size();
    }
}

}  // namespace pelora::host
