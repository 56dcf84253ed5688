// The clamps of the real converters print their catalog warnings and go on.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/diag/out.h"
#include "tests/support/output.h"

namespace {

using Conv = X_BOOL (*)(X_PTR, X_INT4, X_INT4);

// One conversion and its expected output. Bytes of `in` that a row does not list are zero, and
// `src` and `dst` go to `fn` unchanged as its second and third arguments.
struct Clamp {
    Conv fn;
    X_INT4 src, dst;
    std::uint8_t in[8];
    std::size_t size;
    const char *text; // expected in the output; nullptr: nothing printed
};

// IEEE inputs little-endian (this platform), DEC as it lies in memory, IBM big-endian.
const Clamp kClamps[] = {
    {XutSwapReal4Ibm370ToIeee, 1, 0, {0x80, 0, 0, 0}, 4, "05116-W IBM single exponent below"},
    {XutSwapReal4Ibm370ToIeee, 1, 0, {0x7F, 0x80, 0, 0}, 4, "05117-W IBM single exponent above"},
    {XutSwapReal4Ibm370ToIeee, 1, 0, {0x41, 0x10, 0, 0}, 4, nullptr},
    {XutSwapReal8IeeeToDecD,
     0,
     0,
     {0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0x7E},
     8,
     "05118-W Exponent 996 is too large for a DEC double"},
    {XutSwapReal8IeeeToDecG,
     0,
     0,
     {0, 0, 0, 0, 0, 0, 0xF0, 0x7F},
     8,
     "05118-W Exponent 1024 is too large for a DEC double"},
    {XutSwapReal8IeeeToDecG, 0, 0, {0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0x7E}, 8, nullptr},
    {XutSwapReal8DecGToDecD,
     0,
     0,
     {0xF0, 0x47, 0, 0, 0, 0, 0, 0},
     8,
     "05119-W DEC G exponent 127 is too large for DEC D"},
    {XutSwapReal8IeeeToIbm370,
     0,
     1,
     {0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0x7E},
     8,
     "05120-W Exponent outside the IBM double range"},
    {XutSwapReal8IeeeToIbm370,
     0,
     1,
     {0x59, 0xF3, 0xF8, 0xC2, 0x1F, 0x6E, 0xA5, 0x01},
     8,
     "05120-W Exponent outside the IBM double range"},
    {XutSwapReal8IeeeToIbm370, 0, 1, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 8, nullptr},
    // Through IEEE: the inner step's warning.
    {XutSwapReal8Ibm370ToDecD,
     1,
     0,
     {0x7F, 0x10, 0, 0, 0, 0, 0, 0},
     8,
     "05118-W Exponent 248 is too large for a DEC double"},
};

// Each row runs under its own capture, so a text counts only for the row that caused it. A clamp
// is no failure: the converter must return TRUE whether it warns or not.
TEST(RealConvWarn, ClampsPrintTheirWarningAndSucceed) {
    for (const auto &c : kClamps) {
        plex::test::OutputCapture out;
        std::uint8_t value[8];
        // The converters rewrite their argument in place and the table is const, so each row works
        // on a copy.
        std::memcpy(value, c.in, sizeof value);
        EXPECT_EQ(c.fn(value, c.src, c.dst), TRUE);
        const std::string printed = out.text();
        if (c.text == nullptr) {
            EXPECT_EQ(printed, "") << "no clamp, no warning";
        } else {
            EXPECT_NE(printed.find(c.text), std::string::npos)
                << "want \"" << c.text << "\", printed \"" << printed << "\"";
            // The first newline must also be the last character; a second line or text after the
            // newline fails here.
            EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "one line: " << printed;
        }
    }
}

TEST(RealConvWarn, SkippedBelowTheCatalogTraceLevel) {
    plex::test::OutputCapture out;
    std::uint8_t value[4] = {0x80, 0, 0, 0};
    ASSERT_TRUE(XutSwapReal4Ibm370ToIeee(value, 1, 0)); // makes the catalog trace
    ASSERT_NE(out.text(), "");
    // Fetched after the first conversion, because that conversion's warning brings the trace into
    // being.
    XutTraceRec cat = plex::ut::CatalogTrace();
    ASSERT_NE(cat, nullptr);
    ASSERT_TRUE(XutTraceLevelSet(cat, 1));
    // Drops the first warning, so that the last check sees only what the second conversion prints.
    out.clear();
    std::uint8_t again[4] = {0x80, 0, 0, 0};
    EXPECT_EQ(XutSwapReal4Ibm370ToIeee(again, 1, 0), TRUE);
    EXPECT_EQ(out.text(), "") << "a level-2 warning under a level-1 catalog trace";
    // Read little-endian this is 0x81800000: sign bit set, exponent field 3, fraction 0, which is
    // -2^-124. The clamp thus keeps the sign of the input's 0x80.
    const std::uint8_t want[4] = {0x00, 0x00, 0x80, 0x81};
    EXPECT_EQ(std::memcmp(again, want, 4), 0) << "the conversion still happens";
}

} // namespace
