#include "bridge/wrong_code_limit.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace pelora {
namespace {

constexpr std::uint32_t CODE = 12345678;
constexpr std::uint32_t OTHER = 87654321;

// `count` wrong codes for `code`: how many of them withdrew it.
std::uint32_t count_wrong(WrongCodeLimit& limit, std::uint32_t code, std::uint32_t count) {
    std::uint32_t withdrawals = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        if (limit.count_wrong_code(code)) ++withdrawals;
    return withdrawals;
}

TEST(WrongCodeLimit, ACodeTheEditorWroteMeanwhileStays) {
    std::atomic<std::uint32_t> session_code{CODE};
    WrongCodeLimit limit(session_code);
    EXPECT_EQ(count_wrong(limit, CODE, MAX_WRONG_CODES - 1), 0u);
    session_code.store(OTHER);  // "Остановить", then "Получить код", before the last one
    EXPECT_FALSE(limit.count_wrong_code(CODE));
    EXPECT_EQ(session_code.load(), OTHER);
}

TEST(WrongCodeLimit, EachCodesLastWrongCodeWithdrawsItAndNoneBefore) {
    std::atomic<std::uint32_t> session_code{CODE};
    WrongCodeLimit limit(session_code);
    EXPECT_EQ(count_wrong(limit, CODE, MAX_WRONG_CODES - 1), 0u);
    EXPECT_EQ(session_code.load(), CODE);
    session_code.store(OTHER);  // the next code counts from nothing
    EXPECT_EQ(count_wrong(limit, OTHER, MAX_WRONG_CODES - 1), 0u);
    EXPECT_EQ(session_code.load(), OTHER);
    EXPECT_TRUE(limit.count_wrong_code(OTHER));
    EXPECT_EQ(session_code.load(), 0u);
}

TEST(WrongCodeLimit, BeyondTheBoundTheSameCodeIsWithdrawnAgain) {
    // The editor can issue the same value again by chance; it admits no more wrong codes.
    std::atomic<std::uint32_t> session_code{CODE};
    WrongCodeLimit limit(session_code);
    EXPECT_EQ(count_wrong(limit, CODE, MAX_WRONG_CODES), 1u);
    session_code.store(CODE);
    EXPECT_TRUE(limit.count_wrong_code(CODE));
    EXPECT_EQ(session_code.load(), 0u);
}

}  // namespace
}  // namespace pelora
