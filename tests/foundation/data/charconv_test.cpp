// Conversion through UCS-2 with the committed mapping files, checked against iconv(3), and
// the escape-switched, mixed and UTF-8 converters.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/foundation/data/charset_iconv.h"
#include "tests/support/tempdir.h"
#include "tools/charmap_sources.h"

using namespace plex::test;
using plex::charmap::Layout;

namespace {

// Builds text from byte values, which avoids hex escapes that would swallow a following letter or
// digit.
std::string B(std::initializer_list<unsigned> bytes) {
    std::string s;
    for (unsigned b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

// A failed lookup is reported here, but the code is still returned, so the caller goes on with a
// code that names no row.
XutCharFormat Code(const char *row) {
    X_INT4 code = XutCharFormatLookup(row);
    EXPECT_GT(code, 0) << row;
    return static_cast<XutCharFormat>(code);
}

// What iconv makes of one byte of a single-byte row's set.
std::optional<char16_t> ReferenceByte(const plex::charmap::Source &src, unsigned b) {
    // The upper half of JIS-0201 is looked up as SJIS, where the single bytes 0xA1 to 0xDF are the
    // halfwidth katakana. The other upper bytes have no character.
    if (src.layout == Layout::Jis0201 && b >= 0x80)
        return b >= 0xA1 && b <= 0xDF ? IconvChar("SJIS", B({b})) : std::nullopt;
    // This byte switches state in our reader, so it stands for no character.
    if (src.layout == Layout::Jis0201 && b == 0x0F)
        return std::nullopt;
    return IconvChar(src.iconv_name, B({b}));
}

// Each byte is read into UCS-2 and compared with iconv, then the character is written back. A byte
// that iconv does not know must give exactly one U+FFFD, not an error.
TEST(CharConvert, EveryByteOfEverySingleByteSetMatchesIconvBothWays) {
    for (const auto &src : plex::charmap::kSources) {
        if (src.layout != Layout::SingleByte && src.layout != Layout::Jis0201)
            continue;
        XutCharFormat code = Code(src.row);
        // Starts at 1 because a zero byte would end the text.
        for (unsigned b = 1; b <= 255; b++) {
            // JIS-0201 reads 0x0F and 0xE0 as "katakana off".
            if (src.layout == Layout::Jis0201 && (b == 0x0F || b == 0xE0))
                continue;
            auto want = ReferenceByte(src, b);
            auto got = ToUcs2(B({b}), code);
            ASSERT_TRUE(got) << src.row << " byte " << b << " error " << XutErrNumGet();
            EXPECT_EQ(*got, std::u16string(1, want.value_or(u'\uFFFD')))
                << src.row << " byte " << b;
            // Without a character there is nothing to convert back.
            if (!want)
                continue;
            // Back: the byte written (after any designation) stands for the same character.
            auto back = FromUcs2(std::u16string(1, *want), code);
            ASSERT_TRUE(back) << src.row << " U+" << std::hex << +*want;
            ASSERT_FALSE(back->empty());
            // Four bytes starting with ESC are a three-byte designation, such as ESC ( J, and the
            // character's own byte. Only that byte is compared.
            if (back->size() == 4 && (*back)[0] == '\x1b')
                back->erase(0, 3);
            ASSERT_EQ(back->size(), 1u) << src.row << " U+" << std::hex << +*want;
            // Compares characters, not bytes, so a set that has one character at two places may
            // write either byte.
            EXPECT_EQ(ReferenceByte(src, static_cast<unsigned char>((*back)[0])), want)
                << src.row << " U+" << std::hex << +*want;
        }
    }
}

// What replaces a missing character depends on the set: a question mark, 0x1A, or nothing at all.
TEST(CharConvert, ACharacterTheSetLacksGivesItsSubstitution) {
    const struct {
        XutCharFormat code;
        std::string want;
    } cases[] = {{37, "?"}, {500, "?"}, {437, "\x1a"}, {25004, "\x1a"}, {1252, ""}, {866, ""}};
    for (const auto &c : cases) {
        auto out = FromUcs2(u"\u4E00", c.code);
        ASSERT_TRUE(out) << c.code;
        EXPECT_EQ(*out, c.want) << c.code;
        // Around it the text goes on.
        out = FromUcs2(u"a\u4E00b", c.code);
        ASSERT_TRUE(out);
        // Only the length is checked, because 37 and 500 are EBCDIC sets where a and b have other
        // byte values. For 437 it is 2 + 1 = 3, for 1252 it is 2.
        EXPECT_EQ(out->size(), 2 + c.want.size()) << c.code;
    }
}

// Double-byte codes as the stream of their set and as the EUC bytes iconv reads.
struct DoubleByteSet {
    const char *row;
    const char *iconv_name;
    // Both ends of each range are included.
    unsigned lead_lo, lead_hi, trail_lo, trail_hi;
    std::string (*stream)(unsigned lead, unsigned trail);    // the bytes our converter reads
    std::string (*reference)(unsigned lead, unsigned trail); // the bytes iconv reads
};

std::string Plain(unsigned l, unsigned t) {
    return B({l, t});
}
// EUC is the seven-bit code with the top bit set in both bytes: 0x24 0x22 becomes 0xA4 0xA2.
std::string Euc(unsigned l, unsigned t) {
    return B({l | 0x80, t | 0x80});
}
// In EUC-JP the prefix 0x8F marks a JIS-0212 character; without it the same two bytes would be
// read as JIS-0208.
std::string Euc0212(unsigned l, unsigned t) {
    return B({0x8F, l | 0x80, t | 0x80});
}
// The designation comes before every code, since each test text starts in the one-byte state. No
// closing escape is needed for reading.
std::string Jis0208(unsigned l, unsigned t) {
    return "\x1b$B" + B({l, t});
}
std::string Jis0212(unsigned l, unsigned t) {
    return "\x1b$(D" + B({l, t});
}
std::string Gb2312(unsigned l, unsigned t) {
    return "\x1b$(A" + B({l, t});
}
std::string Ksc5601(unsigned l, unsigned t) {
    return "\x1b$(C" + B({l, t});
}

// The round-trip test picks rows by index, so new rows belong at the end. SJIS has two rows
// because its lead bytes fall into two ranges, with the one-byte katakana between them.
const DoubleByteSet kDoubleByteSets[] = {
    {"BIG5", "BIG5", 0xA1, 0xFE, 0x40, 0xFE, Plain, Plain},
    {"SJIS", "SJIS", 0x81, 0x9F, 0x40, 0xFC, Plain, Plain},
    {"SJIS", "SJIS", 0xE0, 0xEF, 0x40, 0xFC, Plain, Plain},
    {"JIS-0208", "EUC-JP", 0x21, 0x7E, 0x21, 0x7E, Jis0208, Euc},
    {"JIS-0212", "EUC-JP", 0x21, 0x7E, 0x21, 0x7E, Jis0212, Euc0212},
    {"GB-2312", "EUC-CN", 0x21, 0x7E, 0x21, 0x7E, Gb2312, Euc},
    {"KSC-5601", "EUC-KR", 0x21, 0x7E, 0x21, 0x7E, Ksc5601, Euc},
};

// Steps of 3 and 7 take a sample of each grid. It includes codes without a character, which must
// read as a single U+FFFD.
TEST(CharConvert, ASpreadOfDoubleByteCodesMatchesIconvBothWays) {
    for (const DoubleByteSet &set : kDoubleByteSets) {
        XutCharFormat code = Code(set.row);
        int known = 0;
        for (unsigned lead = set.lead_lo; lead <= set.lead_hi; lead += 3)
            for (unsigned trail = set.trail_lo; trail <= set.trail_hi; trail += 7) {
                auto want = IconvChar(set.iconv_name, set.reference(lead, trail));
                auto got = ToUcs2(set.stream(lead, trail), code);
                ASSERT_TRUE(got) << set.row;
                EXPECT_EQ(*got, std::u16string(1, want.value_or(u'\uFFFD')))
                    << set.row << std::hex << " " << lead << " " << trail;
                if (!want)
                    continue;
                known++;
                // The bytes written may differ from those read, for instance by added escapes, so
                // they are decoded again and the characters compared.
                auto back = FromUcs2(std::u16string(1, *want), code);
                ASSERT_TRUE(back);
                EXPECT_EQ(ToUcs2(*back, code), std::u16string(1, *want))
                    << set.row << " U+" << std::hex << +*want;
            }
        // Guards against a run in which iconv knows almost nothing and the loop checks little. The
        // smallest grid, the upper SJIS one, has 6 leads and 27 trails, 162 codes.
        EXPECT_GT(known, 100) << set.row;
    }
}

// The second byte 0x40 would be "@" on its own; after the lead byte 0xA4 it belongs to the pair,
// and the "z" behind it is read normally.
TEST(CharConvert, MixedSetsKeepOneByteCodesAlone) {
    EXPECT_EQ(ToUcs2("A" + B({0xA4, 0x40}) + "z", Code("BIG5")),
              u"A" + std::u16string(1, *IconvChar("BIG5", B({0xA4, 0x40}))) + u"z");
    // Halfwidth katakana take one byte in this set, 0xB1 here, with no lead byte.
    EXPECT_EQ(FromUcs2(u"A\uFF71", 25014), std::string("A\xb1"));
    EXPECT_EQ(ToUcs2(B({0xB1}), 25014), std::u16string(u"\uFF71"));
    // A lead byte that ends the text: U+FFFD, and the end.
    EXPECT_EQ(ToUcs2("ab" + B({0xA4}), 25001), std::u16string(u"ab\uFFFD"));
    EXPECT_EQ(ToUcs2("ab" + B({0x82}), 25014), std::u16string(u"ab\uFFFD"));
}

// Characters of the escape-switched sets, taken from iconv's EUC forms.
struct Samples {
    // Each initializer dereferences iconv's answer, so the iconv in use must know these four
    // characters. Dropping the top bits gives the seven-bit codes that the tables below expect:
    // 0xA4 0xA2 is 0x24 0x22.
    char16_t kanji = *IconvChar("EUC-JP", B({0xA4, 0xA2}));       // JIS-0208 0x2422
    char16_t extra = *IconvChar("EUC-JP", B({0x8F, 0xB0, 0xA1})); // JIS-0212 0x3021
    char16_t hanzi = *IconvChar("EUC-CN", B({0xD6, 0xD0}));       // GB-2312 0x5650
    char16_t hangul = *IconvChar("EUC-KR", B({0xB0, 0xA1}));      // KSC-5601 0x3021
    char16_t none = u'\u0E01';                                    // in none of them
};

// The escape sequences as the encoders write them. JIS-0208 takes two in a row, ESC & @ and ESC $
// B, six bytes in all.
const std::string kJ = "\x1b(J", k208 = "\x1b&@\x1b$B", k212 = "\x1b$(D";
const std::string kT = "\x1b(T", kGbA = "\x1b$(A", kKb = "\x1b(B", kKc = "\x1b$(C";

// An escape is written only when the state changes, so two kanji in a row share one designation,
// and text that ends in the two-byte state is closed with the one-byte escape. After a kanji, the
// switch made for a substitution already serves as that close. A character that is dropped without
// a substitution writes no escape either.
TEST(CharConvert, EscapeEncodersDesignateOnceSwitchAndClose) {
    Samples s;
    const struct {
        XutCharFormat to;
        std::u16string text;
        std::string want;
    } cases[] = {
        // JIS: ESC ( J once before the first one-byte character, nothing at the end.
        {25016, u"AB", kJ + "AB"},
        {25015, u"A\uFF71", kJ + "A\xb1"},
        {25016, {s.kanji}, k208 + "\x24\x22" + kJ},
        {25016, {s.kanji, s.kanji}, k208 + "\x24\x22\x24\x22" + kJ},
        {25016, {u'A', s.kanji, u'B'}, kJ + "A" + k208 + "\x24\x22" + kJ + "B"},
        {25016, {s.kanji, u'B', u'C'}, k208 + "\x24\x22" + kJ + "BC"},
        {25017,
         {s.kanji, s.extra, s.kanji},
         k208 + "\x24\x22" + k212 + "\x30\x21" + k208 + "\x24\x22" + kJ},
        {25016, {s.extra}, k212 + "\x30\x21" + kJ},
        {25016,
         {s.none, u'A'},
         kJ + "\x1a"
              "A"},
        {25016, {s.kanji, s.none}, k208 + "\x24\x22" + kJ + "\x1a"},
        // GB: ESC ( T for the one-byte state, ESC $ ( A for GB-2312.
        {25019, u"A", kT + "A"},
        {25019, {s.hanzi}, kGbA + "\x56\x50" + kT},
        {25018, {u'A', s.hanzi, s.hanzi, u'B'}, kT + "A" + kGbA + "\x56\x50\x56\x50" + kT + "B"},
        {25019, {s.none}, ""}, // GB-2312 has no substitution
        {25018, {s.none}, kT + "\x1a"},
        // A substitution is a one-byte character: the two-byte state is left for it.
        {25018,
         {s.hanzi, s.none, s.hanzi},
         kGbA + "\x56\x50" + kT + "\x1a" + kGbA + "\x56\x50" + kT},
        // KSC: ESC ( B and ESC $ ( C.
        {25021, u"A", kKb + "A"},
        {25020, {s.hangul}, kKc + "\x30\x21" + kKb},
        {25020, {s.hangul, u'x', s.hangul}, kKc + "\x30\x21" + kKb + "x" + kKc + "\x30\x21" + kKb},
    };
    for (const auto &c : cases) {
        auto out = FromUcs2(c.text, c.to);
        ASSERT_TRUE(out) << c.to;
        // The pointer difference is the index of the failing row in the table.
        EXPECT_EQ(*out, c.want) << c.to << " case " << (&c - cases);
    }
}

// A designation holds until the next one. In the katakana state 0x31 reads as 0xB1, U+FF71; after
// 0x0F the same byte is the digit 1 again. An escape the set does not know is plain data: ESC ( T
// in the KSC two-byte state is the pair 0x1B 0x28 and a lone "T", hence two U+FFFD.
TEST(CharConvert, EscapeDecodersFollowTheStates) {
    Samples s;
    const struct {
        XutCharFormat from;
        std::string text;
        std::u16string want;
    } cases[] = {
        {25016, "\x1b$B\x24\x22\x1b(JA", {s.kanji, u'A'}},
        {25016, "\x1b$@\x24\x22", {s.kanji}},
        {25016, k208 + "\x24\x22", {s.kanji}},
        {25015, "\x1b$(D\x30\x21\x1b(BA", {s.extra, u'A'}},
        {25016, "\x1b(I\x31\x0f\x31", u"\uFF71\u0031"}, // katakana, then off
        {25016, "\x1b(I\x31\x1b(H\x31", u"\uFF71\u0031"},
        {25016, "\x1b(I\xb1", u"\uFF71"},       // 8-bit katakana in the katakana state
        {25016, "\xb1", u"\uFF71"},             // and outside it
        {25016, "\x1bX\x5c", u"\u001BX\u00A5"}, // no escape: ordinary bytes
        {25016, "\x1b$B\x24", u"\uFFFD"},       // lone first byte
        {25016, "\x1b$B\x24\x22\x24", {s.kanji, u'\uFFFD'}},
        {25019, kGbA + "\x56\x50" + kT + "A", {s.hanzi, u'A'}},
        {25018, kGbA + "\x56\x50" + kKb + "A", {s.hanzi, u'A'}},
        {25019, kGbA + "\x56", u"\uFFFD"},
        {25020, kKc + "\x30\x21" + kKb + "A", {s.hangul, u'A'}},
        {25020, kKc + "\x30\x21" + kT, {s.hangul, u'\uFFFD', u'\uFFFD'}}, // not a KSC escape
    };
    for (const auto &c : cases) {
        auto out = ToUcs2(c.text, c.from);
        ASSERT_TRUE(out) << c.from;
        EXPECT_EQ(*out, c.want) << c.from << " case " << (&c - cases);
    }
}

// Characters of a double-byte set, gathered from iconv.
std::u16string SetCharacters(const DoubleByteSet &set, unsigned step) {
    // Codes that iconv does not know are left out, because U+FFFD could not survive a round trip.
    // A larger step gives a thinner sample.
    std::u16string text;
    for (unsigned lead = set.lead_lo; lead <= set.lead_hi; lead += step)
        for (unsigned trail = set.trail_lo; trail <= set.trail_hi; trail += step)
            if (auto c = IconvChar(set.iconv_name, set.reference(lead, trail)))
                text.push_back(*c);
    return text;
}

// Text goes out to the native set and back and must return unchanged, from a single character up
// to long runs that mix states.
TEST(CharConvert, RoundTripsThroughEverySetFamily) {
    Samples s;
    // Rows 3 and 4 are JIS-0208 and JIS-0212, which one JIS stream can mix.
    std::u16string jis = SetCharacters(kDoubleByteSets[3], 5);
    std::u16string extra = SetCharacters(kDoubleByteSets[4], 5);
    // Worst cases for the room of the escape encoders: every character switches state.
    std::u16string alternating, hopping;
    // Stops at the shorter list. In the alternating text each pair costs 6 + 2 bytes for JIS-0208
    // and 4 + 2 for JIS-0212, 14 bytes for two characters; in the hopping text it is 6 + 2 and 3 +
    // 1. Room counted per character without the escapes would overflow.
    for (size_t i = 0; i < jis.size() && i < extra.size(); i++) {
        alternating += jis[i];
        alternating += extra[i];
        hopping += jis[i];
        hopping += u'a';
    }
    const struct {
        XutCharFormat code;
        std::u16string text;
    } cases[] = {
        {25016, jis + u"plain" + extra},
        {25016, alternating},
        {25016, hopping},
        {25016, {s.kanji}},
        {25016, {s.extra}},
        {25019, SetCharacters(kDoubleByteSets[5], 4) + u"tail"},
        {25019, {s.hanzi}},
        {25020, SetCharacters(kDoubleByteSets[6], 4) + u"tail"},
        {25020, {s.hangul}},
        {25001, SetCharacters(kDoubleByteSets[0], 6) + u"ascii"},
        {25014, SetCharacters(kDoubleByteSets[1], 6) + u"\uFF71ascii"},
    };
    for (const auto &c : cases) {
        auto native = FromUcs2(c.text, c.code);
        ASSERT_TRUE(native) << c.code;
        EXPECT_EQ(ToUcs2(*native, c.code), c.text) << c.code << " case " << (&c - cases);
    }
    // One GB-2312 or KSC-5601 character alone needs ten bytes with the NUL.
    for (char16_t c : {s.hanzi, s.hangul}) {
        XutCharFormat to = c == s.hanzi ? 25019 : 25020;
        // The helper's bytes include the closing zero unit, which the converter needs to find the
        // end.
        std::string text = Ucs2Bytes({c});
        X_STR out = nullptr;
        ASSERT_TRUE(XutConvertStr(text.c_str(), 25000, &out, to));
        // Four bytes of designation, two of character and three of closing escape make nine, and
        // the NUL is the tenth.
        EXPECT_EQ(std::strlen(out), 4u + 2u + 3u);
        XutFree(out);
    }
}

// The error number tells which side failed and how: 5002 and 5003 for an unknown source and
// target, 5004 and 5005 for a source and target whose tables cannot be loaded.
TEST(CharConvert, Ucs2IsCopiedAndUnknownOrUnloadableRowsFail) {
    std::string text = Ucs2Bytes(u"h\u00e9");
    // Two characters are four bytes; the cut leaves out the closing zero unit.
    EXPECT_EQ(Convert(text, 25000, 25000), text.substr(0, 4));
    const struct {
        std::string text;
        XutCharFormat from, to;
        X_INT4 err;
    } failures[] = {
        {"abc", 863, 25004, 5002},
        {"abc", 25004, 862, 5003},
        {"abc", 1, 25004, 5004}, // the test set has no file
        {"abc", 25004, 1, 5005},
    };
    for (const auto &f : failures) {
        // An address that is never used: a failed call must replace it with NULL, so that a caller
        // may free the result either way.
        X_STR out = reinterpret_cast<X_STR>(1);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XutConvertStr(f.text.c_str(), f.from, &out, f.to));
        EXPECT_EQ(XutErrNumGet(), f.err) << f.from << " to " << f.to;
        EXPECT_EQ(out, nullptr);
    }
    X_STR out = reinterpret_cast<X_STR>(1);
    EXPECT_FALSE(XutConvertStr(nullptr, 437, &out, 25004));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(XutConvertStr("a", 437, nullptr, 25004));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(CharConvert, ASuccessfulConversionLeavesTheErrorNumber) {
    // Any non-zero number would do; it shows that success neither sets nor clears it.
    XutErrNumSet(77);
    X_STR out = nullptr;
    ASSERT_TRUE(XutConvertStr("caf\xe9", 25004, &out, 850));
    EXPECT_STREQ(out, "caf\x82");
    XutFree(out);
    EXPECT_EQ(XutErrNumGet(), 77);
}

// Tables are read at first use, so this depends on 1252 not having been loaded earlier in the
// process. The number names the source side, although the target would have to be loaded too.
TEST(CharConvert, WithoutZbhomeTheSourceCannotBeLoaded) {
    EnvOverride env("ZBHOME", std::nullopt);
    X_STR out = reinterpret_cast<X_STR>(1);
    EXPECT_FALSE(XutConvertStr("abc", 1252, &out, 25004));
    EXPECT_EQ(XutErrNumGet(), X_CHAR_ERR_FROM_NOT_LOADED);
    EXPECT_EQ(out, nullptr);
}

// --- UTF-8 -------------------------------------------------------------------------------

TEST(Utf8, Ucs2UnitsAreEncodedOneByOne) {
    // The rows sit on the length limits: U+007F is the last of one byte, U+07FF the last of two.
    // U+20AC splits into the bits 0010, 000010 and 101100, which gives 0xE2 0x82 0xAC. Surrogates
    // are not paired up.
    const struct {
        std::u16string text;
        std::string want;
    } cases[] = {
        {u"A", "A"},
        {u"\u007F", "\x7f"},
        {u"\u0080", "\xc2\x80"},
        {u"\u00E9", "\xc3\xa9"},
        {u"\u07FF", "\xdf\xbf"},
        {u"\u0800", "\xe0\xa0\x80"},
        {u"\u20AC", "\xe2\x82\xac"},
        {u"\uFFFF", "\xef\xbf\xbf"},
        {std::u16string(1, 0xD800), "\xed\xa0\x80"}, // a lone surrogate is a unit like any
        {u"", ""},
    };
    for (const auto &c : cases) {
        std::string bytes = Ucs2Bytes(c.text);
        // Copied into real units because the bytes of a string need not be aligned for them. Empty
        // text still yields one unit, the terminator.
        std::vector<X_UINT2> units(bytes.size() / 2);
        std::memcpy(units.data(), bytes.data(), bytes.size());
        X_STR out = nullptr;
        ASSERT_TRUE(XutConvertUcs2ToUtf8(units.data(), &out));
        EXPECT_EQ(std::string(out), c.want);
        XutFree(out);
    }
}

// Decoding stops at the first bad sequence and keeps what came before it, still terminated: "x"
// and a four-byte character leave "x". Overlong forms are refused even when the value fits; 0xC1
// 0xBF would be 0x7F, which takes one byte.
TEST(Utf8, DecodingRefusesWhatIsNotOneToThreeByteUtf8) {
    const struct {
        std::string text;
        bool ok;
        std::u16string want; // what is in the output, also after a refusal
    } cases[] = {
        {"A\xc3\xa9", true, u"A\u00E9"},
        {"\xe2\x82\xac!", true, u"\u20AC!"},
        {"\xef\xbf\xbf", true, u"\uFFFF"},
        {"\xed\xa0\x80", false, u""},       // an encoded surrogate
        {"A\xc0\x80", false, u"A"},         // overlong NUL
        {"\xc1\xbf", false, u""},           // overlong
        {"\xe0\x80\xaf", false, u""},       // overlong three bytes
        {"x\xf0\x9f\x98\x80", false, u"x"}, // four bytes
        {"\xe2\x82", false, u""},           // truncated
        {"\xc3", false, u""},
        {"\xc3\x41", false, u""}, // bad continuation
        {"\xe2\x28\xac", false, u""},
        {"\x80", false, u""}, // a continuation byte leads
        {"", true, u""},
    };
    for (const auto &c : cases) {
        X_UINT2 *out = nullptr;
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutConvertUtf8ToUcs2(c.text.c_str(), &out) != 0, c.ok) << c.text;
        ASSERT_NE(out, nullptr) << "the output stays for the caller to free";
        EXPECT_EQ(Ucs2Text(reinterpret_cast<const char *>(out)), c.want) << c.text;
        // Malformed text sets no error number, so the return value alone tells a caller about it.
        // A NULL argument, below, does set one.
        EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
        XutFree(out);
    }
    X_UINT2 *out = nullptr;
    EXPECT_FALSE(XutConvertUtf8ToUcs2(nullptr, &out));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(Utf8, ValidBmpTextMatchesIconvBothWays) {
    std::u16string text;
    // Every 13th code is enough to reach all three lengths. Zero would end the text, and
    // surrogates are left out because they are not valid in UTF-8.
    for (unsigned c = 1; c <= 0xFFFF; c += 13)
        if (c < 0xD800 || c > 0xDFFF)
            text.push_back(static_cast<char16_t>(c));
    std::string bytes = Ucs2Bytes(text);
    // The last two bytes are the closing zero unit; iconv would turn them into a NUL character
    // that the C string does not show.
    auto want = Iconv("UTF-8", "UCS-2LE", bytes.substr(0, bytes.size() - 2));
    ASSERT_TRUE(want);
    std::vector<X_UINT2> units(bytes.size() / 2);
    std::memcpy(units.data(), bytes.data(), bytes.size());
    X_STR utf8 = nullptr;
    ASSERT_TRUE(XutConvertUcs2ToUtf8(units.data(), &utf8));
    // A plain comparison, so that a mismatch does not print thousands of characters.
    EXPECT_TRUE(std::string(utf8) == *want);
    X_UINT2 *back = nullptr;
    ASSERT_TRUE(XutConvertUtf8ToUcs2(utf8, &back));
    EXPECT_TRUE(Ucs2Text(reinterpret_cast<const char *>(back)) == text);
    XutFree(utf8);
    XutFree(back);
}

// --- Threads ------------------------------------------------------------------------------

TEST(CharConvertThreads, TwoFirstConversionsAfterTheSwitchLoadTheSetOnce) {
    // Must come before any thread is started, since it switches the library over to locking.
    ASSERT_TRUE(XutInitThreads());
    Samples s;
    const std::string jis = "\x1b$B\x24\x22\x1b(JA";
    const std::string latin = "caf\xe9";
    constexpr int kThreads = 4;
    // Holds all four threads until the last has arrived, so that their first conversions overlap
    // and compete to load the tables.
    std::barrier start(kThreads);
    // Each thread writes only its own element, so the results need no lock; they are read after
    // the join.
    std::vector<std::u16string> jis_out(kThreads), latin_out(kThreads);
    std::vector<const XutCharMapEntry *> tables(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // A failed conversion becomes the text "failed", which the main thread then finds
            // unequal.
            jis_out[i] = ToUcs2(jis, 25016).value_or(u"failed");
            latin_out[i] = ToUcs2(latin, 25004).value_or(u"failed");
            // Each thread notes the table address it saw. A second load would give another
            // address, and the comparison with the final row would show it.
            tables[i] = XutCharFormatInfoLookup(25016)->to_ucs2_table;
        });
    for (auto &t : threads)
        t.join();
    XutCharFormatInfo *row = XutCharFormatInfoLookup(25016);
    for (int i = 0; i < kThreads; i++) {
        EXPECT_EQ(jis_out[i], (std::u16string{s.kanji, u'A'}));
        EXPECT_EQ(latin_out[i], u"caf\u00e9");
        EXPECT_EQ(tables[i], row->to_ucs2_table) << "the tables were loaded again";
    }
}

} // namespace
