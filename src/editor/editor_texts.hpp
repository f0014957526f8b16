// What the editor says, as pure functions of the values one frame reads from BridgeShared. The
// frame decides everything code-dependent from one snapshot of `session_code`; `connected` is
// read afresh for the status and again for the hint, so each text takes only what it depends on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelora {

inline constexpr std::string_view EDITOR_HEADING = "Pelora  /  Send";

inline constexpr std::string_view STATUS_READY = "Готов к подключению";
inline constexpr std::string_view STATUS_ON_AIR = "В эфире";
inline constexpr std::string_view STATUS_PORT_BUSY = "Порт занят";

inline constexpr std::string_view HINT_READY = "Откройте сессию в браузере";
inline constexpr std::string_view HINT_ON_AIR = "Звук передаётся в браузер";
inline constexpr std::string_view HINT_ENTER_CODE = "Введите код в разделе DAW";

inline constexpr std::string_view BUTTON_GET_CODE = "Получить код";
inline constexpr std::string_view BUTTON_STOP = "Остановить";

/// [any-thread] "STEREO     •     " + the rate in plain decimal + " Hz".
[[nodiscard]] std::string format_line(std::uint32_t sample_rate);

/// [any-thread] No code: ready. A code: on air when connected (tested first), port busy when
/// the bridge cannot listen, otherwise the code in its display form ("1234 5678").
[[nodiscard]] std::string status_text(std::uint32_t code_snapshot, bool connected, bool port_busy);

/// [any-thread] The hint under the status; it does not depend on `port_busy`.
[[nodiscard]] std::string_view hint_text(std::uint32_t code_snapshot, bool connected) noexcept;

/// [any-thread] BUTTON_GET_CODE without a code, BUTTON_STOP with one.
[[nodiscard]] std::string_view button_label(std::uint32_t code_snapshot) noexcept;

}  // namespace pelora
