// Real converters: bit patterns per converter, byte-order rules, and an independent check
// of DEC and IBM results against each encoding's value formula.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Conv = X_BOOL (*)(X_PTR, X_INT4, X_INT4);

// Reads blank-separated hex numbers in text order and stops at the end or at the first item that
// is not hex. A mistyped table entry therefore comes out short, which RunCase catches by its
// length checks.
Bytes Hex(const char *text) {
    Bytes out;
    std::istringstream in(text);
    unsigned b;
    while (in >> std::hex >> b)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

std::string Show(const Bytes &b) {
    std::string s;
    // Room for two digits, the blank and the terminator.
    char part[4];
    for (auto c : b) {
        std::snprintf(part, sizeof part, "%02X ", c);
        s += part;
    }
    return s;
}

Bytes Reversed(Bytes b) {
    return Bytes(b.rbegin(), b.rend());
}

// Says which byte orders a converter accepts for that side. DEC F, D and G share one value because
// they share one memory layout: little-endian words with the most significant first.
enum Side { kIeee, kDec, kIbm };

// One size serves both sides, because the result overwrites the input in the same bytes.
struct Converter {
    const char *name;
    Conv fn;
    Side from, to;
    std::size_t size;
};

// Find looks converters up here and the refusal test walks the whole table, so a new converter
// must be added before it can appear in kCases or have its format checks run.
const Converter kConverters[] = {
    {"Real4IeeeToDecF", XutSwapReal4IeeeToDecF, kIeee, kDec, 4},
    {"Real4DecFToIeee", XutSwapReal4DecFToIeee, kDec, kIeee, 4},
    {"Real4IeeeToIbm370", XutSwapReal4IeeeToIbm370, kIeee, kIbm, 4},
    {"Real4Ibm370ToIeee", XutSwapReal4Ibm370ToIeee, kIbm, kIeee, 4},
    {"Real4DecFToIbm370", XutSwapReal4DecFToIbm370, kDec, kIbm, 4},
    {"Real4Ibm370ToDecF", XutSwapReal4Ibm370ToDecF, kIbm, kDec, 4},
    {"Real8IeeeToDecD", XutSwapReal8IeeeToDecD, kIeee, kDec, 8},
    {"Real8IeeeToDecG", XutSwapReal8IeeeToDecG, kIeee, kDec, 8},
    {"Real8DecDToIeee", XutSwapReal8DecDToIeee, kDec, kIeee, 8},
    {"Real8DecDToDecG", XutSwapReal8DecDToDecG, kDec, kDec, 8},
    {"Real8DecGToIeee", XutSwapReal8DecGToIeee, kDec, kIeee, 8},
    {"Real8DecGToDecD", XutSwapReal8DecGToDecD, kDec, kDec, 8},
    {"Real8IeeeToIbm370", XutSwapReal8IeeeToIbm370, kIeee, kIbm, 8},
    {"Real8Ibm370ToIeee", XutSwapReal8Ibm370ToIeee, kIbm, kIeee, 8},
    {"Real8DecDToIbm370", XutSwapReal8DecDToIbm370, kDec, kIbm, 8},
    {"Real8Ibm370ToDecD", XutSwapReal8Ibm370ToDecD, kIbm, kDec, 8},
    {"Real8DecGToIbm370", XutSwapReal8DecGToIbm370, kDec, kIbm, 8},
    {"Real8Ibm370ToDecG", XutSwapReal8Ibm370ToDecG, kIbm, kDec, 8},
};

// IEEE values are written big-endian here; every case runs with both byte orders on
// the IEEE side. DEC values are written as they lie in memory (little-endian words),
// IBM values big-endian.
struct Case {
    // Also the key by which Find gets the sides and the size, so a case does not repeat them.
    Conv fn;
    const char *in;
    const char *out;
    // Goes into the failure messages, where it tells apart cases of the same converter.
    const char *why;
};

const Case kCases[] = {
    // IEEE single to DEC F.
    {XutSwapReal4IeeeToDecF, "3F 80 00 00", "80 40 00 00", "1.0"},
    {XutSwapReal4IeeeToDecF, "BF 80 00 00", "80 C0 00 00", "-1.0"},
    {XutSwapReal4IeeeToDecF, "3D CC CC CD", "CC 3E CD CC", "0.1: words swapped"},
    {XutSwapReal4IeeeToDecF, "00 00 00 00", "00 00 00 00", "zero"},
    {XutSwapReal4IeeeToDecF, "80 00 00 00", "00 00 00 00", "negative zero"},
    {XutSwapReal4IeeeToDecF, "7F 80 00 00", "FF 7F FF FF", "too large: DEC F's largest"},
    {XutSwapReal4IeeeToDecF, "FF 80 00 00", "FF FF FF FF", "the sign is kept"},
    // DEC F to IEEE single.
    {XutSwapReal4DecFToIeee, "80 40 00 00", "3F 80 00 00", "1.0"},
    {XutSwapReal4DecFToIeee, "CC 3E CD CC", "3D CC CC CD", "0.1"},
    {XutSwapReal4DecFToIeee, "00 00 00 00", "00 00 00 00", "zero"},
    {XutSwapReal4DecFToIeee, "00 80 00 00", "80 00 00 00", "reserved operand: negative zero"},
    {XutSwapReal4DecFToIeee, "80 00 00 00", "00 00 00 00", "exponent 1: below IEEE's range"},
    // IEEE single to IBM single.
    {XutSwapReal4IeeeToIbm370, "3F 80 00 00", "41 10 00 00", "1.0"},
    {XutSwapReal4IeeeToIbm370, "3D CC CC CD", "40 19 99 99", "0.1: dropped, not rounded"},
    {XutSwapReal4IeeeToIbm370, "3F 80 00 07", "41 10 00 00", "low bits dropped"},
    {XutSwapReal4IeeeToIbm370, "C0 20 00 00", "C1 28 00 00", "-2.5"},
    {XutSwapReal4IeeeToIbm370, "00 00 00 00", "00 00 00 00", "zero"},
    {XutSwapReal4IeeeToIbm370, "80 00 00 00", "00 00 00 00", "negative zero"},
    // IBM single to IEEE single.
    {XutSwapReal4Ibm370ToIeee, "41 10 00 00", "3F 80 00 00", "1.0"},
    {XutSwapReal4Ibm370ToIeee, "40 19 99 99", "3D CC CC C8", "0.1 back: three low zero bits"},
    {XutSwapReal4Ibm370ToIeee, "00 00 00 00", "00 00 00 00", "zero"},
    {XutSwapReal4Ibm370ToIeee, "80 00 00 00", "81 80 00 00", "negative zero is no zero"},
    {XutSwapReal4Ibm370ToIeee, "41 08 00 00", "41 88 00 00", "unnormalised is kept"},
    {XutSwapReal4Ibm370ToIeee, "20 80 00 00", "01 00 00 00", "exponent 32 clamped to 33"},
    {XutSwapReal4Ibm370ToIeee, "7F 80 00 00", "7F 00 00 00", "exponent 127 clamped to 96"},
    // Through IEEE.
    {XutSwapReal4DecFToIbm370, "80 40 00 00", "41 10 00 00", "1.0"},
    {XutSwapReal4DecFToIbm370, "00 00 00 00", "00 00 00 00", "zero"},
    {XutSwapReal4Ibm370ToDecF, "41 10 00 00", "80 40 00 00", "1.0"},
    {XutSwapReal4Ibm370ToDecF, "C1 28 00 00", "20 C1 00 00", "-2.5"},
    // IEEE double to DEC D.
    {XutSwapReal8IeeeToDecD, "3F F0 00 00 00 00 00 00", "80 40 00 00 00 00 00 00", "1.0"},
    {XutSwapReal8IeeeToDecD, "BF E8 00 00 00 00 00 00", "40 C0 00 00 00 00 00 00", "-0.75"},
    {XutSwapReal8IeeeToDecD, "3F F0 00 00 00 00 00 01", "80 40 00 00 00 00 08 00",
     "fraction moves up three"},
    {XutSwapReal8IeeeToDecD, "80 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 00", "negative zero"},
    {XutSwapReal8IeeeToDecD, "7E 37 E4 3C 88 00 75 9C", "BF 7F E4 21 03 40 E0 AC", "1e300 clamped"},
    {XutSwapReal8IeeeToDecD, "01 A5 6E 1F C2 F8 F3 59", "00 00 00 00 00 00 00 00", "1e-300: zero"},
    // IEEE double to DEC G.
    {XutSwapReal8IeeeToDecG, "3F F0 00 00 00 00 00 00", "10 40 00 00 00 00 00 00", "1.0"},
    {XutSwapReal8IeeeToDecG, "7F E0 00 00 00 00 00 00", "F0 7F 00 00 00 00 00 00",
     "exponent 1023 clamped"},
    {XutSwapReal8IeeeToDecG, "00 00 00 00 00 00 00 01", "20 00 00 00 00 00 01 00",
     "subnormal as if hidden bit"},
    {XutSwapReal8IeeeToDecG, "00 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 00", "zero"},
    // DEC D to IEEE double.
    {XutSwapReal8DecDToIeee, "80 40 00 00 00 00 00 00", "3F F0 00 00 00 00 00 00", "1.0"},
    {XutSwapReal8DecDToIeee, "80 40 00 00 00 00 07 00", "3F F0 00 00 00 00 00 00",
     "low bits dropped"},
    {XutSwapReal8DecDToIeee, "00 80 00 00 00 00 00 00", "80 00 00 00 00 00 00 00",
     "exponent 0 (reserved operand): negative zero"},
    {XutSwapReal8DecDToIeee, "00 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 00", "zero"},
    // DEC D to DEC G.
    {XutSwapReal8DecDToDecG, "80 40 00 00 00 00 00 00", "10 40 00 00 00 00 00 00", "1.0"},
    {XutSwapReal8DecDToDecG, "80 40 00 00 00 00 0F 00", "10 40 00 00 00 00 01 00",
     "low bits dropped"},
    {XutSwapReal8DecDToDecG, "00 80 00 00 00 00 00 00", "00 B8 00 00 00 00 00 00",
     "exponent 0 gives 896"},
    // DEC G to IEEE double.
    {XutSwapReal8DecGToIeee, "10 40 00 00 00 00 00 00", "3F F0 00 00 00 00 00 00", "1.0"},
    {XutSwapReal8DecGToIeee, "00 00 00 00 00 00 01 00", "00 00 00 00 00 00 00 00",
     "exponent 0: zero"},
    {XutSwapReal8DecGToIeee, "10 80 00 00 00 00 00 00", "80 00 00 00 00 00 00 00",
     "exponent 1: below IEEE's range, the sign kept"},
    // DEC G to DEC D.
    {XutSwapReal8DecGToDecD, "10 40 00 00 00 00 00 00", "80 40 00 00 00 00 00 00", "1.0"},
    {XutSwapReal8DecGToDecD, "10 40 00 00 00 00 01 00", "80 40 00 00 00 00 08 00",
     "fraction moves up three"},
    {XutSwapReal8DecGToDecD, "F0 47 00 00 00 00 00 00", "00 7F 00 00 00 00 00 00",
     "exponent 1151 clamped to 254"},
    {XutSwapReal8DecGToDecD, "F0 37 00 00 00 00 00 00", "00 00 00 00 00 00 00 00",
     "below DEC D's range: zero"},
    // IEEE double to IBM double.
    {XutSwapReal8IeeeToIbm370, "3F F0 00 00 00 00 00 00", "41 10 00 00 00 00 00 00", "1.0"},
    {XutSwapReal8IeeeToIbm370, "3F B9 99 99 99 99 99 9A", "40 19 99 99 99 99 99 9A",
     "0.1: no bit lost"},
    {XutSwapReal8IeeeToIbm370, "7E 37 E4 3C 88 00 75 9C", "7F 17 E4 3C 88 00 75 9C",
     "1e300 clamped high"},
    {XutSwapReal8IeeeToIbm370, "01 A5 6E 1F C2 F8 F3 59", "00 AB 70 FE 17 C7 9A C8",
     "1e-300 clamped low"},
    {XutSwapReal8IeeeToIbm370, "80 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 00",
     "negative zero"},
    // IBM double to IEEE double.
    {XutSwapReal8Ibm370ToIeee, "41 10 00 00 00 00 00 00", "3F F0 00 00 00 00 00 00", "1.0"},
    {XutSwapReal8Ibm370ToIeee, "40 19 99 99 99 99 99 9A", "3F B9 99 99 99 99 99 9A", "0.1"},
    {XutSwapReal8Ibm370ToIeee, "41 FF FF FF FF FF FF FF", "40 2F FF FF FF FF FF FF",
     "dropped, not rounded"},
    {XutSwapReal8Ibm370ToIeee, "41 08 00 00 00 00 00 00", "40 38 00 00 00 00 00 00",
     "unnormalised is kept"},
    {XutSwapReal8Ibm370ToIeee, "80 00 00 00 00 00 00 00", "AF F0 00 00 00 00 00 00",
     "negative zero is no zero"},
    {XutSwapReal8Ibm370ToIeee, "00 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 00", "zero"},
    // Through IEEE.
    {XutSwapReal8DecDToIbm370, "80 40 00 00 00 00 00 00", "41 10 00 00 00 00 00 00", "1.0"},
    {XutSwapReal8Ibm370ToDecD, "41 10 00 00 00 00 00 00", "80 40 00 00 00 00 00 00", "1.0"},
    {XutSwapReal8DecGToIbm370, "10 40 00 00 00 00 00 00", "41 10 00 00 00 00 00 00", "1.0"},
    {XutSwapReal8Ibm370ToDecG, "41 10 00 00 00 00 00 00", "10 40 00 00 00 00 00 00", "1.0"},
    {XutSwapReal8Ibm370ToDecG, "00 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 00", "zero"},
};

// Matches by function address and returns a reference into the static table, so the result stays
// valid after the call.
const Converter &Find(Conv fn) {
    for (const auto &c : kConverters)
        if (c.fn == fn)
            return c;
    // ADD_FAILURE marks the test as failed without leaving the function, so a return value is
    // still needed; the first entry merely lets the caller go on.
    ADD_FAILURE() << "converter not listed";
    return kConverters[0];
}

// DEC data goes with format 0 and IBM data with format 1. An IEEE side has no fixed format: the 1
// it gets here is one of its two valid choices, and RunCase replaces it.
X_INT4 FixedFormat(Side side) {
    return side == kDec ? 0 : 1;
}

// Runs one case with the IEEE side (if any) in the given integer format.
void RunCase(const Case &c, X_INT4 ieee_format) {
    const Converter &conv = Find(c.fn);
    Bytes in = Hex(c.in), want = Hex(c.out);
    // A failed ASSERT leaves RunCase but not the loop that called it, so the remaining cases still
    // run. The check comes before the call because the converter works on conv.size bytes of this
    // buffer.
    ASSERT_EQ(in.size(), conv.size) << c.why;
    ASSERT_EQ(want.size(), conv.size) << c.why;
    X_INT4 src = FixedFormat(conv.from), dst = FixedFormat(conv.to);
    // The table holds IEEE bytes big-endian, so format 0 needs them turned round: 3F 80 00 00 is
    // passed as 00 00 80 3F. DEC and IBM inputs keep the order in which they are written.
    if (conv.from == kIeee) {
        src = ieee_format;
        if (ieee_format == 0)
            in = Reversed(in);
    }
    // The expected bytes follow the same rule when the IEEE side is the target. With IEEE on
    // neither side, both formats stay fixed and nothing is reversed.
    if (conv.to == kIeee) {
        dst = ieee_format;
        if (ieee_format == 0)
            want = Reversed(want);
    }
    Bytes value = in;
    EXPECT_EQ(conv.fn(value.data(), src, dst), TRUE) << conv.name << ": " << c.why;
    // Compared as text so that a mismatch prints both byte sequences in hex.
    EXPECT_EQ(Show(value), Show(want))
        << conv.name << ": " << c.why << " (IEEE format " << ieee_format << ")";
}

TEST(RealConv, BitPatternsIeeeBigEndian) {
    for (const auto &c : kCases)
        RunCase(c, 1);
}

// Cases between DEC and IBM or between two DEC formats run here exactly as in the big-endian test,
// since the argument affects an IEEE side alone.
TEST(RealConv, BitPatternsIeeeLittleEndian) {
    for (const auto &c : kCases)
        RunCase(c, 0);
}

// Every converter refuses every byte order that does not fit its pair, with error 7 and
// the bytes as they were; a NULL value gives error 3.
TEST(RealConv, FormatsThatDoNotFitAreRefusedUntouched) {
    // IEEE sides take either order, while DEC takes just 0 and IBM just 1.
    auto fits = [](Side side, X_INT4 f) {
        return side == kIeee ? (f == 0 || f == 1) : f == FixedFormat(side);
    };
    // The values -1 and 2 fit no side. Of the 16 combinations, a pair with an IEEE side accepts
    // two, such as (0, 0) and (1, 0) for IEEE to DEC, and a pair without one accepts a single
    // combination.
    const X_INT4 formats[] = {-1, 0, 1, 2};
    for (const auto &conv : kConverters) {
        for (X_INT4 src : formats) {
            for (X_INT4 dst : formats) {
                // A fitting pair would convert the value, so it is left to the other tests.
                if (fits(conv.from, src) && fits(conv.to, dst))
                    continue;
                // Set up afresh for each combination. The nonzero bytes at both ends would expose
                // a reversal or conversion done before the refusal, and the full 8 bytes are
                // compared even for 4-byte converters, which also covers the bytes behind their
                // value.
                std::uint8_t value[8] = {0x41, 0x10, 0, 0, 0, 0, 0, 0x5A};
                std::uint8_t before[8];
                std::memcpy(before, value, sizeof value);
                XutErrNumSet(X_ERR_NONE);
                EXPECT_EQ(conv.fn(value, src, dst), FALSE) << conv.name << " " << src << "," << dst;
                EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID)
                    << conv.name << " " << src << "," << dst;
                EXPECT_EQ(std::memcmp(value, before, sizeof value), 0)
                    << conv.name << " " << src << "," << dst;
            }
        }
        XutErrNumSet(X_ERR_NONE);
        // Both formats are valid here, so the null value is the one reason left to refuse.
        EXPECT_EQ(conv.fn(nullptr, FixedFormat(conv.from), FixedFormat(conv.to)), FALSE);
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER) << conv.name;
    }
}

// Independent check: the value an encoding's bytes stand for, by its published
// formula, against the IEEE value that was converted (exactly representable values).

double DecValue(const Bytes &b, int exp_bits) {
    // Words little-endian, most significant word first.
    std::uint64_t image = 0;
    // The bytes 80 40 00 00 give the words 0x4080 and 0x0000, and so the image 0x40800000 with the
    // sign in its top bit.
    for (std::size_t w = 0; w < b.size() / 2; ++w)
        image = image << 16 | (b[2 * w] | b[2 * w + 1] << 8);
    const int bits = static_cast<int>(b.size()) * 8;
    // This gives 23 fraction bits for DEC F, 55 for DEC D and 52 for DEC G.
    const int frac_bits = bits - 1 - exp_bits;
    const int sign = static_cast<int>(image >> (bits - 1)) & 1;
    const int e = static_cast<int>(image >> frac_bits) & ((1 << exp_bits) - 1);
    const std::uint64_t f = image & ((std::uint64_t{1} << frac_bits) - 1);
    // The bias is 128 for 8 exponent bits and 1024 for 11.
    const int bias = 1 << (exp_bits - 1);
    // 0.1f × 2^(e − bias)
    double m = 0.5 + std::ldexp(static_cast<double>(f), -(frac_bits + 1));
    // For 1.0 the exponent is 129 and f is 0, so 0.5 × 2^1 comes out. Exponent 0 gets no special
    // treatment: four zero bytes would yield 2^-129 rather than 0, so this helper is for nonzero
    // values.
    return (sign ? -1 : 1) * std::ldexp(m, e - bias);
}

// Reads a big-endian IBM image of either size: a sign bit, 7 exponent bits, then 24 or 56 fraction
// bits with no hidden bit.
double IbmValue(const Bytes &b) {
    std::uint64_t image = 0;
    for (auto c : b)
        image = image << 8 | c;
    const int bits = static_cast<int>(b.size()) * 8;
    const int sign = static_cast<int>(image >> (bits - 1)) & 1;
    const int e = static_cast<int>(image >> (bits - 8)) & 0x7F;
    const std::uint64_t f = image & ((std::uint64_t{1} << (bits - 8)) - 1);
    // 0.F × 16^(E − 64)
    double m = std::ldexp(static_cast<double>(f), -(bits - 8));
    // For 41 10 00 00 the fraction is 2^20 / 2^24 = 1/16 and the exponent 65, so the result is
    // 1/16 × 16 = 1.
    return (sign ? -1 : 1) * m * std::pow(16.0, e - 64);
}

// The inverse of DecValue, built without the library so that the converters get independent input.
// The value must be nonzero, fit the fraction exactly and lie within the exponent's range, as
// nothing is rounded or clamped here.
Bytes DecBytes(double v, int size, int exp_bits) {
    int e2;
    // The range frexp returns is that of a DEC fraction, so its exponent needs nothing but the
    // bias added.
    double m = std::frexp(std::fabs(v), &e2); // 0.5 <= m < 1
    const int bits = size * 8;
    const int frac_bits = bits - 1 - exp_bits;
    // Taking away 0.5 removes the leading bit that DEC does not store. For 3.75 as DEC F, m is
    // 0.9375 and e2 is 2, so f is 0.4375 × 2^24 = 0x700000.
    const std::uint64_t f = static_cast<std::uint64_t>(std::ldexp(m - 0.5, frac_bits + 1));
    const std::uint64_t e = static_cast<std::uint64_t>(e2 + (1 << (exp_bits - 1)));
    // Continuing with 3.75, exponent 130 and that fraction make 0x41700000.
    std::uint64_t image = (v < 0 ? std::uint64_t{1} << (bits - 1) : 0) | e << frac_bits | f;
    Bytes out;
    // The most significant word goes out first, but each word low byte first, so 0x41700000
    // becomes 70 41 00 00.
    for (int w = size / 2 - 1; w >= 0; --w) {
        const unsigned word = static_cast<unsigned>(image >> (16 * w)) & 0xFFFF;
        out.push_back(static_cast<std::uint8_t>(word & 0xFF));
        out.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    return out;
}

// The inverse of IbmValue for nonzero values; zero would keep the second loop running for good.
Bytes IbmBytes(double v, int size) {
    double a = std::fabs(v);
    // Starts at the bias, so the two loops leave the finished exponent field in e.
    int e = 64;
    // Steps of 16 change just the binary exponent and lose no bits. For 3.75 one step gives
    // 0.234375 and exponent 65.
    while (a >= 1.0) {
        a /= 16.0;
        ++e;
    }
    // Raises small values until the first hex digit of the fraction is nonzero: 0.0009765625 is
    // 2^-10 and reaches 0.25 in two steps, with exponent 62.
    while (a < 1.0 / 16.0) {
        a *= 16.0;
        --e;
    }
    const int bits = size * 8;
    // For 3.75 in 4 bytes this is 0.234375 × 2^24 = 0x3C0000, so the result is 41 3C 00 00.
    const std::uint64_t f = static_cast<std::uint64_t>(std::ldexp(a, bits - 8));
    std::uint64_t image = (v < 0 ? std::uint64_t{1} << (bits - 1) : 0) |
                          static_cast<std::uint64_t>(e) << (bits - 8) | f;
    Bytes out;
    for (int i = size - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(image >> (8 * i)));
    return out;
}

// A value added here must be nonzero for the encoders above and need at most 21 significant bits,
// as IBM single can lose three of its 24 to leading zeros. 123456.75 needs 19. More bits would
// break the exact comparisons without any converter being wrong.
const double kExact[] = {1.0,          -1.0,      0.5,         3.75,    -1024.5,
                         0.0009765625, 123456.75, -7.0 / 64.0, 65535.0, 1.0 / 1048576.0,
                         -0.1875,      1e6};

// Gives the value's bytes in the machine's own order; the calls below pass 0 for the IEEE side,
// which presumes a little-endian host.
template <typename T> Bytes IeeeHost(T v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// The library encodes and the formulas above decode. Equality is exact because each value in
// kExact fits each target without rounding.
TEST(RealConv, ResultsMatchEachEncodingsFormula) {
    for (double d : kExact) {
        const float f = static_cast<float>(d);
        // Stops the test if a value does not survive as a float, since the single-precision checks
        // compare against the double.
        ASSERT_EQ(static_cast<double>(f), d);
        Bytes b = IeeeHost(f);
        ASSERT_TRUE(XutSwapReal4IeeeToDecF(b.data(), 0, 0));
        EXPECT_EQ(DecValue(b, 8), d) << "DEC F of " << d;
        // Loaded again before each call, because the previous conversion overwrote the bytes.
        b = IeeeHost(f);
        ASSERT_TRUE(XutSwapReal4IeeeToIbm370(b.data(), 0, 1));
        EXPECT_EQ(IbmValue(b), d) << "IBM single of " << d;
        b = IeeeHost(d);
        ASSERT_TRUE(XutSwapReal8IeeeToDecD(b.data(), 0, 0));
        EXPECT_EQ(DecValue(b, 8), d) << "DEC D of " << d;
        b = IeeeHost(d);
        ASSERT_TRUE(XutSwapReal8IeeeToDecG(b.data(), 0, 0));
        // DEC G differs from DEC D in its 11 exponent bits; reading it with 8 would split the
        // fields at the wrong place.
        EXPECT_EQ(DecValue(b, 11), d) << "DEC G of " << d;
        b = IeeeHost(d);
        ASSERT_TRUE(XutSwapReal8IeeeToIbm370(b.data(), 0, 1));
        EXPECT_EQ(IbmValue(b), d) << "IBM double of " << d;
    }
}

// The opposite direction: the helpers encode and the library decodes, so an error common to both
// library directions cannot cancel out.
TEST(RealConv, FormulaEncodingsConvertToTheirValue) {
    for (double d : kExact) {
        // Copies the bytes instead of casting the pointer, which avoids aliasing and alignment
        // trouble; widening the float to double is exact.
        auto as_float = [](const Bytes &b) {
            float v;
            std::memcpy(&v, b.data(), sizeof v);
            return static_cast<double>(v);
        };
        auto as_double = [](const Bytes &b) {
            double v;
            std::memcpy(&v, b.data(), sizeof v);
            return v;
        };
        Bytes b = DecBytes(d, 4, 8);
        ASSERT_TRUE(XutSwapReal4DecFToIeee(b.data(), 0, 0));
        EXPECT_EQ(as_float(b), d) << "from DEC F " << d;
        b = IbmBytes(d, 4);
        // The format arguments name the source first, so IBM's fixed 1 now comes first and the
        // little-endian IEEE result second.
        ASSERT_TRUE(XutSwapReal4Ibm370ToIeee(b.data(), 1, 0));
        EXPECT_EQ(as_float(b), d) << "from IBM single " << d;
        b = DecBytes(d, 8, 8);
        ASSERT_TRUE(XutSwapReal8DecDToIeee(b.data(), 0, 0));
        EXPECT_EQ(as_double(b), d) << "from DEC D " << d;
        b = DecBytes(d, 8, 11);
        ASSERT_TRUE(XutSwapReal8DecGToIeee(b.data(), 0, 0));
        EXPECT_EQ(as_double(b), d) << "from DEC G " << d;
        b = IbmBytes(d, 8);
        ASSERT_TRUE(XutSwapReal8Ibm370ToIeee(b.data(), 1, 0));
        EXPECT_EQ(as_double(b), d) << "from IBM double " << d;
        // Between DEC and IBM, through IEEE.
        b = DecBytes(d, 8, 8);
        // Neither side is IEEE, so DecBytes supplies the input and IbmValue reads the output, with
        // both formats at their fixed values.
        ASSERT_TRUE(XutSwapReal8DecDToIbm370(b.data(), 0, 1));
        EXPECT_EQ(IbmValue(b), d) << "DEC D to IBM " << d;
        b = IbmBytes(d, 8);
        ASSERT_TRUE(XutSwapReal8Ibm370ToDecG(b.data(), 1, 0));
        EXPECT_EQ(DecValue(b, 11), d) << "IBM to DEC G " << d;
        b = DecBytes(d, 8, 11);
        ASSERT_TRUE(XutSwapReal8DecGToDecD(b.data(), 0, 0));
        // The exponent narrows from 11 bits to 8, so the result is read with 8; the magnitudes in
        // kExact lie well inside DEC D's range and none is clamped.
        EXPECT_EQ(DecValue(b, 8), d) << "DEC G to DEC D " << d;
        b = DecBytes(d, 4, 8);
        ASSERT_TRUE(XutSwapReal4DecFToIbm370(b.data(), 0, 1));
        EXPECT_EQ(IbmValue(b), d) << "DEC F to IBM " << d;
    }
}

} // namespace
