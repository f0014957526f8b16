// What pelora-host feeds the plug-in: two sine tones, or a sound file played in a loop.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelora::host {

class SignalSource {
  public:
    /// 440 Hz on the left, 660 Hz on the right, each at a quarter of full scale.
    static SignalSource tones(double sample_rate);
    /// The file's first two channels (a mono file on both), looped; nullopt with the reason.
    static std::optional<SignalSource> from_file(const std::filesystem::path& path,
                                                 std::string& error);

    /// Fills the next `frames` samples of each channel.
    void fill(float* left, float* right, std::size_t frames);

    /// The file's own rate (0 for the tones) and a description for the log.
    [[nodiscard]] double file_rate() const noexcept { return file_rate_; }
    [[nodiscard]] const std::string& description() const noexcept { return description_; }

  private:
    SignalSource() = default;
    std::vector<float> left_, right_;  // file samples, or empty for the tones
    double phase_step_left_ = 0.0, phase_step_right_ = 0.0;
    double phase_left_ = 0.0, phase_right_ = 0.0;
    std::size_t position_ = 0;
    double file_rate_ = 0.0;
    std::string description_;
};

}  // namespace pelora::host
