// Thread-specific data keys, their destructors, and the library's per-thread record.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> log_lines;
XutTsdKey k1, k2, k3, k4;

void Log(const char *key, X_PTR value) {
    log_lines.push_back(std::string(key) + "=" +
                        (value ? static_cast<const char *>(value) : "NULL"));
}
void D1(X_PTR v) {
    Log("k1", v);
}
void D2(X_PTR v) {
    Log("k2", v);
}
void D4(X_PTR v) {
    Log("k4", v);
}

char kA[] = "a", kB[] = "b";

X_UINT4 SetSome(X_PTR) {
    XutTsdSetValue(k4, kB);
    XutTsdSetValue(k1, kA);
    XutTsdSetValue(k3, kA);
    return 0;
}

TEST(Tsd, DestructorsRunInCreationOrderWithNullValuesOnlyThroughExit) {
    ASSERT_TRUE(XutTsdKeyCreate(&k1, D1));
    ASSERT_TRUE(XutTsdKeyCreate(&k2, D2));
    ASSERT_TRUE(XutTsdKeyCreate(&k3, nullptr));
    ASSERT_TRUE(XutTsdKeyCreate(&k4, D4));
    // A thread that ends without XutThreadExit runs none of them.
    std::thread([] { SetSome(nullptr); }).join();
    EXPECT_TRUE(log_lines.empty());

    XutThread t = XutThreadCreate(SetSome, nullptr, 0);
    ASSERT_TRUE(XutThreadWait(t, nullptr));
    EXPECT_EQ(log_lines, (std::vector<std::string>{"k1=a", "k2=NULL", "k4=b"}));

    // A destroyed key's destructor is gone from the list.
    log_lines.clear();
    ASSERT_TRUE(XutTsdKeyDestroy(k2));
    t = XutThreadCreate(SetSome, nullptr, 0);
    ASSERT_TRUE(XutThreadWait(t, nullptr));
    EXPECT_EQ(log_lines, (std::vector<std::string>{"k1=a", "k4=b"}));
}

TEST(Tsd, ValuesAndArgumentErrors) {
    XutTsdKey key;
    ASSERT_TRUE(XutTsdKeyCreate(&key, nullptr));
    X_PTR value = kA;
    XutErrNumSet(X_ERR_NONE);
    // Never set in this thread: FALSE without an error number.
    EXPECT_FALSE(XutTsdGetValue(key, &value));
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    EXPECT_TRUE(XutTsdSetValue(key, kB));
    EXPECT_TRUE(XutTsdGetValue(key, &value));
    EXPECT_EQ(value, kB);

    struct Case {
        const char *what;
        std::function<X_BOOL()> call;
        X_INT4 error;
    };
    const Case cases[] = {
        {"create NULL out", [] { return XutTsdKeyCreate(nullptr, nullptr); }, 3},
        {"destroy invalid", [] { return XutTsdKeyDestroy(XUT_TSD_KEY_INVALID); }, 7},
        {"get invalid",
         [] {
             X_PTR v;
             return XutTsdGetValue(XUT_TSD_KEY_INVALID, &v);
         },
         7},
        {"get NULL out", [key] { return XutTsdGetValue(key, nullptr); }, 3},
        {"set invalid", [] { return XutTsdSetValue(XUT_TSD_KEY_INVALID, nullptr); }, 7},
    };
    for (const Case &c : cases) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(XutErrNumGet(), c.error) << c.what;
    }
    EXPECT_TRUE(XutTsdKeyDestroy(key));
}

// A destructor that asks for its thread's identity, as every rw-mutex lock does: the
// thread's closure must still be there.
XutRwMutex rw;
XutTsdKey self_key;
XutThread self_in_destructor;

void ReadLockInDestructor(X_PTR) {
    XutRwMutexReadLock(rw);
    self_in_destructor = XutThreadSelf();
    XutRwMutexUnlock(rw);
}

X_UINT4 SetSelfKey(X_PTR) {
    XutTsdSetValue(self_key, kA);
    return 0;
}

TEST(Tsd, DestructorsSeeTheirThreadsIdentity) {
    XutInitThreads();
    rw = XutRwMutexCreate(0, 4);
    ASSERT_TRUE(XutTsdKeyCreate(&self_key, ReadLockInDestructor));
    XutThread t = XutThreadCreate(SetSelfKey, nullptr, 0);
    ASSERT_NE(t, nullptr);
    XutThread created = t;
    ASSERT_TRUE(XutThreadWait(t, nullptr));
    EXPECT_EQ(self_in_destructor, created);
    // Nothing is left held by the ended thread.
    EXPECT_TRUE(XutRwMutexWriteLock(rw));
    EXPECT_TRUE(XutRwMutexUnlock(rw));
    XutRwMutexDestroy(rw);
}

X_UINT4 SetError(X_PTR) {
    XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
    return XutErrNumGet() == X_ERR_VALUE_TOO_LARGE ? 0 : 1;
}

// Each thread's library record goes with the thread, whether it ends through the library
// (freed once, by the destructor list) or not (freed by the end of the thread); the
// sanitizer run checks that nothing leaks and nothing is freed twice.
TEST(LibTsd, RecordsOfEndedThreadsAreFreedOnce) {
    XutInitThreads();
    for (int i = 0; i < 200; i++) {
        std::thread([] { XutErrNumSet(X_ERR_VALUE_TOO_LARGE); }).join();
        XutThread t = XutThreadCreate(SetError, nullptr, 0);
        X_UINT4 code = 9;
        ASSERT_TRUE(XutThreadWait(t, &code));
        EXPECT_EQ(code, 0u);
    }
}

TEST(LibTsd, OneZeroFilledRecordPerThread) {
    XutLibTsd *mine = XutGetLibTsdValue();
    EXPECT_EQ(XutGetLibTsdValue(), mine);
    XutLibTsd *other = nullptr;
    X_INT4 other_err = -1;
    std::thread([&] {
        other = XutGetLibTsdValue();
        other_err = other->err_num + other->typed_input + other->buf1[0] + other->buf2[255];
    }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(other_err, 0);
}

} // namespace
