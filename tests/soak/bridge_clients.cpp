/*
 * Builds handshake requests and WebSocket frames as plain strings, well-formed or deliberately
 * wrong, and exchanges them with the bridge over blocking loopback sockets that carry timeouts.
 * RawConnection owns one descriptor; its reads draw on the bytes left over from the handshake
 * answer before they touch the socket, so read_reply comes first and read_frame follows. The audio
 * half makes numbered sample pairs and checks that they come back bit for bit and in order. The
 * rest reads /proc: the TCP tables explain a failed connect or list listeners, and directory
 * entries count descriptors and threads.
 */
#include "bridge_clients.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace pelora::soak {
namespace {

// Shared by pattern_frame and PatternChecker::take, which must agree on it: left bits 1 go with
// right bits 0xA5A5A5A4.
constexpr std::uint32_t PATTERN_KEY = 0xA5A5A5A5u;
// Bounds the allocation in read_frame, where the length comes off the wire and can be any 64-bit
// number.
constexpr std::size_t MOST_PAYLOAD_READ = std::size_t{1} << 20;

// The latest failed connect of this thread: its error and the port's sockets then.
thread_local std::string last_connect_failure;

// One socket of /proc/net/tcp or tcp6, whose lines read "sl local_address:port
// rem_address:port st ...", all in hex.
struct TcpEntry {
    bool ipv6 = false;
    // Kept as the kernel's hex text, so ports are compared as strings with what hex_port returns.
    std::string local_address, local_port, remote_port;
    unsigned state = 0;  // 0x0A is LISTEN
};

// Every socket of this network namespace, IPv4 and then IPv6.
std::vector<TcpEntry> tcp_entries() {
    std::vector<TcpEntry> entries;
    // A table that cannot be opened makes the first getline fail and simply adds no entries, for
    // instance where IPv6 is off.
    for (const bool ipv6 : {false, true}) {
        std::ifstream table(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
        std::string line;
        std::getline(table, line);  // the heading
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // "0100007F:9B3D" splits into address 0100007F and port 9B3D, which is 39741. Lines
            // without a colon in both address fields are skipped.
            const std::size_t local_colon = local.rfind(':');
            const std::size_t remote_colon = remote.rfind(':');
            if (local_colon == std::string::npos || remote_colon == std::string::npos) continue;
            entries.push_back({ipv6, local.substr(0, local_colon), local.substr(local_colon + 1),
                               remote.substr(remote_colon + 1),
                               static_cast<unsigned>(std::strtoul(state.c_str(), nullptr, 16))});
        }
    }
    return entries;
}

// Four upper-case digits with leading zeros, exactly as the kernel prints ports: 80 becomes
// "0050". Another format would make every string comparison miss.
std::string hex_port(std::uint16_t port) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(port));
    return text;
}

// "LISTEN 1, ESTABLISHED 2, ...": the TCP states of the sockets on the bridge's port, counted.
std::string port_states() {
    // Indexed by the kernel's state number, so the order matters: 0x0A, or 10, is LISTEN. Slot 0
    // collects numbers beyond the table.
    static constexpr std::array<const char*, 12> STATE_NAMES = {
        "?",         "ESTABLISHED", "SYN_SENT",   "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2",
        "TIME_WAIT", "CLOSE",       "CLOSE_WAIT", "LAST_ACK", "LISTEN",    "CLOSING"};
    std::array<int, STATE_NAMES.size()> counts{};
    const std::string port = hex_port(BRIDGE_PORT);
    for (const TcpEntry& entry : tcp_entries()) {
        // Matching either end counts both sockets of a loopback connection: one open client
        // normally shows as ESTABLISHED 2.
        if (entry.local_port != port && entry.remote_port != port) continue;
        ++counts[entry.state < counts.size() ? entry.state : 0];
    }
    std::string text;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0) continue;
        if (!text.empty()) text += ", ";
        text += STATE_NAMES[i];
        text += ' ';
        text += std::to_string(counts[i]);
    }
    return text.empty() ? "no sockets" : text;
}

// 1500 ms becomes 1 s and 500000 us. A zero result means no timeout at all to SO_RCVTIMEO and
// SO_SNDTIMEO, so a bounded socket needs at least 1 ms.
timeval as_timeval(milliseconds t) {
    return {static_cast<time_t>(t.count() / 1000),
            static_cast<suseconds_t>((t.count() % 1000) * 1000)};
}

sockaddr_in bridge_address() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(BRIDGE_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int connect_socket(milliseconds io_timeout, int receive_buffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Set before connect because the TCP window scale is settled in the opening SYN. Zero keeps
    // the kernel's default size.
    if (receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    const timeval timeout = as_timeval(io_timeout);
    // On Linux the send timeout also bounds connect. It therefore holds CONNECT_LIMIT until the
    // connection stands and is then replaced by the caller's io_timeout.
    const timeval connect_timeout = as_timeval(CONNECT_LIMIT);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &connect_timeout, sizeof connect_timeout);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // trickled bytes leave one by one
    const sockaddr_in address = bridge_address();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // errno is read first: port_states opens files and close makes a system call, and either
        // may overwrite it.
        last_connect_failure = std::strerror(errno);
        last_connect_failure += "; on the port: ";
        last_connect_failure += port_states();
        ::close(fd);
        return -1;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

// The copy through memcpy allows any alignment, which a cast pointer into a payload would not.
std::uint32_t load_u32(const char* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);  // little-endian on every machine we run on
    return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string session_target(std::uint32_t code) {
    // Appended rather than `"/" + std::to_string(code)`: GCC 12 at -O3 reports a false
    // -Wrestrict inside the inlined basic_string::insert that the operator+ uses.
    std::string target = "/";
    target += std::to_string(code);
    return target;
}

// Target, host and extra go in unchecked, which lets a test form broken requests. An absent host
// drops the field, while an empty one still writes "Host: " with no value.
std::string upgrade_request(std::string_view target, std::optional<std::string_view> host,
                            std::string_view extra) {
    std::string request = "GET ";
    request.append(target);
    request += " HTTP/1.1\r\n";
    if (host) {
        request += "Host: ";
        request.append(*host);
        request += "\r\n";
    }
    // A constant key is enough here, since read_reply recognises a 101 by its status line and does
    // not look at the accept field computed from the key.
    request +=
        "Upgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    request.append(extra);
    request += "\r\n";
    return request;
}

std::string page_request(std::string_view target) {
    std::string request = "GET ";
    request.append(target);
    request += " HTTP/1.1\r\nHost: ";
    request += BRIDGE_ADDR;
    request += "\r\nAccept: text/html\r\n\r\n";
    return request;
}

std::string client_frame(Opcode opcode, std::string_view payload, bool masked,
                         std::optional<std::uint64_t> claimed_length) {
    // A claimed length changes the header only. Claiming 200 for a 5-byte payload still sends 5
    // bytes, so the receiver is left waiting for 195 more.
    const std::uint64_t length = claimed_length.value_or(payload.size());
    std::string frame;
    // The 0x80 bit marks a final frame, so each frame built here is a whole message or its last
    // part; text gives 0x81.
    frame += static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode));
    const char mask_bit = masked ? char(0x80) : char(0);
    // The length takes the shortest of three forms: up to 125 in this byte, up to 65535 as 126 and
    // two bytes, above that as 127 and eight bytes, high byte first. 300 is written as 126, 0x01,
    // 0x2C.
    if (length < 126) {
        frame += static_cast<char>(mask_bit | static_cast<char>(length));
    } else if (length <= 0xFFFF) {
        frame += static_cast<char>(mask_bit | 126);
        frame += static_cast<char>(length >> 8);
        frame += static_cast<char>(length & 0xFF);
    } else {
        frame += static_cast<char>(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((length >> shift) & 0xFF);
    }
    // The key follows the length and is sent only with masked frames. Payload byte i is XORed with
    // key byte i % 4, and the same XOR restores it.
    const std::array<char, 4> key{'\x37', '\xfa', '\x21', '\x3d'};
    if (masked) frame.append(key.data(), key.size());
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    return frame;
}

const char* to_string(Reply reply) {
    switch (reply) {
        case Reply::switching:
            return "101 Switching Protocols";
        case Reply::forbidden:
            return "403 Forbidden";
        case Reply::bad_request:
            return "400 Bad Request";
        case Reply::other_version:
            return "426 Upgrade Required";
        case Reply::other:
            return "some other answer";
        case Reply::closed_silently:
            return "closed without an answer";
        case Reply::timed_out:
            return "no answer in time";
    }
    // Reached only by a value outside the enumerators. Having no default case lets the compiler
    // warn when a new Reply lacks its text.
    return "?";
}

// ---------------------------------------------------------------------------------------------

std::optional<RawConnection> RawConnection::open(milliseconds io_timeout, int receive_buffer) {
    const int fd = connect_socket(io_timeout, receive_buffer);
    if (fd < 0) return std::nullopt;
    return RawConnection(fd);
}

// Leaves the source at -1, so its destructor closes nothing and the descriptor has one owner.
// Bytes already read move along with it, or the next frame would lose its start.
RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}

RawConnection& RawConnection::operator=(RawConnection&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before it is overwritten, or it would leak. The
        // self check above keeps this from closing the very descriptor being moved.
        close();
        fd_ = std::exchange(other.fd_, -1);
        pending_ = std::move(other.pending_);
    }
    return *this;
}

RawConnection::~RawConnection() {
    close();
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a connection the peer has ended into an error instead of a
        // SIGPIPE that would kill the process. A send may take only part of the bytes, hence the
        // loop; after false, some may already have gone.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool RawConnection::send_trickled(std::string_view bytes, std::chrono::microseconds gap) {
    for (char byte : bytes) {
        // One call per byte, together with TCP_NODELAY, keeps the bytes apart. The pause also
        // follows the last byte, so 200 bytes with a 10 ms gap take at least 2 s.
        if (!send(std::string_view(&byte, 1))) return false;
        std::this_thread::sleep_for(gap);
    }
    return true;
}

Reply RawConnection::read_reply() {
    std::string received;
    std::array<char, 512> chunk;
    for (;;) {
        // Searches all bytes so far, not just the newest chunk, because the blank line may be
        // split between two reads.
        const std::size_t end = received.find("\r\n\r\n");
        if (end != std::string::npos) {
            // The server's first frames can arrive in the same read as its 101. They are saved for
            // read_exact before the resize cuts them off.
            pending_ = received.substr(end + 4);
            received.resize(end + 4);
            // A 101 is matched by its start since its fields vary with the handshake; the refusals
            // below must match to the byte, so one added field makes them Reply::other.
            if (received.starts_with("HTTP/1.1 101 ")) return Reply::switching;
            if (received == "HTTP/1.1 403 Forbidden\r\n\r\n") return Reply::forbidden;
            if (received == "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n")
                return Reply::bad_request;
            if (received ==
                "HTTP/1.1 426 Upgrade Required\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade, close\r\nSec-WebSocket-Version: 13\r\n\r\n")
                return Reply::other_version;
            return Reply::other;
        }
        const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
        if (n > 0) {
            received.append(chunk.data(), static_cast<std::size_t>(n));
            continue;
        }
        // Silence counts as a timeout only if nothing came. An answer that stops before its blank
        // line is Reply::other, whether by timeout here or by close below.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return received.empty() ? Reply::timed_out : Reply::other;
        return received.empty() ? Reply::closed_silently : Reply::other;
    }
}

// Takes leftover bytes first and reads the socket only for the rest; n of 0 succeeds without a
// read. After false, part of the data may be consumed, so the stream no longer stands at a frame
// boundary.
bool RawConnection::read_exact(char* out, std::size_t n) {
    const std::size_t from_pending = std::min(n, pending_.size());
    std::memcpy(out, pending_.data(), from_pending);
    pending_.erase(0, from_pending);
    for (std::size_t got = from_pending; got < n;) {
        const ssize_t r = ::recv(fd_, out + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

std::optional<ServerFrame> RawConnection::read_frame() {
    std::array<char, 8> header;
    if (!read_exact(header.data(), 2)) return std::nullopt;
    ServerFrame frame;
    // Both bytes are taken out of header now, as the extended length below reuses the buffer. 0x82
    // reads as a final binary frame.
    const auto b0 = static_cast<std::uint8_t>(header[0]);
    const auto b1 = static_cast<std::uint8_t>(header[1]);
    frame.fin = (b0 & 0x80) != 0;
    frame.opcode = static_cast<Opcode>(b0 & 0x0F);
    frame.masked = (b1 & 0x80) != 0;
    std::uint64_t length = b1 & 0x7F;
    if (length >= 126) {
        // 126 announces a two-byte length and 127 an eight-byte one, high byte first: 0x01, 0x2C
        // gives 300.
        const std::size_t bytes = length == 126 ? 2 : 8;
        if (!read_exact(header.data(), bytes)) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            length = (length << 8) | static_cast<std::uint8_t>(header[i]);
    }
    // Must stay ahead of the resize. The payload is left unread, so no further frame can be read
    // from this connection after the refusal.
    if (length > MOST_PAYLOAD_READ) return std::nullopt;
    std::array<char, 4> key{};
    if (frame.masked && !read_exact(key.data(), key.size())) return std::nullopt;
    frame.payload.resize(static_cast<std::size_t>(length));
    if (!read_exact(frame.payload.data(), frame.payload.size())) return std::nullopt;
    if (frame.masked)
        for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= key[i % 4];
    return frame;
}

bool RawConnection::ended_by_peer(milliseconds within) {
    // Only the end of the connection matters here, so frames not yet read are given up; read_frame
    // has nothing useful to return afterwards.
    pending_.clear();
    const auto until = Clock::now() + within;
    std::array<char, 65536> scratch;
    for (;;) {
        // Recomputed on each pass, so a peer that keeps sending cannot extend the wait. Less than
        // 1 ms left rounds down to 0 and ends it.
        const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        // Data ahead of the FIN has to be drained before recv can return 0. MSG_DONTWAIT keeps a
        // false wake-up from blocking for the socket's own timeout, past the deadline.
        const ssize_t n = ::recv(fd_, scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
    }
}

void RawConnection::half_close() {
    ::shutdown(fd_, SHUT_WR);
}

void RawConnection::reset() {
    // Does nothing on a closed or moved-from connection.
    if (fd_ < 0) return;
    const linger abort_on_close{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    close();
}

void RawConnection::close() {
    // fd_ becomes -1 as it is closed, so a second close or the destructor cannot hit a descriptor
    // number that the process has since reused.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// Makes a real connection and drops it at once, which the listener sees as a client that sent
// nothing. The kernel completes connects from the backlog, so true does not prove that the bridge
// has called accept.
bool bridge_port_accepts() {
    const int fd = connect_socket(milliseconds(200), 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// ---------------------------------------------------------------------------------------------

StereoFrame pattern_frame(std::uint32_t k) noexcept {
    // Copies the bits rather than converting the number: as a float value, k would be rounded
    // above 2^24 and neighbouring frames would look alike.
    return {std::bit_cast<float>(k), std::bit_cast<float>(k ^ PATTERN_KEY)};
}

bool PatternChecker::take(std::string_view payload) {
    // The first error sticks: later calls fail at once and leave its text and the counts as they
    // were.
    if (!error_.empty()) return false;
    // Four bytes of rate, then eight per frame: 20 bytes hold two frames, 22 are refused, and 4
    // are a valid message with none. The size test comes first because the unsigned subtraction
    // would wrap.
    if (payload.size() < 4 || (payload.size() - 4) % 8 != 0) {
        error_ = "payload of " + std::to_string(payload.size()) + " bytes is not 4 + 8n";
        return false;
    }
    if ((payload.size() - 4) / 8 > 2048) {
        error_ = "more than 2048 frames in one message";
        return false;
    }
    const std::uint32_t rate = load_u32(payload.data());
    if (rate != sample_rate_) {
        error_ = "rate " + std::to_string(rate) + ", expected " + std::to_string(sample_rate_);
        return false;
    }
    // Counted before the frames are examined, so a message that fails midway is included, as are
    // its frames before the bad one.
    ++messages_;
    for (std::size_t at = 4; at < payload.size(); at += 8) {
        const std::uint32_t left = load_u32(payload.data() + at);
        const std::uint32_t right = load_u32(payload.data() + at + 4);
        // Compared as integers, since many of these patterns are NaNs and a NaN never equals
        // itself as a float.
        if ((left ^ PATTERN_KEY) != right) {
            error_ = "frame " + std::to_string(left) + " arrived with right bits " +
                     std::to_string(right) + ", expected " + std::to_string(left ^ PATTERN_KEY);
            return false;
        }
        // Rejects repeats as well as steps back, across messages too because last_ outlives the
        // call. The first frame may have any number.
        if (last_ && left <= *last_) {
            error_ = "frame " + std::to_string(left) + " after frame " + std::to_string(*last_);
            return false;
        }
        // Counts breaks, not lost frames: 5 followed by 9 adds one gap though three numbers are
        // missing. Gaps are not an error.
        if (last_ && left != *last_ + 1) ++gaps_;
        last_ = left;
        ++frames_;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------

namespace {
// Uses the error-code forms throughout, so a folder that cannot be opened gives 0 and an error
// midway ends the count instead of throwing.
std::size_t entries(const char* folder) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}
}  // namespace

std::size_t open_descriptors() {
    // Includes the descriptor that the directory walk itself holds open. It is there in each
    // count, so differences between two calls are unaffected.
    return entries("/proc/self/fd");
}

std::size_t threads() {
    return entries("/proc/self/task");
}

// The reason is kept per thread, so call this on the thread whose connect failed. A later
// successful connect does not clear it.
std::string nothing_accepted() {
    std::string text = "nothing accepted the connection (";
    text += last_connect_failure;
    text += ')';
    return text;
}

std::vector<Listener> listeners_on(std::uint16_t port) {
    std::vector<Listener> found;
    const std::string wanted_port = hex_port(port);
    for (const TcpEntry& entry : tcp_entries()) {
        // The port alone decides, whatever the local address, so a caller can see from
        // local_address whether a listener is bound beyond loopback.
        if (entry.state == 0x0A && entry.local_port == wanted_port)
            found.push_back({entry.ipv6, entry.local_address});
    }
    return found;
}

}  // namespace pelora::soak
