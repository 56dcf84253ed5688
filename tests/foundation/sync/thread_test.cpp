// Threads: start, identity, exit codes, the option list, adoption and the checker.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/sync/thread.h"

namespace {

// Needs no lock although two threads touch it: RecordSelf writes it on the new thread, and the
// test reads it only after XutThreadWait has returned.
XutThread seen_self = nullptr;

X_UINT4 RecordSelf(X_PTR) {
    seen_self = XutThreadSelf();
    return 0;
}

X_UINT4 ReturnArg(X_PTR arg) {
    return static_cast<X_UINT4>(reinterpret_cast<uintptr_t>(arg));
}

X_UINT4 ExitWithArg(X_PTR arg) {
    XutThreadExit(static_cast<X_UINT4>(reinterpret_cast<uintptr_t>(arg)));
}

// Packs the code into the pointer value itself, so no storage has to outlive the new thread.
// ReturnArg and ExitWithArg undo it with the reverse casts; the result must not be dereferenced.
X_PTR Arg(X_UINT4 v) {
    return reinterpret_cast<X_PTR>(static_cast<uintptr_t>(v));
}

TEST(Thread, HandleIsTheNewThreadsOwnIdentity) {
    XutThread t = XutThreadCreate(RecordSelf, nullptr, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(XutThreadWait(t, nullptr));
    EXPECT_EQ(seen_self, t);
}

TEST(Thread, ExitCodesComeBackThroughWait) {
    for (X_UINT4 code : {0u, 1u, 259u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        for (XutThreadFunc f : {ReturnArg, ExitWithArg}) {
            XutThread t = XutThreadCreate(f, Arg(code), 0);
            ASSERT_NE(t, nullptr);
            // 12345 is none of the tested codes, so a wait that left got untouched would fail the
            // comparison.
            X_UINT4 got = 12345;
            ASSERT_TRUE(XutThreadWait(t, &got));
            EXPECT_EQ(got, code);
        }
    }
}

TEST(Thread, NullFunctionStartsNothing) {
    EXPECT_EQ(XutThreadCreate(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

std::atomic<int> started{0};
X_UINT4 CountStart(X_PTR) {
    started++;
    return 0;
}

TEST(Thread, OptionList) {
    struct Case {
        const char *what;
        bool check;
        std::function<XutThread()> create;
        bool starts;
    };
    // Each list is a run of tags closed by 0, with tag 1 followed by a keyword string. With the
    // check on, tag 2 refuses the whole call, even after a valid keyword pair, while another
    // keyword such as "fast" is accepted. With it off, the bad tag still starts the thread.
    const Case cases[] = {
        {"empty, check off", false, [] { return XutThreadCreate(CountStart, nullptr, 0); }, true},
        {"bad tag, check off", false,
         [] { return XutThreadCreate(CountStart, nullptr, 2, "x", 0); }, true},
        {"empty, check on", true, [] { return XutThreadCreate(CountStart, nullptr, 0); }, true},
        {"bounded, check on", true,
         [] { return XutThreadCreate(CountStart, nullptr, 1, "THREAD_Bounded", 0); }, true},
        {"other keyword, check on", true,
         [] { return XutThreadCreate(CountStart, nullptr, 1, "fast", 1, "thread_bounded", 0); },
         true},
        {"tag 2, check on", true, [] { return XutThreadCreate(CountStart, nullptr, 2, 0); }, false},
        {"tag 2 after a keyword, check on", true,
         [] { return XutThreadCreate(CountStart, nullptr, 1, "thread_bounded", 2, 0); }, false},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(XutOptionSetBool(XutOptionLookup("_thread_create_check_varargs"), c.check));
        started = 0;
        XutErrNumSet(X_ERR_NONE);
        XutThread t = c.create();
        if (c.starts) {
            ASSERT_NE(t, nullptr) << c.what;
            ASSERT_TRUE(XutThreadWait(t, nullptr)) << c.what;
            EXPECT_EQ(started.load(), 1) << c.what;
        } else {
            EXPECT_EQ(t, nullptr) << c.what;
            EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID) << c.what;
            EXPECT_EQ(started.load(), 0) << c.what;
        }
    }
    // The last case leaves the option on; switching it off keeps it from reaching tests that run
    // later in this process.
    XutOptionSetBool(XutOptionLookup("_thread_create_check_varargs"), FALSE);
}

X_UINT4 WaitForSelf(X_PTR result) {
    X_BOOL ok = XutThreadWait(XutThreadSelf(), nullptr);
    *static_cast<int *>(result) = ok ? 0 : XutErrNumGetOs();
    return 0;
}

TEST(Thread, WaitingForItselfFails) {
    // -1 is neither the 0 that WaitForSelf stores when the wait succeeds nor EDEADLK. The thread
    // writes through a pointer to this local, so the test has to wait for it before returning.
    int result = -1;
    XutThread t = XutThreadCreate(WaitForSelf, &result, 0);
    ASSERT_TRUE(XutThreadWait(t, nullptr));
    EXPECT_EQ(result, EDEADLK);
}

TEST(Thread, DetachedThreadRunsToItsEnd) {
    std::mutex m;
    std::condition_variable cv;
    bool ran = false;
    struct Ctx {
        std::mutex *m;
        std::condition_variable *cv;
        bool *ran;
    } ctx{&m, &cv, &ran};
    XutThread t = XutThreadCreate(
        [](X_PTR p) -> X_UINT4 {
            auto *c = static_cast<Ctx *>(p);
            std::lock_guard<std::mutex> l(*c->m);
            *c->ran = true;
            // Notifying with the lock held matters: the test cannot leave its wait and destroy m,
            // cv and ran until this guard releases the mutex.
            c->cv->notify_all();
            return 0;
        },
        &ctx, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(XutThreadDetach(t));
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return ran; });
}

// Needs a process in which XutInitThreads has not run yet.
TEST(Adoption, NoIdentityBeforeTheSwitch) {
    XutThread in_thread = reinterpret_cast<XutThread>(1);
    std::thread([&] { in_thread = XutThreadSelf(); }).join();
    EXPECT_EQ(in_thread, nullptr);
    EXPECT_EQ(XutThreadSelf(), nullptr);
    EXPECT_EQ(XutThreadPosixGetInvalid(), nullptr);
}

TEST(Adoption, SameHandleOnEveryCallAndOnePerThread) {
    XutInitThreads();
    XutThread main1 = XutThreadSelf();
    XutThread main2 = XutThreadSelf();
    ASSERT_NE(main1, nullptr);
    EXPECT_TRUE(XutThreadEqual(main1, main2));
    XutThread other1 = nullptr, other2 = nullptr;
    std::thread([&] {
        other1 = XutThreadSelf();
        other2 = XutThreadSelf();
    }).join();
    ASSERT_NE(other1, nullptr);
    EXPECT_EQ(other1, other2);
    EXPECT_FALSE(XutThreadEqual(main1, other1));
}

// An application thread that stays adopted until told to end.
class AppThread {
  public:
    // Returns only when the new thread has stored its handle, so a constructed object is already
    // adopted. The thread then sleeps on end_, and its wait releases m_, which lets the
    // constructor go on.
    AppThread()
        : thread_([this] {
              std::unique_lock<std::mutex> l(m_);
              handle_ = XutThreadSelf();
              cv_.notify_all();
              cv_.wait(l, [this] { return end_; });
          }) {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [this] { return handle_ != nullptr; });
    }
    ~AppThread() { End(); }
    // Read without m_, because handle_ is written once, before the constructor returns.
    XutThread handle() const { return handle_; }
    // May be called twice: the destructor calls it after a test already has, and joinable() then
    // skips the second join. end_ is set under m_ so that the thread cannot miss the change
    // between testing it and going to sleep.
    void End() {
        {
            std::lock_guard<std::mutex> l(m_);
            end_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    XutThread handle_ = nullptr;
    bool end_ = false;
    // Declared last because members are initialised in this order, and the thread uses the others
    // as soon as it starts.
    std::thread thread_;
};

TEST(Adoption, AdoptedThreadWaitAndDetachGiveUpNothing) {
    XutInitThreads();
    AppThread app;
    XutThread h = app.handle();
    app.End();
    X_UINT4 code = 99;
    EXPECT_TRUE(XutThreadWait(h, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(XutThreadDetach(h));
    // The handle is still the checker's to close.
    EXPECT_TRUE(XutThreadWait(h, nullptr));
    EXPECT_TRUE(plex::ut::ThreadCheckerPass());
}

TEST(Adoption, CheckerPassClosesOnlyEndedThreadsOnePerPass) {
    XutInitThreads();
    AppThread a, b, alive;
    // With before = n, the passes below leave n-1, n-2 and then n-2 again, since alive is still
    // running.
    int before = plex::ut::AdoptedThreadCount();
    EXPECT_FALSE(plex::ut::ThreadCheckerPass()); // nothing has ended yet
    a.End();
    b.End();
    EXPECT_TRUE(plex::ut::ThreadCheckerPass());
    EXPECT_EQ(plex::ut::AdoptedThreadCount(), before - 1);
    EXPECT_TRUE(plex::ut::ThreadCheckerPass());
    EXPECT_EQ(plex::ut::AdoptedThreadCount(), before - 2);
    EXPECT_FALSE(plex::ut::ThreadCheckerPass());
    EXPECT_EQ(plex::ut::AdoptedThreadCount(), before - 2);
    alive.End();
    EXPECT_TRUE(plex::ut::ThreadCheckerPass());
}

TEST(Adoption, ExitCodeOfAnAdoptedThreadThatCallsExit) {
    XutInitThreads();
    XutThread h = nullptr;
    std::mutex m;
    std::condition_variable cv;
    std::thread t([&] {
        {
            std::lock_guard<std::mutex> l(m);
            h = XutThreadSelf();
        }
        cv.notify_all();
        // The block above has released m by now, so the test can take it whatever way
        // XutThreadExit ends the thread.
        XutThreadExit(42);
    });
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return h != nullptr; });
    }
    X_UINT4 code = 0;
    EXPECT_TRUE(XutThreadWait(h, &code));
    EXPECT_EQ(code, 42u);
    // Still needed after XutThreadWait: destroying a joinable std::thread calls std::terminate.
    t.join();
}

TEST(Checker, StopRightAfterTheFirstAdoptionEndsIt) {
    XutInitThreads();
    ASSERT_NE(XutThreadSelf(), nullptr); // the first adoption starts the checker
    EXPECT_TRUE(XutEndImportThreadCheckerThread());
    EXPECT_TRUE(plex::ut::ThreadCheckerWaitEnded());
    // Its condition has gone with it.
    EXPECT_FALSE(XutEndImportThreadCheckerThread());
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
}

// Needs a process without an earlier adoption, since an adoption starts the checker.
TEST(Checker, StopBeforeAnyAdoptionFails) {
    EXPECT_FALSE(XutEndImportThreadCheckerThread());
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(plex::ut::ThreadCheckerWaitEnded());
}

} // namespace
