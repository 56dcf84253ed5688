/*
 * Pins down the string helpers with tables of inputs and exact expected results, most of them run
 * through one loop per test. The comparison tests check the returned difference itself, not just
 * its sign, and the long-string test sets the library against ReferenceCmpi, a plain byte loop.
 * The copying tests also fix ownership: the caller releases each result with XutFree. Where an
 * error number is checked, it is cleared before the call, so a stale one cannot pass.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/guarded.h"

// Exact results: folded A-Z, bytes from 0x80 as signed values, the NUL taking part.
TEST(StrUtil, CmpiExactResults) {
    // Each result is the difference of the first folded bytes that differ. For "Z" and "[" that is
    // 122 - 91 = 31, where unfolded bytes would give -1 and so the opposite order.
    struct Case {
        const char *a, *b;
        X_INT4 result;
    } cases[] = {
        {"abc", "ABC", 0},
        {"", "", 0},
        {"a", "B", 'a' - 'b'},
        {"B", "a", 'b' - 'a'},
        {"ab", "abc", -'c'},
        {"abc", "ab", 'c'},
        {"", "x", -'x'},
        {"Z", "[", 'z' - '['}, // folded Z is above [
        {"z", "[", 'z' - '['},
        {"@", "`", '@' - '`'},       // neither is folded
        {"\xe9", "\xc9", -23 - -55}, // no folding from 0x80
        {"\x80", "a", -128 - 'a'},
        {"a\x80", "a", -128}, // orders before the end of the string
        {"NAME_1", "name_2", '1' - '2'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(XutStrCmpi(c.a, c.b), c.result);
    }
}

namespace {
// The cast to signed char makes bytes from 0x80 negative even where plain char is unsigned, so the
// expected numbers do not depend on the platform.
int ReferenceCmpi(const char *a, const char *b) {
    auto fold = [](char c) {
        int v = static_cast<signed char>(c);
        return (v >= 'A' && v <= 'Z') ? v + 32 : v;
    };
    // Equal strings stop at their common NUL with 0. If one is shorter, its NUL differs from the
    // other's byte, so neither pointer runs past its end.
    for (;; ++a, ++b) {
        int fa = fold(*a), fb = fold(*b);
        if (fa != fb || fa == 0)
            return fa - fb;
    }
}
} // namespace

// Long strings, the first difference (or the end) at every place, each string ending
// right before an unreadable page: whole blocks are compared at once, never past a page.
TEST(StrUtil, CmpiLongStringsAtPageEnds) {
    plex::test::GuardedPages pages(2);
    ASSERT_TRUE(pages.ok());
    char *end_a = pages.End(0) - 1; // a's terminator is the page's last byte
    char *end_b = pages.End(1) - 1; // and b's
    const size_t length = 300;
    const char changes[][2] = {{'q', 'Q'},       {'q', 'r'},    {'Q', 'r'},
                               {'\xe9', '\xc9'}, {'a', '\x80'}, {'z', 0}};
    // Both compared strings are length - shift characters long and end at their page ends, so the
    // shift moves their start: 300, 299, then 298 bytes before the terminator.
    for (size_t shift = 0; shift < 3; ++shift) {
        char *a = end_a - length;
        char *b = end_b - length + shift; // b shorter by shift
        for (size_t i = 0; i < length; ++i)
            a[i] = static_cast<char>((i % 3 == 0 ? 'A' : 'a') + i % 26);
        a[length] = 0;
        for (size_t at = 0; at + shift < length; at += 7) {
            for (const auto &change : changes) {
                // b is rebuilt from the current a each time. Earlier rounds leave a 'z' in a at
                // the places already tried, and the fresh copy carries it over, so only position
                // at can differ after folding.
                std::memcpy(b, a + shift, length - shift + 1);
                // Flips the case of letters at even places, so that even the equal stretches need
                // folding to match.
                for (size_t i = 0; i < length - shift; i += 2)
                    b[i] = static_cast<char>(
                        b[i] ^ ((b[i] | 0x20) >= 'a' && (b[i] | 0x20) <= 'z' ? 0x20 : 0));
                char *a_from = a + shift;
                a_from[at] = change[0];
                b[at] = change[1];
                SCOPED_TRACE(testing::Message() << "shift " << shift << " at " << at);
                EXPECT_EQ(XutStrCmpi(a_from, b), ReferenceCmpi(a_from, b));
                // Swapping the arguments turns the sign and, for the change to 0, lets the first
                // string end early instead of the second.
                EXPECT_EQ(XutStrCmpi(b, a_from), ReferenceCmpi(b, a_from));
            }
        }
    }
}

TEST(StrUtil, NCmpiExactResults) {
    // n limits the characters compared: "ab" and "abc" are equal for 2, but with 3 the NUL meets
    // 'c' and gives -99. A count of 0 or less gives 0, and a count past the end stops at the NUL.
    struct Case {
        const char *a, *b;
        X_INT4 n, result;
    } cases[] = {
        {"abcX", "ABCy", 3, 0}, {"abcX", "ABCy", 4, 'x' - 'y'},
        {"abc", "xyz", 0, 0},   {"abc", "xyz", -5, 0},
        {"ab", "AB", 10, 0},    {"ab", "abc", 3, -'c'},
        {"ab", "abc", 2, 0},    {"\xe9x", "\xc9x", 1, 32},
        {"", "", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b + " | " + std::to_string(c.n));
        EXPECT_EQ(XutStrNCmpi(c.a, c.b, c.n), c.result);
    }
}

TEST(StrUtil, StartsAndEndsWith) {
    // A NULL on either side gives false from all four calls, while an empty affix matches even an
    // empty string. \xc9 and \xe9 differ by 0x20 like a letter pair, yet are not folded.
    struct Case {
        const char *string, *affix;
        bool starts, istarts, ends, iends;
    } cases[] = {
        {nullptr, "a", false, false, false, false},
        {"abc", nullptr, false, false, false, false},
        {"abc", "", true, true, true, true},
        {"", "", true, true, true, true},
        {"abc", "abcd", false, false, false, false},
        {"abc", "abc", true, true, true, true},
        {"Abc", "ab", false, true, false, false},
        {"xyABC", "bc", false, false, false, true},
        {"\xc9t\xe9", "\xe9", false, false, true, true},
        {"\xc9t\xe9", "\xc9", true, true, false, false},
        {"\xc9t", "\xe9t", false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.string ? c.string : "NULL") + " | " +
                     (c.affix ? c.affix : "NULL"));
        EXPECT_EQ(XutStrStartsWith(c.string, c.affix) != FALSE, c.starts);
        EXPECT_EQ(XutStriStartsWith(c.string, c.affix) != FALSE, c.istarts);
        EXPECT_EQ(XutStrEndsWith(c.string, c.affix) != FALSE, c.ends);
        EXPECT_EQ(XutStriEndsWith(c.string, c.affix) != FALSE, c.iends);
    }
}

TEST(StrUtil, WhiteEmptyOrNull) {
    EXPECT_TRUE(XutIsWhiteEmptyOrNullStr(nullptr));
    EXPECT_TRUE(XutIsWhiteEmptyOrNullStr(""));
    EXPECT_TRUE(XutIsWhiteEmptyOrNullStr(" \t\n\v\f\r"));
    EXPECT_FALSE(XutIsWhiteEmptyOrNullStr("  x "));
    EXPECT_FALSE(XutIsWhiteEmptyOrNullStr("\xa0")); // from 0x80: never white space
}

TEST(StrUtil, ListEquali) {
    char a0[] = "One", a1[] = "two", b0[] = "ONE", b1[] = "TWO", c1[] = "three";
    X_STR a[] = {a0, a1}, b[] = {b0, b1}, c[] = {b0, c1};
    EXPECT_TRUE(XutStrListEquali(a, 2, b, 2));
    EXPECT_FALSE(XutStrListEquali(a, 2, c, 2));
    // Different counts make the lists unequal although the first entries match. With both counts
    // 0, or -1 with NULL lists, the result is equal.
    EXPECT_FALSE(XutStrListEquali(a, 2, b, 1));
    EXPECT_TRUE(XutStrListEquali(a, 0, c, 0));
    EXPECT_TRUE(XutStrListEquali(nullptr, -1, nullptr, -1));
}

TEST(StrUtil, LowerAndUpperCase) {
    char text[] = "MiXeD 123 [@`] \xc9\xe9";
    EXPECT_EQ(XutStrLwr(text, text), text) << "in place";
    EXPECT_STREQ(text, "mixed 123 [@`] \xc9\xe9");
    char upper[sizeof text];
    EXPECT_EQ(XutStrUpr(upper, text), upper);
    EXPECT_STREQ(upper, "MIXED 123 [@`] \xc9\xe9");
    char empty[1] = {'x'};
    XutStrLwr(empty, "");
    EXPECT_STREQ(empty, "");
}

TEST(StrUtil, Copies) {
    X_STR dup = XutStrDup("copy me");
    EXPECT_STREQ(dup, "copy me");
    XutFree(dup);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutStrDup(nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);

    X_STR stripped = XutStrStripChar("a,b,,c,", ',');
    EXPECT_STREQ(stripped, "abc");
    XutFree(stripped);
    EXPECT_EQ(XutStrStripChar(nullptr, ','), nullptr);

    char s0[] = "alpha", s1[] = "";
    X_STR list[] = {s0, s1};
    // The copy is deep: the array and each string are blocks of their own, so the strings are
    // released first and the array last.
    X_STR *copy = XutStrListDup(list, 2);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy[0], s0);
    EXPECT_STREQ(copy[0], "alpha");
    EXPECT_STREQ(copy[1], "");
    XutFree(copy[0]);
    XutFree(copy[1]);
    XutFree(copy);
    X_STR *none = XutStrListDup(list, 0);
    EXPECT_NE(none, nullptr) << "an empty array of its own";
    XutFree(none);
    struct Case {
        X_STR *list;
        X_INT4 count, err;
    } errors[] = {{nullptr, 1, X_ERR_NULL_POINTER}, {list, -1, X_ERR_VALUE_TOO_SMALL}};
    for (const Case &c : errors) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutStrListDup(c.list, c.count), nullptr);
        EXPECT_EQ(XutErrNumGet(), c.err);
    }
}

TEST(StrUtil, GetSubStr) {
    struct Case {
        // Positions count from 1, and the result is TRUE only when all count characters were
        // there. Start 4 with count 5 in "hello" delivers "lo" but returns FALSE.
        X_INT4 start, count;
        bool full;
        const char *piece;
    } cases[] = {
        {1, 5, true, "hello"}, {2, 3, true, "ell"}, {4, 5, false, "lo"},
        {5, 1, true, "o"},     {0, 2, false, ""},   {6, 1, false, ""},
        {-1, 2, false, ""},    {2, 0, false, ""},   {2, -3, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "," + std::to_string(c.count));
        char out[16];
        // The fill leaves no NUL in the buffer, so even the refused cases must write the empty
        // string themselves.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(XutGetSubStr("hello", out, c.start, c.count) != FALSE, c.full);
        EXPECT_STREQ(out, c.piece);
    }
}
