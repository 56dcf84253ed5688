// The reader/writer mutex, driven step by step from several threads.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "tests/foundation/sync/step.h"

namespace {

using plex::test::Actor;

// Checks who may enter a reader/writer mutex, and in which order, by making three threads take one
// call at a time; later tests add argument errors, a random stress run and many mutexes held by
// one thread. Holds belong to the thread that took them, so the fixture runs each lock, unlock and
// query on a chosen Actor. A helper that returns false has left its actor blocked; the test then
// changes the state from another actor and calls Wait before it reads the result. Every hold must
// be released and every blocked step finished before a test ends, because TearDown destroys the
// mutex and the actors' destructors join their threads.
class RwSteps : public ::testing::Test {
  protected:
    void SetUp() override {
        XutInitThreads();
        // 32 is the largest read quota accepted, as the argument table below refuses 33. It keeps
        // the slots from running out in the tests that are about order.
        rw = XutRwMutexCreate(0, 32);
        ASSERT_NE(rw, nullptr);
    }
    void TearDown() override { XutRwMutexDestroy(rw); }

    // One call of the mutex as a step; its result lands in the actor's slot.
    bool Read(Actor &actor, X_BOOL *r = nullptr) {
        // The slot pointer is captured by value because a blocked step goes on after this function
        // has returned. The slot itself must live until the step is done.
        return actor.Step([this, r] { Keep(r, XutRwMutexReadLock(rw)); });
    }
    bool Write(Actor &actor, X_BOOL *r = nullptr) {
        return actor.Step([this, r] { Keep(r, XutRwMutexWriteLock(rw)); });
    }
    bool Unlock(Actor &actor, X_BOOL *r = nullptr) {
        return actor.Step([this, r] { Keep(r, XutRwMutexUnlock(rw)); });
    }
    bool Upgrade(Actor &actor, double timeout, X_BOOL *r, X_INT4 *err = nullptr) {
        return actor.Step([this, timeout, r, err] {
            Keep(r, XutRwMutexUpgradeLock(rw, timeout));
            // Fetched inside the same step, so that it is the error this upgrade left and not that
            // of a later call.
            if (err != nullptr)
                *err = XutErrNumGet();
        });
    }
    // Runs the query on the actor's thread, since the answer is about the calling thread's own
    // holds. Use it only on an actor that is not blocked: Step first waits for a pending step to
    // finish.
    X_BOOL Ask(Actor &actor, X_BOOL (*f)(XutRwMutex)) {
        X_BOOL r = FALSE;
        actor.Step([&] { r = f(rw); });
        return r;
    }
    static void Keep(X_BOOL *slot, X_BOOL v) {
        if (slot != nullptr)
            *slot = v;
    }

    XutRwMutex rw = nullptr;
    Actor a, b, c;
};

// Write by the only reader converts at once and adds a hold to the two reads, so A has three. B's
// write stays blocked at two and at one, and enters only after the third unlock.
TEST_F(RwSteps, TwoReadsThenWriteNeedThreeUnlocks) {
    ASSERT_TRUE(Read(a));
    ASSERT_TRUE(Read(a));
    ASSERT_TRUE(Write(a));
    EXPECT_TRUE(Ask(a, XutRwMutexWriteLocked));
    EXPECT_FALSE(Write(b));
    ASSERT_TRUE(Unlock(a));
    ASSERT_TRUE(Unlock(a));
    EXPECT_TRUE(b.Blocked());
    ASSERT_TRUE(Unlock(a));
    b.Wait();
    EXPECT_TRUE(Ask(b, XutRwMutexWriteLocked));
    EXPECT_FALSE(Ask(a, XutRwMutexReadLocked));
    ASSERT_TRUE(Unlock(b));
}

TEST_F(RwSteps, WaitingWriterGoesBeforeNewReaders) {
    ASSERT_TRUE(Read(a));
    EXPECT_FALSE(Write(b));
    // Only a read lock is held at this point, yet the new reader blocks, because B is already
    // waiting to write. Without that rule a stream of readers could keep a writer out for ever.
    EXPECT_FALSE(Read(c));
    ASSERT_TRUE(Unlock(a));
    b.Wait();
    EXPECT_TRUE(c.Blocked());
    ASSERT_TRUE(Unlock(b));
    c.Wait();
    EXPECT_TRUE(Ask(c, XutRwMutexReadLocked));
    ASSERT_TRUE(Unlock(c));
}

TEST_F(RwSteps, RecursiveReaderPassesAWaitingWriter) {
    ASSERT_TRUE(Read(a));
    EXPECT_FALSE(Write(b));
    // A already reads, so it may pass the waiting writer. If it had to queue, A would wait for B
    // while B waits for A's first hold.
    EXPECT_TRUE(Read(a));
    ASSERT_TRUE(Unlock(a));
    EXPECT_TRUE(b.Blocked());
    ASSERT_TRUE(Unlock(a));
    b.Wait();
    ASSERT_TRUE(Unlock(b));
}

// A read taken by the writer counts as one more write hold and does not downgrade anything: B's
// read is still blocked after the first unlock.
TEST_F(RwSteps, WriterThatReadsHoldsTwoWriteHolds) {
    ASSERT_TRUE(Write(a));
    ASSERT_TRUE(Read(a));
    EXPECT_TRUE(Ask(a, XutRwMutexReadLocked));
    EXPECT_TRUE(Ask(a, XutRwMutexWriteLocked));
    EXPECT_FALSE(Read(b));
    ASSERT_TRUE(Unlock(a));
    EXPECT_TRUE(b.Blocked());
    ASSERT_TRUE(Unlock(a));
    b.Wait();
    EXPECT_TRUE(Ask(b, XutRwMutexReadLocked));
    EXPECT_FALSE(Ask(b, XutRwMutexWriteLocked));
    ASSERT_TRUE(Unlock(b));
}

TEST_F(RwSteps, UpgradeWithTimeoutZeroWhileAnotherReads) {
    ASSERT_TRUE(Read(a));
    ASSERT_TRUE(Read(b));
    // Preset to the opposite of what is expected, so that the check below proves the call has
    // written its result.
    X_BOOL r = TRUE;
    X_INT4 err = 0;
    ASSERT_TRUE(Upgrade(a, 0.0, &r, &err));
    EXPECT_FALSE(r);
    EXPECT_EQ(err, 9);
    // A failed upgrade leaves the caller with the read hold it had, which is why A is among those
    // unlocked at the end.
    EXPECT_TRUE(Ask(a, XutRwMutexReadLocked));
    EXPECT_FALSE(Ask(a, XutRwMutexWriteLocked));
    // Nothing waits: a new reader still gets in.
    EXPECT_TRUE(Read(c));
    for (Actor *x : {&a, &b, &c})
        ASSERT_TRUE(Unlock(*x));
}

TEST_F(RwSteps, OnlyReaderUpgradesAtOnceOthersWait) {
    ASSERT_TRUE(Read(a));
    X_BOOL r = FALSE;
    ASSERT_TRUE(Upgrade(a, 0.0, &r));
    EXPECT_TRUE(r);
    EXPECT_TRUE(Ask(a, XutRwMutexWriteLocked));
    // One unlock is enough: an upgrade converts the existing read hold, while a write lock taken
    // inside a read adds one.
    ASSERT_TRUE(Unlock(a));

    ASSERT_TRUE(Read(a));
    ASSERT_TRUE(Read(b));
    EXPECT_FALSE(Upgrade(a, -1.0, &r));
    // A reader waits behind the upgrade; so does a plain writer.
    EXPECT_FALSE(Read(c));
    // B was the only other reader. Its leaving lets A's upgrade finish, and C stays blocked until
    // A has unlocked.
    ASSERT_TRUE(Unlock(b));
    a.Wait();
    EXPECT_TRUE(r);
    EXPECT_TRUE(Ask(a, XutRwMutexWriteLocked));
    EXPECT_TRUE(c.Blocked());
    ASSERT_TRUE(Unlock(a));
    c.Wait();
    ASSERT_TRUE(Unlock(c));
}

// Both A and C want to write when B leaves. The upgrade wins, and C enters only after A's single,
// converted hold is released.
TEST_F(RwSteps, UpgradersGoBeforePlainWriters) {
    ASSERT_TRUE(Read(a));
    ASSERT_TRUE(Read(b));
    X_BOOL r = FALSE;
    EXPECT_FALSE(Upgrade(a, -1.0, &r));
    EXPECT_FALSE(Write(c));
    ASSERT_TRUE(Unlock(b));
    a.Wait();
    EXPECT_TRUE(r);
    EXPECT_TRUE(c.Blocked());
    ASSERT_TRUE(Unlock(a));
    c.Wait();
    ASSERT_TRUE(Unlock(c));
}

// A and B read; A upgrades with a short timeout; B takes the write lock (it is now the
// only reader, so it converts at once); A's timeout passes while B writes. A must not
// take its read holds back beside B, and C's write lock must not enter before B's last
// unlock.
TEST_F(RwSteps, TimedOutUpgradeWaitsForTheWriterToLeave) {
    ASSERT_TRUE(Read(a));
    ASSERT_TRUE(Read(b));
    X_BOOL up = TRUE;
    X_INT4 up_err = 0;
    // Long enough for the next two steps to come first.
    EXPECT_FALSE(Upgrade(a, 0.4, &up, &up_err));
    // Adds a second hold for B, on top of its read.
    ASSERT_TRUE(Write(b));
    EXPECT_FALSE(Write(c));
    // Let A's time-out pass (there is nothing to wait for but time).
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(a.Blocked());
    ASSERT_TRUE(Unlock(b));
    // B still has one hold left, so its thread keeps writing and neither of the two waiting
    // threads may move.
    EXPECT_TRUE(a.Blocked());
    EXPECT_TRUE(c.Blocked());
    ASSERT_TRUE(Unlock(b));
    a.Wait();
    // The upgrade is reported as timed out only now, although its 0.4 s ended long before: the
    // call cannot return until A has its read hold back.
    EXPECT_FALSE(up);
    EXPECT_EQ(up_err, 9);
    EXPECT_TRUE(Ask(a, XutRwMutexReadLocked));
    // A came back as a reader, and that alone keeps the writer out.
    EXPECT_TRUE(c.Blocked());
    ASSERT_TRUE(Unlock(a));
    c.Wait();
    EXPECT_TRUE(Ask(c, XutRwMutexWriteLocked));
    ASSERT_TRUE(Unlock(c));
}

TEST_F(RwSteps, GivenUpUpgradeLetsWaitingReadersIn) {
    ASSERT_TRUE(Read(a));
    ASSERT_TRUE(Read(b));
    X_BOOL up = TRUE;
    EXPECT_FALSE(Upgrade(a, 0.4, &up));
    EXPECT_FALSE(Read(c)); // waits behind the upgrade
    // Nobody unlocks anything here. C can get in only if the upgrade that gives up wakes the
    // readers queued behind it.
    a.Wait();
    EXPECT_FALSE(up);
    c.Wait();
    EXPECT_TRUE(Ask(c, XutRwMutexReadLocked));
    for (Actor *x : {&a, &b, &c})
        ASSERT_TRUE(Unlock(*x));
}

TEST_F(RwSteps, ReadQuotaGrowsForANewReader) {
    // Swaps the fixture's mutex for one with just two slots; TearDown destroys the new one.
    XutRwMutexDestroy(rw);
    rw = XutRwMutexCreate(0, 2);
    X_INT4 quota = 0;
    ASSERT_TRUE(Read(a));
    ASSERT_TRUE(Read(b));
    ASSERT_TRUE(XutRwMutexGetReadQuota(rw, &quota));
    EXPECT_EQ(quota, 2);
    ASSERT_TRUE(Read(c));
    ASSERT_TRUE(XutRwMutexGetReadQuota(rw, &quota));
    EXPECT_EQ(quota, 3);
    // Recursive reads reuse their slot.
    ASSERT_TRUE(Read(c));
    ASSERT_TRUE(XutRwMutexGetReadQuota(rw, &quota));
    EXPECT_EQ(quota, 3);
    // C is listed twice because it read twice, though both reads share one slot.
    for (Actor *x : {&a, &b, &c, &c})
        ASSERT_TRUE(Unlock(*x));
    // A free slot is taken again before the arrays grow.
    ASSERT_TRUE(Read(b));
    ASSERT_TRUE(XutRwMutexGetReadQuota(rw, &quota));
    EXPECT_EQ(quota, 3);
    ASSERT_TRUE(Unlock(b));
}

TEST_F(RwSteps, SetReadQuotaWaitsForReadersAndReplacesTheSlots) {
    ASSERT_TRUE(Read(a));
    X_BOOL r = FALSE;
    // Blocks while A reads: the slots can be replaced only when no reader is using one.
    EXPECT_FALSE(b.Step([&] { r = XutRwMutexSetReadQuota(rw, 5); }));
    ASSERT_TRUE(Unlock(a));
    b.Wait();
    EXPECT_TRUE(r);
    X_INT4 quota = 0;
    ASSERT_TRUE(XutRwMutexGetReadQuota(rw, &quota));
    EXPECT_EQ(quota, 5);
    // The quota call left nothing held.
    EXPECT_TRUE(Write(c));
    ASSERT_TRUE(Unlock(c));
}

TEST_F(RwSteps, CreatedHeldIsWrittenByTheCreator) {
    XutRwMutex held = nullptr;
    ASSERT_TRUE(a.Step([&] { held = XutRwMutexCreate(1, 4); }));
    ASSERT_NE(held, nullptr);
    X_BOOL r = FALSE;
    ASSERT_TRUE(a.Step([&] { r = XutRwMutexWriteLocked(held); }));
    EXPECT_TRUE(r);
    // Blocked because the creator's hold is a write hold. The step refers to the local held, so it
    // has to be finished before this test returns.
    EXPECT_FALSE(b.Step([&] { XutRwMutexReadLock(held); }));
    ASSERT_TRUE(a.Step([&] { XutRwMutexUnlock(held); }));
    b.Wait();
    ASSERT_TRUE(b.Step([&] { XutRwMutexUnlock(held); }));
    XutRwMutexDestroy(held);
}

TEST(RwMutex, ArgumentErrors) {
    XutInitThreads();
    XutRwMutex rw = XutRwMutexCreate(0, 4);
    X_INT4 quota;
    struct Case {
        const char *what;
        std::function<X_BOOL()> call;
        X_INT4 error;
    };
    // The codes differ by argument: 3 for a missing output pointer, 4 for a timeout that an
    // upgrade refuses, 7 for the others. The same bad timeouts give 7 from XutMutexLock.
    const Case cases[] = {
        {"create held 2", [] { return XutRwMutexCreate(2, 4) != nullptr; }, 7},
        {"create quota 0", [] { return XutRwMutexCreate(0, 0) != nullptr; }, 7},
        {"create quota 33", [] { return XutRwMutexCreate(0, 33) != nullptr; }, 7},
        {"destroy NULL", [] { return XutRwMutexDestroy(nullptr); }, 7},
        {"read NULL", [] { return XutRwMutexReadLock(nullptr); }, 7},
        {"write NULL", [] { return XutRwMutexWriteLock(nullptr); }, 7},
        {"unlock NULL", [] { return XutRwMutexUnlock(nullptr); }, 7},
        {"upgrade NULL", [] { return XutRwMutexUpgradeLock(nullptr, 0.0); }, 7},
        {"read locked NULL", [] { return XutRwMutexReadLocked(nullptr); }, 7},
        {"write locked NULL", [] { return XutRwMutexWriteLocked(nullptr); }, 7},
        {"get quota NULL", [&] { return XutRwMutexGetReadQuota(nullptr, &quota); }, 7},
        {"get quota NULL out", [&] { return XutRwMutexGetReadQuota(rw, nullptr); }, 3},
        {"set quota NULL", [] { return XutRwMutexSetReadQuota(nullptr, 4); }, 7},
        {"set quota 0", [&] { return XutRwMutexSetReadQuota(rw, 0); }, 7},
        {"set quota 33", [&] { return XutRwMutexSetReadQuota(rw, 33); }, 7},
        {"upgrade -2", [&] { return XutRwMutexUpgradeLock(rw, -2.0); }, 4},
        {"upgrade NaN", [&] { return XutRwMutexUpgradeLock(rw, std::nan("")); }, 4},
        // The caller holds nothing to release or convert.
        {"unlock free", [&] { return XutRwMutexUnlock(rw); }, 7},
        {"upgrade free", [&] { return XutRwMutexUpgradeLock(rw, 0.0); }, 7},
    };
    for (const Case &c : cases) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(XutErrNumGet(), c.error) << c.what;
    }
    // Neither a stray unlock nor a stray upgrade changed the state.
    Actor other;
    // Repeats the stray calls while another thread really does read, so that they could do harm by
    // taking or converting a hold that is not theirs.
    ASSERT_TRUE(other.Step([&] { XutRwMutexReadLock(rw); }));
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutRwMutexUnlock(rw));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // Passes -1.0 to show that a caller without a read hold is refused at once; it must not wait
    // for the other reader to leave.
    EXPECT_FALSE(XutRwMutexUpgradeLock(rw, -1.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    X_BOOL still = FALSE;
    ASSERT_TRUE(other.Step([&] { still = XutRwMutexReadLocked(rw); }));
    EXPECT_TRUE(still);
    ASSERT_TRUE(other.Step([&] { XutRwMutexUnlock(rw); }));
    EXPECT_TRUE(XutRwMutexWriteLock(rw));
    EXPECT_TRUE(XutRwMutexUnlock(rw));
    XutRwMutexDestroy(rw);
}

// Mixed reads, writes and upgrades from several threads: a writer is always alone and
// readers never see a writer.
TEST(RwMutex, WriterIsAlwaysAloneStress) {
    XutInitThreads();
    XutRwMutex rw = XutRwMutexCreate(0, 2);
    std::atomic<int> readers{0}, writers{0}, faults{0};
    long shared = 0; // written only under the write lock
    // Must run under the write lock. fetch_add returns the number of writers before this one, so
    // anything but 0 means company; the plain increment of shared would also lose updates if two
    // writers overlapped.
    auto write_section = [&] {
        if (writers.fetch_add(1) != 0 || readers.load() != 0)
            faults++;
        shared = shared + 1;
        writers.fetch_sub(1);
    };
    // Must run under a read lock. Other readers are allowed, so only a writer counts as a fault.
    // The volatile keeps the compiler from dropping the read.
    auto read_section = [&] {
        readers.fetch_add(1);
        if (writers.load() != 0)
            faults++;
        volatile long seen = shared;
        (void)seen;
        readers.fetch_sub(1);
    };
    constexpr int kThreads = 6;
    constexpr int kRounds = 10000;
    std::atomic<long> writes{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
        threads.emplace_back([&, i] {
            // Each thread has its own fixed seed and so the same sequence of choices in every run,
            // though not the same interleaving. The 1 is added because this generator treats seed
            // 0 like seed 1.
            std::minstd_rand rng(i + 1);
            for (int r = 0; r < kRounds; r++) {
                switch (rng() % 5) {
                case 0:
                    XutRwMutexWriteLock(rw);
                    write_section();
                    writes++;
                    XutRwMutexUnlock(rw);
                    break;
                case 1: // upgrade for ever
                    XutRwMutexReadLock(rw);
                    read_section();
                    // Several threads can wait here at the same time, each having read. They all
                    // get through only because a waiting upgrade's own read hold does not block
                    // another thread's upgrade.
                    XutRwMutexUpgradeLock(rw, -1.0);
                    write_section();
                    writes++;
                    XutRwMutexUnlock(rw);
                    break;
                case 2: { // upgrade with a short time-out, or not at all
                    XutRwMutexReadLock(rw);
                    // Either result leaves exactly one hold, converted or still a read, so the
                    // single unlock below fits both branches.
                    X_BOOL up = XutRwMutexUpgradeLock(rw, (rng() % 2) ? 0.0 : 0.0005);
                    if (up) {
                        write_section();
                        writes++;
                    } else {
                        read_section();
                    }
                    XutRwMutexUnlock(rw);
                    break;
                }
                case 3: // recursive read, then a write from inside it
                    XutRwMutexReadLock(rw);
                    XutRwMutexReadLock(rw);
                    read_section();
                    // Two reads and a write make three holds, hence the three unlocks. Like an
                    // upgrade, this has to get through while other readers try to do the same.
                    XutRwMutexWriteLock(rw);
                    write_section();
                    writes++;
                    XutRwMutexUnlock(rw);
                    XutRwMutexUnlock(rw);
                    XutRwMutexUnlock(rw);
                    break;
                default:
                    XutRwMutexReadLock(rw);
                    read_section();
                    XutRwMutexUnlock(rw);
                    break;
                }
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(faults.load(), 0);
    // One write_section goes with each count in writes, so the two agree only if no increment was
    // lost.
    EXPECT_EQ(shared, writes.load());
    // Everything was released.
    EXPECT_TRUE(XutRwMutexWriteLock(rw));
    EXPECT_TRUE(XutRwMutexUnlock(rw));
    XutRwMutexDestroy(rw);
}

} // namespace

// One thread reading more mutexes at once than it keeps track of without the guard:
// every hold is seen, upgraded and released alike, and a writer gets each one after.
TEST(RwMutex, ManyMutexesReadAtOnce) {
    XutInitThreads();
    constexpr int kCount = 12;
    XutRwMutex rws[kCount];
    for (XutRwMutex &rw : rws) {
        rw = XutRwMutexCreate(0, 1);
        ASSERT_NE(rw, nullptr);
    }
    // Two full passes give this thread two holds on each of the 12 mutexes, taken in turn and not
    // one mutex after the other.
    for (int round = 0; round < 2; round++)
        for (XutRwMutex rw : rws)
            ASSERT_TRUE(XutRwMutexReadLock(rw));
    for (XutRwMutex rw : rws) {
        EXPECT_TRUE(XutRwMutexReadLocked(rw));
        EXPECT_FALSE(XutRwMutexWriteLocked(rw));
    }
    // Picks one mutex near the start and the very last one. This thread is the only reader, so
    // timeout 0.0 is enough, and converting leaves the count at two, which lets the unlock passes
    // below treat all mutexes alike.
    for (int i : {2, kCount - 1}) {
        ASSERT_TRUE(XutRwMutexUpgradeLock(rws[i], 0.0));
        EXPECT_TRUE(XutRwMutexWriteLocked(rws[i]));
    }
    for (int round = 0; round < 2; round++)
        for (XutRwMutex rw : rws)
            ASSERT_TRUE(XutRwMutexUnlock(rw));
    XutErrNumSet(X_ERR_NONE);
    // Both holds are gone, so a third unlock has to fail.
    EXPECT_FALSE(XutRwMutexUnlock(rws[0]));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    Actor writer;
    for (XutRwMutex rw : rws) {
        EXPECT_FALSE(XutRwMutexReadLocked(rw));
        X_BOOL wrote = FALSE;
        // Runs on another thread because a hold left behind would not stop this thread's own write
        // lock. It would block the actor, and Step would return false.
        ASSERT_TRUE(writer.Step([&] { wrote = XutRwMutexWriteLock(rw) && XutRwMutexUnlock(rw); }));
        EXPECT_TRUE(wrote);
        EXPECT_TRUE(XutRwMutexDestroy(rw));
    }
}
