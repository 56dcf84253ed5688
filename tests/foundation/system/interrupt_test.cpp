/*
 * Sends real SIGINT signals to the process and checks how they are counted, when they abort it,
 * and how guarded reads and a polling thread react. XutInterruptInit has to come before the first
 * signal, since SIGINT would otherwise end the process by default. The count and the handler
 * belong to the whole process, and several tests expect the count to start at zero. Cases that
 * abort run in a child process. The remaining tests cover the results and error numbers of the
 * guarded calls and the shared frame counter.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "foundation/system/pace.h"
#include "platform/signals.h"
#include "tests/support/threadstate.h"

namespace {

// Raises SIGINT n times in this thread and returns the count afterwards.
X_INT4 RaiseInterrupts(int n) {
    // raise returns after the handler has run in this thread, so the count read below includes all
    // n signals.
    for (int i = 0; i < n; i++)
        std::raise(SIGINT);
    return XutInterruptGet();
}

} // namespace

// With a limit of 5, five signals leave the process alive with a count of 5 and the sixth aborts
// it. A limit of 0 aborts on the first.
TEST(InterruptDeath, SurvivesUpToTheLimitAndAbortsPastIt) {
    struct Case {
        const char *max; // ZB_INTERRUPT_MAX, or NULL for the default of 5
        int limit;
    };
    for (const Case &c : {Case{nullptr, 5}, Case{"2", 2}, Case{"0", 0}}) {
        SCOPED_TRACE(c.limit);
        // Runs inside the child, so neither the variable nor the handler reaches the parent or the
        // next case. The variable is set first because arming reads it.
        auto setup = [&] {
            if (c.max != nullptr)
                setenv("ZB_INTERRUPT_MAX", c.max, 1);
            // Status 3 differs from the 0 and 1 used below, so a failed arming can be told from a
            // wrong count.
            if (!XutInterruptInit())
                _exit(3);
        };
        EXPECT_EXIT(
            {
                setup();
                _exit(RaiseInterrupts(c.limit) == c.limit ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
        // Reaching _exit(0) means that the extra signal was survived, which fails the expectation
        // of SIGABRT.
        EXPECT_EXIT(
            {
                setup();
                RaiseInterrupts(c.limit + 1);
                _exit(0);
            },
            testing::KilledBySignal(SIGABRT), "");
    }
}

TEST(Interrupt, InitPrintsTheLimitItReads) {
    setenv("ZB_INTERRUPT_MAX", "7", 1);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(XutInterruptInit());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "utInterruptMax = 7\n");
    EXPECT_TRUE(XutInterruptInit()); // arming again changes nothing
    // Seven signals also prove that the limit was taken over: under the default of 5 the sixth
    // would abort the test.
    EXPECT_EQ(RaiseInterrupts(7), 7);
}

TEST(Interrupt, CountCalls) {
    EXPECT_EQ(XutInterruptGet(), 0);
    EXPECT_EQ(XutInterruptIncr(), 1);
    EXPECT_EQ(XutInterruptSet(4), 4);
    EXPECT_EQ(XutInterruptGet(), 4);
    EXPECT_EQ(XutInterruptReset(), 0);
    EXPECT_EQ(XutInterruptGet(), 0);
}

TEST(Interrupt, IgnoredWhileAnotherThreadIsInAGuardedRead) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_TRUE(XutInterruptInit());
    // -2 is neither a byte count nor the -1 of a failure, so it means that the read has not
    // returned yet.
    std::atomic<X_INT4> got{-2};
    char byte = 0;
    std::thread reader([&] { got = XutReadAtomic(fds[0], &byte, 1); });
    // The signal must not be raised before the reader is inside its guarded call, or it would be
    // counted.
    while (!plex::platform::GuardActive())
        std::this_thread::yield();
    std::raise(SIGINT); // handled in this thread while the reader is inside its call
    EXPECT_EQ(XutInterruptGet(), 0);
    // The byte is written after the count is checked, because it ends the read and with it the
    // guard.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    reader.join();
    EXPECT_EQ(got.load(), 1);
    EXPECT_EQ(byte, 'x');
    close(fds[0]);
    close(fds[1]);
}

// A SIGINT sent to the reader itself while it sleeps in read(2): the guard ignores it,
// and the broken call is run again, so the read still gets its byte.
TEST(Interrupt, IgnoredByTheGuardedReadItBreaks) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_TRUE(XutInterruptInit());
    // 0 means that the reader has not yet published its thread id, which is needed to look up its
    // state.
    std::atomic<pid_t> tid{0};
    std::atomic<X_INT4> got{-2};
    char byte = 0;
    std::thread reader([&] {
        tid = gettid();
        got = XutReadAtomic(fds[0], &byte, 1);
    });
    while (tid == 0 || !plex::test::ThreadSleepsInRead(tid))
        std::this_thread::yield();
    // The signal is aimed at the reader's thread, and the call may return before it is delivered,
    // hence the wait that follows.
    ASSERT_EQ(pthread_kill(reader.native_handle(), SIGINT), 0);
    // Until the signal is taken and the reader reads again (or, broken, gives up).
    while (got == -2 &&
           (plex::test::ThreadSignalPending(tid, SIGINT) || !plex::test::ThreadSleepsInRead(tid)))
        std::this_thread::yield();
    EXPECT_EQ(XutInterruptGet(), 0);
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    reader.join();
    EXPECT_EQ(got.load(), 1);
    EXPECT_EQ(byte, 'y');
    close(fds[0]);
    close(fds[1]);
}

TEST(Interrupt, WakesAThreadPollingTheSelfPipe) {
    ASSERT_TRUE(XutInterruptInit());
    int fd = plex::ut::InterruptFd();
    ASSERT_GE(fd, 0);
    std::atomic<int> ready{-1};
    std::thread waiter([&] {
        pollfd p{fd, POLLIN, 0};
        ready = poll(&p, 1, -1);
    });
    // The order of raise and poll does not matter: the pipe stays readable until it is drained, so
    // a late poll returns at once.
    std::raise(SIGINT);
    waiter.join();
    EXPECT_EQ(ready.load(), 1);
    EXPECT_EQ(XutInterruptGet(), 1);
    // Draining empties the pipe, so the poll with zero timeout below finds nothing.
    plex::ut::InterruptDrain();
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
}

TEST(GuardedIo, ResultsAndErrors) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutWriteAtomic(fds[1], "ab", 2), 2);
    char buf[4] = {};
    EXPECT_EQ(XutReadAtomic(fds[0], buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "ab");
    // A pipe has nothing to synchronise: success without an error number.
    EXPECT_EQ(XutFsyncAtomic(fds[1]), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    close(fds[0]);
    close(fds[1]);

    struct Case {
        const char *what;
        X_INT4 result;
    };
    // A braced list is evaluated from left to right, so unlink fails last and its ENOENT is the
    // error left to check. The first three fail on the descriptors closed above.
    for (const Case &c : {Case{"read", XutReadAtomic(fds[0], buf, 1)},
                          Case{"write", XutWriteAtomic(fds[1], "a", 1)},
                          Case{"fsync", XutFsyncAtomic(fds[1])},
                          Case{"unlink", XutUnlinkAtomic("/nonexistent/plexcore66")}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, -1);
    }
    EXPECT_EQ(XutErrNumGet(), X_ERR_C);
    EXPECT_EQ(XutErrNumGetC(), ENOENT);
    EXPECT_EQ(XutFsyncAtomic(fds[1]), -1);
    EXPECT_EQ(XutErrNumGetC(), EBADF);
}

TEST(FrameCount, IsOneProcessWideWord) {
    X_INT4 *count = XutFrameCountGetPtr();
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(*count, 0);
    ++*count;
    EXPECT_EQ(XutFrameCountGetPtr(), count);
    EXPECT_EQ(*XutFrameCountGetPtr(), 1);
}
