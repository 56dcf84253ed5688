// Mutexes, named mutexes and events, conditions and spinlocks.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "foundation/sync/sync.h"
#include "tests/foundation/sync/step.h"

namespace {

using plex::test::Actor;

// Exercises the locking calls from outside and checks the returned value together with the stored
// error; for X_ERR_OS the system's own code is checked as well. Blocking is made visible by Actor:
// Step returns false once the actor's thread has stayed asleep inside its call, the test then
// releases the lock from another thread, and Wait picks up the end of the step. Tests that need
// real contention call XutInitThreads first. The first test expects thread mode to be off, so it
// has to run before anything in the same process has made that switch.
enum class Kind { kFast, kEx, kKernel };
// Who has the mutex when the lock under test is tried: nobody, the test's own thread, or an Actor.
// CaseName indexes its name arrays with these values and those of Kind, so a new value needs a new
// name at the same position.
enum class Holder { kNone, kSelf, kOther };

XutMutex MakeMutex(Kind kind) {
    switch (kind) {
    case Kind::kFast:
        return XutMutexCreateFast(0);
    case Kind::kEx:
        return XutMutexCreateEx(0);
    case Kind::kKernel:
        return XutMutexCreate(0);
    }
    return nullptr;
}

TEST(ThreadSwitch, LocksBeforeTheSwitchSucceedAndCreateNothing) {
    int object = 0;
    EXPECT_TRUE(XutProcessMutexLock());
    EXPECT_TRUE(XutProcessMutexUnlock());
    // Nothing exists to unlock, so an unlock without a lock succeeds too.
    EXPECT_TRUE(XutProcessMutexUnlock());
    // The resource is named by an address, here that of a local int.
    EXPECT_TRUE(XutResourceLock(&object));
    EXPECT_TRUE(XutResourceUnlock(&object));
    EXPECT_TRUE(XutResourceUnlock(&object));
    // The calls above must not have turned thread mode on as a side effect.
    EXPECT_FALSE(plex::ut::ThreadMode());
    EXPECT_EQ(XutThreadSelf(), nullptr);
}

TEST(ThreadSwitch, SecondSwitchKeepsTheProcessMutex) {
    ASSERT_TRUE(XutInitThreads());
    EXPECT_TRUE(plex::ut::ThreadMode());
    // Held across the second switch on purpose: if that switch put a new mutex in place, this hold
    // would be lost and the first unlock below would already fail.
    ASSERT_TRUE(XutProcessMutexLock());
    ASSERT_TRUE(XutInitThreads());
    // Still the mutex this thread holds once: one unlock releases it, a second fails.
    EXPECT_TRUE(XutProcessMutexUnlock());
    EXPECT_FALSE(XutProcessMutexUnlock());
    EXPECT_EQ(XutErrNumGet(), X_ERR_OS);
    EXPECT_EQ(XutErrNumGetOs(), EPERM);
}

TEST(ThreadSwitch, ConcurrentSwitchesAllSeeItComplete) {
    std::vector<std::thread> threads;
    // The threads only count failures; the check comes after the joins, when no thread can change
    // the number any more.
    std::atomic<int> bad{0};
    for (int i = 0; i < 8; i++)
        threads.emplace_back([&] {
            XutInitThreads();
            // Returning means the switch is complete: the process mutex is usable.
            if (!XutProcessMutexLock() || !XutProcessMutexUnlock())
                bad++;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

// One row of the table: the lock is tried with this timeout, in seconds, against a mutex of this
// kind in this state. A row that expects TRUE carries error 0, so the error is left unchecked
// after a success.
struct LockCase {
    Kind kind;
    Holder holder;
    double timeout;
    X_BOOL result;
    X_INT4 error; // 0: not looked at
};

// Keeps the test names short: the case is in the name already.
void PrintTo(const LockCase &, std::ostream *os) {
    *os << "case";
}

class MutexLockTable : public ::testing::TestWithParam<LockCase> {};

// Sets up the holder, tries the lock once, then undoes exactly the holds that were taken. For
// kSelf with timeout 0.0 that is two locks and two unlocks by this thread; for kOther with 0.0 the
// try fails and only the actor has something to release.
TEST_P(MutexLockTable, ResultAndError) {
    const LockCase &c = GetParam();
    XutInitThreads();
    XutMutex m = MakeMutex(c.kind);
    ASSERT_NE(m, nullptr);
    Actor other;
    if (c.holder == Holder::kSelf) {
        ASSERT_TRUE(XutMutexLock(m, -1.0));
    }
    if (c.holder == Holder::kOther) {
        // The hold belongs to the actor's thread and outlives the step, because that thread keeps
        // running until the actor is destroyed. The unlock further down has to be a step of the
        // same actor for the same reason.
        ASSERT_TRUE(other.Step([&] { XutMutexLock(m, -1.0); }));
    }
    // Clears what earlier calls left, so that the error compared below comes from this lock.
    XutErrNumSet(X_ERR_NONE);
    X_BOOL got = XutMutexLock(m, c.timeout);
    EXPECT_EQ(got, c.result);
    if (c.error != 0) {
        EXPECT_EQ(XutErrNumGet(), c.error);
    }
    if (got) {
        EXPECT_TRUE(XutMutexUnlock(m));
    }
    if (c.holder == Holder::kSelf) {
        EXPECT_TRUE(XutMutexUnlock(m));
    }
    if (c.holder == Holder::kOther) {
        ASSERT_TRUE(other.Step([&] { XutMutexUnlock(m); }));
    }
    // Nobody holds it now.
    EXPECT_TRUE(XutMutexLock(m, 0.0));
    EXPECT_TRUE(XutMutexUnlock(m));
    EXPECT_TRUE(XutMutexDestroy(m));
}

// Crosses kinds, holders and timeouts. A holder that leaves the mutex free to this thread gives 7
// rows and kOther gives 6, so each kind has 7 + 7 + 6 = 20 rows and the table has 60.
std::vector<LockCase> LockCases() {
    std::vector<LockCase> cases;
    for (Kind k : {Kind::kFast, Kind::kEx, Kind::kKernel}) {
        for (Holder h : {Holder::kNone, Holder::kSelf, Holder::kOther}) {
            // kSelf counts as free because all three kinds are recursive: the holder's next lock
            // succeeds at once, whatever valid timeout it passes.
            bool free = h != Holder::kOther;
            // -1.0 waits without limit. With kOther the row would hang, since the actor lets go
            // only after the tried lock has returned.
            if (free)
                cases.push_back({k, h, -1.0, TRUE, 0});
            cases.push_back({k, h, 0.0, free, free ? 0 : 9});
            cases.push_back({k, h, 0.05, free, free ? 0 : 9});
            // Below a millisecond the kernel kind tries once; the fast kind waits.
            cases.push_back({k, h, 0.0004, free, free ? 0 : 9});
            // -1.0 is the one negative timeout that is accepted. Other negatives and NaN fail with
            // 7 even when the mutex is free, so the holder makes no difference here.
            cases.push_back({k, h, -2.0, FALSE, 7});
            cases.push_back({k, h, -0.5, FALSE, 7});
            cases.push_back({k, h, std::nan(""), FALSE, 7});
        }
    }
    return cases;
}

// Builds a name from letters, digits and underscores, as gtest requires, and unique within the
// suite. Kernel, kOther and -0.5 give "-0.500000", then "m0p500000", and so
// "Kernel_Other_m0p500000". to_string keeps six decimals, which tells 0.0004 from 0.0; two
// timeouts that differ only beyond that would get the same name.
std::string CaseName(const ::testing::TestParamInfo<LockCase> &info) {
    const LockCase &c = info.param;
    static const char *const kinds[] = {"Fast", "Ex", "Kernel"};
    static const char *const holders[] = {"Free", "Self", "Other"};
    // NaN gets a fixed text because the library may print it with a sign.
    std::string t = std::isnan(c.timeout) ? "NaN" : std::to_string(c.timeout);
    for (char &ch : t)
        if (ch == '.' || ch == '-')
            ch = ch == '.' ? 'p' : 'm';
    return std::string(kinds[static_cast<int>(c.kind)]) + "_" +
           holders[static_cast<int>(c.holder)] + "_" + t;
}

INSTANTIATE_TEST_SUITE_P(KindTimeoutHolder, MutexLockTable, ::testing::ValuesIn(LockCases()),
                         CaseName);

// Follows the hold count of a recursive mutex from 2 to 0. The actor blocks at 2, must still be
// blocked at 1, and gets in only at 0.
TEST(Mutex, OtherThreadEntersOnlyAfterTheLastUnlock) {
    XutInitThreads();
    for (Kind kind : {Kind::kFast, Kind::kKernel}) {
        XutMutex m = MakeMutex(kind);
        ASSERT_TRUE(XutMutexLock(m, -1.0));
        ASSERT_TRUE(XutMutexLock(m, 0.0));
        Actor other;
        // False means the actor is blocked in the lock. The step stays pending and finishes by
        // itself after the last unlock, which is what Wait below relies on.
        EXPECT_FALSE(other.Step([&] { XutMutexLock(m, -1.0); }));
        EXPECT_TRUE(XutMutexUnlock(m));
        EXPECT_TRUE(other.Blocked());
        EXPECT_TRUE(XutMutexUnlock(m));
        other.Wait();
        // The actor owns the mutex now, so the thread that held it twice before is turned away
        // like any other.
        EXPECT_FALSE(XutMutexLock(m, 0.0));
        EXPECT_TRUE(other.Step([&] { XutMutexUnlock(m); }));
        XutMutexDestroy(m);
    }
}

TEST(Mutex, UnlockByAThreadThatDoesNotHoldItChangesNothing) {
    XutInitThreads();
    for (Kind kind : {Kind::kFast, Kind::kKernel}) {
        XutMutex m = MakeMutex(kind);
        Actor holder;
        ASSERT_TRUE(holder.Step([&] { XutMutexLock(m, -1.0); }));
        EXPECT_FALSE(XutMutexUnlock(m));
        EXPECT_EQ(XutErrNumGet(), X_ERR_OS);
        EXPECT_EQ(XutErrNumGetOs(), EPERM);
        // The refused unlock must not have released the actor's hold; if it had, this try would
        // succeed.
        EXPECT_FALSE(XutMutexLock(m, 0.0));
        X_BOOL released = FALSE;
        // The holder's own unlock still works, so the stray one did not use up its hold either.
        ASSERT_TRUE(holder.Step([&] { released = XutMutexUnlock(m); }));
        EXPECT_TRUE(released);
        XutMutexDestroy(m);
    }
}

// The held argument may be 0 or 1 only, and a null handle is reported as an error by each call
// listed. Creators are compared with nullptr so that every row yields FALSE on failure, whatever
// its call returns.
TEST(Mutex, ArgumentErrors) {
    struct Case {
        const char *what;
        std::function<X_BOOL()> call;
        X_INT4 error;
    };
    const Case cases[] = {
        {"fast held 2", [] { return XutMutexCreateFast(2) != nullptr; }, 7},
        {"ex held -1", [] { return XutMutexCreateEx(-1) != nullptr; }, 7},
        {"kernel held 2", [] { return XutMutexCreate(2) != nullptr; }, 7},
        {"named held 2", [] { return XutMutexCreateNamedNp("m", 2) != nullptr; }, 7},
        {"lock NULL", [] { return XutMutexLock(nullptr, -1.0); }, 7},
        {"unlock NULL", [] { return XutMutexUnlock(nullptr); }, 7},
        {"destroy NULL", [] { return XutMutexDestroy(nullptr); }, 7},
        {"wake NULL", [] { return XutCondWakeAll(nullptr); }, 7},
        {"spin held 2", [] { return XutSpinlockCreate(2) != nullptr; }, 7},
        {"spin lock NULL", [] { return XutSpinlockLock(nullptr); }, 7},
        {"spin unlock NULL", [] { return XutSpinlockUnlock(nullptr); }, 7},
        {"spin destroy NULL", [] { return XutSpinlockDestroy(nullptr); }, 7},
    };
    for (const Case &c : cases) {
        // Nearly every row expects the same code, so without this reset the error of one row could
        // satisfy the next.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(XutErrNumGet(), c.error) << c.what;
    }
}

TEST(Mutex, CreatedHeldIsHeldByTheCreator) {
    XutInitThreads();
    for (XutMutex m : {XutMutexCreateFast(1), XutMutexCreateEx(1), XutMutexCreate(1)}) {
        Actor other;
        X_BOOL got = TRUE;
        // Asked from another thread because the creator could lock its own mutex again and learn
        // nothing.
        ASSERT_TRUE(other.Step([&] { got = XutMutexLock(m, 0.0); }));
        EXPECT_FALSE(got);
        EXPECT_TRUE(XutMutexUnlock(m));
        ASSERT_TRUE(other.Step([&] { got = XutMutexLock(m, 0.0) && XutMutexUnlock(m); }));
        EXPECT_TRUE(got);
        XutMutexDestroy(m);
    }
}

// Counts handles on one name. Creating gives the first, attaching returns the same pointer as a
// second, and each XutCondDestroy closes one, for mutexes as well as events. The name stays taken
// until the last is closed.
TEST(NamedObjects, OneNamespaceForMutexesAndEvents) {
    X_PTR m = XutMutexCreateNamedNp("shared", 0);
    ASSERT_NE(m, nullptr);
    struct Case {
        const char *what;
        std::function<X_PTR()> call;
        X_INT4 os_error; // 0: succeeds
    };
    // 183 is expected where the name is taken, even by the other kind, and 2 where no object of
    // the requested kind has the name. "Shared" is unknown because case counts.
    const Case cases[] = {
        {"mutex again", [] { return XutMutexCreateNamedNp("shared", 0); }, 183},
        {"event on a mutex name", [] { return (X_PTR)XutCondCreateNamedNp("shared"); }, 183},
        {"attach the mutex", [] { return XutMutexAttachNamedNp("shared"); }, 0},
        {"attach as event", [] { return (X_PTR)XutCondAttachNamedNp("shared"); }, 2},
        {"attach unknown", [] { return XutMutexAttachNamedNp("Shared"); }, 2},
        {"attach unknown event", [] { return (X_PTR)XutCondAttachNamedNp("none"); }, 2},
    };
    for (const Case &c : cases) {
        X_PTR h = c.call();
        if (c.os_error == 0) {
            EXPECT_EQ(h, m) << c.what;
            // Closes only the handle the attach gave. The first one must stay open, since the rows
            // after it still need the name to be in use.
            XutCondDestroy(static_cast<XutCond>(h));
        } else {
            EXPECT_EQ(h, nullptr) << c.what;
            EXPECT_EQ(XutErrNumGet(), X_ERR_OS) << c.what;
            EXPECT_EQ(XutErrNumGetOs(), c.os_error) << c.what;
        }
    }
    EXPECT_TRUE(XutCondDestroy(static_cast<XutCond>(m)));
    // The last handle closed, the name is free again, for either kind.
    XutCond e = XutCondCreateNamedNp("shared");
    ASSERT_NE(e, nullptr);
    XutCond e2 = XutCondAttachNamedNp("shared");
    EXPECT_EQ(e2, e);
    XutCondDestroy(e2);
    XutCondDestroy(e);
    EXPECT_EQ(XutMutexAttachNamedNp("shared"), nullptr);
}

TEST(NamedObjects, NamedMutexCreatedHeldIsHeld) {
    XutInitThreads();
    X_PTR h = XutMutexCreateNamedNp("held", 1);
    ASSERT_NE(h, nullptr);
    // A refused second creation does not disturb the holder.
    EXPECT_EQ(XutMutexCreateNamedNp("held", 1), nullptr);
    XutCondDestroy(static_cast<XutCond>(h));
}

TEST(Cond, WakeAllReleasesEveryWaiter) {
    XutInitThreads();
    XutMutex m = XutMutexCreateEx(0);
    XutCond c = XutCondCreate();
    bool go = false;
    constexpr int kWaiters = 6;
    std::vector<std::unique_ptr<Actor>> waiters;
    std::vector<X_BOOL> results(kWaiters, FALSE);
    for (int i = 0; i < kWaiters; i++) {
        waiters.push_back(std::make_unique<Actor>());
        // Each waiter has to be asleep in the wait before the next one starts, so that all six are
        // waiting when the single wake comes. The index is captured by value because the step
        // outlives this loop pass.
        EXPECT_FALSE(waiters.back()->Step([&, i] {
            XutMutexLock(m, -1.0);
            X_BOOL ok = TRUE;
            // Looks at go again after each return, so a wake without the flag set only leads to
            // another wait. A failed wait ends the loop and shows up in results.
            while (!go && ok)
                ok = XutCondWait(c, m, -1.0);
            results[i] = ok;
            XutMutexUnlock(m);
        }));
    }
    XutMutexLock(m, -1.0);
    // Changed while m is held: a waiter cannot test the old value and then go to sleep after the
    // wake has passed.
    go = true;
    EXPECT_TRUE(XutCondWakeAll(c));
    XutMutexUnlock(m);
    for (int i = 0; i < kWaiters; i++) {
        waiters[i]->Wait();
        EXPECT_TRUE(results[i]);
    }
    XutCondDestroy(c);
    XutMutexDestroy(m);
}

// Every waiter acknowledges each round, then at once waits for the next, which resets
// the event while slower waiters of the same round have not run yet. A wake that one of
// them misses hangs the test.
TEST(Cond, WakeAllSurvivesResetsByNewWaitsStress) {
    XutInitThreads();
    XutMutex m = XutMutexCreateEx(0);
    XutCond round_cond = XutCondCreate();
    XutCond ack_cond = XutCondCreate();
    constexpr int kWaiters = 4;
    constexpr int kRounds = 2000;
    int round = 0;
    int acks = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; i++)
        waiters.emplace_back([&] {
            int seen = 0;
            XutMutexLock(m, -1.0);
            while (seen < kRounds) {
                // Each waiter sees every round exactly once, as the main thread does not move on
                // before all four have acknowledged. Its seen therefore runs 1, 2, 3 and so on up
                // to 2000.
                while (round == seen)
                    XutCondWait(round_cond, m, -1.0);
                seen = round;
                acks++;
                XutCondWakeAll(ack_cond);
            }
            XutMutexUnlock(m);
        });
    XutMutexLock(m, -1.0);
    for (int r = 1; r <= kRounds; r++) {
        // The count is reset and the round advanced under m. Waiters can act on them only when the
        // wait for acknowledgements below gives the mutex up, so no acknowledgement of the new
        // round is lost to the reset.
        acks = 0;
        round = r;
        XutCondWakeAll(round_cond);
        while (acks < kWaiters)
            XutCondWait(ack_cond, m, -1.0);
    }
    XutMutexUnlock(m);
    for (auto &t : waiters)
        t.join();
    EXPECT_EQ(round, kRounds);
    XutCondDestroy(round_cond);
    XutCondDestroy(ack_cond);
    XutMutexDestroy(m);
}

// A wait that is refused for its arguments must not release the mutex on the way out. Timeout 0 is
// refused here, whereas XutMutexLock takes it as a single try.
TEST(Cond, ArgumentErrorsLeaveTheMutexHeld) {
    XutInitThreads();
    XutMutex m = XutMutexCreateEx(1);
    XutCond c = XutCondCreate();
    struct Case {
        const char *what;
        XutCond cond;
        XutMutex mutex;
        double timeout;
    };
    const Case cases[] = {
        {"NULL condition", nullptr, m, 1.0},
        {"NULL mutex", c, nullptr, 1.0},
        {"timeout 0", c, m, 0.0},
        {"timeout -2", c, m, -2.0},
        {"timeout NaN", c, m, std::nan("")},
    };
    for (const Case &k : cases) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XutCondWait(k.cond, k.mutex, k.timeout)) << k.what;
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID) << k.what;
        Actor other;
        X_BOOL got = TRUE;
        ASSERT_TRUE(other.Step([&] { got = XutMutexLock(m, 0.0); }));
        EXPECT_FALSE(got) << k.what;
    }
    XutMutexUnlock(m);
    XutCondDestroy(c);
    XutMutexDestroy(m);
}

TEST(Cond, TimeoutTakesTheMutexBack) {
    XutInitThreads();
    XutMutex m = XutMutexCreateEx(1);
    XutCond c = XutCondCreate();
    // Nobody ever wakes c, so the wait ends after 20 ms. It returns FALSE and yet holds m again,
    // as the actor's failed try and this thread's successful unlock show.
    EXPECT_FALSE(XutCondWait(c, m, 0.02));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    Actor other;
    X_BOOL got = TRUE;
    ASSERT_TRUE(other.Step([&] { got = XutMutexLock(m, 0.0); }));
    EXPECT_FALSE(got);
    EXPECT_TRUE(XutMutexUnlock(m));
    XutCondDestroy(c);
    XutMutexDestroy(m);
}

TEST(Cond, WaitWithAMutexNotHeldFailsWithTheOsError) {
    XutInitThreads();
    XutMutex m = XutMutexCreateEx(0);
    XutCond c = XutCondCreate();
    // The arguments are valid here, so the failure comes from the ownership check and carries
    // EPERM, unlike the refused arguments in the test above.
    EXPECT_FALSE(XutCondWait(c, m, 1.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_OS);
    EXPECT_EQ(XutErrNumGetOs(), EPERM);
    XutCondDestroy(c);
    XutMutexDestroy(m);
}

TEST(Spinlock, ExtraUnlockFailsAndLeavesItFree) {
    // Created held, so the first unlock below has a hold to release.
    XutSpinlock s = XutSpinlockCreate(1);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(XutSpinlockUnlock(s));
    EXPECT_FALSE(XutSpinlockUnlock(s));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // Still free: one lock and one unlock, and the next unlock fails again.
    EXPECT_TRUE(XutSpinlockLock(s));
    EXPECT_TRUE(XutSpinlockUnlock(s));
    EXPECT_FALSE(XutSpinlockUnlock(s));
    EXPECT_TRUE(XutSpinlockDestroy(s));
}

TEST(Spinlock, ExcludesOtherThreads) {
    XutSpinlock s = XutSpinlockCreate(0);
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    long counter = 0; // guarded by the spinlock only
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; r++) {
                XutSpinlockLock(s);
                // Reads and writes back in two steps, so two threads inside at once would lose an
                // increment. With the lock working, 4 threads of 20000 rounds end at exactly
                // 80000.
                counter = counter + 1;
                XutSpinlockUnlock(s);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
    XutSpinlockDestroy(s);
}

} // namespace
