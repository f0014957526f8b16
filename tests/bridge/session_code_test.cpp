/*
 * Checks how a 32-bit random value becomes a session code, how a code is displayed, and what a new
 * code asks of the system's entropy source. The first two are tested on fixed values; the last two
 * tests keep an EntropyRecorder alive around new_session_code to count, measure or fail its
 * request.
 */
#include "bridge/session_code.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "system_hooks.hpp"

namespace pelora {
namespace {

TEST(SessionCode, EntropyMapsOntoEightDigitCodes) {
    struct Case {
        std::uint32_t r;
        std::uint32_t code;
    };
    // The code is 10000000 + r % 90000000. For 0xFFFFFFFF, 4294967295 less 47 full turns
    // (4230000000) leaves 64967295, which gives 74967295.
    const Case cases[] = {
        {0, 10000000},           {1, 10000001},
        {89999999, 99999999},    {90000000, 10000000},     // the range starts over
        {179999999, 99999999},   {4229999999u, 99999999},  // last r of the final complete turn
        {4230000000u, 10000000},                           // the final, partial turn
        {0xFFFFFFFFu, 74967295},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session_code_from_entropy(c.r), c.code) << "r = " << c.r;
    }
    static_assert(session_code_from_entropy(0) == FIRST_SESSION_CODE);
}

TEST(SessionCode, DisplayIsTwoGroupsWithTheSecondZeroPadded) {
    struct Case {
        std::uint32_t code;
        const char* shown;
    };
    // The groups are code / 10000, unpadded, and code % 10000, padded to four digits: 12340005
    // splits into 1234 and 5, shown as 0005.
    const Case cases[] = {
        {10000000, "1000 0000"},
        {99999999, "9999 9999"},
        {12345678, "1234 5678"},
        {12340005, "1234 0005"},
        {12340999, "1234 0999"},
        {10001000, "1000 1000"},
        // Outside the issued range, by the same rule.
        {0, "0 0000"},
        {7, "0 0007"},
        {9999999, "999 9999"},
        {100000000, "10000 0000"},
        {4294967295u, "429496 7295"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session_code_display(c.code), c.shown) << "code " << c.code;
    }
}

TEST(SessionCode, NewCodeIsInRangeFromOneFourByteRequest) {
    for (int i = 0; i < 100; ++i) {
        // A new recorder on each pass starts the count again from zero.
        test::EntropyRecorder recorder;
        const std::uint32_t code = new_session_code();
        EXPECT_GE(code, FIRST_SESSION_CODE) << "code " << i;
        EXPECT_LE(code, LAST_SESSION_CODE) << "code " << i;
        EXPECT_EQ(recorder.calls(), 1u) << "code " << i;
        EXPECT_EQ(recorder.last_length(), 4u) << "code " << i;
    }
}

TEST(SessionCodeDeathTest, EntropyFailureEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The failing recorder is made inside the statement, so entropy fails only in the child
    // process that is expected to die.
    EXPECT_DEATH(
        {
            test::EntropyRecorder failing(/*fail=*/true);
            static_cast<void>(new_session_code());
        },
        "system entropy");
}

}  // namespace
}  // namespace pelora
