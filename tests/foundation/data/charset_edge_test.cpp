// Character-set edges: an empty text converts to and from ISO 10646 like any other value,
// an encoded surrogate is no UTF-8, and a NULL name is a NULL pointer.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr XutCharFormat kIso10646 = 25000;
constexpr XutCharFormat kLatin1 = 25004;

TEST(CharsetEdge, AnEmptyTextConvertsToAnEmptyText) {
    // To ISO 10646: one 0 unit; and back from it: the empty byte string.
    X_STR ucs2 = nullptr;
    ASSERT_TRUE(XutConvertStr("", kLatin1, &ucs2, kIso10646)) << XutErrNumGet();
    ASSERT_NE(ucs2, nullptr);
    EXPECT_EQ(ucs2[0], 0);
    EXPECT_EQ(ucs2[1], 0);
    X_STR back = nullptr;
    ASSERT_TRUE(XutConvertStr(ucs2, kIso10646, &back, kLatin1)) << XutErrNumGet();
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, "");
    XutFree(back);
    X_STR same = nullptr;
    ASSERT_TRUE(XutConvertStr(ucs2, kIso10646, &same, kIso10646));
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same[0] | same[1], 0);
    XutFree(same);
    XutFree(ucs2);
}

TEST(CharsetEdge, AnEncodedSurrogateIsNoUtf8) {
    for (const char *text : {"\xED\xA0\x80", "a\xED\xBF\xBF", "\xED\xB0\x80z"}) {
        X_UINT2 *out = nullptr;
        EXPECT_FALSE(XutConvertUtf8ToUcs2(text, &out)) << text;
        XutFree(out);
    }
    X_UINT2 *out = nullptr;
    ASSERT_TRUE(XutConvertUtf8ToUcs2("\xED\x9F\xBF\xEE\x80\x80", &out)); // around the range
    EXPECT_EQ(out[0], 0xD7FF);
    EXPECT_EQ(out[1], 0xE000);
    XutFree(out);
}

TEST(CharsetEdge, ANullNameIsANullPointer) {
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutCharFormatLookup(nullptr), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

} // namespace
