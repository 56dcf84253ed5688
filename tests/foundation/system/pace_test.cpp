/*
 * Drives XutFrameCheck through a pretend wall clock, so frame pacing is tested without waiting.
 * SetWall moves the clock, the fixture puts it at 100 seconds and swaps the sleep call for one
 * that does nothing, and the tests then check results, error numbers and printed text. The clock,
 * the frame start and the frame_interval option live in the library, so the order of calls inside
 * a test matters.
 */
#include <plexcore/xut.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/win32/win.h"
#include "tests/support/output.h"

using plex::test::OutputCapture;
using testing::HasSubstr;

namespace {

void SetWall(X_INT8 seconds, X_INT4 micro) {
    XutTimeStruct t{seconds, micro};
    XutSetTestWallTimeStruct(&t);
}

struct Pacing : testing::Test {
    void SetUp() override {
        plex::ut::SetSleepHookForTest([](double) {});
        SetWall(100, 0);
    }
    void TearDown() override { plex::ut::SetSleepHookForTest(nullptr); }
};

} // namespace

TEST_F(Pacing, ModeZeroWithinAndPastTheInterval) {
    ASSERT_TRUE(XutOptionSetNumValue("frame_interval", 0.1));
    EXPECT_TRUE(XutFrameCheck(0)); // the first check starts a frame
    SetWall(100, 50000);
    EXPECT_TRUE(XutFrameCheck(0));
    SetWall(100, 300000);
    OutputCapture out;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutFrameCheck(0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    // The check at 100.05 had itself begun a frame, so the overrun is 100.30 - 100.05 - 0.1 =
    // 0.15.
    EXPECT_THAT(out.text(), HasSubstr("ran over its interval by 0.15 seconds"));
    SetWall(100, 350000); // the overrun started a new frame
    EXPECT_TRUE(XutFrameCheck(0));
}

TEST_F(Pacing, IntervalZeroNeverPaces) {
    ASSERT_TRUE(XutOptionSetNumValue("frame_interval", 0.0));
    EXPECT_TRUE(XutFrameCheck(1));
    SetWall(5000, 0);
    EXPECT_TRUE(XutFrameCheck(0));
    EXPECT_TRUE(XutFrameCheck(1));
}

TEST_F(Pacing, BadModeAndSleepingMode) {
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutFrameCheck(2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    ASSERT_TRUE(XutOptionSetNumValue("frame_interval", 0.1));
    EXPECT_TRUE(XutFrameCheck(1));
    SetWall(100, 20000);
    EXPECT_TRUE(XutFrameCheck(1));
    EXPECT_TRUE(XutFrameReset());
    SetWall(900, 0); // after a reset the next check starts afresh
    EXPECT_TRUE(XutFrameCheck(0));
}
