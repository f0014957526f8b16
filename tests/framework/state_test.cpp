// The component state through the bundle's getState/setState and an in-memory host stream.
#include "vst3/component.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "bundle_fixture.hpp"
#include "host_fakes.hpp"
#include "vst3/audio_processor.hpp"

namespace pelora::testing {
namespace {

using namespace vst3;

// What a fresh component saves. Its 43 characters are counted on below: the short write and short
// read stop at 42, and the position past the end is 50, so a change of its length has to be
// carried into those tests.
constexpr const char* DOCUMENT = R"({"version":"0.1.0","params":{},"fields":{}})";

// Runs `call` and ends the test process when it has not come back within `limit`: a deadlock
// fails the test instead of hanging it.
template <typename Call>
auto returns_within(std::chrono::seconds limit, const char* what, Call&& call) {
    // `call` must return a value and must not throw: an exception would skip the join below, and
    // destroying a thread that is still joinable ends the process.
    std::promise<void> returned;
    // The future moves into the closure, so the watchdog shares nothing with this stack frame but
    // the promise's state. It wakes as soon as the value is set, so a passing call does not wait
    // out the limit.
    std::thread watchdog([limit, what, done = returned.get_future()] {
        if (done.wait_for(limit) == std::future_status::ready) return;
        std::fprintf(stderr, "%s did not return within %llds: deadlock\n", what,
                     static_cast<long long>(limit.count()));
        // A blocked thread can't be cancelled from outside, so the whole process has to go. _Exit
        // runs no destructors or exit handlers, which might themselves block on the lock that is
        // stuck.
        std::_Exit(EXIT_FAILURE);
    });
    auto result = call();
    returned.set_value();
    watchdog.join();
    return result;
}

class StateTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so no state loaded in one test reaches
    // another.
    Ref<IComponent> component = create_component();
};

TEST_F(StateTest, SaveWritesTheFortyThreeBytesInOneWrite) {
    // The second round on the same component shows that saving is repeatable and uses nothing up.
    for (int round = 0; round < 2; ++round) {
        MemoryStream stream;
        ASSERT_EQ(component->getState(&stream), kResultOk);
        EXPECT_EQ(stream.bytes(), DOCUMENT);
        EXPECT_EQ(stream.bytes().size(), 43u);
        EXPECT_EQ(stream.writes, 1);
    }
}

TEST_F(StateTest, SaveAppendsAtTheStreamsPosition) {
    MemoryStream stream("host header|", 12);
    // The stream starts at position 12, just behind the 12 characters of the header; a save that
    // sought to the start would overwrite them.
    ASSERT_EQ(component->getState(&stream), kResultOk);
    EXPECT_EQ(stream.bytes(), std::string("host header|") + DOCUMENT);
}

TEST_F(StateTest, AFailedOrShortWriteIsAFailedSave) {
    struct Case {
        const char* name;
        tresult write_result;
        std::optional<int32> reported;
        bool reports_nothing;
        tresult expected;
    };
    // A save needs both a good result and a full count: 43 reported bytes don't rescue a failing
    // write, and 42 with kResultOk still fail. The caller gets kResultFalse even where the write
    // returned kInternalError. A count that the stream never set is not held against it.
    const Case cases[] = {
        {"write fails", kResultFalse, std::nullopt, false, kResultFalse},
        {"write fails with internal error", kInternalError, 43, false, kResultFalse},
        {"write takes 42 of 43", kResultOk, 42, false, kResultFalse},
        {"write takes none", kResultOk, 0, false, kResultFalse},
        {"stream leaves the count alone", kResultOk, std::nullopt, true, kResultOk},
    };
    for (const auto& c : cases) {
        MemoryStream stream;
        stream.write_result = c.write_result;
        stream.write_reports = c.reported;
        stream.write_reports_nothing = c.reports_nothing;
        EXPECT_EQ(component->getState(&stream), c.expected) << c.name;
        // One write even after a short one: the remaining byte is not retried.
        EXPECT_EQ(stream.writes, 1) << c.name;
    }
    EXPECT_EQ(component->getState(nullptr), kInvalidArgument);
}

TEST_F(StateTest, LoadAcceptsTheSavedDocumentAndItsVariants) {
    // The version may be missing or unknown, whitespace may surround the document, unknown keys
    // are skipped, and an array may give the three values in order.
    const char* accepted[] = {
        DOCUMENT,
        R"({"params":{},"fields":{}})",
        " \n{\"version\":\"0.1.0\",\"params\":{},\"fields\":{}}\r\n\t",
        R"({"version":"9","params":{"gain":{"f32":1}},"fields":{"x":"y"},"extra":[1,{}]})",
        R"(["0.1.0",{},{}])",
    };
    for (const char* document : accepted) {
        MemoryStream stream(document);
        EXPECT_EQ(component->setState(&stream), kResultOk) << document;
        EXPECT_EQ(stream.reads, 1) << document;
    }
}

TEST_F(StateTest, LoadRefusesMalformedDocuments) {
    // In turn: empty input, each required map missing, a repeated key, an i32 one above its
    // maximum of 2147483647, a field that is no string, an array one value short, a trailing comma
    // and a byte order mark.
    const char* refused[] = {
        "",
        R"({"version":"0.1.0","fields":{}})",
        R"({"version":"0.1.0","params":{}})",
        R"({"version":"a","version":"b","params":{},"fields":{}})",
        R"({"params":{"p":{"i32":2147483648}},"fields":{}})",
        R"({"params":{},"fields":{"f":1}})",
        R"(["0.1.0",{}])",
        "{\"version\":\"0.1.0\",\"params\":{},\"fields\":{}},",
        "\xEF\xBB\xBF{\"version\":\"0.1.0\",\"params\":{},\"fields\":{}}",
    };
    for (const char* document : refused) {
        MemoryStream stream(document);
        EXPECT_EQ(component->setState(&stream), kResultFalse) << document;
    }
    EXPECT_EQ(component->setState(nullptr), kInvalidArgument);
}

TEST_F(StateTest, LoadReadsFromTheStreamsPositionToItsEnd) {
    const std::string prefix = "garbage the host wrote before us";
    MemoryStream at_document(prefix + DOCUMENT, static_cast<int64>(prefix.size()));
    EXPECT_EQ(component->setState(&at_document), kResultOk);
    // The prefix is 32 bytes long, so a complete load leaves the stream at 32 + 43 = 75, its end.
    EXPECT_EQ(at_document.position(), static_cast<int64>(prefix.size() + 43));

    MemoryStream at_start(prefix + DOCUMENT, 0);
    EXPECT_EQ(component->setState(&at_start), kResultFalse);  // the prefix is not JSON
}

TEST_F(StateTest, LoadRefusesAShortReadAndFailingPositionCalls) {
    MemoryStream short_read(DOCUMENT);
    // One byte less than the stream holds: the closing brace is missing.
    short_read.read_limit = 42;
    EXPECT_EQ(component->setState(&short_read), kResultFalse);

    MemoryStream no_tell(DOCUMENT);
    no_tell.fail_tell = true;
    EXPECT_EQ(component->setState(&no_tell), kResultFalse);

    MemoryStream no_seek(DOCUMENT);
    no_seek.fail_seek = true;
    EXPECT_EQ(component->setState(&no_seek), kResultFalse);
    // A failed seek stops the load before it reads from a position it can't rely on.
    EXPECT_EQ(no_seek.reads, 0);

    // From position 50 to the end at 43 is -7 bytes, which must not be taken for a size.
    MemoryStream past_end(DOCUMENT, 50);  // the end lies before the position
    EXPECT_EQ(component->setState(&past_end), kResultFalse);
}

TEST_F(StateTest, ALoadChangesNothingThatASaveShows) {
    MemoryStream refused("[1]");
    EXPECT_EQ(component->setState(&refused), kResultFalse);
    // A valid document with another version: the save below must still write the component's own
    // 0.1.0, not echo 7.7.7.
    MemoryStream other(R"({"version":"7.7.7","params":{},"fields":{}})");
    EXPECT_EQ(component->setState(&other), kResultOk);
    MemoryStream saved;
    ASSERT_EQ(component->getState(&saved), kResultOk);
    EXPECT_EQ(saved.bytes(), DOCUMENT);
}

TEST_F(StateTest, AStreamThatCallsBackIntoTheComponentDoesNotDeadlock) {
    // A re-entrant host answers a stream call by calling the component again, as a host's
    // UI-thread callback could; the component must not hold its lock across the stream calls.
    auto processor = component.query<IAudioProcessor>();
    ASSERT_TRUE(processor);
    int callbacks = 0;
    // Runs on the thread that is inside setState or getState, so a non-recursive lock held there
    // would block at the first of these calls. It asks through both interfaces of the same
    // component.
    auto call_back = [&] {
        SpeakerArrangement arrangement = 0;
        EXPECT_EQ(component->getBusCount(kAudio, kInput), 1);
        EXPECT_EQ(processor->getBusArrangement(kOutput, 0, &arrangement), kResultOk);
        ++callbacks;
    };

    MemoryStream load(DOCUMENT);
    load.during_call = call_back;
    EXPECT_EQ(returns_within(std::chrono::seconds(10), "setState",
                             [&] { return component->setState(&load); }),
              kResultOk);
    EXPECT_EQ(load.reads, 1);
    // Only a lower bound, since the number of position calls is left open.
    EXPECT_GE(callbacks, 2);  // the position calls and the read

    callbacks = 0;
    MemoryStream save;
    save.during_call = call_back;
    EXPECT_EQ(returns_within(std::chrono::seconds(10), "getState",
                             [&] { return component->getState(&save); }),
              kResultOk);
    EXPECT_EQ(save.bytes(), DOCUMENT);
    // Exact, unlike the load: a save makes one write and no other stream call that calls back.
    EXPECT_EQ(callbacks, 1);
}

}  // namespace
}  // namespace pelora::testing
