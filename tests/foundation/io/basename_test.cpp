/*
 * Checks how a base name is turned into a file name that can be used in a directory. A suitable
 * name is kept; another is replaced by eight hex digits from a hash, and a map file with the
 * suffix ".nam" records which base owns the short name. Later calls read that file to find the
 * same name again, or go on to the next candidate if another base owns it. The tests prepare map
 * files by hand to force each of these paths.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "tests/support/tempdir.h"

using plex::test::EnvOverride;
using plex::test::ReadFile;
using plex::test::TempDir;
using plex::test::WriteFile;

namespace {

bool IsShortName(const std::string &s) {
    return s.size() == 8 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Turns a null result into "(null)", so callers can tell a failure from an empty name, and frees
// the library's string after copying it.
std::string Build(const TempDir &dir, const std::string &base, X_INT4 create, X_BOOL *ok) {
    X_STR out = nullptr;
    *ok = XutBuildBaseName(dir.path().c_str(), base.c_str(), &out, create);
    std::string s = out != nullptr ? out : "(null)";
    XutFree(out);
    return s;
}

} // namespace

TEST(BaseName, KeptOrShortened) {
    struct Case {
        const char *what;
        std::string base;
        bool shortened;
    } cases[] = {
        {"printable", "spool_01", false},
        {"empty", "", false},
        {"at the limit", std::string(255, 'k'), false},
        {"over the limit", std::string(256, 'k'), true},
        {"slash", "a/b", true},
        {"backslash", "a\\b", true},
        {"control byte",
         "a\x01"
         "b",
         true},
        {"high byte", "caf\xc3\xa9", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        X_BOOL ok;
        std::string name = Build(dir, c.base, 1, &ok);
        ASSERT_TRUE(ok);
        if (!c.shortened) {
            EXPECT_EQ(name, c.base);
            // A kept name needs no map file, even though creation was asked for.
            EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
            continue;
        }
        ASSERT_TRUE(IsShortName(name)) << name;
        EXPECT_EQ(ReadFile(dir.file(name + ".nam")), c.base + "\n");
        // The map file is found again: the same short name, nothing new written.
        EXPECT_EQ(Build(dir, c.base, 1, &ok), name);
        EXPECT_TRUE(ok);
    }
}

TEST(BaseName, CreateFlags) {
    TempDir dir;
    std::string base = "x/y";
    X_BOOL ok;
    std::string name = Build(dir, base, 0, &ok);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(IsShortName(name));
    // With create 0 the short name is worked out but no map file is written; 2 is not a valid
    // flag.
    EXPECT_NE(access(dir.file(name + ".nam").c_str(), F_OK), 0);
    EXPECT_EQ(Build(dir, base, 2, &ok), "(null)");
    EXPECT_FALSE(ok);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    X_STR out = nullptr;
    EXPECT_FALSE(XutBuildBaseName(nullptr, "a", &out, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// The hash goes on from where it was when a candidate belongs to another base.
TEST(BaseName, TakenCandidateMovesTheSearchOn) {
    EnvOverride limit("ZB_MAX_BASE_NAME", "2");
    TempDir dir;
    X_BOOL ok;
    // The limit of 2 forces "abc" to be shortened. The expected names fit h = h * 27 + byte: from
    // 0, the bytes 97, 98 and 99 give 73458, which is 00011ef2. Hashing "abc" again from 73458
    // gives 1445947272, which is 562f6788.
    EXPECT_EQ(Build(dir, "abc", 0, &ok), "00011ef2");
    WriteFile(dir.file("00011ef2.nam"), "another base\n");
    EXPECT_EQ(Build(dir, "abc", 1, &ok), "562f6788");
    EXPECT_TRUE(ok);
    EXPECT_EQ(ReadFile(dir.file("562f6788.nam")), "abc\n");
}

// A map file whose only line lacks its line end still names its base.
TEST(BaseName, MapFileWithoutLineEnd) {
    EnvOverride limit("ZB_MAX_BASE_NAME", "2");
    TempDir dir;
    WriteFile(dir.file("00011ef2.nam"), "abc");
    X_BOOL ok;
    EXPECT_EQ(Build(dir, "abc", 1, &ok), "00011ef2");
    EXPECT_TRUE(ok);
}

TEST(BaseName, EmptyMapFileIsCorrupt) {
    EnvOverride limit("ZB_MAX_BASE_NAME", "2");
    TempDir dir;
    // A map file without a line names no owner, so it is an error and not a free candidate.
    WriteFile(dir.file("00011ef2.nam"), "");
    X_BOOL ok;
    EXPECT_EQ(Build(dir, "abc", 1, &ok), "(null)");
    EXPECT_FALSE(ok);
    EXPECT_EQ(XutErrNumGet(), X_ERR_FILE_CORRUPT);
}

// A base longer than any fixed line buffer must still find its own map file.
TEST(BaseName, LongBaseKeepsItsShortName) {
    TempDir dir;
    std::string base(1500, 'q');
    base[700] = '/';
    X_BOOL ok;
    std::string first = Build(dir, base, 1, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Build(dir, base, 1, &ok), first);
    EXPECT_EQ(ReadFile(dir.file(first + ".nam")), base + "\n");
}

TEST(BaseName, UncreatableMapFileFails) {
    TempDir dir;
    // The output starts as a non-null dummy, so the null afterwards proves that the failing call
    // cleared it.
    X_STR out = reinterpret_cast<X_STR>(1);
    EXPECT_FALSE(XutBuildBaseName(dir.file("missing").c_str(), "a/b", &out, 1));
    EXPECT_EQ(out, nullptr);
}
