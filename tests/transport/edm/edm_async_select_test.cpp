// The async-select wait driver over the window queue and loopback tcp links: the block's
// flags, the readiness cycle, the SNA-style notification, and the refusals it mends.
#include <gtest/gtest.h>

#include <plexcore/conn/edm.h>
#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ut/err.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_queue.h"
#include "tests/transport/edm/edm_fixture.h"
#include "tests/transport/link/link_fixture.h"

namespace {

using namespace plex::test;
namespace wq = plex::platform;

// Reads the steady clock, so a change of the system time during a test can't stretch or shrink the
// measured wait.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Each test gets a connected link pair and a manager of its own. TearDown destroys the manager
// before the pair member goes, so links still registered are open at that point. The readers and
// counters local to a test body are already gone by then, so destroying the manager must not run a
// callback.
class AsyncSelect : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pair.Ok());
        edm = XedmCreate("async");
        ASSERT_NE(edm, nullptr);
    }
    void TearDown() override { EXPECT_TRUE(XedmDestroy(edm)); }
    void Send(const std::string &text) {
        ASSERT_EQ(XipcLinkSend(pair.client, text.data(), static_cast<X_INT4>(text.size())),
                  static_cast<X_INT4>(text.size()));
    }
    // Calls the driver's block directly, under the manager's lock, and returns its flags without
    // dispatching anything. Tests compare the result for equality, so a stray extra flag fails
    // them too.
    X_INT4 Block(X_REAL8 timeout) {
        X_INT4 flags = 0;
        XedmLock(edm);
        EXPECT_TRUE(XedmAsyncSelectBlock(edm, timeout, &flags));
        XedmUnlock(edm);
        return flags;
    }
    LinkPair pair;
    Xedm edm = nullptr;
};

TEST_F(AsyncSelect, BlockReportsOnlyWhatHappened) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Block(0.25), X_EDM_BLOCK_TIMED_OUT);
    // The bound sits 0.05 s under the requested 0.25 s, which leaves room for a timer that fires
    // slightly early.
    EXPECT_GE(Seconds(start), 0.2);
    // The join ends the wake-up call before the next block begins, so the wake-up has to be
    // remembered until somebody waits.
    std::thread([&] { EXPECT_TRUE(XedmAsyncSelectWakeUp(edm)); }).join();
    EXPECT_EQ(Block(-1.0), X_EDM_BLOCK_WOKEN);
    Reader reader;
    ASSERT_NE(XedmLinkAdd(edm, pair.peer, 0, ReadSome, &reader), nullptr);
    Send("x");
    EXPECT_EQ(Block(-1.0), X_EDM_BLOCK_READY);
}

// Global because the print callback takes only a format and its arguments, with no pointer for a
// buffer of the test's own. Collect appends to it and nothing clears it.
std::string printed;

// Formats each piece into 512 bytes, so a single piece longer than 511 characters would be cut
// before it is appended.
int Collect(X_CONST_STR format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    printed += line;
    return 0;
}

TEST_F(AsyncSelect, ALinkObjectPrintsItsLink) {
    XedmObject object = XedmLinkAdd(edm, pair.client, 1, Count, nullptr);
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(XedmObjectPrint(object, Collect));
    // The match stops after the address and its colon, since the port that follows differs from
    // run to run.
    EXPECT_NE(printed.find("  type = 0\n  link tcp:127.0.0.1:"), std::string::npos) << printed;
    char resource[32];
    std::snprintf(resource, sizeof resource, "  multiplex resource = %lx\n",
                  static_cast<unsigned long>(SocketOf(pair.client)));
    EXPECT_NE(printed.find(resource), std::string::npos) << printed;
    EXPECT_NE(printed.find("  check mode = 1\n"), std::string::npos) << printed;
}

TEST_F(AsyncSelect, IdleDispatchAndMainLoopKeepTheirTime) {
    // With no object registered, a zero timeout makes dispatch fail with the timeout error,
    // whereas the main loop below treats running out its time as success.
    EXPECT_FALSE(XedmDispatch(edm, 0.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(XedmMainLoop(edm, 0.3));
    EXPECT_GE(Seconds(start), 0.3);
}

TEST_F(AsyncSelect, DataLeftUnreadIsDispatchedAgain) {
    Reader reader;
    ASSERT_NE(XedmLinkAdd(edm, pair.peer, 0, ReadSome, &reader), nullptr);
    Send("abc");
    // One send has to feed three dispatches: each run takes one byte, so after the first the
    // remaining "bc" must be reported again without new data arriving.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(XedmDispatch(edm, 5.0));
    EXPECT_EQ(reader.got, "abc");
    EXPECT_EQ(reader.runs, 3);
    EXPECT_FALSE(XedmDispatch(edm, 0.0)) << "nothing is left";
}

TEST_F(AsyncSelect, DataArrivingWhileMutedIsReportedAfterTheUnmute) {
    Reader reader;
    // Large enough for one run to take all of "late", so a third run would mean a false report.
    reader.per_run = 256;
    // The first run's peer writes while the object is muted; the run reads what was there
    // before that write, and the rest waits for the next registration.
    reader.during = [&] {
        // Only the first run is staged here; the second returns at once and leaves the reading to
        // ReadSome.
        if (reader.runs != 1)
            return;
        char buf[16];
        // A stream may deliver "early" in pieces, hence the loop to five bytes. "late" is sent
        // only afterwards, so the 16-byte buffer can't pick up any of it.
        while (reader.got.size() < 5) {
            X_INT4 n = XipcLinkRecv(pair.peer, buf, sizeof buf);
            if (n > 0)
                reader.got.append(buf, static_cast<size_t>(n));
        }
        // Sent and arrived while the object is muted, and left unread by this run.
        XipcLinkSend(pair.client, "late", 4);
        // Waits until "late" is readable before the run ends. Without this it might arrive after
        // the unmute and be reported as ordinary new data, and the case would go untested.
        EXPECT_TRUE(XipcLinkCheck(pair.peer, 0, 10.0));
        reader.skip = true;
    };
    XedmObject object = XedmLinkAdd(edm, pair.peer, 0, ReadSome, &reader);
    ASSERT_NE(object, nullptr);
    Send("early");
    ASSERT_TRUE(XedmDispatch(edm, 5.0));
    EXPECT_EQ(reader.got, "early");
    ASSERT_TRUE(XedmDispatch(edm, 5.0));
    EXPECT_EQ(reader.got, "earlylate");
    EXPECT_EQ(reader.runs, 2);
}

TEST_F(AsyncSelect, ACloseMarksTheReadAndTheWriteObject) {
    Reader reader;
    int writes = 0;
    XedmObject read = XedmLinkAdd(edm, pair.peer, 0, ReadSome, &reader);
    XedmObject write = XedmLinkAdd(edm, pair.peer, 1, Count, &writes);
    ASSERT_TRUE(read && write);
    XedmLock(edm);
    // Hands a made-up close straight to the window instead of posting it, so both marks can be
    // checked at once with no block in between. The one notification names only the socket, yet it
    // must reach both objects on it.
    wq::WindowDispatch(WindowOf(edm),
                       {0x7000, static_cast<std::uintptr_t>(SocketOf(pair.peer)), wq::kFdClose});
    EXPECT_TRUE(XedmAsyncSelectIsObjectReady(edm, read));
    EXPECT_TRUE(XedmAsyncSelectIsObjectReady(edm, write));
    XedmAsyncSelectOnObjectDispatch(edm, read);
    XedmAsyncSelectOnObjectDispatch(edm, write);
    XedmUnlock(edm);
    // The real thing: the peer's end of stream reaches the read callback.
    LinkPair::Drop(pair.client);
    ASSERT_TRUE(XedmDispatch(edm, 5.0));
    // Which object a pass serves isn't fixed, so this goes on until the reader has seen the end of
    // stream and the write callback has run at least once.
    while (!reader.eof || writes == 0)
        ASSERT_TRUE(XedmDispatch(edm, 5.0));
}

TEST_F(AsyncSelect, ANotificationNobodyRegisteredChangesNothing) {
    int runs = 0;
    ASSERT_NE(XedmLinkAdd(edm, pair.peer, 0, Count, &runs), nullptr);
    // The first message names a socket no object has and the second is a different message number.
    // Both are queued before the block starts, so it has to take them and still wait out its time.
    ASSERT_TRUE(wq::WindowPost(WindowOf(edm), 0x7000, 9999, wq::kFdRead));
    ASSERT_TRUE(wq::WindowPost(WindowOf(edm), 0x7001, 0, 0));
    EXPECT_EQ(Block(0.2), X_EDM_BLOCK_TIMED_OUT) << "the block waits on";
    EXPECT_EQ(runs, 0);
}

// A link of multiplex mode 5 whose device is an address, as the SNA link's is.
struct SnaLike {
    static inline std::vector<std::string> calls;
    static inline void *window = nullptr;
    // Stands in for a link's registration function: it records the check mode with "+" for on or
    // "-" for off, and keeps the last window it was given.
    static X_BOOL SetMultiplex(XipcLink, X_PTR, X_INT4 mode, X_PTR w, X_BOOL enable, X_UINT4) {
        calls.push_back(std::to_string(mode) + (enable ? "+" : "-"));
        window = w;
        return TRUE;
    }
};

TEST_F(AsyncSelect, APostedSnaNotificationMarksItsObject) {
    char token[16] = {};
    XipcLinkStruct link{};
    link.device = token;
    int runs = 0;
    // The address of token is the object's resource, and the post below carries the same address,
    // which is how the notification finds its object.
    XedmObject object =
        XedmObjectAdd(edm, X_EDM_TYPE_LINK, &link, 5, reinterpret_cast<uintptr_t>(token),
                      SnaLike::SetMultiplex, 0x7002, 0, Count, &runs);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(SnaLike::window, WindowOf(edm));
    ASSERT_TRUE(wq::WindowPost(WindowOf(edm), 0x7002, reinterpret_cast<std::uintptr_t>(token),
                               wq::kFdRead));
    ASSERT_TRUE(XedmDispatch(edm, 5.0));
    EXPECT_EQ(runs, 1);
    // Adding the object registers it, the dispatch switches it off around the callback and then on
    // again: "0+", "0-", "0+". The removal below adds the last "0-".
    EXPECT_EQ(SnaLike::calls, (std::vector<std::string>{"0+", "0-", "0+"}));
    ASSERT_TRUE(XedmObjectRemove(edm, object));
    EXPECT_EQ(SnaLike::calls.back(), "0-");
}

X_BOOL RefusingMultiplex(XipcLink, X_PTR, X_INT4, X_PTR, X_BOOL, X_UINT4) {
    // Sets a socket error before refusing, so the test can see that the failed add keeps the
    // refusal's own error.
    XutErrNumSetSocket(10038);
    return FALSE;
}

TEST_F(AsyncSelect, AFailedRegistrationListsNothing) {
    int fd = SocketOf(pair.peer);
    int runs = 0;
    EXPECT_EQ(XedmSourceAdd(edm, &fd, 0, RefusingMultiplex, 0x7000, 0, Count, &runs), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_SOCKET);
    XedmStats stats{};
    XedmGetStats(edm, &stats);
    EXPECT_EQ(stats.num_io_objects, 0u);
    // The driver's own table is checked besides the manager's count, since an entry left in either
    // would outlive the refused add.
    EXPECT_EQ(XutHashGetSize(static_cast<XutHash>(edm->driver_word[2])), 0);
}

TEST_F(AsyncSelect, OneObjectPerSocketAndCheckMode) {
    int first = 0, second = 0;
    ASSERT_NE(XedmLinkAdd(edm, pair.peer, 0, Count, &first), nullptr);
    EXPECT_EQ(XedmLinkAdd(edm, pair.peer, 0, Count, &second), nullptr) << "two callbacks";
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    // A raw source of a socket is its device, which begins with the descriptor.
    X_PTR fd = pair.peer->device;
    // The same socket is refused even when it comes as a raw source instead of a link, so the
    // clash depends on the socket and check mode, not on the object's type.
    EXPECT_EQ(XedmSourceAdd(edm, fd, 0, XipcWinLinkSocketSetMultiplex, 0x7000, 0, Count, &second),
              nullptr)
        << "a raw source on the link's socket";
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    EXPECT_NE(XedmSourceAdd(edm, fd, 0, XipcWinLinkSocketSetMultiplex, 0x7000, 1, Count, &second),
              nullptr)
        << "the other check mode";
    Send("x");
    // The write source is always ready too: each pass takes what its block reported.
    for (int i = 0; i < 10 && (first == 0 || second == 0); ++i)
        ASSERT_TRUE(XedmDispatch(edm, 5.0));
    EXPECT_EQ(first, 1) << "the first object is still told";
    // Both refused adds also pointed at this counter, but the write source is the only registered
    // object that uses it. It may run in several passes before the read is served, so no exact
    // count is expected.
    EXPECT_GT(second, 0);
}

TEST(AsyncSelectFaults, AManagerWithoutItsWindowIsNotMade) {
    wq::WindowFailNextCreate();
    EXPECT_EQ(XedmCreate("windowless"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_OS);
    EXPECT_EQ(XutErrNumGetOs(), ENOMEM);
}

TEST(AsyncSelectFaults, ABlockWithoutItsTimerFails) {
    Xedm edm = XedmCreate("timerless");
    ASSERT_NE(edm, nullptr);
    // Takes the window away beneath a working manager. The timed dispatch and the wake-up must
    // then fail, while destroying the manager still succeeds.
    ASSERT_TRUE(wq::WindowDestroy(WindowOf(edm)));
    EXPECT_FALSE(XedmDispatch(edm, 0.5));
    EXPECT_EQ(XutErrNumGet(), X_ERR_OS);
    EXPECT_EQ(XutErrNumGetOs(), EBADF);
    EXPECT_FALSE(XedmAsyncSelectWakeUp(edm));
    EXPECT_TRUE(XedmDestroy(edm));
}

TEST(AsyncSelectFaults, TheQuitMessageEndsTheProcess) {
    // The body runs in a child process, as the quit message ends it with code 0; a dispatch that
    // returned instead would fail the test.
    EXPECT_EXIT(
        {
            Xedm edm = XedmCreate("quit");
            wq::WindowPostQuit(WindowOf(edm));
            XedmDispatch(edm, -1.0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AsyncSelectFaults, EventSelectIsNotAvailable) {
    X_INT4 flags = 0;
    // Held as std::function because one of the lambdas captures flags, which a plain function
    // pointer couldn't do. All pass null handles, so each call has to refuse without using them.
    const std::function<X_BOOL()> calls[] = {
        [] { return XedmEventSelectCreate(nullptr); },
        [] { return XedmEventSelectDestroy(nullptr); },
        [] { return XedmEventSelectWakeUp(nullptr); },
        [&] { return XedmEventSelectBlock(nullptr, 0.0, &flags); },
        [] { return XedmEventSelectEnable(nullptr, nullptr, TRUE); },
        [] { return XedmEventSelectIsObjectReady(nullptr, nullptr); },
        [] { return XedmEventSelectOnObjectDispatch(nullptr, nullptr); },
        [] { return XedmEventSelectPrint(nullptr, nullptr); },
    };
    for (const auto &call : calls) {
        // Cleared before each call, so the error left by the previous one can't pass for this
        // one's.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(call());
        EXPECT_EQ(XutErrNumGet(), X_ERR_UNSUPPORTED);
    }
}

} // namespace
