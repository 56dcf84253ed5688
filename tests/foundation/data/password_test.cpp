// The salted password record.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A record made by hand: salt 0x1234 (little-endian), then MD5(34 12 00 00 "secret").
void KnownRecord(X_UINT4 record[X_PASSWORD_RECORD_WORDS]) {
    const X_UCHAR bytes[20] = {0x34, 0x12, 0x00, 0x00, 0x80, 0x88, 0x00, 0x15, 0x10, 0xb3,
                               0x1c, 0xf4, 0xda, 0x08, 0x2f, 0xd8, 0x57, 0x68, 0x38, 0x62};
    std::memcpy(record, bytes, sizeof bytes);
}

TEST(Password, CheckAgainstARecordMadeByHand) {
    X_UINT4 record[X_PASSWORD_RECORD_WORDS];
    KnownRecord(record);
    EXPECT_EQ(XutPasswordCheck("secret", record), TRUE);
    const char *wrong[] = {"Secret", "secret ", "secre", ""};
    for (const char *w : wrong) {
        XutErrNumSet(0);
        EXPECT_EQ(XutPasswordCheck(w, record), FALSE) << w;
        EXPECT_EQ(XutErrNumGet(), 7) << w;
    }
    // The salt is part of the digest: another salt with the same digest fails.
    record[0] ^= 1;
    EXPECT_EQ(XutPasswordCheck("secret", record), FALSE);
}

TEST(Password, NullArguments) {
    X_UINT4 record[X_PASSWORD_RECORD_WORDS];
    KnownRecord(record);
    XutErrNumSet(0);
    EXPECT_EQ(XutPasswordCheck(nullptr, record), FALSE);
    EXPECT_EQ(XutErrNumGet(), 3);
    XutErrNumSet(0);
    EXPECT_EQ(XutPasswordCheck("secret", nullptr), FALSE);
    EXPECT_EQ(XutErrNumGet(), 3);
}

} // namespace
