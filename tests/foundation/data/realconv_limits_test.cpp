// Real numbers at and beyond each format's limits, both ways: a value too small for the
// target becomes its zero (signed where the target has a signed zero), one too large its
// largest value or infinity, keeping the sign; nothing wraps into another magnitude.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Images in the encodings' logical order (sign in the top bit), laid out as they lie in
// memory: DEC as little-endian words, most significant word first; IBM big-endian.
void PutDec32(unsigned char *p, std::uint32_t w) {
    std::uint32_t m = (w << 16) | (w >> 16);
    std::memcpy(p, &m, 4); // the tests run little-endian
}
void PutDec64(unsigned char *p, std::uint64_t w) {
    for (int i = 0; i < 4; ++i) {
        auto word = static_cast<std::uint16_t>(w >> (48 - 16 * i));
        p[2 * i] = static_cast<unsigned char>(word & 0xFF);
        p[2 * i + 1] = static_cast<unsigned char>(word >> 8);
    }
}
void PutIbm32(unsigned char *p, std::uint32_t w) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(w >> (24 - 8 * i));
}

using Conv = X_BOOL (*)(X_PTR, X_INT4, X_INT4);

float Single(const unsigned char *p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}
double Double(const unsigned char *p) {
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

// Through a foreign format and back to IEEE: the magnitude class and the sign that came back.
double DoubleThrough(double value, Conv to, Conv back) {
    unsigned char b[8];
    std::memcpy(b, &value, 8);
    EXPECT_TRUE(to(b, 0, 0));
    EXPECT_TRUE(back(b, 0, 0));
    return Double(b);
}
float SingleThrough(float value, Conv to, Conv back, X_INT4 foreign) {
    unsigned char b[4];
    std::memcpy(b, &value, 4);
    EXPECT_TRUE(to(b, 0, foreign));
    EXPECT_TRUE(back(b, foreign, 0));
    return Single(b);
}

TEST(RealLimits, IeeeDoubleBeyondDecD) {
    for (double v : {1e-300, -1e-300, 1e-40, -1e-40, 4.9e-324}) {
        SCOPED_TRACE(v);
        unsigned char b[8];
        std::memcpy(b, &v, 8);
        ASSERT_TRUE(XutSwapReal8IeeeToDecD(b, 0, 0));
        const unsigned char zero[8] = {};
        EXPECT_EQ(std::memcmp(b, zero, 8), 0) << "too small for DEC D: its zero";
    }
    for (double v : {1e300, -1e300}) {
        SCOPED_TRACE(v);
        double back = DoubleThrough(v, XutSwapReal8IeeeToDecD, XutSwapReal8DecDToIeee);
        EXPECT_TRUE(std::isfinite(back));
        EXPECT_GT(std::fabs(back), 1e38) << "too large for DEC D: about its largest";
        EXPECT_EQ(std::signbit(back), std::signbit(v));
    }
    // At the edge: DEC D's smallest and a value just inside stay what they are.
    EXPECT_EQ(DoubleThrough(std::ldexp(1.0, -128), XutSwapReal8IeeeToDecD, XutSwapReal8DecDToIeee),
              std::ldexp(1.0, -128));
    EXPECT_EQ(DoubleThrough(-1e-38, XutSwapReal8IeeeToDecD, XutSwapReal8DecDToIeee), -1e-38);
}

TEST(RealLimits, IeeeSingleBeyondDecF) {
    for (float v : {3e38f, -3e38f, FLT_MAX, -FLT_MAX, INFINITY}) {
        SCOPED_TRACE(v);
        float back = SingleThrough(v, XutSwapReal4IeeeToDecF, XutSwapReal4DecFToIeee, 0);
        EXPECT_TRUE(std::isfinite(back));
        EXPECT_GT(std::fabs(back), 1.6e38f) << "DEC F's largest, not a wrapped exponent";
        EXPECT_EQ(std::signbit(back), std::signbit(v));
    }
    EXPECT_EQ(SingleThrough(1.5e38f, XutSwapReal4IeeeToDecF, XutSwapReal4DecFToIeee, 0), 1.5e38f);
}

TEST(RealLimits, SmallDecValuesBecomeIeeeZeros) {
    struct Case {
        const char *what;
        std::uint64_t image; // logical DEC image
        bool dec_g;
    } doubles[] = {
        {"DEC G exponent 1", 0x0010000000000000ull, true},
        {"DEC G exponent 2, negative", 0x8020000000000000ull, true},
        {"DEC D exponent 0 with stray bits", 0x0000000000000001ull, false},
    };
    for (const Case &c : doubles) {
        SCOPED_TRACE(c.what);
        unsigned char b[8];
        PutDec64(b, c.image);
        ASSERT_TRUE(c.dec_g ? XutSwapReal8DecGToIeee(b, 0, 0) : XutSwapReal8DecDToIeee(b, 0, 0));
        EXPECT_EQ(Double(b), 0.0);
        EXPECT_EQ(std::signbit(Double(b)), (c.image >> 63) != 0);
    }
    for (std::uint32_t image : {0x00800000u, 0x80800000u, 0x01000000u}) { // exponents 1, 1, 2
        SCOPED_TRACE(image);
        unsigned char b[4];
        PutDec32(b, image);
        ASSERT_TRUE(XutSwapReal4DecFToIeee(b, 0, 0));
        EXPECT_EQ(Single(b), 0.0f);
        EXPECT_EQ(std::signbit(Single(b)), (image >> 31) != 0);
    }
    // DEC G below DEC D's range: DEC D's zero.
    unsigned char b[8];
    PutDec64(b, 0x0010000000000000ull);
    ASSERT_TRUE(XutSwapReal8DecGToDecD(b, 0, 0));
    const unsigned char zero[8] = {};
    EXPECT_EQ(std::memcmp(b, zero, 8), 0);
}

TEST(RealLimits, IbmSingleAtIeeeLimits) {
    struct Case {
        const char *what;
        std::uint32_t image;
        int kind; // 0 zero, 1 finite, 2 infinite
    } cases[] = {
        {"2^-128", 0x21100000u, 0},
        {"-2^-128", 0xA1100000u, 0},
        {"exponent below 33 (warning 5116)", 0x05100000u, 0},
        {"IBM's largest (warning 5117)", 0x7FFFFFFFu, 1},
        {"IBM's largest, negative", 0xFFFFFFFFu, 1},
        {"unnormalised at the top", 0x600FFFFFu, 2},
        {"negative zero (warning 5116)", 0x80000000u, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char b[4];
        PutIbm32(b, c.image);
        ASSERT_TRUE(XutSwapReal4Ibm370ToIeee(b, 1, 0));
        float f = Single(b);
        EXPECT_EQ(std::signbit(f), (c.image >> 31) != 0);
        switch (c.kind) {
        case 0:
            EXPECT_EQ(f, 0.0f);
            break;
        case 1:
            EXPECT_TRUE(std::isfinite(f) && f != 0.0f) << f;
            break;
        default:
            EXPECT_TRUE(std::isinf(f)) << f;
        }
    }
}

} // namespace
