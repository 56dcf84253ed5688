// Subject names: validity, match and cover with wildcards on either side, the
// first-component match of the tables, and the bounded cost of hostile names.
#include <gtest/gtest.h>

#include <string>

#include <plexcore/xmsg.h>
#include <plexcore/xut.h>

#include "messages/subject.h"
#include "tests/messages/subject_oracle.h"

namespace {

using plex::test::NameGen;

int Match(const std::string &a, const std::string &b) {
    X_INT4 r = -1;
    EXPECT_TRUE(XsubjectMatch(a.c_str(), b.c_str(), &r)) << a << " ~ " << b;
    return r;
}

int Cover(const std::string &a, const std::string &b) {
    X_INT4 r = -1;
    EXPECT_TRUE(XsubjectCover(a.c_str(), b.c_str(), &r)) << a << " over " << b;
    return r;
}

struct PairCase {
    const char *a;
    const char *b;
    int expected;
};

TEST(SubjectMatch, NamesAndWildcards) {
    const PairCase cases[] = {
        {"/a/b/c", "/a/.../c", 1},
        {"/a/b/c", "/A/*/C", 1},
        {"/a/b/c", "/.../c", 1},
        {"/a/b/c", "/...", 1},
        {"/a/b/c", "/a/b/c/...", 1},
        {"/a/b/c", "/a/.../d", 0},
        {"/a/b/c", "/a/b", 0},
        {"/a/.../b", "/a/b", 1},
        {"/x*y", "/xy", 1},
        {"/x*y", "/xaay", 1},
        {"/a*", "/a", 1},
        {"/*", "/a/b", 0},
        {"/a/b", "/a/*", 1},
        {"/a/*", "/a/b", 1},
        {"//a///b", "/a/b", 1},
        // Runs of "/" at the start, in the middle and at the end.
        {"///a", "/a", 1},
        {"/a//", "/a", 1},
        {"/a", "/a/b//", 0},
        // Case folds ASCII letters only; bytes from 0x80 compare as they are.
        {"/ABC", "/abc", 1},
        {"/\xe1", "/\xc1", 0},
        {"/\xe1x", "/\xe1X", 1},
        // Wildcards on both sides of one component.
        {"/a*", "/*b", 1},
        {"/a*c", "/*b*", 1},
        {"/a*b", "/*c", 0},
        // Runs of "*" count as one; runs of "..." as one, a trailing "/" included.
        {"/a**", "/a", 1},
        {"/**", "/x", 1},
        {"/a", "/a/.../...", 1},
        {"/a", "/a/.../", 1},
        {"/a/.../...", "/a/b/c", 1},
        {"/a/.../.../b", "/a/b", 1},
        {"/.../...", "/a", 1},
        {"/a/...", "/a", 1},
        {"/a/.../x", "/a", 0},
    };
    for (const PairCase &c : cases) {
        EXPECT_EQ(Match(c.a, c.b), c.expected) << c.a << " ~ " << c.b;
        EXPECT_EQ(Match(c.b, c.a), c.expected) << c.b << " ~ " << c.a;
    }
}

TEST(SubjectMatch, CoverTakesOnlyThePatternsWildcards) {
    const PairCase cases[] = {
        {"/a/...", "/a/b/c", 1},
        {"/a/*", "/a/...", 0},
        {"/a", "/a/...", 0},
        {"/a/...", "/a", 1},
        {"/a*", "/a*", 1},
        {"/a*", "/ab*", 1},
        // A "*" in the name is an ordinary character: it is not covered by plain text.
        {"/ab", "/a*", 0},
        {"/a/b", "/a/*", 0},
        {"/*", "/*", 1},
        // Only the pattern's own "..." covers a "..." component of the name.
        {"/**", "/...", 0},
        {"/.*", "/...", 0},
        {"/*", "/...", 0},
        {"/...", "/...", 1},
        {"/.../x", "/a/.../x", 1},
        {"/x*", "/x...", 1},
        {"/a/.../b", "/a/.../c/b", 1},
        {"/a/.../...", "/a", 1},
        {"/a/...//", "/a/b", 1},
        {"/A/B", "//a/b", 1},
        {"/a**b", "/ab", 1},
        {"/a/b", "/a/b/c", 0},
    };
    for (const PairCase &c : cases)
        EXPECT_EQ(Cover(c.a, c.b), c.expected) << c.a << " over " << c.b;
}

TEST(SubjectMatch, ArgumentErrors) {
    X_INT4 r = 0;
    struct Call {
        X_BOOL (*fn)(X_CONST_STR, X_CONST_STR, X_INT4 *);
        const char *a;
        const char *b;
        X_INT4 *out;
        X_INT4 error;
    };
    const Call calls[] = {
        {XsubjectMatch, nullptr, "/a", &r, X_ERR_NULL_POINTER},
        {XsubjectMatch, "/a", nullptr, &r, X_ERR_NULL_POINTER},
        {XsubjectMatch, "/a", "/a", nullptr, X_ERR_NULL_POINTER},
        {XsubjectMatch, "a", "/a", &r, X_ERR_VALUE_INVALID},
        {XsubjectMatch, "/a", "a", &r, X_ERR_VALUE_INVALID},
        {XsubjectCover, nullptr, "/a", &r, X_ERR_NULL_POINTER},
        {XsubjectCover, "a/...", "/a", &r, X_ERR_VALUE_INVALID},
        {XsubjectCover, "/a", "a", &r, X_ERR_VALUE_INVALID},
    };
    for (const Call &c : calls) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(c.fn(c.a, c.b, c.out));
        EXPECT_EQ(XutErrNumGet(), c.error) << (c.a ? c.a : "NULL") << " " << (c.b ? c.b : "NULL");
    }
}

TEST(SubjectMatch, Valid) {
    struct Case {
        const char *name;
        X_BOOL valid;
    };
    const Case cases[] = {{"", FALSE},  {"/", FALSE}, {" / \t/", FALSE}, {"\n\v\f\r", FALSE},
                          {"/a", TRUE}, {"a", TRUE},  {"/ x /", TRUE},   {"\xa0", TRUE}};
    for (const Case &c : cases) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XsubjectValid(c.name), c.valid) << "[" << c.name << "]";
        EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    }
    EXPECT_FALSE(XsubjectValid(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(SubjectMatch, FirstComponentMatch) {
    struct Case {
        const char *p;
        const char *q;
        int expected;
    };
    const Case cases[] = {
        {"abc", "ABC/x", 1}, {"//abc", "abc", 1}, {"abc", "abd", 0},  {"ab", "abc", 0},
        {"a*", "abc", 1},    {"abc", "a*", 1},    {"*", "x/y", 1},    {"x/y", "*", 1},
        {"a*c", "*b*", 1},   {"*b*", "a*c", 1},   {"a*b", "*c", 0},   {"**", "", 1},
        {"", "", 1},         {"", "a", 0},        {"a**b", "ab", 1},  {"*x*", "*y*", 1},
        {"\xe1", "\xc1", 0}, {"...", "abc", 0},   {"a*/b", "a/c", 1}, {"*a", "/b", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(XsubjectMatchStringi(c.p, c.q), c.expected) << c.p << " ~ " << c.q;
        EXPECT_EQ(plex::test::OracleStringi(c.p, c.q), c.expected != 0) << c.p << " ~ " << c.q;
    }
}

// The fast matcher gives the rules' own answer on random short pairs; match is symmetric
// and a cover is always a match.
TEST(SubjectMatch, AgreesWithTheRulesOnRandomPairs) {
    const std::uint32_t seed = 20261219;
    NameGen gen(seed);
    int matched = 0;
    int covered = 0;
    for (int k = 0; k < 20000; ++k) {
        std::string a = gen.Name(4);
        std::string b = gen.Name(4);
        int m = Match(a, b);
        int c = Cover(a, b);
        matched += m;
        covered += c;
        ASSERT_EQ(m, plex::test::OracleMatch(a, b) ? 1 : 0)
            << "seed " << seed << ": " << a << " ~ " << b;
        ASSERT_EQ(c, plex::test::OracleCover(a, b) ? 1 : 0)
            << "seed " << seed << ": " << a << " over " << b;
        ASSERT_EQ(m, Match(b, a)) << a << " ~ " << b;
        if (c == 1) {
            ASSERT_EQ(m, 1) << a << " covers but does not match " << b;
        }
        ASSERT_EQ(XsubjectMatchStringi(a.c_str(), b.c_str()),
                  plex::test::OracleStringi(a.c_str(), b.c_str()) ? 1 : 0)
            << "seed " << seed << ": " << a << " ~ " << b;
    }
    // Both answers are common enough for the comparison to mean something.
    EXPECT_GT(matched, 2000);
    EXPECT_LT(matched, 18000);
    EXPECT_GT(covered, 500);
}

// A cover of a name by itself holds for every name.
TEST(SubjectMatch, EveryNameCoversAndMatchesItself) {
    NameGen gen(7);
    for (int k = 0; k < 2000; ++k) {
        std::string a = gen.Name();
        std::string same = "/" + a; // another "/" in front changes nothing
        EXPECT_EQ(Cover(a, same), 1) << a;
        EXPECT_EQ(Match(a, same), 1) << a;
    }
}

// Names from peers never make matching explode: the work stays within the product of
// the lengths.
TEST(SubjectMatch, CostIsBoundedForHostileNames) {
    std::string stars = "/";
    for (int k = 0; k < 30; ++k)
        stars += "*a";
    std::string text = "/" + std::string(200, 'a') + "b";
    const std::uint64_t cells = (stars.size() + 1) * (text.size() + 1);

    plex::msg::SubjectWorkReset();
    EXPECT_EQ(Match(stars + "*c", text), 0);
    EXPECT_EQ(Match(text, stars + "*c"), 0);
    EXPECT_EQ(Cover(stars + "*c", text), 0);
    EXPECT_EQ(XsubjectMatchStringi((stars + "*c").c_str(), text.c_str()), 0);
    EXPECT_LE(plex::msg::SubjectWorkCount(), 8 * cells);

    // The same with "..." over many components.
    std::string dots;
    std::string path;
    for (int k = 0; k < 30; ++k) {
        dots += "/.../a";
        path += "/a";
    }
    path += "/b";
    dots += "/c";
    plex::msg::SubjectWorkReset();
    EXPECT_EQ(Match(dots, path), 0);
    EXPECT_EQ(Cover(dots, path), 0);
    EXPECT_LE(plex::msg::SubjectWorkCount(), 8u * 62 * 32 * 4);
}

} // namespace
