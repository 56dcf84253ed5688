// The salted password record.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A record made by hand: salt 0x1234 (little-endian), then MD5(34 12 00 00 "secret").
void KnownRecord(X_UINT4 record[X_PASSWORD_RECORD_WORDS]) {
    const X_UCHAR bytes[20] = {0x34, 0x12, 0x00, 0x00, 0x80, 0x88, 0x00, 0x15, 0x10, 0xb3,
                               0x1c, 0xf4, 0xda, 0x08, 0x2f, 0xd8, 0x57, 0x68, 0x38, 0x62};
    // Copied as bytes, so the layout of 4 salt bytes and 16 digest bytes does not depend on how
    // the words are read.
    std::memcpy(record, bytes, sizeof bytes);
}

// Uses no encoder, so a mistake made alike in encoding and checking cannot hide here.
TEST(Password, CheckAgainstARecordMadeByHand) {
    X_UINT4 record[X_PASSWORD_RECORD_WORDS];
    KnownRecord(record);
    EXPECT_EQ(XutPasswordCheck("secret", record), TRUE);
    // These differ by letter case, by a trailing blank, by a missing last letter and by having no
    // text at all.
    const char *wrong[] = {"Secret", "secret ", "secre", ""};
    for (const char *w : wrong) {
        // Reset on each turn, since the previous wrong password left the very code expected here.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutPasswordCheck(w, record), FALSE) << w;
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID) << w;
    }
    // The salt is part of the digest: another salt with the same digest fails.
    record[0] ^= 1;
    EXPECT_EQ(XutPasswordCheck("secret", record), FALSE);
}

// The salt varies from run to run, so the record is judged by its salt range and by checking it,
// not by fixed bytes.
TEST(Password, EncodeThenCheck) {
    // With the 4 salt bytes in front, the long phrase makes 66 bytes of digest input, more than
    // one 64-byte block.
    const char *passwords[] = {"secret", "",
                               "a much longer pass phrase with blanks, 64 bytes and more ....."};
    for (const char *pw : passwords) {
        X_UINT4 record[X_PASSWORD_RECORD_WORDS];
        ASSERT_EQ(XutPasswordStrEncode(pw, record), TRUE) << pw;
        // The salt comes from XutRandom: 0 to 32767, stored little-endian.
        X_UCHAR salt[4];
        std::memcpy(salt, record, 4);
        EXPECT_EQ(salt[2], 0);
        EXPECT_EQ(salt[3], 0);
        // The largest salt, 32767, is 0x7FFF, so the second byte stays below 0x80 and the upper
        // two are zero.
        EXPECT_LT(salt[1], 0x80);
        EXPECT_EQ(XutPasswordCheck(pw, record), TRUE) << pw;
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutPasswordCheck("not it", record), FALSE);
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
}

// The digest covers the salt's bytes then the password, as the server computes it.
TEST(Password, EncodedRecordMatchesAnIndependentDigest) {
    X_UINT4 record[X_PASSWORD_RECORD_WORDS];
    ASSERT_EQ(XutPasswordStrEncode("secret", record), TRUE);
    X_UCHAR bytes[20];
    std::memcpy(bytes, record, sizeof bytes);
    XutMD5Context ctx;
    XutMD5Init(&ctx);
    // Salt first, then the six letters without their terminator; either a swapped order or a
    // seventh byte would give another digest.
    XutMD5Update(&ctx, bytes, 4);
    XutMD5Update(&ctx, "secret", 6);
    X_UCHAR digest[16];
    XutMD5Final(digest, &ctx);
    // The stored digest starts after the salt and fills bytes 4 to 19.
    EXPECT_EQ(std::memcmp(digest, bytes + 4, 16), 0);
}

TEST(Password, NullArguments) {
    X_UINT4 record[X_PASSWORD_RECORD_WORDS];
    KnownRecord(record);
    // The same error is expected from all four calls, so the number is cleared before each one.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutPasswordCheck(nullptr, record), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutPasswordCheck("secret", nullptr), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutPasswordStrEncode(nullptr, record), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutPasswordStrEncode("secret", nullptr), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

} // namespace
