// Guessing the session code against a live instance: many clients at once, each making real
// connections with whole opening handshakes for codes it picks at random, as a local process
// would. An issued code answers MAX_WRONG_CODES wrong codes in its whole life, however many ask
// at once, and the last of them withdraws it as "Остановить" does; short of that a right code is
// admitted at the first try.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/session_code.hpp"
#include "bridge/wrong_code_limit.hpp"
#include "bridge_clients.hpp"
#include "fault_sessions.hpp"
#include "live_instance.hpp"

namespace pelora::soak {
namespace {

using namespace std::chrono_literals;

// Clients guessing side by side: enough to keep many requests waiting at the bridge at once.
constexpr int GUESSERS = 32;
// A bound on each client's loop. Without the limit the bridge answers every one of these.
constexpr int MOST_GUESSES_EACH = 200;

bool listening() {
    return !listeners_on(BRIDGE_PORT).empty();
}

Reply answer_to(const std::string& request) {
    auto connection = RawConnection::open(SETTLE);
    if (!connection) return Reply::closed_silently;
    if (!connection->send(request)) return Reply::closed_silently;
    return connection->read_reply();
}

// A code from the issued range other than `code`.
std::uint32_t other_code(std::mt19937& random, std::uint32_t code) {
    std::uniform_int_distribution<std::uint32_t> any(FIRST_SESSION_CODE, LAST_SESSION_CODE);
    std::uint32_t guess;
    do guess = any(random);
    while (guess == code);
    return guess;
}

// `count` requests for other codes than `code`, naming `host`, one connection each: empty when
// each was answered with the 403 and the code stood until the last, otherwise what went wrong.
std::string wrong_codes(LiveInstance& live, std::uint32_t code, std::uint32_t count,
                        std::mt19937& random, std::string_view host = BRIDGE_ADDR) {
    for (std::uint32_t i = 1; i <= count; ++i) {
        const Reply reply =
            answer_to(upgrade_request(session_target(other_code(random, code)), host));
        if (reply != Reply::forbidden)
            return "request " + std::to_string(i) + " got " + to_string(reply);
        if (i < count && live.code() != code)
            return "the code was withdrawn after " + std::to_string(i) + " requests";
    }
    return {};
}

// What the guessers sent and what came back.
struct Tally {
    std::atomic<int> sent{0};
    std::atomic<int> forbidden{0};  // a wrong code answered: the bridge compared it
    std::atomic<int> admitted{0};
    std::atomic<int> unanswered{0};  // closed, reset or timed out without an answer
    std::atomic<int> done{0};        // guessers that have finished
};

// One guessing client: a connection and a whole request per guess, one after another, until
// nothing accepts connections any more (the code is gone) or its bound is reached.
void guess(std::uint32_t code, unsigned seed, Tally& tally) {
    std::mt19937 random(seed);
    for (int i = 0; i < MOST_GUESSES_EACH; ++i) {
        auto connection = RawConnection::open(SETTLE);
        if (!connection) break;
        if (!connection->send(upgrade_request(session_target(other_code(random, code))))) {
            tally.unanswered.fetch_add(1);
            continue;
        }
        tally.sent.fetch_add(1);
        switch (connection->read_reply()) {
            case Reply::forbidden:
                tally.forbidden.fetch_add(1);
                break;
            case Reply::switching:
                tally.admitted.fetch_add(1);
                break;
            default:
                tally.unanswered.fetch_add(1);
                break;
        }
    }
    tally.done.fetch_add(1);
}

// A live instance with a code issued and listening, its audio running.
class Guessing : public ::testing::Test {
  protected:
    void SetUp() override {
        live.start_audio();
        code = live.issue_code();
        ASSERT_TRUE(eventually(listening, SETTLE));
    }
    LiveInstance live;
    std::uint32_t code = 0;
    std::mt19937 random{20270104};
};

TEST_F(Guessing, ManyClientsAtOnceGetTheBoundOfWrongCodesThenTheCodeIsWithdrawn) {
    Tally tally;
    const auto start = Clock::now();
    std::vector<std::thread> guessers;
    for (int i = 0; i < GUESSERS; ++i)
        guessers.emplace_back(guess, code, 1000u + static_cast<unsigned>(i), std::ref(tally));
    static_cast<void>(
        eventually([&] { return live.code() == 0 || tally.done.load() == GUESSERS; }, 60s));
    const auto took = Clock::now() - start;
    for (std::thread& guesser : guessers) guesser.join();
    const bool withdrawn = live.code() == 0;

    // Exactly the bound was compared and answered, however many asked side by side ...
    EXPECT_EQ(tally.forbidden.load(), static_cast<int>(MAX_WRONG_CODES));
    EXPECT_EQ(tally.admitted.load(), 0);
    EXPECT_GT(tally.sent.load(), static_cast<int>(MAX_WRONG_CODES))
        << "no request came beyond the bound: the test shows nothing";
    // ... and the code is gone as after "Остановить": no code, nothing listens.
    EXPECT_TRUE(withdrawn) << "code " << live.code() << " still issued";
    EXPECT_TRUE(eventually([] { return !listening(); }, SETTLE));
    EXPECT_FALSE(live.connected());
    EXPECT_FALSE(live.port_busy());
    EXPECT_FALSE(RawConnection::open().has_value()) << "the port accepts with the code withdrawn";

    // The next code the user takes admits the browser.
    std::uint32_t next;
    do next = live.issue_code();
    while (next == code);
    ASSERT_TRUE(eventually(listening, SETTLE));
    EXPECT_EQ(stream_bit_exact(live, next, 1000), "");

    std::printf(
        "[ guessing ] %d clients: %d wrong codes answered of %d sent, code withdrawn after "
        "%.1f ms\n",
        GUESSERS, tally.forbidden.load(), tally.sent.load(),
        std::chrono::duration<double, std::milli>(took).count());
}

TEST_F(Guessing, TheLastWrongCodeWithdrawsTheCodeAndItAdmitsNoOneAfter) {
    ASSERT_EQ(wrong_codes(live, code, MAX_WRONG_CODES, random), "");
    EXPECT_TRUE(eventually([&] { return live.code() == 0; }, SETTLE));
    // The right code, now or once nothing listens: never admitted.
    const Reply late = answer_to(upgrade_request(session_target(code)));
    EXPECT_NE(late, Reply::switching) << to_string(late);
    EXPECT_TRUE(eventually([] { return !listening(); }, SETTLE));
    EXPECT_FALSE(live.connected());
}

TEST_F(Guessing, ARightCodeAfterWrongOnesShortOfTheBoundIsAdmittedAndEachCodeCountsItsOwn) {
    // Requests that do not name the bridge are refused before any code is compared.
    ASSERT_EQ(wrong_codes(live, code, 2 * MAX_WRONG_CODES, random, "attacker.example:39741"), "");
    ASSERT_EQ(wrong_codes(live, code, MAX_WRONG_CODES - 1, random), "");
    EXPECT_EQ(live.code(), code);

    // A new code from the editor starts from no wrong codes at all, and after as many as the
    // first took, the browser is admitted at its first try.
    std::uint32_t next;
    do next = live.issue_code();
    while (next == code);
    ASSERT_EQ(wrong_codes(live, next, MAX_WRONG_CODES - 1, random), "");
    EXPECT_EQ(live.code(), next);
    EXPECT_EQ(stream_bit_exact(live, next, 1000), "");
}

}  // namespace
}  // namespace pelora::soak
