#include "instance/bridge_thread_setup.hpp"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace pelora {
namespace {

#if defined(_WIN32)

TEST(BridgeThreadSetup, RaisesTheThreadAboveNormalAndLeavesOthersAlone) {
    int bridge = THREAD_PRIORITY_ERROR_RETURN;
    std::thread([&] {
        set_up_bridge_thread("Pelora Send");
        bridge = ::GetThreadPriority(::GetCurrentThread());
    }).join();
    EXPECT_EQ(bridge, THREAD_PRIORITY_ABOVE_NORMAL);
    EXPECT_EQ(::GetThreadPriority(::GetCurrentThread()), THREAD_PRIORITY_NORMAL);
}

#elif defined(__linux__)

int nice_of_this_thread() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

struct NiceCase {
    const char* name;
    int started_at;  // the nice value the host gave the thread
    int expected;
};

class BridgeThreadNice : public ::testing::TestWithParam<NiceCase> {};

// Run as a user who may lower nice values (root, or an RLIMIT_NICE that allows it), as CI is;
// elsewhere the thread must keep what it was given.
TEST_P(BridgeThreadNice, TakesItsNiceValueOnlyWhenThatIsAheadOfWhatItHad) {
    const NiceCase& c = GetParam();
    std::optional<int> started, after;
    bool may_lower = false;
    char name[16] = {};
    std::thread([&] {
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), c.started_at) !=
            0)
            return;
        started = nice_of_this_thread();
        // Whether this thread may go below where it is (then the set-up may too).
        may_lower = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)),
                                  c.started_at - 1) == 0;
        static_cast<void>(
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), c.started_at));
        set_up_bridge_thread("Pelora Send");
        after = nice_of_this_thread();
        pthread_getname_np(pthread_self(), name, sizeof name);
    }).join();
    if (!started) GTEST_SKIP() << "this user cannot start a thread at nice " << c.started_at;
    EXPECT_STREQ(name, "Pelora Send");
    if (!may_lower) {
        EXPECT_EQ(*after, *started) << "a thread that may not lower its nice value keeps it";
    } else if (::geteuid() == 0) {
        EXPECT_EQ(*after, c.expected);
    } else {  // RLIMIT_NICE may stop it short of BRIDGE_THREAD_NICE
        EXPECT_LE(*after, *started);
        EXPECT_GE(*after, c.expected);
    }
    EXPECT_EQ(nice_of_this_thread(), 0) << "only the calling thread changes";
}

INSTANTIATE_TEST_SUITE_P(StartedAt, BridgeThreadNice,
                         ::testing::Values(NiceCase{"ordinary", 0, BRIDGE_THREAD_NICE},
                                           NiceCase{"below_ordinary", 10, BRIDGE_THREAD_NICE},
                                           NiceCase{"already_ahead", BRIDGE_THREAD_NICE - 3,
                                                    BRIDGE_THREAD_NICE - 3}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

#endif

}  // namespace
}  // namespace pelora
