#include "bridge/wrong_code_limit.hpp"

namespace pelora {

bool WrongCodeLimit::count_wrong_code(std::uint32_t code) noexcept {
    // The count follows the value: should the editor issue the same value again by chance (1 in
    // 90,000,000), it may keep the count it had, which only withdraws it sooner.
    if (code != counted_code_) {
        counted_code_ = code;
        wrong_codes_ = 0;
    }
    if (++wrong_codes_ < MAX_WRONG_CODES) return false;
    wrong_codes_ = MAX_WRONG_CODES;  // every further wrong code withdraws it again
    // As at the end of a connection: a code the editor wrote since then stays.
    std::uint32_t expected = code;
    return session_code_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel,
                                                 std::memory_order_acquire);
}

}  // namespace pelora
