// A thousand sessions in a row against one live instance, mixing well-behaved browsers with
// every kind of misbehaving client, and the editor taking and withdrawing codes between and
// during them. After each session nothing may be left behind: `connected` clear, the code
// spent, kept or replaced as the session demands, no descriptor and no thread more than
// before; every 50 sessions a browser streams the pattern bit for bit. Then releasing the
// instance in each state it can be in stays prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "bridge/wrong_code_limit.hpp"
#include "bridge_clients.hpp"
#include "fault_sessions.hpp"
#include "live_instance.hpp"

namespace pelora::soak {
namespace {

using namespace std::chrono_literals;

// A tenth of the rounds under sanitizers (see SANITIZED).
constexpr int SESSIONS = SANITIZED ? 100 : 1000;
constexpr int STREAM_CHECK_EVERY = 50;
constexpr std::size_t FRAMES_PER_STREAM_CHECK = 12000;  // a quarter second of audio
// Release waits for the bridge thread to see `shutdown`; about 0.5 s at worst by its own
// timeouts, checked with room for a loaded machine.
constexpr auto RELEASE_BOUND = 1500ms;

bool listening() {
    return !listeners_on(BRIDGE_PORT).empty();
}

std::uint32_t expected_code(const SessionResult& result, std::uint32_t code) {
    switch (result.leaves) {
        case Leaves::spent:
            return 0;
        case Leaves::kept:
            return code;
        case Leaves::replaced:
            return result.new_code;
    }
    return 0;
}

TEST(BridgeSoak, ThousandSessionsOfEveryKindLeaveNothingBehind) {
    LiveInstance live;
    live.start_audio();

    // One clean session first, so that whatever the bridge creates once exists before counting.
    std::uint32_t code = live.issue_code();
    ASSERT_TRUE(eventually(listening, SETTLE)) << "no listener after a code was set";
    ASSERT_EQ(stream_bit_exact(live, code, 1000), "");
    ASSERT_TRUE(eventually([&] { return live.code() == 0 && !listening(); }, SETTLE));
    const std::size_t idle_descriptors = open_descriptors();
    const std::size_t base_threads = threads();
    code = live.issue_code();
    ASSERT_TRUE(eventually(listening, SETTLE));
    const std::size_t listening_descriptors = open_descriptors();

    std::mt19937 schedule(20261220);
    const std::span<const FaultKind> kinds = fault_kinds();
    std::vector<double> weights;
    for (const FaultKind& kind : kinds) weights.push_back(kind.weight);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    std::vector<int> survived(kinds.size());
    int stream_checks = 0, failures = 0;
    std::uint32_t kept_sessions = 0;  // since the code was issued
    for (int session = 0; session < SESSIONS && failures < 5; ++session) {
        const bool stream_check =
            session % STREAM_CHECK_EVERY == STREAM_CHECK_EVERY - 1 || session == SESSIONS - 1;
        const auto fault = static_cast<std::size_t>(pick(schedule));
        const std::string where = "session " + std::to_string(session) + " (" +
                                  (stream_check ? "bit-exact stream" : kinds[fault].name) + ")";
        SessionResult result;
        if (stream_check) {
            result.failure = stream_bit_exact(live, code, FRAMES_PER_STREAM_CHECK);
        } else {
            result = kinds[fault].run(live, code, static_cast<std::uint32_t>(schedule()));
        }
        std::string problems = result.failure;
        const auto problem = [&](const std::string& what) {
            problems += (problems.empty() ? "" : "; ") + what;
        };

        // What the session must leave behind.
        const std::uint32_t expected = expected_code(result, code);
        if (!eventually([&] { return !live.connected(); }, SETTLE))
            problem("`connected` still set");
        if (!eventually([&] { return live.code() == expected; }, SETTLE))
            problem("code " + std::to_string(live.code()) + ", expected " +
                    std::to_string(expected));
        const std::size_t descriptors = expected != 0 ? listening_descriptors : idle_descriptors;
        if (!eventually([&] { return open_descriptors() == descriptors; }, SETTLE))
            problem(std::to_string(open_descriptors()) + " descriptors open, expected " +
                    std::to_string(descriptors));
        // A joined thread leaves /proc a moment after the join returns.
        if (!eventually([&] { return threads() == base_threads; }, SETTLE))
            problem(std::to_string(threads()) + " threads, expected " +
                    std::to_string(base_threads));
        if (!problems.empty()) {
            ++failures;
            ADD_FAILURE() << where << ": " << problems;
        }
        if (stream_check)
            ++stream_checks;
        else
            ++survived[fault];

        // The editor: a spent code is replaced by a fresh one; now and then a kept one too, and
        // always one kept so often that one more wrong code would withdraw it (each of those
        // sessions may have been one).
        kept_sessions = result.leaves == Leaves::kept ? kept_sessions + 1 : 0;
        code = live.code();
        if (code == 0 || session % 9 == 0 || kept_sessions + 1 >= MAX_WRONG_CODES) {
            code = live.issue_code();
            kept_sessions = 0;
        }
        if (!eventually(listening, SETTLE)) ADD_FAILURE() << where << ": no listener for the next";
    }

    // Released while a browser streams.
    StreamingClient browser;
    ASSERT_TRUE(browser.connect(code));
    ASSERT_TRUE(browser.read_binary());
    const auto release = live.release();
    EXPECT_LT(release, RELEASE_BOUND);
    // What was already on its way may still arrive; then the stream ends.
    const auto until = Clock::now() + SETTLE;
    while (browser.read_binary(SETTLE) && Clock::now() < until) {
    }
    EXPECT_LT(Clock::now(), until) << "the stream outlived the instance";
    EXPECT_TRUE(eventually([] { return !listening(); }, SETTLE));

    std::printf(
        "[ soak     ] %d sessions, %d bit-exact stream checks, release while streaming "
        "%.1f ms\n",
        SESSIONS, stream_checks, static_cast<double>(release.count()) / 1000.0);
    for (std::size_t kind = 0; kind < kinds.size(); ++kind)
        std::printf("[ soak     ]   %-28s %d\n", kinds[kind].name, survived[kind]);
}

// ---------------------------------------------------------------------------------------------

enum class Moment {
    idle,            // no code
    listening,       // a code, nobody connected
    streaming,       // a browser admitted, audio flowing
    queued,          // streaming, and a second browser has sent its request too
    stalled_reader,  // the browser stopped reading: the bridge is stuck in a write
    slow_handshake,  // a request trickles in a byte per 50 ms, forever
    silent_client,   // a connection that never says anything
};

struct ReleaseCase {
    const char* name;
    Moment moment;
    friend void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.name; }
};

class ReleaseIsPrompt : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleaseIsPrompt, InEveryStateOfTheBridge) {
    auto live = std::make_unique<LiveInstance>();
    live->start_audio();
    std::optional<StreamingClient> browser;
    std::optional<RawConnection> raw, queued;
    std::atomic<bool> trickling{false};
    std::thread trickler;

    const Moment moment = GetParam().moment;
    if (moment != Moment::idle) {
        const std::uint32_t code = live->issue_code();
        ASSERT_TRUE(eventually(listening, SETTLE));
        const std::string request = upgrade_request(session_target(code));
        switch (moment) {
            case Moment::streaming:
            case Moment::queued:
                browser.emplace();
                ASSERT_TRUE(browser->connect(code));
                ASSERT_TRUE(browser->read_binary());
                if (moment == Moment::queued) {
                    queued = RawConnection::open();
                    ASSERT_TRUE(queued && queued->send(request));
                }
                break;
            case Moment::stalled_reader:
                raw = RawConnection::open(1000ms, 2048);
                ASSERT_TRUE(raw && raw->send(request));
                ASSERT_EQ(raw->read_reply(), Reply::switching);
                std::this_thread::sleep_for(100ms);  // let the buffers fill
                break;
            case Moment::slow_handshake:
                raw = RawConnection::open();
                ASSERT_TRUE(raw);
                trickling = true;
                trickler = std::thread([&, request] {
                    for (std::size_t i = 0; trickling && i + 1 < request.size(); ++i) {
                        if (!raw->send(request.substr(i, 1))) break;
                        std::this_thread::sleep_for(50ms);
                    }
                });
                // Accepted by now, and still within the bridge's handshake deadline.
                std::this_thread::sleep_for(BRIDGE_TIMINGS.handshake_deadline / 2);
                break;
            case Moment::silent_client:
                raw = RawConnection::open();
                ASSERT_TRUE(raw);
                std::this_thread::sleep_for(50ms);
                break;
            default:
                break;
        }
    }
    const auto release = live->release();
    trickling = false;
    if (trickler.joinable()) trickler.join();
    EXPECT_LT(release, RELEASE_BOUND);
    EXPECT_TRUE(eventually([] { return !listening(); }, SETTLE));
    std::printf("[ release  ] %-16s %.1f ms\n", GetParam().name,
                static_cast<double>(release.count()) / 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Moments, ReleaseIsPrompt,
                         ::testing::Values(ReleaseCase{"idle", Moment::idle},
                                           ReleaseCase{"listening", Moment::listening},
                                           ReleaseCase{"streaming", Moment::streaming},
                                           ReleaseCase{"queued", Moment::queued},
                                           ReleaseCase{"stalled_reader", Moment::stalled_reader},
                                           ReleaseCase{"slow_handshake", Moment::slow_handshake},
                                           ReleaseCase{"silent_client", Moment::silent_client}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace pelora::soak
