// An admitted browser: what it receives, what it may send, and every way its session ends.
#include "bridge/bridge_service.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "bridge/audio_message.hpp"
#include "bridge_client.hpp"
#include "bridge_streaming_fixture.hpp"
#include "test_sockets.hpp"

namespace pelora::test {
namespace {

TEST_F(BridgeStreaming, AdmissionDropsFramesLeftFromBefore) {
    end_session();
    for (std::uint32_t i = 0; i < 100; ++i) bridge_.push({-1.0f, -1.0f});  // left in the ring
    admit();
    bridge_.push(numbered(1));
    const auto payload = next_frames();
    ASSERT_TRUE(payload.has_value());
    ASSERT_EQ(payload->frames.size(), 1u);
    EXPECT_TRUE(same_bits(payload->frames[0], numbered(1)));
}

TEST_F(BridgeStreaming, AWaitingBacklogLeavesIn2048FrameMessages) {
    // Hold the bridge inside an input check (half a ping) while the backlog goes in, so that it
    // finds all 5000 frames waiting at its next send.
    const std::string ping = BridgeClient::masked_frame(0x89, "hold");
    client().send_raw(ping.substr(0, 1));
    wait_for_passes(passes(), 1);  // the look that began after the byte was sent waits for the rest
    for (std::uint32_t i = 0; i < 5000; ++i) bridge_.push(numbered(i));
    client().send_raw(ping.substr(1));

    std::vector<std::size_t> sizes;
    std::uint32_t next = 0;
    while (next < 5000) {
        const auto payload = next_frames();
        ASSERT_TRUE(payload.has_value()) << "after " << next << " frames";
        sizes.push_back(payload->frames.size());
        for (const StereoFrame& frame : payload->frames)
            ASSERT_TRUE(same_bits(frame, numbered(next++))) << "frame " << next - 1;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2048, 2048, 904}));
    EXPECT_EQ(client().pongs(), std::vector<std::string>{"hold"});
}

// "About every 300 ms" is what receivers are told: pinned as that figure, not as the bridge's
// constant. The mean of four gaps, so that one late read on a loaded machine does not decide it:
// the first read coming up to 200 ms late, or every keep-alive leaving up to 150 ms late, still
// passes; a keep-alive every 200 ms or 600 ms does not.
TEST_F(BridgeStreaming, KeepAlivesCarryTheRateAboutEvery300ms) {
    const auto first = client().read_audio();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->sample_rate, 0u);  // not activated yet
    EXPECT_TRUE(first->frames.empty());
    shared().sample_rate.store(48000, std::memory_order_release);
    constexpr int GAPS = 4;
    const auto start = Clock::now();
    for (int i = 0; i < GAPS; ++i) {
        const auto payload = client().read_audio();
        ASSERT_TRUE(payload.has_value()) << "keep-alive " << i;
        EXPECT_EQ(payload->sample_rate, 48000u) << "keep-alive " << i;
        EXPECT_TRUE(payload->frames.empty()) << "keep-alive " << i;
    }
    const auto mean = std::chrono::duration<double, std::milli>(Clock::now() - start) / GAPS;
    EXPECT_GT(mean.count(), 250.0);
    EXPECT_LT(mean.count(), 450.0);
}

TEST_F(BridgeStreaming, APingIsAnsweredWithItsPayloadAndTheSessionGoesOn) {
    client().ping("pelora-ping-1");
    client().send_raw(BridgeClient::masked_frame(0x8A, "unasked pong"));
    ASSERT_TRUE(eventually(
        [&] { return client().read_audio().has_value() && !client().pongs().empty(); }, 2000ms));
    EXPECT_EQ(client().pongs(), std::vector<std::string>{"pelora-ping-1"});
    wait_for_passes(passes(), 2);
    EXPECT_TRUE(shared().connected.load());
    EXPECT_EQ(shared().session_code.load(), CODE);
    EXPECT_TRUE(client().read_audio().has_value());
}

TEST_F(BridgeStreaming, FramesArriveBitExactAndInOrderAcrossManyMessages) {
    constexpr std::uint32_t TOTAL = 200000;
    std::thread producer([&] {
        const auto give_up = Clock::now() + 10s;
        for (std::uint32_t i = 0; i < TOTAL && Clock::now() < give_up;) {
            if (!bridge_.producer().push(numbered(i)).stored())
                std::this_thread::sleep_for(100us);  // full: let the bridge catch up
            else
                ++i;
        }
    });
    std::uint32_t next = 0;
    std::size_t messages = 0;
    while (next < TOTAL) {
        const auto payload = next_frames();
        if (!payload) break;
        ++messages;
        ASSERT_LE(payload->frames.size(), MAX_FRAMES_PER_MESSAGE) << "message " << messages;
        if (const std::optional<std::uint32_t> wrong = take_numbered(payload->frames, next)) {
            ADD_FAILURE() << "frame " << *wrong << " differs";
            next = TOTAL;
        }
    }
    producer.join();
    EXPECT_EQ(next, TOTAL);
    EXPECT_GE(messages, TOTAL / MAX_FRAMES_PER_MESSAGE);
}

TEST_F(BridgeStreaming, AStalledReaderEndsTheSession) {
    end_session();
    admit(4096);  // a reader with a small window, that never reads
    std::atomic<bool> ended{false};
    std::thread producer([&] {
        const auto give_up = Clock::now() + 5s;
        while (!ended.load() && Clock::now() < give_up)
            if (!bridge_.producer().push({0.5f, -0.5f}).stored())
                std::this_thread::sleep_for(100us);
    });
    const bool stopped = eventually([&] { return !shared().connected.load(); }, 3000ms);
    ended.store(true);
    producer.join();
    EXPECT_TRUE(stopped);
    expect_session_ended();
}

// A receiver as a browser opens it (the system's receive buffer) that stops reading, with audio
// arriving in real time at 48 kHz: the bridge's bounded send buffer fills within about a second
// of audio, and the session ends. With the system's own send buffer this took over 10 s.
TEST_F(BridgeStreaming, AReceiverThatNeverReadsIsEndedWithinSeconds) {
    constexpr std::uint32_t RATE = 48000;
    end_session();
    shared().sample_rate.store(RATE, std::memory_order_release);
    admit();
    std::atomic<bool> ended{false};
    std::thread audio([&] {
        const auto start = Clock::now();
        std::uint64_t pushed = 0;
        while (!ended.load() && Clock::now() - start < 15s) {
            const std::chrono::duration<double> elapsed = Clock::now() - start;
            for (const auto owed = static_cast<std::uint64_t>(elapsed.count() * RATE);
                 pushed < owed; ++pushed)
                static_cast<void>(bridge_.producer().push({0.5f, -0.5f}));  // full: dropped
            std::this_thread::sleep_for(1ms);
        }
    });
    // Generous for a loaded machine and sanitizer builds: about 1 s is what it takes.
    const bool stopped = eventually([&] { return !shared().connected.load(); }, 4000ms);
    ended.store(true);
    audio.join();
    EXPECT_TRUE(stopped) << "a receiver that never reads kept its session for 4 s";
    expect_session_ended();
}

TEST_F(BridgeStreaming, ANewCodeEndsTheSessionAndKeepsTheListenerForIt) {
    shared().session_code.store(11112222, std::memory_order_release);
    ASSERT_TRUE(client().read_until_close());
    EXPECT_EQ(client().reason().code, boost::beast::websocket::close_code::none);
    EXPECT_TRUE(within_passes(shared(), [&] { return !shared().connected.load(); }));
    EXPECT_EQ(shared().session_code.load(), 11112222u);
    BridgeClient next("/11112222");
    ASSERT_TRUE(next.opened());
    EXPECT_TRUE(within_passes(shared(), [&] { return shared().connected.load(); }));
}

// A browser that read the new code off the screen connects at once, while the bridge may still be
// streaming to the one before: it is admitted, never refused for the code it replaced. Rounds, as
// the request can reach the bridge at any point of its streaming loop.
TEST_F(BridgeStreaming, ABrowserWithTheNewCodeIsAdmittedWhileTheOldSessionEnds) {
    std::optional<BridgeClient> current;
    for (std::uint32_t round = 1; round <= 20; ++round) {
        const std::uint32_t fresh = CODE + round;
        shared().session_code.store(fresh, std::memory_order_release);
        current.emplace("/" + std::to_string(fresh));
        ASSERT_TRUE(current->opened())
            << "round " << round << ": the new code's browser was refused";
        ASSERT_TRUE(eventually([&] { return shared().connected.load(); }, 2000ms));
    }
    EXPECT_TRUE(current->read_audio(2000ms).has_value());
}

// A further client while a browser is on air.
struct FurtherCase {
    const char* name;
    std::string request;
    std::string answer;  // all the bridge sends before it closes
    friend void PrintTo(const FurtherCase& c, std::ostream* out) { *out << c.name; }
};

class BridgeAnswersFurther : public BridgeStreaming,
                             public ::testing::WithParamInterface<FurtherCase> {};

// Answered as soon as its request is in, not kept waiting until the session ends: one browser at
// a time, so even the right code gets the 403.
TEST_P(BridgeAnswersFurther, AtOnceWhileTheSessionGoesOn) {
    const std::optional<std::string> answer = raw_exchange(GetParam().request, 3000ms);
    ASSERT_TRUE(answer.has_value()) << "the further connection was kept waiting";
    EXPECT_EQ(*answer, GetParam().answer);
    EXPECT_TRUE(shared().connected.load());
    EXPECT_EQ(shared().session_code.load(), CODE);
    EXPECT_TRUE(client().read_audio().has_value());
}

std::string further_request(const std::string& target,
                            const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==",
                            const std::string& version = "13") {
    return "GET " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1:39741\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: " +
           key + "\r\nSec-WebSocket-Version: " + version + "\r\n\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Clients, BridgeAnswersFurther,
    ::testing::Values(
        FurtherCase{"right_code", further_request(TARGET), "HTTP/1.1 403 Forbidden\r\n\r\n"},
        FurtherCase{"wrong_code", further_request("/11112222"), "HTTP/1.1 403 Forbidden\r\n\r\n"},
        FurtherCase{"plain_page_request", "GET / HTTP/1.1\r\nHost: 127.0.0.1:39741\r\n\r\n", ""},
        // Judged by their form first, as when no browser is on air.
        FurtherCase{"version_8", further_request(TARGET, "dGhlIHNhbXBsZSBub25jZQ==", "8"),
                    "HTTP/1.1 426 Upgrade Required\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade, close\r\nSec-WebSocket-Version: 13\r\n\r\n"},
        FurtherCase{"one_letter_key", further_request(TARGET, "x"),
                    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n"}),
    [](const ::testing::TestParamInfo<FurtherCase>& param) {
        return std::string(param.param.name);
    });

TEST_F(BridgeStreaming, ShutdownSendsTheCloseFrameAndEndsTheThread) {
    EXPECT_LT(bridge_.stop(), 500ms);
    ASSERT_TRUE(client().read_until_close());
    EXPECT_EQ(client().reason().code, boost::beast::websocket::close_code::none);
    EXPECT_FALSE(shared().connected.load());
    EXPECT_EQ(shared().session_code.load(), 0u);
}

// What the browser does, and the close frame it gets back (nullopt: it cannot read one).
struct EndCase {
    const char* name;
    std::function<void(BridgeClient&)> act;
    std::optional<std::uint16_t> reply_code;  // 0: an empty close
    std::string reply_reason;
};

class BridgeSessionEnds : public BridgeStreaming, public ::testing::WithParamInterface<EndCase> {};

TEST_P(BridgeSessionEnds, ClearsConnectedAndUsesUpTheCode) {
    const EndCase& c = GetParam();
    c.act(client());
    if (c.reply_code) {
        ASSERT_TRUE(client().read_until_close());
        EXPECT_EQ(client().reason().code, *c.reply_code);
        EXPECT_EQ(std::string(client().reason().reason.data(), client().reason().reason.size()),
                  c.reply_reason);
    }
    expect_session_ended();
}

std::string close_payload(std::uint16_t code) {
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

EndCase close_with(const char* name, std::uint16_t code, std::uint16_t reply,
                   std::string reason = "") {
    return {name,
            [code](BridgeClient& c) {
                c.send_raw(BridgeClient::masked_frame(0x88, close_payload(code)));
            },
            reply, std::move(reason)};
}

const std::string VIOLATION = "Protocol violation";

INSTANTIATE_TEST_SUITE_P(
    Browser, BridgeSessionEnds,
    ::testing::Values(
        EndCase{"text", [](BridgeClient& c) { c.text("hello"); }, 0, ""},
        EndCase{"binary", [](BridgeClient& c) { c.binary("\x01\x02"); }, 0, ""},
        // Its payload is left unread, so the bridge's close may arrive as a reset instead.
        EndCase{"large_binary", [](BridgeClient& c) { c.binary(std::string(70000, 'x')); },
                std::nullopt, ""},
        EndCase{"unmasked_ping", [](BridgeClient& c) { c.send_raw(std::string("\x89\x00", 2)); }, 0,
                ""},
        EndCase{"fragmented_ping",
                [](BridgeClient& c) { c.send_raw(BridgeClient::masked_frame(0x09, "x")); }, 0, ""},
        EndCase{"goes_away",
                [](BridgeClient& c) { shut_down(c.socket().native_handle(), /*both_ways=*/true); },
                std::nullopt, ""},
        EndCase{"empty_close",
                [](BridgeClient& c) { c.send_raw(BridgeClient::masked_frame(0x88, "")); }, 0, ""},
        EndCase{"one_byte_close",
                [](BridgeClient& c) { c.send_raw(BridgeClient::masked_frame(0x88, "\x03")); }, 1002,
                VIOLATION},
        EndCase{"close_with_reason",
                [](BridgeClient& c) {
                    c.send_raw(BridgeClient::masked_frame(0x88, close_payload(1001) + "bye"));
                },
                1001, ""},
        EndCase{"close_with_a_reason_in_cyrillic",
                [](BridgeClient& c) {
                    c.send_raw(BridgeClient::masked_frame(
                        0x88, close_payload(1000) + "\xd0\xbf\xd0\xbe\xd0\xba\xd0\xb0"));
                },
                1000, ""},
        EndCase{"close_with_a_reason_that_is_no_utf8",
                [](BridgeClient& c) {
                    c.send_raw(BridgeClient::masked_frame(0x88, close_payload(1000) + "ok\xff"));
                },
                1007, "Invalid UTF-8"},
        close_with("close_1000", 1000, 1000), close_with("close_1003", 1003, 1003),
        close_with("close_1011", 1011, 1011), close_with("close_3000", 3000, 3000),
        close_with("close_4999", 4999, 4999), close_with("close_999", 999, 1002, VIOLATION),
        close_with("close_1004", 1004, 1002, VIOLATION),
        close_with("close_1005", 1005, 1002, VIOLATION),
        close_with("close_1006", 1006, 1002, VIOLATION),
        close_with("close_1015", 1015, 1002, VIOLATION),
        close_with("close_2999", 2999, 1002, VIOLATION),
        close_with("close_5000", 5000, 1002, VIOLATION)),
    [](const ::testing::TestParamInfo<EndCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace pelora::test
