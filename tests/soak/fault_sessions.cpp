#include "fault_sessions.hpp"

#include <array>
#include <random>
#include <thread>

#include "bridge/session_code.hpp"
#include "bridge_clients.hpp"
#include "upgrade_oracle.hpp"

namespace pelora::soak {
namespace {

using namespace std::chrono_literals;

SessionResult fails(std::string why, Leaves leaves = Leaves::spent) {
    return {leaves, 0, std::move(why)};
}

std::string half_of(const std::string& request) {
    return request.substr(0, request.size() / 2);
}

// A raw client past a 101, with the bridge's `connected` seen set.
struct Admitted {
    std::optional<RawConnection> connection;
    std::string failure;
};

Admitted admit_raw(LiveInstance& live, std::uint32_t code, int receive_buffer = 0) {
    auto connection = RawConnection::open(1000ms, receive_buffer);
    if (!connection) return {std::nullopt, nothing_accepted()};
    if (!connection->send(upgrade_request(session_target(code))))
        return {std::nullopt, "the request could not be sent"};
    const Reply reply = connection->read_reply();
    if (reply != Reply::switching)
        return {std::nullopt, std::string("the right request got ") + to_string(reply)};
    if (!eventually([&] { return live.connected(); }, SETTLE))
        return {std::nullopt, "admitted, but `connected` never came on"};
    return {std::move(connection), {}};
}

// The bridge must end an admitted session after this input.
SessionResult ends_after(LiveInstance& live, std::uint32_t code, const std::string& input) {
    Admitted admitted = admit_raw(live, code);
    if (!admitted.connection) return fails(admitted.failure);
    if (!admitted.connection->send(input)) return fails("the input could not be sent");
    if (!admitted.connection->ended_by_peer(SETTLE)) return fails("the session did not end");
    return {};
}

// The bridge must refuse this request with the bare 403 and keep the code.
SessionResult refused(const std::string& request) {
    auto connection = RawConnection::open(1000ms);
    if (!connection) return fails(nothing_accepted(), Leaves::kept);
    if (!connection->send(request)) return fails("the request could not be sent", Leaves::kept);
    const Reply reply = connection->read_reply();
    if (reply != Reply::forbidden)
        return fails(std::string("expected 403, got ") + to_string(reply) + " for\n" + request,
                     Leaves::kept);
    if (!connection->ended_by_peer(SETTLE))
        return fails("the refused connection stayed open", Leaves::kept);
    return {Leaves::kept, 0, {}};
}

// The bridge must close this connection without an answer and keep the code.
SessionResult closed_silently(RawConnection& connection) {
    const Reply reply = connection.read_reply();
    if (reply != Reply::closed_silently)
        return fails(std::string("expected the connection closed without an answer, got ") +
                         to_string(reply),
                     Leaves::kept);
    return {Leaves::kept, 0, {}};
}

std::string wrong_path(std::uint32_t code, std::uint32_t variant) {
    const std::string digits = std::to_string(code);
    const std::string target = session_target(code);
    const std::uint32_t other = code == LAST_SESSION_CODE ? code - 1 : code + 1;
    switch (variant % 7) {
        case 0:
            return session_target(other);
        case 1:
            return "/0" + digits;
        case 2:
            return target + "/";
        case 3:
            return "/";
        case 4:
            return target.substr(0, 5) + "%20" + target.substr(5);
        case 5:
            return target + "0";
        default:
            return target.substr(0, 8);
    }
}

std::optional<std::string> wrong_host_value(std::uint32_t variant) {
    static const std::array<const char*, 11> hosts = {
        "attacker.example:39741",            // a rebinding page's own name, right port
        "127.0.0.1.attacker.example:39741",  // a name that starts like the address
        "localhost:39741",
        "127.0.0.1",
        "127.0.0.1:39742",
        "127.0.0.1:397410",
        "[::1]:39741",
        "0x7f.0.0.1:39741",
        "127.0.0.1:39741.",
        "",
        nullptr,  // no Host field at all
    };
    const char* host = hosts[variant % hosts.size()];
    if (host == nullptr) return std::nullopt;
    return std::string(host);
}

// `client` admitted with `code`, and the bridge's `connected` seen set: empty, or why not.
std::string admit_streaming(StreamingClient& client, LiveInstance& live, std::uint32_t code) {
    if (!client.connect(code)) return "the right request was refused";
    if (!eventually([&] { return live.connected(); }, SETTLE))
        return "admitted, but `connected` never came on";
    return {};
}

SessionResult well_behaved(LiveInstance& live, std::uint32_t code, std::uint32_t) {
    StreamingClient client;
    if (std::string why = admit_streaming(client, live, code); !why.empty()) return fails(why);
    PatternChecker pattern(SAMPLE_RATE);
    for (int i = 0; i < 3; ++i) {
        const auto message = client.read_binary();
        if (!message) return fails("the stream stopped after " + std::to_string(i) + " messages");
        if (!pattern.take(*message))
            return fails("the stream broke the pattern: " + pattern.error());
    }
    client.close();
    return {};
}

SessionResult ping_storm(LiveInstance& live, std::uint32_t code, std::uint32_t) {
    StreamingClient client;
    if (std::string why = admit_streaming(client, live, code); !why.empty()) return fails(why);
    // The bridge takes one frame per input check (BRIDGE_TIMINGS.input_check_interval): a burst,
    // then a ping every 10 ms, queue up far more pings than it can answer while the stream goes
    // on.
    PatternChecker pattern(SAMPLE_RATE);
    for (int i = 0; i < 20; ++i)
        if (!client.ping("burst " + std::to_string(i))) return fails("a ping could not be sent");
    const auto until = Clock::now() + 250ms;
    auto next_ping = Clock::now();
    while (Clock::now() < until) {
        if (Clock::now() >= next_ping) {
            if (!client.ping("storm")) return fails("a ping could not be sent");
            next_ping += 10ms;
        }
        const auto message = client.read_binary();
        if (!message) return fails("pings ended the stream");
        if (!pattern.take(*message))
            return fails("the stream broke the pattern: " + pattern.error());
    }
    if (!live.connected()) return fails("`connected` went off during the pings");
    if (client.pongs() < 2) return fails(std::to_string(client.pongs()) + " pongs in 250 ms");
    // Ends by going away: a close would wait behind every queued ping.
    return {};
}

SessionResult stops_reading(LiveInstance& live, std::uint32_t code, std::uint32_t) {
    Admitted admitted = admit_raw(live, code, /*receive_buffer=*/2048);
    if (!admitted.connection) return fails(admitted.failure);
    // The audio keeps coming, flooded so that the socket buffers fill in a moment rather than
    // seconds; then a write waits past BRIDGE_TIMINGS.socket_timeout, and the bridge
    // gives up.
    live.set_audio_speed(64);
    const bool ended = eventually([&] { return !live.connected(); }, 10s);
    live.set_audio_speed(1);
    if (!ended) return fails("a client that stopped reading kept the session for 10 s");
    if (!admitted.connection->ended_by_peer(SETTLE)) return fails("the connection stayed open");
    return {};
}

SessionResult second_client_refused(LiveInstance& live, std::uint32_t code, std::uint32_t) {
    StreamingClient first;
    if (std::string why = admit_streaming(first, live, code); !why.empty()) return fails(why);
    // One browser at a time: the second, with the same right code, is refused at once, and the
    // first streams on.
    auto second = RawConnection::open(SETTLE);
    if (!second) return fails("the second client's connection was not accepted");
    if (!second->send(upgrade_request(session_target(code)))) return fails("the request failed");
    const Reply answer = second->read_reply();
    if (answer != Reply::forbidden)
        return fails(std::string("the second client got ") + to_string(answer) +
                     " during the first session, not the 403");
    if (!second->ended_by_peer(SETTLE)) return fails("the refused client was kept open");
    if (!first.read_binary()) return fails("the first session stopped with the second client");
    if (!live.connected()) return fails("`connected` went off with the second client");
    first.close();
    return {};
}

SessionResult editor_acts_while_streaming(LiveInstance& live, std::uint32_t code, bool withdraw) {
    StreamingClient client;
    if (!client.connect(code)) return fails("the right request was refused");
    if (!client.read_binary()) return fails("nothing streamed");
    std::uint32_t fresh = 0;
    if (withdraw) {
        live.store_code(0);
    } else {
        do fresh = live.issue_code();
        while (fresh == code);
    }
    const auto until = Clock::now() + SETTLE;
    while (client.read_binary(500ms)) {
        if (Clock::now() > until) return fails("the stream went on after the code changed");
    }
    if (withdraw && !eventually([] { return listeners_on(BRIDGE_PORT).empty(); }, SETTLE))
        return fails("the port stayed open after the code was withdrawn");
    if (withdraw) return {};
    return {Leaves::replaced, fresh, {}};
}

// Any answer but these (the 101, the 403, the 400 and 426 of a request of the wrong form, or none),
// or an admission the independent reading would not allow, is a fault; an admitted session is then
// ended by a reset.
SessionResult mutated_request(LiveInstance& live, std::uint32_t code, std::uint32_t variant) {
    std::mt19937 random(variant);
    std::string request = upgrade_request(session_target(code));
    const int mutations = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < mutations; ++i) {
        const std::size_t at = random() % request.size();
        const auto byte = static_cast<char>(random() % 256);
        switch (random() % 3) {
            case 0:
                request[at] = byte;
                break;
            case 1:
                request.insert(at, 1, byte);
                break;
            default:
                request.erase(at, 1);
                break;
        }
    }
    auto connection = RawConnection::open(SETTLE);
    if (!connection) return fails(nothing_accepted(), Leaves::kept);
    static_cast<void>(connection->send(request));
    const Reply reply = connection->read_reply();
    if (reply == Reply::forbidden || reply == Reply::bad_request || reply == Reply::other_version ||
        reply == Reply::closed_silently)
        return {Leaves::kept, 0, {}};
    if (reply != Reply::switching)
        return fails(std::string("a mutated request got ") + to_string(reply), Leaves::kept);
    if (!testing::admissible_request(request, code))
        return fails("admitted a request that names another path or Host:\n" + request);
    if (!eventually([&] { return live.connected(); }, SETTLE))
        return fails("admitted, but `connected` never came on");
    connection->reset();
    return {};
}

// Whatever arrives, at every moment either the session runs under its own code or it is over
// with the code spent: `connected` never stands beside another code.
SessionResult random_input(LiveInstance& live, std::uint32_t code, std::uint32_t variant) {
    std::mt19937 random(variant);
    std::string input;
    const int pings = static_cast<int>(random() % 3);
    for (int i = 0; i < pings; ++i) {
        const std::string payload{'p', static_cast<char>('0' + i)};  // "p0", "p1", "p2"
        input += client_frame(Opcode::ping, payload);
    }
    const std::size_t tail = random() % 64;
    for (std::size_t i = 0; i < tail; ++i) input += static_cast<char>(random() % 256);
    Admitted admitted = admit_raw(live, code);
    if (!admitted.connection) return fails(admitted.failure);
    static_cast<void>(admitted.connection->send(input));
    const auto until = Clock::now() + 150ms;  // a few input checks
    while (Clock::now() < until) {
        const bool on = live.connected();
        const std::uint32_t now = live.code();
        if (on && now != code) return fails("`connected` beside code " + std::to_string(now));
        std::this_thread::sleep_for(1ms);
    }
    admitted.connection->reset();
    return {};
}

SessionResult reset_while_streaming(LiveInstance& live, std::uint32_t code, std::uint32_t) {
    Admitted admitted = admit_raw(live, code);
    if (!admitted.connection) return fails(admitted.failure);
    if (!admitted.connection->read_frame()) return fails("nothing streamed");
    admitted.connection->reset();
    return {};
}

SessionResult reset_during_handshake(LiveInstance&, std::uint32_t code, std::uint32_t variant) {
    auto connection = RawConnection::open();
    if (!connection) return fails(nothing_accepted(), Leaves::kept);
    static_cast<void>(connection->send(half_of(upgrade_request(session_target(code)))));
    std::this_thread::sleep_for(std::chrono::milliseconds(variant % 40));
    connection->reset();
    return {Leaves::kept, 0, {}};
}

SessionResult half_closed_streaming(LiveInstance& live, std::uint32_t code, std::uint32_t) {
    Admitted admitted = admit_raw(live, code);
    if (!admitted.connection) return fails(admitted.failure);
    admitted.connection->half_close();
    if (!admitted.connection->ended_by_peer(SETTLE))
        return fails("a half-closed browser kept the session");
    return {};
}

SessionResult half_closed_request(LiveInstance&, std::uint32_t code, std::uint32_t) {
    auto connection = RawConnection::open(1000ms);
    if (!connection) return fails(nothing_accepted(), Leaves::kept);
    static_cast<void>(connection->send(half_of(upgrade_request(session_target(code)))));
    connection->half_close();
    return closed_silently(*connection);
}

SessionResult plain_http(LiveInstance&, std::uint32_t code, std::uint32_t) {
    auto connection = RawConnection::open(1000ms);
    if (!connection) return fails(nothing_accepted(), Leaves::kept);
    if (!connection->send(page_request(session_target(code))))
        return fails("the request could not be sent", Leaves::kept);
    return closed_silently(*connection);
}

SessionResult trickled_handshake(LiveInstance& live, std::uint32_t code, std::uint32_t) {
    const std::string request = upgrade_request(session_target(code));
    auto connection = RawConnection::open(1000ms);
    if (!connection) return fails(nothing_accepted());
    // Byte by byte, yet whole well within the bridge's handshake deadline.
    const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(
        BRIDGE_TIMINGS.handshake_deadline / (4 * request.size()));
    if (!connection->send_trickled(request, gap)) return fails("the trickle broke off");
    const Reply reply = connection->read_reply();
    if (reply != Reply::switching)
        return fails(std::string("a trickled request got ") + to_string(reply));
    if (!eventually([&] { return live.connected(); }, SETTLE))
        return fails("admitted, but `connected` never came on");
    static_cast<void>(connection->send(client_frame(Opcode::close, "\x03\xe8")));
    if (!connection->ended_by_peer(SETTLE)) return fails("a close did not end the session");
    return {};
}

SessionResult stalled_handshake(LiveInstance&, std::uint32_t code, std::uint32_t) {
    // The reply read waits for the bridge to drop the request at its deadline.
    auto connection = RawConnection::open(BRIDGE_TIMINGS.handshake_deadline + SETTLE);
    if (!connection) return fails(nothing_accepted(), Leaves::kept);
    static_cast<void>(connection->send(half_of(upgrade_request(session_target(code)))));
    return closed_silently(*connection);
}

SessionResult silent_connection(LiveInstance&, std::uint32_t, std::uint32_t) {
    auto connection = RawConnection::open(SETTLE);
    if (!connection) return fails(nothing_accepted(), Leaves::kept);
    return closed_silently(*connection);
}

SessionResult wrong_code(LiveInstance&, std::uint32_t code, std::uint32_t variant) {
    return refused(upgrade_request(wrong_path(code, variant)));
}

SessionResult wrong_host(LiveInstance&, std::uint32_t code, std::uint32_t variant) {
    return refused(upgrade_request(session_target(code), wrong_host_value(variant)));
}

SessionResult oversized_frame(LiveInstance& live, std::uint32_t code, std::uint32_t) {
    return ends_after(live, code,
                      client_frame(Opcode::binary, "abcd", true, std::uint64_t{1} << 40));
}

SessionResult oversized_control_frame(LiveInstance& live, std::uint32_t code, std::uint32_t) {
    return ends_after(live, code, client_frame(Opcode::ping, std::string(200, 'p')));
}

SessionResult unmasked_frame(LiveInstance& live, std::uint32_t code, std::uint32_t) {
    return ends_after(live, code, client_frame(Opcode::ping, "hi", /*masked=*/false));
}

SessionResult garbage_after_handshake(LiveInstance& live, std::uint32_t code, std::uint32_t) {
    return ends_after(live, code, std::string("\xF3\x11 this is no frame at all", 26));
}

SessionResult text_message(LiveInstance& live, std::uint32_t code, std::uint32_t) {
    return ends_after(live, code, client_frame(Opcode::text, "hello"));
}

SessionResult new_code_while_streaming(LiveInstance& live, std::uint32_t code, std::uint32_t) {
    return editor_acts_while_streaming(live, code, /*withdraw=*/false);
}

SessionResult withdrawn_while_streaming(LiveInstance& live, std::uint32_t code, std::uint32_t) {
    return editor_acts_while_streaming(live, code, /*withdraw=*/true);
}

// Every kind once: its name, its weight (how often the soak picks it, relative to the others)
// and its script. The soak's schedule picks by position, so a new kind goes at the end.
constexpr FaultKind FAULT_KINDS[] = {
    // Beast client: reads the pattern bit for bit, closes cleanly
    {"well-behaved", 10, well_behaved},
    // bursts of pings while streaming: the session stays up
    {"ping storm", 4, ping_storm},
    // tiny receive window, never reads: the bridge's write times out
    {"stops reading", 2, stops_reading},
    // SO_LINGER 0: an RST in the middle of the stream
    {"reset while streaming", 6, reset_while_streaming},
    // half a request, then an RST
    {"reset during handshake", 6, reset_during_handshake},
    // shutdown(SHUT_WR) once admitted
    {"half-closed while streaming", 5, half_closed_streaming},
    // half a request, then shutdown(SHUT_WR)
    {"half-closed request", 5, half_closed_request},
    // a path that is not "/" + the code
    {"wrong code", 8, wrong_code},
    // Host values of rebinding pages, other ports, none at all
    {"wrong Host", 10, wrong_host},
    // a page request without the upgrade fields
    {"plain HTTP", 6, plain_http},
    // the whole request one byte at a time: still admitted
    {"trickled handshake", 3, trickled_handshake},
    // half a request, then silence longer than the read timeout (rare: held for the
    // bridge's whole handshake deadline)
    {"stalled handshake", 1, stalled_handshake},
    // connects and sends nothing (likewise)
    {"silent connection", 1, silent_connection},
    // a binary frame that claims 2^40 bytes
    {"oversized frame", 4, oversized_frame},
    // a ping of 200 bytes (control frames end at 125)
    {"oversized control frame", 3, oversized_control_frame},
    // a ping without the client's mask
    {"unmasked frame", 4, unmasked_frame},
    // bytes that are no WebSocket frame
    {"garbage after handshake", 4, garbage_after_handshake},
    // anything but ping and pong ends the session
    {"text message", 4, text_message},
    // the editor takes a new code: the stream ends, the code stays
    {"new code while streaming", 4, new_code_while_streaming},
    // the editor's "Остановить": the stream ends, the port closes
    {"withdrawn while streaming", 4, withdrawn_while_streaming},
    // a second browser, the right code too, is refused at once
    {"second client refused", 2, second_client_refused},
    // a right request with random bytes flipped, added or dropped
    {"mutated request", 8, mutated_request},
    // random bytes, or pings with a random tail, once admitted
    {"random input", 8, random_input},
};

}  // namespace

std::span<const FaultKind> fault_kinds() {
    return FAULT_KINDS;
}

std::string stream_bit_exact(LiveInstance& live, std::uint32_t code, std::size_t frames) {
    StreamingClient client;
    if (std::string why = admit_streaming(client, live, code); !why.empty()) return why;
    PatternChecker pattern(SAMPLE_RATE);
    const auto until = Clock::now() + 10s;
    while (pattern.frames() < frames) {
        const auto message = client.read_binary();
        if (!message)
            return "the stream stopped after " + std::to_string(pattern.frames()) + " frames";
        if (!pattern.take(*message)) return "the stream broke the pattern: " + pattern.error();
        if (Clock::now() > until)
            return "only " + std::to_string(pattern.frames()) + " frames in 10 s";
    }
    client.close();
    // A gap means frames were dropped at a full ring: the bridge fell FRAME_RING_CAPACITY frames
    // behind.
    if (!SANITIZED && pattern.gaps() != 0)
        return std::to_string(pattern.gaps()) + " gaps in " + std::to_string(pattern.frames()) +
               " frames";
    return {};
}

}  // namespace pelora::soak
