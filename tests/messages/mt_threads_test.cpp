// Message types in thread mode: the tables under their mutex.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "messages/mt.h"
#include "tests/messages/mt_support.h"
#include "tests/support/output.h"

namespace {

// Switches to thread mode once, then repeats both initialisers and expects the same mutex pointer.
// The first check needs a process in which nothing has created the mutex yet.
TEST(MtThreads, SwitchIsOnceAndKeepsTheMutex) {
    EXPECT_EQ(plex::msg::TypeTableMutex(), nullptr);
    ASSERT_TRUE(XmsgInitThreads());
    XutMutex mutex = plex::msg::TypeTableMutex();
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(XmsgInitThreads());
    // A later explicit call must not replace a mutex others may hold.
    EXPECT_TRUE(XmsgMtInitThreadSafe());
    EXPECT_EQ(plex::msg::TypeTableMutex(), mutex);
}

TEST(MtThreads, InitThreadSafeAloneBuildsOnceAndKeepsTheMutex) {
    EXPECT_TRUE(XmsgMtInitThreadSafe());
    XutMutex mutex = plex::msg::TypeTableMutex();
    ASSERT_NE(mutex, nullptr);
    // The table is already filled with 213 names at this point, and finding 213 again after the
    // second call shows that nothing was registered twice.
    EXPECT_EQ(XutHashGetSize(XmsgMtGetNameTable()), 213);
    EXPECT_TRUE(XmsgMtInitThreadSafe());
    EXPECT_EQ(plex::msg::TypeTableMutex(), mutex);
    EXPECT_EQ(XutHashGetSize(XmsgMtGetNameTable()), 213);
}

TEST(MtThreads, CreateLookupAndTraverseAtOnce) {
    ASSERT_TRUE(XmsgInitThreads());
    constexpr int kThreads = 6;
    constexpr int kTypes = 60;
    // Workers count mismatches here, and the test asserts on the total once all of them have
    // joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kTypes; i++) {
                std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                // Each thread gets its own block of numbers: thread 2 at i = 5 uses 12005. With 60
                // types per thread the blocks of 1000 cannot overlap.
                X_INT4 num = 10000 + t * 1000 + i;
                XmsgMt mt = XmsgMtCreate(name.c_str(), num, "int4 { str real8 }");
                if (mt == nullptr || XmsgMtLookup(name.c_str()) != mt ||
                    XmsgMtLookupByNum(num) != mt || XmsgMtLookup("conn_init") == nullptr)
                    failures++;
                if (i % 10 == 0) {
                    // Other threads add and destroy types meanwhile, so only the lower bound of
                    // 213 can be checked here.
                    if (plex::test::CountTypes() < 213)
                        failures++;
                }
                if (i % 2 == 1 && !XmsgMtDestroy(mt))
                    failures++;
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    // Odd i were destroyed, so 30 types per thread remain: 213 + 6 * 60 / 2 = 393.
    EXPECT_EQ(plex::test::CountTypes(), 213 + kThreads * kTypes / 2);
}

// A grammar the lexer rejects jumps back inside the hold of the mutex and releases it.
TEST(MtThreads, LexerRejectionLeavesTheMutexFree) {
    ASSERT_TRUE(XmsgInitThreads());
    plex::test::OutputCapture quiet;
    for (const char *grammar : {"int4 }", "int4, str", "\"s\"", "{ int4 { str } }"}) {
        SCOPED_TRACE(grammar);
        EXPECT_EQ(XmsgMtCreate("rejected", 55, grammar), nullptr);
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
        bool taken = false;
        // The lock is tried from a second thread, because a recursive mutex would let its holder
        // in again. Reading taken after join needs no atomic.
        std::thread other([&taken] {
            XutMutex mutex = plex::msg::TypeTableMutex();
            taken = XutMutexLock(mutex, 0.0) == TRUE;
            if (taken)
                XutMutexUnlock(mutex);
        });
        other.join();
        EXPECT_TRUE(taken);
    }
}

} // namespace
