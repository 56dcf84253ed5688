// Format codes, their names and byte reversal.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Pins down the platform's format codes, the mapping from codes to names, and the reversal of 2,
// 4, 8 and 16 bytes. The tables pair a function pointer with its input, so one loop body serves
// several functions. The name checks share the library's error number, which is set to a marker
// before the calls so that a change and the absence of one can both be seen. The expected platform
// codes, 0 and 2, are those named LITTLE_ENDIAN and IEEE in the second test.
TEST(Format, ThisPlatform) {
    EXPECT_EQ(XutGetIntFormat(), 0);
    EXPECT_EQ(XutGetRealFormat(), 2);
    EXPECT_EQ(Xutptstcp(), 0);
}

TEST(Format, Names) {
    struct Row {
        X_BOOL (*fn)(X_INT4, X_CONST_STR *);
        X_INT4 code;
        const char *name; // nullptr: unknown code
    };
    const Row rows[] = {
        {XutIntFormatToStr, 0, "LITTLE_ENDIAN"}, {XutIntFormatToStr, 1, "BIG_ENDIAN"},
        {XutIntFormatToStr, 2, nullptr},         {XutIntFormatToStr, -1, nullptr},
        {XutRealFormatToStr, 0, "DEC_D"},        {XutRealFormatToStr, 1, "DEC_G"},
        {XutRealFormatToStr, 2, "IEEE"},         {XutRealFormatToStr, 3, "IBM_370"},
        {XutRealFormatToStr, 4, nullptr},        {XutRealFormatToStr, 7, nullptr},
        {XutRealFormatToStr, -1, nullptr},
    };
    for (const auto &r : rows) {
        // The number 42 and the text "untouched" are markers: a refusal that wrote to either one
        // would show.
        XutErrNumSet(42);
        X_CONST_STR name = "untouched";
        if (r.name != nullptr) {
            EXPECT_EQ(r.fn(r.code, &name), TRUE) << r.code;
            EXPECT_STREQ(name, r.name);
        } else {
            EXPECT_EQ(r.fn(r.code, &name), FALSE) << r.code;
            EXPECT_STREQ(name, "untouched");
            EXPECT_EQ(XutErrNumGet(), 42) << "an unknown code sets no error number";
        }
        // The null check covers unknown codes too: code 2 alone would leave 42, but with a null
        // output it sets the null pointer error.
        EXPECT_EQ(r.fn(r.code, nullptr), FALSE);
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    }
}

TEST(Format, SwapsReverseInPlaceAndReturnThePointer) {
    struct Row {
        X_PTR (*fn)(X_PTR);
        int size;
    };
    const Row rows[] = {{XutSwapTwoBytes, 2},
                        {XutSwapFourBytes, 4},
                        {XutSwapEightBytes, 8},
                        {XutSwapSixteenBytes, 16}};
    for (const auto &r : rows) {
        // One byte of slack either side, at an odd address: the swap touches only its
        // own bytes and needs no alignment.
        std::uint8_t buf[18];
        for (int i = 0; i < 18; ++i)
            buf[i] = static_cast<std::uint8_t>(i + 1);
        X_PTR p = buf + 1;
        EXPECT_EQ(r.fn(p), p);
        EXPECT_EQ(buf[0], 1);
        // With size 4 the bytes 2 3 4 5 become 5 4 3 2, so index 0 expects 4 + 1 - 0 = 5.
        for (int i = 0; i < r.size; ++i)
            EXPECT_EQ(buf[1 + i], r.size + 1 - i) << r.size << " bytes, index " << i;
        // For size 16 this is buf[17], the last byte of the array.
        EXPECT_EQ(buf[r.size + 1], r.size + 2);
        r.fn(p);
        for (int i = 0; i < 18; ++i)
            EXPECT_EQ(buf[i], i + 1) << "twice is the identity";
    }
}

} // namespace
