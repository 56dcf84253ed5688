// Assertions, expectations and the no-support report.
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


// EXPECT_EXIT runs the block in a child process and matches the child's stderr, which is why the
// fatal error file is set to stderr. The passing assertion comes first and must not end the
// process, or the expected text would be missing.
TEST(AssertDeath, FailedAssertionIsAFatalError) {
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
    // The tested value comes back unchanged, and nothing is printed while it is nonzero.
    EXPECT_EQ(XutExpect(7, "ok", "f.c", 3), 7);
    EXPECT_EQ(out.text(), "");
    XutErrNumSet(42);
    EXPECT_EQ(XutExpect(0, "n > 0", "f.c", 12), 0);
    std::string text = out.text();
    EXPECT_THAT(text, HasSubstr("Expectation <n > 0> failed, file: f.c, line 12"));
    EXPECT_THAT(text, HasSubstr("Last Zembrin Error Code: 42\n"));
    EXPECT_THAT(text, HasSubstr("Last Socket Error Code: "));
}

TEST(NoSupport, ReportsAndReturnsTheResult) {
    OutputCapture out;
    // The first argument ends up in the brackets at the end of the text, and the last one is the
    // return value.
    EXPECT_EQ(XutNoSupport("first", "second", "third", -5), -5);
    EXPECT_THAT(out.text(), HasSubstr("second third is not supported (first)"));
}
