/*
 * Checks small helpers of the library through its C interface, mostly by running tables of inputs
 * against expected results. EnvOverride steers the helpers that read the environment, and
 * OutputCapture collects what the reporting helpers print. The error number stays set between
 * calls, so tests that look for error 3 reset it first and thereby tie the error to the call that
 * follows. The random sequence, the user name and the product strings also live as long as the
 * process, which makes the order of calls matter.
 */
#include <plexcore/xut.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "foundation/win32/win.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"

using plex::test::EnvOverride;
using plex::test::OutputCapture;
using plex::test::TempDir;
using plex::test::WriteFile;
using testing::HasSubstr;

TEST(TypeMask, Names) {
    struct Case {
        X_INT4 mask;
        const char *name;
    };
    // Each bit stands for one type, and the names are joined with "or" from the lowest bit up: 5
    // is 1 + 4, boolean and numeric. The low ten bits together, 1023, collapse to "any value",
    // which also swallows a further 4096. 3071 is 1023 + 2048 and becomes "any slot". The highest
    // known bit is 8192, so 16384 and negative masks are bad.
    for (const Case &c : {
             Case{0, "void"},
             Case{1, "boolean"},
             Case{5, "boolean or numeric"},
             Case{9, "boolean or string"},
             Case{1023, "any value"},
             Case{1023 | 4096, "any value"},
             Case{3071, "any slot"},
             Case{16 | 1024 | 2048, "enumerated set or type of first argument or slot"},
             Case{4096 | 8192, "float or integer"},
             Case{16383 & ~1, "enumerated or numeric or string or enumerated set or numeric set or "
                              "string set or enumerated list or numeric list or string list or "
                              "type of first argument or slot or float or integer"},
             Case{16384, "<BAD TYPE 16384>"},
             Case{-1, "<BAD TYPE -1>"},
         }) {
        char buffer[256];
        EXPECT_STREQ(XutTypeToString(c.mask, buffer), c.name) << c.mask;
        // A null buffer is allowed: the text must come back all the same, without storage from the
        // caller.
        EXPECT_STREQ(XutTypeToString(c.mask, nullptr), c.name) << c.mask;
    }
}

TEST(TypeMask, BadMaskIsReported) {
    OutputCapture out;
    char buffer[256];
    // 20000 is above 16383, the sum of all known bits, so the call prints a report besides
    // returning a text.
    XutTypeToString(20000, buffer);
    EXPECT_THAT(out.text(), HasSubstr("20000 is not a valid type mask"));
}

TEST(Identifiers, IdAndSlotValidity) {
    struct Case {
        const char *text;
        X_BOOL id, slot;
    };
    // A slot needs at least three identifiers joined by dots, so "a.b" fails and "x.y.z.w" passes.
    // One dot at either end is tolerated, but an empty part in the middle is not, and each part
    // must itself be a valid identifier, which "1c" and "c-d" are not. A dot is not allowed inside
    // an identifier, so no text here is both.
    for (const Case &c : {
             Case{nullptr, FALSE, FALSE},
             Case{"", TRUE, FALSE},
             Case{"abc", TRUE, FALSE},
             Case{"a_1%", TRUE, FALSE},
             Case{"_x", TRUE, FALSE},
             Case{"1abc", FALSE, FALSE},
             Case{"a-b", FALSE, FALSE},
             Case{"a b", FALSE, FALSE},
             Case{"a.b", FALSE, FALSE},
             Case{"a.b.c", FALSE, TRUE},
             Case{".a.b.c.", FALSE, TRUE},
             Case{"a.b..c", FALSE, FALSE},
             Case{"a.b.1c", FALSE, FALSE},
             Case{"x.y.z.w", FALSE, TRUE},
             Case{"a.b.c-d", FALSE, FALSE},
         }) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        EXPECT_EQ(XutIdIsValid(c.text), c.id);
        EXPECT_EQ(XutSlotIsValid(c.text), c.slot);
    }
}

TEST(Random, FreshSequenceIsTheSequenceOfSeedOne) {
    // These values must be the first ones drawn in the process; an earlier draw or seed would
    // shift the sequence.
    std::vector<X_INT4> fresh;
    for (int i = 0; i < 5; i++)
        fresh.push_back(XutRandom());
    // The sum is 1103527590, and dropping its low 16 bits leaves 16838. That is already below
    // 32768, so keeping 15 bits changes nothing.
    EXPECT_EQ(fresh[0], 16838); // bits 16 to 30 of 1 * 1103515245 + 12345
    EXPECT_TRUE(XutRandomSeed(1));
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(XutRandom(), fresh[static_cast<size_t>(i)]);
    XutRandomSeed(12345);
    for (int i = 0; i < 1000; i++) {
        X_INT4 r = XutRandom();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
}

TEST(StringCopy, CopiesItsOwnTextAndReplacesTheOld) {
    X_STR text = nullptr;
    XutStringCopy(&text, "first");
    EXPECT_STREQ(text, "first");
    XutStringCopy(&text, text); // its own text: copied before it is freed
    EXPECT_STREQ(text, "first");
    // The source lies inside the block being replaced, so the copy has to be finished before the
    // old block goes: "first" from index 2 is "rst".
    XutStringCopy(&text, text + 2);
    EXPECT_STREQ(text, "rst");
    // A null source clears the pointer, so the test ends with no text left to release.
    XutStringCopy(&text, nullptr);
    EXPECT_EQ(text, nullptr);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutStringCopy(nullptr, "x"), nullptr);
    EXPECT_EQ(XutErrNumGet(), 3);
}

TEST(UserName, ForcedNameIsCutAndKeptFromTheFirstCall) {
    std::string longer(300, 'u');
    EnvOverride env("ZB_FORCE_USER_NAME", longer);
    char buffer[300];
    // The filler makes a write beyond the allowed 256 bytes visible: 255 characters and the
    // terminator occupy indexes 0 to 255, so index 256 must still hold '#'.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(XutGetUserName(buffer), buffer);
    EXPECT_EQ(std::string(buffer), longer.substr(0, 255));
    EXPECT_EQ(buffer[256], '#');
    env.set("ZB_FORCE_USER_NAME", "other");
    XutGetUserName(buffer);
    EXPECT_EQ(std::string(buffer), longer.substr(0, 255)); // kept
}

TEST(UserName, LoginNameOfTheEffectiveUser) {
    EnvOverride env("ZB_FORCE_USER_NAME", std::nullopt);
    char buffer[256];
    // The login lookup is reached only if no earlier call in this process has already settled the
    // name, because the first result is kept.
    XutGetUserName(buffer);
    EXPECT_GT(std::strlen(buffer), 0u);
    EXPECT_STRNE(buffer, "UNKNOWN");
}

TEST(Getenv, ValueOrNull) {
    EnvOverride env("PLEX_GETENV_TEST", "v");
    X_STR value = nullptr;
    EXPECT_TRUE(XutGetenv("PLEX_GETENV_TEST", &value));
    EXPECT_STREQ(value, "v");
    // An unset variable counts as success with a null value; FALSE is for null arguments. The
    // pointer still holds "v" from the call before, so the null shows that it was overwritten.
    EXPECT_TRUE(XutGetenv("PLEX_GETENV_UNSET_NAME", &value));
    EXPECT_EQ(value, nullptr);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutGetenv(nullptr, &value));
    EXPECT_EQ(XutErrNumGet(), 3);
    EXPECT_FALSE(XutGetenv("X", nullptr));
}

TEST(AssertDeath, FailedAssertionIsAFatalError) {
    // The statement runs in a child process, so the sleep hook and the fatal error file do not
    // change for other tests. The message is matched against the child's stderr, which is why
    // fatal errors are sent there. The true assertion has to return, or the second one would not
    // be reached.
    EXPECT_EXIT(
        {
            plex::ut::SetSleepHookForTest([](double) {});
            XutSetFatalErrorFile(stderr);
            XutAssert(1, "fine", "here.c", 1);
            XutAssert(0, "x == 1", "frame.c", 42);
        },
        testing::ExitedWithCode(2), "Assertion <x == 1> failed, file: frame.c, line 42");
}

TEST(Expect, FailedExpectationReportsTheErrorState) {
    OutputCapture out;
    EXPECT_EQ(XutExpect(7, "ok", "f.c", 3), 7);
    EXPECT_EQ(out.text(), "");
    XutErrNumSet(42);
    // Unlike a failed assertion, a failed expectation returns its zero to the caller. The 42 set
    // just before must appear in the report.
    EXPECT_EQ(XutExpect(0, "n > 0", "f.c", 12), 0);
    std::string text = out.text();
    EXPECT_THAT(text, HasSubstr("Expectation <n > 0> failed, file: f.c, line 12"));
    EXPECT_THAT(text, HasSubstr("Last Zembrin Error Code: 42\n"));
    EXPECT_THAT(text, HasSubstr("Last Socket Error Code: "));
}

TEST(NoSupport, ReportsAndReturnsTheResult) {
    OutputCapture out;
    EXPECT_EQ(XutNoSupport("first", "second", "third", -5), -5);
    EXPECT_THAT(out.text(), HasSubstr("second third is not supported (first)"));
}

TEST(SupportNotice, ReadsEveryLineFromZbhome) {
    TempDir home;
    std::string standard = home.file("standard");
    ASSERT_EQ(mkdir(standard.c_str(), 0700), 0);
    // The 600-character line and the last line without a line end check that long lines are not
    // cut and that no line end is added.
    std::string body = "Call us.\n" + std::string(600, 'x') + "\nlast line";
    WriteFile(standard + "/support.txt", body);
    EnvOverride env("ZBHOME", home.path());
    XutSafeString notice = XutSafeStringCreate();
    EXPECT_TRUE(XutGetSupportNotice(&notice));
    EXPECT_EQ(std::string(notice.text), body);
    XutSafeStringDestroy(notice);
}

TEST(SupportNotice, MissingFileOrZbhome) {
    TempDir home;
    XutSafeString notice = XutSafeStringCreate();
    {
        // The inner scope ends this override before the next one removes the variable, so the two
        // do not overlap. Here the directory exists but has no support file.
        EnvOverride env("ZBHOME", home.path());
        EXPECT_FALSE(XutGetSupportNotice(&notice));
    }
    EnvOverride env("ZBHOME", std::nullopt);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutGetSupportNotice(&notice));
    EXPECT_EQ(XutErrNumGet(), 3);
    XutSafeStringDestroy(notice);
}

TEST(Product, DefaultsAndInit) {
    // The defaults can be seen only before XutProductInit, which replaces them for the rest of the
    // process.
    EXPECT_STREQ(XutGetProductName(), "Vantorel");
    EXPECT_STREQ(XutGetProductKey(), "Software\\Ombrix Software Inc.\\Vantorel");
    static const char name[] = "Other", key[] = "Software\\Other";
    EXPECT_TRUE(XutProductInit(name, key));
    // These compare addresses, not text: the library hands back the caller's own pointers. The
    // arrays are static because they must outlive the test.
    EXPECT_EQ(XutGetProductName(), name);
    EXPECT_EQ(XutGetProductKey(), key);
    EXPECT_EQ(XutGetPidGuardian(), 0);
    EXPECT_EQ(XutMVSRedirect(nullptr), -1);
    EXPECT_EQ(XutMVSRedirFlush(), 0);
}

TEST(StringTo, TypeBoolAndId) {
    struct Case {
        const char *text;
        X_BOOL type_ok;
        X_INT4 mask;
        X_BOOL bool_ok;
        X_INT4 value;
        const char *id; // NULL: refused
    };
    // Type and boolean words match in any letter case, and identifiers come back in lower case
    // without outer blanks. "string list" and "float" are refused as types although masks can be
    // printed with those names. "true" is both a boolean and an identifier.
    for (const Case &c : {
             Case{"Numeric", TRUE, 4, FALSE, 0, "numeric"},
             Case{"boolean", TRUE, 1, FALSE, 0, "boolean"},
             Case{"ENUMERATED", TRUE, 2, FALSE, 0, "enumerated"},
             Case{"string", TRUE, 8, FALSE, 0, "string"},
             Case{"string list", FALSE, 0, FALSE, 0, nullptr},
             Case{"float", FALSE, 0, FALSE, 0, "float"},
             Case{"TRUE", FALSE, 0, TRUE, 1, "true"},
             Case{"False", FALSE, 0, TRUE, 0, "false"},
             Case{"  true  ", FALSE, 0, TRUE, 1, "true"},
             Case{"yes", FALSE, 0, FALSE, 0, "yes"},
             Case{"12", FALSE, 0, FALSE, 0, nullptr},
             Case{"", FALSE, 0, FALSE, 0, nullptr},
             Case{"a,b", FALSE, 0, FALSE, 0, nullptr},
         }) {
        SCOPED_TRACE(c.text);
        // No row expects -1, so a result the call failed to store would show up.
        X_INT4 mask = -1, value = -1;
        EXPECT_EQ(XutStringToType(&mask, c.text), c.type_ok);
        if (c.type_ok) {
            EXPECT_EQ(mask, c.mask);
        }
        EXPECT_EQ(XutStringToBool(&value, c.text), c.bool_ok);
        if (c.bool_ok) {
            EXPECT_EQ(value, c.value);
        }
        X_STR id = XutStringToId(c.text);
        if (c.id == nullptr) {
            EXPECT_EQ(id, nullptr);
        } else {
            EXPECT_STREQ(id, c.id);
        }
    }
    EXPECT_FALSE(XutStringToType(nullptr, "numeric"));
    EXPECT_EQ(XutStringToId(nullptr), nullptr);
}
