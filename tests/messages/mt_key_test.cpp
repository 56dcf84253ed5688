// The per-type key table: which calls create it, equal and NULL keys, the transform, the
// retired functions and concurrent use after the thread switch.
#include <gtest/gtest.h>
#include <plexcore/xmsg.h>

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "messages/mt_key.h"
#include "tests/messages/msg_support.h"

namespace {

// Exercises the table that holds one key per message type, together with the in-place transform
// that hides the stored bytes. The tests set keys by type handle and read the records back by type
// number, and PlainEquals undoes the transform on a copy to compare with plain text. The table is
// process-wide, so the test of the empty flag needs a process in which nothing has created it yet.
// Types are looked up before they are created, which lets a test run again in the same process
// without hitting a duplicate name.
XmsgMt KeyType(const char *name, X_INT4 num) {
    XmsgMt mt = XmsgMtLookup(name);
    return mt != nullptr ? mt : XmsgMtCreate(name, num, "verbose");
}

// Works on a copy because the transform changes the bytes in place; decrypting the stored key
// itself would damage the record. The length is compared first, so that memcmp does not read past
// a shorter key.
bool PlainEquals(XutKey stored, const char *plain) {
    XutKey copy = XutKeyCreate(stored->key, stored->length);
    XmsgMtDecryptKey(copy);
    bool same = copy->length == static_cast<X_INT4>(std::strlen(plain)) &&
                std::memcmp(copy->key, plain, std::strlen(plain)) == 0;
    XutKeyDestroy(copy);
    return same;
}

TEST(MsgMtKey, EmptyFlagAndWhatCreatesTheTable) {
    XutKey key = XutKeyCreate("k", 1);
    EXPECT_TRUE(XmsgMtIsEncryptTableEmpty());
    XmsgMtEncryptKey(key); // the transforms make no table
    XmsgMtDecryptKey(key);
    EXPECT_TRUE(XmsgMtIsEncryptTableEmpty());
    XmsgMtCryptFunc func = nullptr;
    // The getter fails because the type has no record, yet the call leaves the table existing, as
    // the flag two checks below shows.
    EXPECT_FALSE(XmsgMtGetEncryptFunc(KeyType("key_a", 9101), &func));
    EXPECT_EQ(func, nullptr);
    EXPECT_FALSE(XmsgMtIsEncryptTableEmpty());
    XutKeyDestroy(key);
}

TEST(MsgMtKey, EqualAndNullKeys) {
    XmsgMt mt = KeyType("key_b", 9102);
    XutKey key = XutKeyCreate("secret", 6);
    XutKey other = XutKeyCreate("other", 5);
    XmsgMtEncryptInfo info = nullptr;
    EXPECT_FALSE(XmsgMtSetKey(nullptr, key));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    ASSERT_TRUE(XmsgMtSetKey(mt, key));
    // The key is held transformed, but a repeat is still recognised from the plain bytes the
    // caller passes, and it is refused rather than stored again.
    EXPECT_FALSE(XmsgMtSetKey(mt, key));
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    ASSERT_TRUE(XmsgMtGetEncryptInfoByNumInternal(9102, &info));
    EXPECT_TRUE(PlainEquals(info->key, "secret"));
    EXPECT_NE(std::memcmp(info->key->key, "secret", 6), 0); // held transformed
    // A different key replaces the old one without clearing it first.
    ASSERT_TRUE(XmsgMtSetKey(mt, other));
    ASSERT_TRUE(XmsgMtGetEncryptInfoByNumInternal(9102, &info));
    EXPECT_TRUE(PlainEquals(info->key, "other"));
    ASSERT_TRUE(XmsgMtSetKey(mt, nullptr)); // clears the key
    // Resets the error number so that the check below can prove that looking up a type without a
    // key fails without reporting an error.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XmsgMtGetEncryptInfoByNumInternal(9102, &info));
    // The failed lookup also nulls the output, which still held the earlier record.
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    // The type already has no key, so NULL now counts as an equal key and is refused like a
    // repeated one.
    EXPECT_FALSE(XmsgMtSetKey(mt, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    // A type that never had a record: NULL makes one without a key.
    XmsgMt fresh = KeyType("key_c", 9103);
    ASSERT_TRUE(XmsgMtSetKey(fresh, nullptr));
    EXPECT_FALSE(XmsgMtSetKey(fresh, nullptr));
    XmsgMtCryptFunc func = nullptr;
    ASSERT_TRUE(XmsgMtGetDecryptFunc(fresh, &func));
    // Only the address is compared. Calling this function takes the fatal path, as the tests of
    // the retired functions show.
    EXPECT_EQ(func, &msgDefaultDecryptFuncInternal);
    EXPECT_FALSE(XmsgMtGetDecryptFunc(fresh, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // The key stays with the caller after XmsgMtSetKey, so the test frees it.
    XutKeyDestroy(key);
    XutKeyDestroy(other);
}

TEST(MsgMtKey, TransformOverEveryByte) {
    X_UCHAR bytes[256];
    // Puts each byte value from 0 to 255 in the buffer once, so a single pass covers the whole
    // range.
    for (int i = 0; i < 256; i++)
        bytes[i] = static_cast<X_UCHAR>(i);
    XutKey key = XutKeyCreate(bytes, 256);
    XmsgMtEncryptKey(key);
    // No byte may map to itself, or part of a key would be stored as plain text.
    for (int i = 0; i < 256; i++)
        EXPECT_NE(key->key[i], bytes[i]) << i;
    XmsgMtDecryptKey(key);
    EXPECT_EQ(std::memcmp(key->key, bytes, 256), 0);
    // Length 0 over a real buffer: if the transform touched even one byte, the check of the first
    // byte would see it.
    XutKeyStruct empty = {bytes, 0};
    XmsgMtEncryptKey(&empty);
    XmsgMtEncryptKey(nullptr);
    EXPECT_EQ(bytes[0], 0);
    XutKeyDestroy(key);
}

// The fatal path aborts at once here and writes its report to stderr.
#define EXPECT_FATAL(call, text)                                                                   \
    EXPECT_DEATH(                                                                                  \
        {                                                                                          \
            setenv("ZB_FATAL_ERROR_ABORT", "1", 1);                                                \
            XutSetFatalErrorFile(stderr);                                                          \
            call;                                                                                  \
        },                                                                                         \
        text)

TEST(MsgMtKeyDeathTest, RetiredFunctionsAreFatal) {
    // In this style the child process runs the test again from its start, so the type is created
    // there too before the fatal call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    XmsgMt mt = KeyType("key_d", 9104);
    // The statement runs in the child, so the variable that makes the fatal path abort does not
    // leak into this process. The text is matched against the child's stderr, which is why the
    // macro sends the report there.
    EXPECT_FATAL(XmsgMtSetEncryptFunc(mt, nullptr, nullptr), "XmsgMtSetEncryptFunc is no longer");
    EXPECT_FATAL(XmsgMtSetDecryptFunc(mt, nullptr, nullptr), "XmsgMtSetDecryptFunc is no longer");
    EXPECT_FATAL(msgDefaultEncryptFuncInternal(nullptr, nullptr),
                 "msgDefaultEncryptFuncInternal is no longer");
    EXPECT_FATAL(msgDefaultDecryptFuncInternal(nullptr, nullptr),
                 "msgDefaultDecryptFuncInternal is no longer");
}

TEST(MsgMtKey, RetiredFunctionsReturnUnderContinue) {
    // With this variable set the fatal path returns to its caller, and the retired functions must
    // then give a failure value. It is removed at the end so that later tests see the normal
    // behaviour.
    setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1);
    XmsgMt mt = KeyType("key_e", 9105);
    EXPECT_FALSE(XmsgMtSetEncryptFunc(mt, nullptr, nullptr));
    EXPECT_EQ(msgDefaultEncryptFuncInternal(nullptr, nullptr), nullptr);
    unsetenv("ZB_FATAL_ERROR_CONTINUE");
}

TEST(MsgMtKey, ThreadsSetAndLookUp) {
    // The switch must come before the first thread starts, as the threads below share the table.
    XmsgInitThreads();
    XmsgMt a = KeyType("key_f", 9106);
    XmsgMt b = KeyType("key_g", 9107);
    std::atomic<bool> stop{false};
    std::atomic<long> seen{0};
    auto setter = [](XmsgMt mt, char c) {
        // The second letter alternates, so each call brings a key different from the last one and
        // is not refused as equal. The last round has i = 499 and 499 % 2 = 1, which leaves a key
        // ending in "b".
        for (int i = 0; i < 500; i++) {
            char text[2] = {c, static_cast<char>('a' + i % 2)};
            XutKey key = XutKeyCreate(text, 2);
            XmsgMtSetKey(mt, key);
            XutKeyDestroy(key);
        }
    };
    // Looks both types up while the setters replace their keys, and does not read the key bytes,
    // which may change at that time.
    std::thread reader([&] {
        while (!stop.load()) {
            XmsgMtEncryptInfo info = nullptr;
            if (XmsgMtGetEncryptInfoByNumInternal(9106, &info))
                seen++;
            XmsgMtGetEncryptInfoByNumInternal(9107, &info);
        }
    });
    std::thread t1(setter, a, 'x');
    std::thread t2(setter, b, 'y');
    t1.join();
    t2.join();
    // Set only after both setters have finished, so that the lookups overlap the writes. It must
    // come before the join of the reader, which would otherwise never leave its loop.
    stop = true;
    reader.join();
    XmsgMtEncryptInfo info = nullptr;
    ASSERT_TRUE(XmsgMtGetEncryptInfoByNumInternal(9107, &info));
    EXPECT_TRUE(PlainEquals(info->key, "yb"));
}

} // namespace
