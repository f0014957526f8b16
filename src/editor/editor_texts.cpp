/*
 * Picks the editor's wording from plain values and keeps no state; a code of 0 is tested first, so
 * the connection and port flags count only while a code is set.
 */
#include "editor/editor_texts.hpp"

#include "bridge/session_code.hpp"

namespace pelora {

std::string format_line(std::uint32_t sample_rate) {
    return "STEREO     \u2022     " + std::to_string(sample_rate) + " Hz";
}

std::string status_text(std::uint32_t code_snapshot, bool connected, bool port_busy) {
    if (code_snapshot == 0) return std::string(STATUS_READY);
    if (connected) return std::string(STATUS_ON_AIR);
    // Reached with a code but no connection, so a busy port hides the code.
    if (port_busy) return std::string(STATUS_PORT_BUSY);
    return session_code_display(code_snapshot);
}

std::string_view hint_text(std::uint32_t code_snapshot, bool connected) noexcept {
    if (code_snapshot == 0) return HINT_READY;
    return connected ? HINT_ON_AIR : HINT_ENTER_CODE;
}

std::string_view button_label(std::uint32_t code_snapshot) noexcept {
    return code_snapshot == 0 ? BUTTON_GET_CODE : BUTTON_STOP;
}

}  // namespace pelora
