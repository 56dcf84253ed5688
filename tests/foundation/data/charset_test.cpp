// The character-format registry, the current format, the direct translation tables and
// format-aware length and copy.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iconv.h>
#include <optional>
#include <string>

#include "tests/support/guarded.h"
#include "tests/support/tempdir.h"
#include "tools/charmap_sources.h"

using plex::test::EnvOverride;
using plex::test::TempDir;

namespace {

// Checks the character-format functions in groups: lookups between names, codes and rows, the
// current format, the direct byte tables between code pages, and the length and copy of text. The
// direct tables are compared with iconv, going through UCS-4, while ZBHOME points to an empty
// directory, which shows that they need no mapping file. Where an error number matters, a test
// clears it before the call, because a value left by an earlier call would otherwise be read as
// this one's.
struct NameCase {
    const char *name;
    X_INT4 code;
};

// A result of -1 means no match. A known name with one more letter must not match by its prefix,
// and the empty name matches nothing. IBM863 gives a code although that code has no row.
TEST(CharFormatRegistry, NamesAndAliasesLookUpWithoutRegardToCase) {
    const NameCase cases[] = {
        {"LATIN1", 25004},  {"latin1", 25004},    {"Latin1", 25004},
        {"L1", 25004},      {"ISO8859-1", 25004}, {"cp00437", 437},
        {"437", 437},       {"IBM863", 863},      {"EBCDIC-CP-US", 37},
        {"unicode", 25000}, {"SHIFT-JIS", 25014}, {"CP932", 25014},
        {"JIS", 25016},     {"GB", 25019},        {"ISO646-KR", 25021},
        {"TEST", 1},        {"CP00936", 25001},   {"ISO-8859-1x", -1},
        {"", -1},           {"CP00857", -1},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(XutCharFormatLookup(c.name), c.code) << c.name;
}

TEST(CharFormatRegistry, EveryRowNamesItselfAndEveryAliasReachesItsCode) {
    // Row names are the first entries: no alias may shadow one.
    const struct {
        const char *row;
        XutCharFormat code;
    } rows[] = {{"CP00037", 37},     {"ISO10646", 25000}, {"ISO646-IRV", 25003},
                {"KSC-5636", 25021}, {"JIS-0212", 25017}, {"CP01257", 1257}};
    // Goes the whole way round, from row name to code, and from the code back to the name and the
    // row.
    for (const auto &r : rows) {
        EXPECT_EQ(XutCharFormatLookup(r.row), r.code) << r.row;
        ASSERT_NE(XutCharFormatNameLookup(r.code), nullptr) << r.code;
        EXPECT_STREQ(XutCharFormatNameLookup(r.code), r.row);
        XutCharFormatInfo *info = XutCharFormatInfoLookup(r.code);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, r.row);
        EXPECT_EQ(info->code, r.code);
    }
}

// Names and rows are separate: IBM863 resolves to 863, yet 863 has no row. A successful name
// lookup is therefore no proof that the code can be used as a format.
TEST(CharFormatRegistry, CodesWithAliasesButNoRowAreNotFormats) {
    XutErrNumSet(X_ERR_NONE);
    for (XutCharFormat code : {863, 865, 857, 861, 862}) {
        EXPECT_EQ(XutCharFormatInfoLookup(code), nullptr) << code;
        EXPECT_EQ(XutCharFormatNameLookup(code), nullptr) << code;
    }
    EXPECT_EQ(XutCharFormatLookup("nonesuch"), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE) << "lookups of unknown names and codes set no error";
}

TEST(CharFormatRegistry, RowsDescribeTheirSets) {
    const struct {
        XutCharFormat code;
        X_INT4 kind, width;
        X_UINT2 subst;
    } cases[] = {
        {25001, 3, 2, 0x1A}, {25014, 3, 2, 0x1A}, {25000, 1, 2, 0xFFFD},
        {25016, 2, 2, 0},    {25017, 2, 1, 0},    {37, 1, 1, 0x3F},
        {437, 1, 1, 0x1A},   {1252, 1, 1, 0},     {25015, 1, 1, 0x1A},
    };
    for (const auto &c : cases) {
        XutCharFormatInfo *info = XutCharFormatInfoLookup(c.code);
        ASSERT_NE(info, nullptr) << c.code;
        EXPECT_EQ(info->kind, c.kind) << c.code;
        EXPECT_EQ(info->width, c.width) << c.code;
        EXPECT_EQ(info->subst, c.subst) << c.code;
    }
    // Set 1 has no mapping file to name; its conversions to and from 437 work through direct
    // tables.
    EXPECT_EQ(XutCharFormatInfoLookup(1)->file_name, nullptr);
    EXPECT_STREQ(XutCharFormatInfoLookup(25003)->file_name, "iso646.bin");
    EXPECT_STREQ(XutCharFormatInfoLookup(25019)->file_name, "gb2312.bin");
}

// The current format is shared state, so the opening check holds only while nothing has changed
// it. Refusing 863 must leave both the format and the error number as they were.
TEST(CharFormatCurrent, StartsAtTheSystemDefaultAndTakesOnlyKnownFormats) {
    EXPECT_EQ(XutGetCharFormatSystemDefault(), 437);
    EXPECT_EQ(XutGetCharFormat(), 437);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutSetCharFormat(863));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    EXPECT_EQ(XutGetCharFormat(), 437);
    EXPECT_TRUE(XutSetCharFormat(1252));
    EXPECT_EQ(XutGetCharFormat(), 1252);
}

// After the switch the current format must be 437 whatever was set before, and setting it must
// still work.
TEST(CharFormatCurrent, TheThreadSwitchSetsTheSystemDefault) {
    EXPECT_TRUE(XutInitThreads());
    EXPECT_EQ(XutGetCharFormat(), 437);
    EXPECT_TRUE(XutSetCharFormat(25004));
    EXPECT_EQ(XutGetCharFormat(), 25004);
}

// --- Direct translation tables ----------------------------------------------------------

// Through UCS-4 as two steps, so that "not in the source" and "not in the destination" both
// give the substitution.
std::optional<unsigned char> IconvPage(const plex::charmap::Page &from,
                                       const plex::charmap::Page &to, unsigned char b) {
    iconv_t dec = iconv_open("UCS-4LE", from.iconv_name);
    iconv_t enc = iconv_open(to.iconv_name, "UCS-4LE");
    char in[1] = {static_cast<char>(b)};
    char mid[16], out[8];
    char *ip = in, *mp = mid;
    size_t il = 1, ml = sizeof mid;
    std::optional<unsigned char> result;
    // iconv returns the number of characters it converted irreversibly, so requiring 0 treats an
    // approximated character as missing. The byte must also give exactly one 4-byte UCS-4 unit,
    // and that unit exactly one byte in the destination.
    if (iconv(dec, &ip, &il, &mp, &ml) == 0 && mp - mid == 4) {
        char *mi = mid, *op = out;
        size_t mil = 4, ol = sizeof out;
        if (iconv(enc, &mi, &mil, &op, &ol) == 0 && op - out == 1)
            result = static_cast<unsigned char>(out[0]);
    }
    iconv_close(dec);
    iconv_close(enc);
    return result;
}

TEST(CharFormatDriver, EveryDirectTableMatchesIconvWithoutAMappingFile) {
    TempDir empty; // no mapping file can be read from here
    EnvOverride env("ZBHOME", empty.path());
    // Checks the table itself and the result of XutConvertStr against the same expected byte. An
    // ASSERT inside a lambda returns from the lambda only, so after a failed pair the loops still
    // go on to the next.
    auto check = [](const plex::charmap::Page &from, const plex::charmap::Page &to) {
        const XutCharFormatDriver *d = XutCharFormatDriverLookup(
            static_cast<XutCharFormat>(from.code), static_cast<XutCharFormat>(to.code));
        ASSERT_NE(d, nullptr) << from.code << " to " << to.code;
        EXPECT_EQ(d->map[0], 0);
        std::string text;
        // Byte 0 ends the text and is checked through map[0] instead. The text therefore starts at
        // byte 1, and out[b - 1] holds the translation of byte b.
        for (unsigned b = 1; b <= 255; b++)
            text.push_back(static_cast<char>(b));
        X_STR out = nullptr;
        ASSERT_TRUE(XutConvertStr(text.c_str(), static_cast<XutCharFormat>(from.code), &out,
                                  static_cast<XutCharFormat>(to.code)));
        ASSERT_EQ(std::strlen(out), 255u);
        // The substitution belongs to the destination: 0x3F for an EBCDIC page, 0x1A for the
        // others.
        unsigned char subst = to.ebcdic ? 0x3F : 0x1A;
        for (unsigned b = 1; b <= 255; b++) {
            unsigned char want = IconvPage(from, to, static_cast<unsigned char>(b)).value_or(subst);
            EXPECT_EQ(static_cast<unsigned char>(out[b - 1]), want)
                << from.code << " to " << to.code << " byte " << b;
            EXPECT_EQ(d->map[b], want);
        }
        XutFree(out);
    };
    int pairs = 0;
    for (const auto &from : plex::charmap::kEbcdicPages) {
        for (const auto &to : plex::charmap::kEbcdicPages)
            if (from.code != to.code) {
                check(from, to);
                pairs++;
            }
        for (const auto &to : plex::charmap::kPcPages) {
            check(from, to);
            check(to, from);
            pairs += 2;
        }
    }
    // With e EBCDIC pages and p PC pages the loops make e * (e - 1) + 2 * e * p pairs. The fixed
    // total catches a page added to or dropped from either list; pairs of two PC pages are not
    // part of it.
    EXPECT_EQ(pairs, 190);
}

// These fixed values do not depend on iconv. Space, 0x20, becomes 0x40, while 0x40, the at sign,
// becomes 0x7C, so a table taken in the wrong direction shows at once.
TEST(CharFormatDriver, KnownCorrespondencesOf437To37) {
    const XutCharFormatDriver *d = XutCharFormatDriverLookup(437, 37);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->map[0x20], 0x40);
    EXPECT_EQ(d->map[0x41], 0xC1);
    EXPECT_EQ(d->map[0x40], 0x7C);
    const XutCharFormatDriver *back = XutCharFormatDriverLookup(37, 437);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->map[0xC1], 0x41);
}

TEST(CharFormatDriver, PairsOutsideTheTablesHaveNone) {
    XutErrNumSet(X_ERR_NONE);
    const XutCharFormatDriver *none[] = {
        XutCharFormatDriverLookup(437, 437), XutCharFormatDriverLookup(850, 860),
        XutCharFormatDriverLookup(37, 1),    XutCharFormatDriverLookup(1252, 37),
        XutCharFormatDriverLookup(420, 437),
    };
    for (const XutCharFormatDriver *d : none)
        EXPECT_EQ(d, nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    // A direct table does not need a registry row: 863 and 865 have none, yet both pairs are
    // found.
    EXPECT_NE(XutCharFormatDriverLookup(863, 871), nullptr);
    EXPECT_NE(XutCharFormatDriverLookup(285, 865), nullptr);
}

TEST(CharFormatDriver, TheTestSetSwapsTheCaseOfLettersOnly) {
    TempDir empty;
    EnvOverride env("ZBHOME", empty.path());
    std::string all;
    for (unsigned b = 1; b <= 255; b++)
        all.push_back(static_cast<char>(b));
    // Swapping case is its own inverse, so both directions expect the same bytes: 0x41 becomes
    // 0x61, and 0x61 becomes 0x41.
    for (auto [from, to] : {std::pair<XutCharFormat, XutCharFormat>{437, 1}, {1, 437}}) {
        X_STR out = nullptr;
        ASSERT_TRUE(XutConvertStr(all.c_str(), from, &out, to));
        for (unsigned b = 1; b <= 255; b++) {
            bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
            EXPECT_EQ(static_cast<unsigned char>(out[b - 1]), letter ? (b ^ 0x20) : b);
        }
        XutFree(out);
    }
}

TEST(CharFormatDriver, SwapTranslatesInPlaceUpToTheNul) {
    const XutCharFormatDriver *d = XutCharFormatDriverLookup(437, 1);
    ASSERT_NE(d, nullptr);
    char text[] = "Ab\0c";
    EXPECT_TRUE(XutSwapStr(text, d));
    // The explicit length of 4 takes in the byte after the NUL, which must still be a lowercase c.
    EXPECT_EQ(std::string(text, 4), std::string("aB\0c", 4));
    char one = 'x', nul = 0;
    EXPECT_TRUE(XutSwapChar(&one, d));
    EXPECT_EQ(one, 'X');
    EXPECT_TRUE(XutSwapChar(&nul, d));
    EXPECT_EQ(nul, 0);

    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutSwapStr(nullptr, d));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutSwapStr(text, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutSwapChar(nullptr, d));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutSwapChar(&one, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// --- Length and copy ---------------------------------------------------------------------

TEST(CharFormatText, LengthAndCopyFollowTheFormat) {
    // "AB" in UCS-2, with a zero byte inside the first unit's high half.
    const char ucs2[] = {'A', 0, 'B', 0, 0, 0, 'x', 'x'};
    // The length is in bytes without the 0 unit, so two characters give 4. Counted as bytes under
    // 437, the same text ends at the zero high half of its first unit, which gives 1.
    EXPECT_EQ(XutStrLenByte(ucs2, 25000), 4u);
    EXPECT_EQ(XutTextGetSize(ucs2, 25000), 4u);
    EXPECT_EQ(XutStrLenByte(ucs2, 437), 1u);
    // A code without a row counts bytes.
    EXPECT_EQ(XutStrLenByte("abc", 863), 3u);
    EXPECT_EQ(XutStrLenByte("abc", 12345), 3u);

    char dest[8];
    std::memset(dest, 'z', sizeof dest);
    EXPECT_EQ(XutStrCpy(dest, ucs2, 25000), dest);
    // Six bytes are copied: four of text and the two of the 0 unit. The fill of z shows whether
    // anything is written beyond them.
    EXPECT_EQ(std::memcmp(dest, ucs2, 6), 0);
    EXPECT_EQ(dest[6], 'z') << "the copy ends with the 0 unit";
    std::memset(dest, 'z', sizeof dest);
    XutStrCpy(dest, "abc", 12345);
    EXPECT_STREQ(dest, "abc");
    // The three letters and their NUL take bytes 0 to 3, so byte 4 must keep its fill.
    EXPECT_EQ(dest[4], 'z');

    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutStrLenByte(nullptr, 437), 0u);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutStrCpy(nullptr, "a", 437), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutStrCpy(dest, nullptr, 437), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// UCS-2 lengths with the 0 unit at every place of a block, at odd and even addresses,
// including texts that end right before an unreadable page, and units with a zero byte
// in either half.
TEST(CharFormatText, Ucs2LengthAtEveryPlaceAndPageEnd) {
    plex::test::GuardedPages pages(1);
    ASSERT_TRUE(pages.ok());
    // The order matters too: {'a', 0} followed by {0, 'b'} puts two zero bytes side by side across
    // a unit boundary. They must not be taken for the 0 unit, which counts only at an even offset
    // from the start of the text.
    const char units[][2] = {{'a', 0}, {0, 'b'}, {'c', 'd'}, {0x01, 0x01}};
    for (size_t chars = 0; chars < 40; chars++)
        for (size_t misalign = 0; misalign < 2; misalign++) {
            // The 0 unit's last byte is the page's last byte (less misalign).
            char *text = pages.End(0) - misalign - 2 * (chars + 1);
            // With 3 characters and misalign 1, the text starts 9 bytes before the page end. Its
            // units fill bytes 0 to 5, the 0 unit is at bytes 6 and 7, and one readable byte is
            // left.
            for (size_t i = 0; i < chars; i++)
                std::memcpy(text + 2 * i, units[i % 4], 2);
            text[2 * chars] = 0;
            text[2 * chars + 1] = 0;
            EXPECT_EQ(XutStrLenByte(text, 25000), 2 * chars) << chars << " " << misalign;
        }
}

TEST(CharFormatText, ComparatorsOrderMappingEntries) {
    // Entry a has the smaller source code but the larger UCS-2 value, so the two comparators must
    // give opposite signs. One that compared the wrong field would fail.
    XutCharMapEntry a = {1, 0x41, 0x263A}, b = {1, 0x42, 0x0041};
    EXPECT_GT(XutCompareUni(&a, &b), 0);
    EXPECT_LT(XutCompareSrcCp(&a, &b), 0);
    EXPECT_EQ(XutCompareUni(&a, &a), 0);
}

} // namespace
