// GUIDs and their text form; key records.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Exercises GUID creation, formatting and parsing, then the key records that hold a counted run of
// bytes. Created GUIDs are judged through their text, and the round trip ties that text to known
// field values before the parser is tried on looser and broken forms. Failures are reported by the
// return value and the shared error number together, so the number is reset wherever a stale value
// could satisfy the next check. Records obtained from the library are given back to it, while
// those on the stack are not.
TEST(Guid, CreatedGuidsAreRandomVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        XutGuid g;
        ASSERT_EQ(XutCreateGuid(&g), TRUE);
        char text[X_GUID_STR_SIZE];
        ASSERT_EQ(XutGuidToGuidStr(&g, text), text);
        // Index 15 is the first digit of the third field: one brace, 8 digits, a hyphen, 4 digits
        // and a hyphen come before it.
        EXPECT_EQ(text[15], '4') << text;                          // version
        // The variant's top bits are 10, so the digit lies between 8 and b; the search string is
        // lower case because the formatter's output is.
        EXPECT_NE(std::strchr("89ab", text[20]), nullptr) << text; // variant
        seen.insert(text);
    }
    // The set drops duplicates, so a repeated GUID would leave fewer than 64 entries.
    EXPECT_EQ(seen.size(), 64u);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutCreateGuid(nullptr), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(Guid, TextRoundTrip) {
    XutGuid g;
    g.data1 = 0x0123abcd;
    // The leading zeros here and in data1 show that the formatter pads each number to its full
    // width.
    g.data2 = 0x00ef;
    g.data3 = 0xfe01;
    const X_UCHAR tail[8] = {0x80, 0x07, 0x00, 0x11, 0x22, 0x33, 0xaa, 0xff};
    // The first two of these bytes print as the fourth field and the other six as the fifth.
    std::memcpy(g.data4, tail, 8);
    char text[X_GUID_STR_SIZE];
    XutGuidToGuidStr(&g, text);
    EXPECT_STREQ(text, "{0123abcd-00ef-fe01-8007-00112233aaff}");
    EXPECT_EQ(std::strlen(text), 38u);

    // Each form must parse to the same record. In the fourth, 123abcd is read as 0x0123abcd and ef
    // as 0x00ef. In the last, 800799 counts as 8007 and the thirteenth digit of the tail is
    // ignored, which makes 39 characters acceptable.
    const char *forms[] = {
        "{0123abcd-00ef-fe01-8007-00112233aaff}",
        "{0123ABCD-00EF-FE01-8007-00112233AAFF}",  // upper case
        "0123abcd-00ef-fe01-8007-00112233aaff",    // no braces
        "{{123abcd--ef-fe01-8007-00112233aaff}}",  // runs of separators, short numbers
        "{0123abcd-ef-fe01-800799-00112233aaff0}", // longer tails: first digits
    };
    for (const char *f : forms) {
        XutGuid back{};
        EXPECT_EQ(XutGuidStrToGuid(f, &back), TRUE) << f;
        EXPECT_EQ(std::memcmp(&back, &g, sizeof g), 0) << f;
    }
}

TEST(Guid, ParseRefusals) {
    struct Row {
        const char *text;
        X_INT4 err;
    };
    // Code 5 is for text that is too long, code 7 for text that is malformed. Together with the
    // accepted forms above, the rows give the rule: fields 1 to 3 may have too few digits but not
    // too many, fields 4 and 5 too many but not too few.
    const Row rows[] = {
        {"{0123abcd-00ef-fe01-8007-00112233aaff}xxx", 5}, // 41 characters
        {"{0123abcg-00ef-fe01-8007-00112233aaff}", 7},    // not a digit
        {"{0123abcd-00ef-fe01-8007}", 7},                 // field missing
        {"", 7},
        {"{----}", 7},
        {"{10123abcd-00ef-fe01-8007-00112233aaff}", 7}, // 9 digits in field 1
        {"{0123abcd-100ef-fe01-8007-00112233aaff}", 7}, // 5 in field 2
        {"{0123abcd-00ef-1fe01-8007-00112233aaff}", 7}, // 5 in field 3
        {"{0123abcd-00ef-fe01-807-00112233aaff}", 7},   // field 4 short
        {"{0123abcd-00ef-fe01-8007-00112233aaf}", 7},   // field 5 short
        {"{0123abcd-00ef-fe01-8007-00112233aa ff}", 7}, // blank inside
    };
    for (const auto &r : rows) {
        XutGuid g;
        // The fill pattern makes a partial write visible. Rows that fail in a late field show that
        // data1 is not stored before the rest of the text has been accepted.
        std::memset(&g, 0x5a, sizeof g);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutGuidStrToGuid(r.text, &g), FALSE) << r.text;
        EXPECT_EQ(XutErrNumGet(), r.err) << r.text;
        EXPECT_EQ(g.data1, 0x5a5a5a5au) << "untouched: " << r.text;
    }
    XutGuid g;
    EXPECT_EQ(XutGuidStrToGuid(nullptr, &g), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // The text "{}" holds no digits, yet the null output decides which error is reported.
    EXPECT_EQ(XutGuidStrToGuid("{}", nullptr), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    char text[X_GUID_STR_SIZE];
    EXPECT_EQ(XutGuidToGuidStr(nullptr, text), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(Guid, DestroyReleasesALibraryRecord) {
    // The record comes from the library's allocator because XutDestroyGuid releases it; the stack
    // records in the other tests must not be passed there.
    auto *g = static_cast<XutGuid *>(XutMallocCheck(sizeof(XutGuid), "guid", __FILE__, __LINE__));
    EXPECT_EQ(XutDestroyGuid(g), TRUE);
    EXPECT_EQ(XutDestroyGuid(nullptr), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(Key, Compare) {
    struct Row {
        std::string a, b;
        X_BOOL equal;
    };
    // The last row gives its lengths explicitly so the bytes after the embedded NUL are kept; a
    // comparison that stopped at the NUL would call the two equal. The pair "ab" and "abc" does
    // the same for a common prefix of unequal length.
    const Row rows[] = {
        {"abc", "abc", TRUE},  {"ab", "abc", FALSE},
        {"abd", "abc", FALSE}, {"", "", TRUE},
        {"", "a", FALSE},      {std::string("a\0b", 3), std::string("a\0c", 3), FALSE},
    };
    for (const auto &r : rows) {
        XutKey a = XutKeyCreate(r.a.data(), static_cast<X_INT4>(r.a.size()));
        XutKey b = XutKeyCreate(r.b.data(), static_cast<X_INT4>(r.b.size()));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a->key, nullptr) << "even an empty key has bytes";
        EXPECT_NE(a->key, reinterpret_cast<const X_UCHAR *>(r.a.data())) << "a copy";
        EXPECT_EQ(a->length, static_cast<X_INT4>(r.a.size()));
        // Cleared after both creations, so the check below speaks for the comparison alone.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutKeyCompare(a, b), r.equal) << r.a << " / " << r.b;
        EXPECT_EQ(XutErrNumGet(), X_ERR_NONE) << "inequality is no error";
        EXPECT_EQ(XutKeyDestroy(a), TRUE);
        EXPECT_EQ(XutKeyDestroy(b), TRUE);
    }
}

TEST(Key, Refusals) {
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutKeyCreate(nullptr, 3), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutKey k = XutKeyCreate("abc", 3);
    EXPECT_EQ(XutKeyCompare(k, nullptr), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // Unlike an empty key made by XutKeyCreate, this record has no bytes pointer, and comparing it
    // is an error rather than plain inequality. It lives on the stack and is not destroyed.
    XutKeyStruct hollow{nullptr, 0};
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutKeyCompare(k, &hollow), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XutKeyDestroy(nullptr), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutKeyDestroy(k);
}

} // namespace
