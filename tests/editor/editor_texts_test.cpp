/*
 * Compares the editor's text functions with exact strings, so a changed word, space or digit group
 * fails here. The inputs go in as plain arguments, with no ImGui frame and no shared bridge state.
 * A table crosses a zero and a non-zero code with both flags, and shorter lists then cover digit
 * grouping and the rate line.
 */
#include "editor/editor_texts.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace pelora {
namespace {

struct TextCase {
    std::uint32_t code;
    bool connected;
    bool port_busy;
    std::string status;
    // The views point into string literals, which live as long as the program, so the static table
    // need not own their text.
    std::string_view hint;
    std::string_view button;
};

// Every row of the state table, with `connected` winning over `port_busy`.
const TextCase TEXT_CASES[] = {
    {0, false, false, "Готов к подключению", "Откройте сессию в браузере", "Получить код"},
    {0, true, false, "Готов к подключению", "Откройте сессию в браузере", "Получить код"},
    {0, false, true, "Готов к подключению", "Откройте сессию в браузере", "Получить код"},
    {0, true, true, "Готов к подключению", "Откройте сессию в браузере", "Получить код"},
    {12345678, false, false, "1234 5678", "Введите код в разделе DAW", "Остановить"},
    {12345678, true, false, "В эфире", "Звук передаётся в браузер", "Остановить"},
    {12345678, false, true, "Порт занят", "Введите код в разделе DAW", "Остановить"},
    {12345678, true, true, "В эфире", "Звук передаётся в браузер", "Остановить"},
};

TEST(EditorTexts, StatusHintAndButtonFollowTheStateTable) {
    for (const TextCase& c : TEXT_CASES) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " connected " << c.connected
                                        << " port_busy " << c.port_busy);
        EXPECT_EQ(status_text(c.code, c.connected, c.port_busy), c.status);
        // The hint is not given port_busy, so the busy port row changes the status and keeps the
        // hint that asks for the code.
        EXPECT_EQ(hint_text(c.code, c.connected), c.hint);
        EXPECT_EQ(button_label(c.code), c.button);
    }
}

TEST(EditorTexts, CodeShowsAsTwoGroupsOfFourWithLeadingZerosKept) {
    // The split is by 10000: 12340056 gives 1234 and 56, and the second group is padded to 0056.
    // The first group is neither padded nor cut, so 5 shows as "0 0005" and 4294967295 as "429496
    // 7295".
    const std::pair<std::uint32_t, std::string> cases[] = {
        {10000000, "1000 0000"}, {99999999, "9999 9999"}, {12340056, "1234 0056"},
        {50000999, "5000 0999"}, {5, "0 0005"},           {4294967295u, "429496 7295"},
    };
    for (const auto& [code, shown] : cases)
        EXPECT_EQ(status_text(code, false, false), shown) << "code " << code;
}

TEST(EditorTexts, FormatLineShowsTheRateInPlainDecimal) {
    const std::pair<std::uint32_t, std::string> cases[] = {
        {0, "STEREO     \u2022     0 Hz"},
        {44100, "STEREO     \u2022     44100 Hz"},
        {192000, "STEREO     \u2022     192000 Hz"},
        {4294967295u, "STEREO     \u2022     4294967295 Hz"},
    };
    for (const auto& [rate, line] : cases) EXPECT_EQ(format_line(rate), line) << "rate " << rate;
}

TEST(EditorTexts, HeadingAndBulletAreExact) {
    EXPECT_EQ(EDITOR_HEADING, "Pelora  /  Send");
    // substr counts bytes, and the bullet takes three in UTF-8: 6 letters + 5 spaces + 3 + 5
    // spaces = 19.
    EXPECT_EQ(format_line(1).substr(0, 19), "STEREO     \xE2\x80\xA2     ");
}

}  // namespace
}  // namespace pelora
