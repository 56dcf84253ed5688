// The keyed lock registry and the locks by address built on it.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/core/alloc.h"
#include "foundation/core/upcalls.h"
#include "tests/foundation/sync/step.h"

namespace {

using plex::test::Actor;

std::vector<uintptr_t> copied, destroyed;

X_UINT4 Hash(X_PTR k) {
    return static_cast<X_UINT4>(reinterpret_cast<uintptr_t>(k));
}
X_BOOL Equal(X_PTR a, X_PTR b) {
    return a == b;
}
X_BOOL Copy(X_PTR k, X_PTR *out) {
    copied.push_back(reinterpret_cast<uintptr_t>(k));
    *out = k;
    return TRUE;
}
X_BOOL Forget(X_PTR k) {
    destroyed.push_back(reinterpret_cast<uintptr_t>(k));
    return TRUE;
}
X_PTR Key(uintptr_t k) {
    return reinterpret_cast<X_PTR>(k);
}

class Registry : public ::testing::Test {
  protected:
    void Make(X_INT4 kind, X_INT4 max_idle) {
        copied.clear();
        destroyed.clear();
        ASSERT_TRUE(XutDSMMCreate(Hash, Equal, Copy, Forget, kind, max_idle, &reg));
    }
    void TearDown() override {
        if (reg != nullptr) {
            EXPECT_TRUE(XutDSMMDestroy(&reg));
            EXPECT_EQ(reg, nullptr);
        }
    }
    XutDSMM reg = nullptr;
};

// The resource registry's shape: 100 idle locks kept. 101 addresses used one after
// another evict the first at the 101st release; the 100 most recent keep their locks.
TEST_F(Registry, EvictsTheLockIdleLongestAndReusesIdleOnes) {
    Make(XUT_DSMM_MUTEX, 100);
    std::vector<X_PTR> locks;
    for (uintptr_t k = 1; k <= 101; k++) {
        X_PTR lock = nullptr;
        ASSERT_TRUE(XutDSMMObjectCreate(reg, Key(k * 16), &lock));
        ASSERT_NE(lock, nullptr);
        ASSERT_TRUE(XutMutexLock(static_cast<XutMutex>(lock), -1.0));
        ASSERT_TRUE(XutMutexUnlock(static_cast<XutMutex>(lock)));
        locks.push_back(lock);
        ASSERT_TRUE(XutDSMMObjectDestroy(reg, Key(k * 16)));
        EXPECT_EQ(destroyed.size(), k <= 100 ? 0u : 1u);
    }
    EXPECT_EQ(destroyed, std::vector<uintptr_t>{16});
    copied.clear();
    for (uintptr_t k = 2; k <= 101; k++) {
        X_PTR lock = nullptr;
        ASSERT_TRUE(XutDSMMObjectCreate(reg, Key(k * 16), &lock));
        EXPECT_EQ(lock, locks[k - 1]);
    }
    EXPECT_TRUE(copied.empty()); // no entry was made anew
    for (uintptr_t k = 2; k <= 101; k++)
        ASSERT_TRUE(XutDSMMObjectDestroy(reg, Key(k * 16)));
    // Taken back in order 2..101 and released in the same order, so 2 is idle longest.
    X_PTR lock = nullptr;
    ASSERT_TRUE(XutDSMMObjectCreate(reg, Key(16), &lock));
    ASSERT_TRUE(XutDSMMObjectDestroy(reg, Key(16)));
    EXPECT_EQ(destroyed, (std::vector<uintptr_t>{16, 32}));
}

TEST_F(Registry, EntryInUseIsNeverEvicted) {
    Make(XUT_DSMM_MUTEX_FAST, 1);
    X_PTR held = nullptr, other = nullptr;
    ASSERT_TRUE(XutDSMMObjectCreate(reg, Key(1), &held));
    ASSERT_TRUE(XutDSMMObjectCreate(reg, Key(2), &other));
    ASSERT_TRUE(XutDSMMObjectCreate(reg, Key(3), &other));
    ASSERT_TRUE(XutDSMMObjectDestroy(reg, Key(2)));
    ASSERT_TRUE(XutDSMMObjectDestroy(reg, Key(3))); // two idle: 2 goes
    EXPECT_EQ(destroyed, std::vector<uintptr_t>{2});
    X_PTR again = nullptr;
    ASSERT_TRUE(XutDSMMObjectCreate(reg, Key(1), &again));
    EXPECT_EQ(again, held);
    ASSERT_TRUE(XutDSMMObjectDestroy(reg, Key(1)));
    ASSERT_TRUE(XutDSMMObjectDestroy(reg, Key(1))); // idle now: 3 goes
    EXPECT_EQ(destroyed, (std::vector<uintptr_t>{2, 3}));
}

TEST_F(Registry, UnbalancedAndUnknownReleasesAreIgnored) {
    Make(XUT_DSMM_MUTEX, 1);
    X_PTR lock = nullptr;
    ASSERT_TRUE(XutDSMMObjectCreate(reg, Key(1), &lock));
    ASSERT_TRUE(XutDSMMObjectDestroy(reg, Key(1)));
    // A second release of an idle entry must not queue it twice.
    EXPECT_TRUE(XutDSMMObjectDestroy(reg, Key(1)));
    EXPECT_TRUE(XutDSMMObjectDestroy(reg, Key(99)));
    EXPECT_TRUE(destroyed.empty());
    ASSERT_TRUE(XutDSMMObjectCreate(reg, Key(2), &lock));
    ASSERT_TRUE(XutDSMMObjectDestroy(reg, Key(2)));
    EXPECT_EQ(destroyed, std::vector<uintptr_t>{1});
}

TEST_F(Registry, KindWithoutLockYieldsNull) {
    Make(3, 4);
    X_PTR lock = reinterpret_cast<X_PTR>(1);
    EXPECT_TRUE(XutDSMMObjectCreate(reg, Key(7), &lock));
    EXPECT_EQ(lock, nullptr);
    EXPECT_TRUE(XutDSMMObjectDestroy(reg, Key(7)));
}

TEST_F(Registry, RwKindGivesReaderWriterMutexes) {
    XutInitThreads();
    Make(XUT_DSMM_RWMUTEX, 4);
    X_PTR lock = nullptr;
    ASSERT_TRUE(XutDSMMObjectCreate(reg, Key(7), &lock));
    auto rw = static_cast<XutRwMutex>(lock);
    X_INT4 quota = 0;
    ASSERT_TRUE(XutRwMutexGetReadQuota(rw, &quota));
    EXPECT_EQ(quota, 32);
    EXPECT_TRUE(XutRwMutexWriteLock(rw));
    EXPECT_TRUE(XutRwMutexUnlock(rw));
    EXPECT_TRUE(XutDSMMObjectDestroy(reg, Key(7)));
}

TEST_F(Registry, DestroyDestroysTheIdleEntriesOldestFirst) {
    Make(XUT_DSMM_MUTEX, 10);
    for (uintptr_t k : {5, 3, 9}) {
        X_PTR lock = nullptr;
        ASSERT_TRUE(XutDSMMObjectCreate(reg, Key(k), &lock));
    }
    for (uintptr_t k : {9, 5, 3})
        ASSERT_TRUE(XutDSMMObjectDestroy(reg, Key(k)));
    ASSERT_TRUE(XutDSMMDestroy(&reg));
    EXPECT_EQ(destroyed, (std::vector<uintptr_t>{9, 5, 3}));
}

// A new key's entry, its lock and its place in the table come from the heap: each refusal
// fails the call with 30 and leaves the registry as it was, and the key works afterwards.
TEST_F(Registry, RefusedNewEntryFailsWithNothingChanged) {
    setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1); // the report, then error 30
    for (X_INT4 kind : {XUT_DSMM_MUTEX, XUT_DSMM_MUTEX_FAST, XUT_DSMM_RWMUTEX}) {
        Make(kind, 100);
        copied.reserve(256); // the key callbacks themselves allocate nothing
        destroyed.reserve(256);
        bool refused = true;
        for (long n = 1; refused; ++n) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " refusal " + std::to_string(n));
            uintptr_t k = 1000 + static_cast<uintptr_t>(n);
            X_PTR lock = nullptr;
            std::size_t kept = copied.size() - destroyed.size();
            plex::core::FailNthAllocation(n);
            X_BOOL made = XutDSMMObjectCreate(reg, Key(k), &lock);
            X_INT4 error = XutErrNumGet();
            refused = plex::core::FailNthAllocation(0);
            if (made) {
                EXPECT_NE(lock, nullptr);
            } else {
                EXPECT_TRUE(refused);
                EXPECT_EQ(error, X_ERR_NO_MEMORY);
                EXPECT_EQ(copied.size() - destroyed.size(), kept); // no key kept
                ASSERT_TRUE(XutDSMMObjectCreate(reg, Key(k), &lock));
                EXPECT_NE(lock, nullptr);
            }
            EXPECT_TRUE(XutDSMMObjectDestroy(reg, Key(k)));
        }
        EXPECT_TRUE(XutDSMMDestroy(&reg));
    }
    unsetenv("ZB_FATAL_ERROR_CONTINUE");
}

TEST(ResourceLock, RecursiveAndExclusiveBetweenThreads) {
    XutInitThreads();
    int object = 0, unrelated = 0;
    ASSERT_TRUE(XutResourceLock(&object));
    ASSERT_TRUE(XutResourceLock(&object));
    Actor other;
    X_BOOL got = FALSE;
    // Another address is not held back.
    EXPECT_TRUE(
        other.Step([&] { got = XutResourceLock(&unrelated) && XutResourceUnlock(&unrelated); }));
    EXPECT_TRUE(got);
    EXPECT_FALSE(other.Step([&] { got = XutResourceLock(&object); }));
    ASSERT_TRUE(XutResourceUnlock(&object));
    EXPECT_TRUE(other.Blocked());
    ASSERT_TRUE(XutResourceUnlock(&object));
    other.Wait();
    EXPECT_TRUE(got);
    // Held by the other thread now: this thread's unlock fails and changes nothing.
    EXPECT_FALSE(XutResourceUnlock(&object));
    EXPECT_EQ(XutErrNumGet(), X_ERR_OS);
    ASSERT_TRUE(other.Step([&] { got = XutResourceUnlock(&object); }));
    EXPECT_TRUE(got);
    ASSERT_TRUE(XutResourceLock(&object));
    ASSERT_TRUE(XutResourceUnlock(&object));
}

// A lock leaves the error number as its lookup leaves it: 8 for an address new to the
// registry, untouched for a known one, also when the lock had to wait for its holder.
TEST(ResourceLock, ErrorNumberIsTheLookupsOnlyAlsoAfterAWait) {
    XutInitThreads();
    int object = 0;
    Actor other;
    X_INT4 error = 0;
    ASSERT_TRUE(other.Step([&] {
        XutErrNumSet(X_ERR_NONE);
        XutResourceLock(&object);
        error = XutErrNumGet();
    }));
    EXPECT_EQ(error, X_ERR_NOT_FOUND);
    X_BOOL got = FALSE;
    Actor waiter;
    EXPECT_FALSE(waiter.Step([&] {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        got = XutResourceLock(&object);
        error = XutErrNumGet();
    }));
    ASSERT_TRUE(other.Step([&] { XutResourceUnlock(&object); }));
    waiter.Wait();
    EXPECT_TRUE(got);
    EXPECT_EQ(error, X_ERR_VALUE_INVALID);
    ASSERT_TRUE(waiter.Step([&] { got = XutResourceUnlock(&object); }));
    EXPECT_TRUE(got);
}

TEST(ResourceLock, AddressesThatShareTheirLow32BitsAreDistinct) {
    if (sizeof(void *) < 8)
        GTEST_SKIP();
    XutInitThreads();
    X_PTR one = reinterpret_cast<X_PTR>(uintptr_t{0x100000010});
    X_PTR two = reinterpret_cast<X_PTR>(uintptr_t{0x200000010});
    ASSERT_TRUE(XutResourceLock(one));
    Actor other;
    X_BOOL got = FALSE;
    EXPECT_TRUE(other.Step([&] { got = XutResourceLock(two) && XutResourceUnlock(two); }));
    EXPECT_TRUE(got);
    ASSERT_TRUE(XutResourceUnlock(one));
}

} // namespace

// The switch's process mutex and lock registry come from the heap: a refusal switches
// nothing and fails with 30, and the next call makes the whole switch.
TEST(ThreadSwitch, RefusedAllocationSwitchesNothingAndCanBeRetried) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A refusal past the switch's own allocations leaves it whole.
    for (long n = 1; n <= 6; ++n) {
        SCOPED_TRACE("refusal " + std::to_string(n));
        EXPECT_EXIT(
            {
                setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1); // the report, then error 30
                plex::core::FailNthAllocation(n);
                X_BOOL first = XutInitThreads();
                X_INT4 error = XutErrNumGet();
                bool refused = plex::core::FailNthAllocation(0);
                bool sound = first ? plex::ut::ThreadMode()
                                   : refused && error == X_ERR_NO_MEMORY && !plex::ut::ThreadMode();
                bool retried = XutInitThreads() && plex::ut::ThreadMode() &&
                               XutProcessMutexLock() && XutProcessMutexUnlock() &&
                               XutResourceLock(&n) && XutResourceUnlock(&n);
                std::exit(sound && retried ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
