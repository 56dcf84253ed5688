// The encryption tests over the key table, an encrypted message whose field 0 comes from a
// peer, and the retired transforms.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include "tests/messages/msg_support.h"

namespace {

// Checks how the library decides whether a message must be encrypted or decrypted, and what is
// left of the two retired transforms. The tests share one key table, filled through this helper,
// which looks a type up before creating it so that several tests can ask for the same name. The
// test that needs an empty table therefore has to run before any that sets a key. For encryption
// the message's own type decides; for decryption it is the type number carried in field 0.
XmsgMt KeyType(const char *name, X_INT4 num, bool keyed) {
    XmsgMt mt = XmsgMtLookup(name);
    if (mt == nullptr)
        mt = XmsgMtCreate(name, num, "verbose");
    if (keyed) {
        XutKey key = XutKeyCreate("secret", 6);
        XmsgMtSetKey(mt, key);
        XutKeyDestroy(key);
    }
    return mt;
}

TEST(MsgCrypt, NoKeyTableAnswersFalseAtOnce) {
    ASSERT_TRUE(XmsgMtIsEncryptTableEmpty());
    Xmsg m = plex::test::NewMsg();
    XmsgMtEncryptInfo info = nullptr;
    // An error number planted beforehand shows that both FALSE answers leave it alone; a null
    // message is still reported, even with no key in the table.
    XutErrNumSet(X_ERR_END_OF_MSG);
    EXPECT_FALSE(XmsgCheckIfEncryptionRequired(m, &info));
    EXPECT_FALSE(XmsgCheckIfDecryptionRequired(m, &info));
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_MSG);
    EXPECT_FALSE(XmsgCheckIfDecryptionRequired(nullptr, &info));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XmsgDestroy(m);
}

TEST(MsgCrypt, EncryptionRequiredByTheTypesKey) {
    XmsgMt keyed = KeyType("crypt_keyed", 9201, true);
    XmsgMt plain = KeyType("crypt_plain", 9202, false);
    ASSERT_FALSE(XmsgMtIsEncryptTableEmpty());
    Xmsg a = XmsgCreate(keyed), b = XmsgCreate(plain);
    XmsgMtEncryptInfo info = nullptr;
    EXPECT_TRUE(XmsgCheckIfEncryptionRequired(a, &info));
    ASSERT_NE(info, nullptr);
    EXPECT_NE(info->key, nullptr);
    EXPECT_FALSE(XmsgCheckIfEncryptionRequired(b, &info));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NO_ENCRYPT_KEY);
    // The call for the keyed type left info set, so null here proves that a refused call clears
    // it.
    EXPECT_EQ(info, nullptr);
    EXPECT_FALSE(XmsgCheckIfEncryptionRequired(a, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgCheckIfEncryptionRequired(nullptr, &info));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XmsgDestroy(a);
    XmsgDestroy(b);
}

TEST(MsgCrypt, DecryptionRequiredByTheCarriedType) {
    // Repeated here so that the test also works when run alone; types that exist already are
    // simply found again.
    KeyType("crypt_keyed", 9201, true);
    KeyType("crypt_plain", 9202, false);
    XmsgMt encrypted = XmsgMtLookupByNum(-900);
    ASSERT_NE(encrypted, nullptr);
    struct Row {
        const char *what;
        bool (*fill)(Xmsg);
        X_BOOL result;
        X_INT4 error; // 0: TRUE
    } rows[] = {
        {"a keyed type", [](Xmsg m) { return XmsgAppendInt4(m, 9201) != 0; }, TRUE, 0},
        {"an unkeyed type", [](Xmsg m) { return XmsgAppendInt4(m, 9202) != 0; }, FALSE,
         X_ERR_NO_ENCRYPT_KEY},
        {"no field 0", [](Xmsg) { return true; }, FALSE, X_ERR_VALUE_INVALID},
        {"field 0 not an int4", [](Xmsg m) { return XmsgAppendStr(m, "9201") != 0; }, FALSE,
         X_ERR_FIELD_TYPE_MISMATCH},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Xmsg m = XmsgCreate(encrypted);
        ASSERT_TRUE(r.fill(m));
        XmsgMtEncryptInfo info = nullptr;
        EXPECT_EQ(XmsgCheckIfDecryptionRequired(m, &info), r.result);
        if (r.result)
            EXPECT_NE(info, nullptr);
        else
            EXPECT_EQ(XutErrNumGet(), r.error);
        XmsgDestroy(m);
    }
    // The type has a key, but the message is not of the encrypted type -900, so there is nothing
    // to decrypt.
    Xmsg other = XmsgCreate(XmsgMtLookup("crypt_keyed"));
    XmsgMtEncryptInfo info = nullptr;
    EXPECT_FALSE(XmsgCheckIfDecryptionRequired(other, &info));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_NOT_ENCRYPTED);
    XmsgDestroy(other);
}

TEST(MsgCryptDeathTest, RetiredTransformsAreFatal) {
    // This style runs the statement in a freshly started process, and the setenv calls inside it
    // never reach the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            setenv("ZB_FATAL_ERROR_ABORT", "1", 1);
            XutSetFatalErrorFile(stderr);
            XmsgEncrypt(nullptr);
        },
        "XmsgEncrypt is no longer a supported function");
    EXPECT_DEATH(
        {
            setenv("ZB_FATAL_ERROR_ABORT", "1", 1);
            XutSetFatalErrorFile(stderr);
            XmsgDecrypt(nullptr);
        },
        "XmsgDecrypt is no longer a supported function");
}

TEST(MsgCrypt, RetiredTransformsReturnTheirMessageWhenTheFatalPathContinues) {
    // With this set the fatal path returns to the caller, so it must be unset again before other
    // tests run.
    setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1);
    Xmsg m = plex::test::NewMsg();
    XmsgAppendInt4(m, 5);
    EXPECT_EQ(XmsgEncrypt(m), m);
    EXPECT_EQ(XmsgDecrypt(m), m);
    EXPECT_EQ(m->num_fields, 1);
    unsetenv("ZB_FATAL_ERROR_CONTINUE");
    XmsgDestroy(m);
}

} // namespace
