// What keeps the stream to the user's own browser: the listener is on loopback only, pages that
// reach 127.0.0.1 through a rebinding DNS name are turned away by their Host, a code admits one
// connection and a withdrawn code none, and without system entropy no code is made at all.
#include <errno.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>

#include "bridge_clients.hpp"
#include "editor/editor_panel.hpp"
#include "fault_sessions.hpp"
#include "live_instance.hpp"

namespace {
std::atomic<bool> entropy_fails{false};
}

// The system's entropy source for this executable: the real one (the getrandom system call that
// getentropy wraps), unless a test makes it fail.
extern "C" int getentropy(void* buffer, size_t length) {
    if (entropy_fails.load(std::memory_order_acquire) || length > 256) {
        errno = EIO;
        return -1;
    }
    const long got = syscall(SYS_getrandom, buffer, length, 0);
    return got == static_cast<long>(length) ? 0 : -1;
}

namespace pelora::soak {
namespace {

using namespace std::chrono_literals;

bool listening() {
    return !listeners_on(BRIDGE_PORT).empty();
}

Reply answer_to(const std::string& request) {
    auto connection = RawConnection::open(1000ms);
    if (!connection) return Reply::closed_silently;
    if (!connection->send(request)) return Reply::closed_silently;
    return connection->read_reply();
}

TEST(Security, TheListenerIsBoundToLoopbackOnly) {
    LiveInstance live;
    live.issue_code();
    ASSERT_TRUE(eventually(listening, SETTLE));
    const std::vector<Listener> found = listeners_on(BRIDGE_PORT);
    ASSERT_EQ(found.size(), 1u) << "one listener on port 39741, on 127.0.0.1 alone";
    EXPECT_FALSE(found[0].ipv6) << "listening on IPv6 address " << found[0].local_address;
    EXPECT_EQ(found[0].local_address, "0100007F") << "not 127.0.0.1, and never 0.0.0.0 or ::";
}

TEST(Security, HostValuesOfRebindingPagesAreRefusedAndTheCodeStillAdmits) {
    LiveInstance live;
    live.start_audio();
    const std::uint32_t code = live.issue_code();
    ASSERT_TRUE(eventually(listening, SETTLE));
    const std::string target = session_target(code);
    // A page served under any name that resolves to 127.0.0.1 sends its own name as the Host.
    for (const char* host : {"attacker.example:39741", "attacker.example", "evil.test:39741",
                             "127.0.0.1.nip.example:39741", "localhost:39741", "LOCALHOST:39741",
                             "127.1:39741", "2130706433:39741", "[::ffff:127.0.0.1]:39741"}) {
        EXPECT_EQ(answer_to(upgrade_request(target, host)), Reply::forbidden) << host;
        EXPECT_EQ(live.code(), code) << "a refusal spent the code (" << host << ")";
    }
    // Two Host fields: neither counts, in either order; the request is malformed.
    EXPECT_EQ(
        answer_to(upgrade_request(target, "attacker.example:39741", "Host: 127.0.0.1:39741\r\n")),
        Reply::bad_request);
    EXPECT_EQ(
        answer_to(upgrade_request(target, "127.0.0.1:39741", "Host: attacker.example:39741\r\n")),
        Reply::bad_request);
    // A target in absolute form names the address in place of Host: a rebinding name there is
    // refused as well.
    EXPECT_EQ(answer_to(upgrade_request("http://attacker.example:39741" + target)),
              Reply::forbidden);
    EXPECT_EQ(live.code(), code) << "a refusal spent the code";
    EXPECT_FALSE(live.connected());
    EXPECT_EQ(stream_bit_exact(live, code, 1000), "");
}

TEST(Security, ASpentCodeAdmitsNoOneAgain) {
    LiveInstance live;
    live.start_audio();
    const std::uint32_t spent = live.issue_code();
    ASSERT_TRUE(eventually(listening, SETTLE));
    ASSERT_EQ(stream_bit_exact(live, spent, 1000), "");
    ASSERT_TRUE(eventually([&] { return live.code() == 0; }, SETTLE));
    // Nothing listens for it any more ...
    EXPECT_TRUE(eventually([] { return !listening(); }, SETTLE));
    EXPECT_FALSE(RawConnection::open().has_value()) << "the port accepts with no code set";
    // ... and once the next code is out, the spent one is refused.
    std::uint32_t next;
    do next = live.issue_code();
    while (next == spent);
    ASSERT_TRUE(eventually(listening, SETTLE));
    EXPECT_EQ(answer_to(upgrade_request(session_target(spent))), Reply::forbidden);
    EXPECT_EQ(live.code(), next);
    EXPECT_EQ(stream_bit_exact(live, next, 1000), "");
}

TEST(Security, AWithdrawnCodeAdmitsNoOne) {
    LiveInstance live;
    const std::uint32_t withdrawn = live.issue_code();
    ASSERT_TRUE(eventually(listening, SETTLE));
    live.store_code(0);  // "Остановить"
    EXPECT_TRUE(eventually([] { return !listening(); }, SETTLE));
    EXPECT_FALSE(RawConnection::open().has_value()) << "the port accepts after the withdrawal";
    std::uint32_t next;
    do next = live.issue_code();
    while (next == withdrawn);
    ASSERT_TRUE(eventually(listening, SETTLE));
    EXPECT_EQ(answer_to(upgrade_request(session_target(withdrawn))), Reply::forbidden);
    EXPECT_FALSE(live.connected());
    EXPECT_EQ(live.code(), next);
}

// The record lives in memory shared with the death test's child, so that a code written by the
// child before it died would show here.
struct SharedRecord {
    SharedRecord() {
        void* page = mmap(nullptr, sizeof(BridgeShared), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED) record = new (page) BridgeShared;
    }
    ~SharedRecord() {
        if (record != nullptr) munmap(record, sizeof(BridgeShared));
    }
    BridgeShared* record = nullptr;
};

TEST(SecurityDeathTest, WithoutEntropyTheGetCodeButtonEndsWithSystemEntropyAndWritesNoCode) {
    SharedRecord shared;
    ASSERT_NE(shared.record, nullptr);
    // The child must share the page: a forked child, not a re-executed one.
    GTEST_FLAG_SET(death_test_style, "fast");
    EditorPanel editor(std::shared_ptr<BridgeShared>(shared.record, [](BridgeShared*) {}));
    EXPECT_DEATH(
        {
            entropy_fails.store(true, std::memory_order_release);
            editor.act({/*code_snapshot=*/0, /*button_clicked=*/true});  // "Получить код"
        },
        "system entropy");
    EXPECT_EQ(shared.record->session_code.load(std::memory_order_acquire), 0u);
    // With entropy, the same click writes a code: the check above is not vacuous.
    editor.act({0, true});
    EXPECT_NE(shared.record->session_code.load(std::memory_order_acquire), 0u);
}

}  // namespace
}  // namespace pelora::soak
