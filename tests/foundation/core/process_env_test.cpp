#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "foundation/system/errfile.h"
#include "tests/support/tempdir.h"

using plex::test::EnvOverride;

TEST(ProcessType, UnknownUntilInitStoresThePointer) {
    EXPECT_STREQ(XutGetProcessType(), "unknown");
    static const char type[] = "monitor";
    EXPECT_EQ(XutInit(type), 0);
    EXPECT_EQ(XutGetProcessType(), type);
}

TEST(JumpBuffer, InitMarksItAndAnApplicationSetjmpReplacesTheMark) {
    jmp_buf *buffer = XutErrGetJumpBufferPtr();
    ASSERT_NE(buffer, nullptr);
    EXPECT_FALSE(plex::ut::JumpBufferHoldsDefault());
    XutInit("test");
    EXPECT_TRUE(plex::ut::JumpBufferHoldsDefault());
    if (setjmp(*buffer) == 0) {
        EXPECT_FALSE(plex::ut::JumpBufferHoldsDefault());
    }
}

TEST(JumpBufferDeath, DefaultActionPrintsAndExitsWith2) {
    EXPECT_EXIT(plex::ut::TakeDefaultJumpAction(), testing::ExitedWithCode(2), "");
}

TEST(Putenv, RefusalsAndSuccess) {
    struct Case {
        const char *text;
        X_INT4 err;
    };
    for (const Case &c : {Case{nullptr, 3}, Case{"PLEX_NO_EQUALS", 7}}) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XutPutenv(c.text));
        EXPECT_EQ(XutErrNumGet(), c.err);
    }
    // Not undone: the environment keeps the text for the life of the process.
    std::string text = "PLEX_PUTENV_TEST=some value";
    XutErrNumSet(42);
    EXPECT_TRUE(XutPutenv(text.c_str()));
    EXPECT_EQ(XutErrNumGet(), 42); // success leaves the error number alone
    text.assign(text.size(), 'x'); // the environment holds its own copy
    ASSERT_NE(getenv("PLEX_PUTENV_TEST"), nullptr);
    EXPECT_STREQ(getenv("PLEX_PUTENV_TEST"), "some value");
}

TEST(NodeName, HostNameOrForcedNameCutToTheBuffer) {
    char want[256] = {};
    ASSERT_EQ(gethostname(want, sizeof want - 1), 0);
    char buffer[256];
    EXPECT_EQ(XutGetNodeName(buffer), buffer);
    EXPECT_STREQ(buffer, want);

    std::string longer(400, 'n');
    for (const std::string &forced : {std::string("forced.example"), longer}) {
        EnvOverride env("ZB_FORCE_NODE_NAME", forced);
        char guarded[300];
        std::memset(guarded, '#', sizeof guarded);
        XutGetNodeName(guarded);
        EXPECT_EQ(std::string(guarded), forced.substr(0, 255));
        EXPECT_EQ(guarded[256], '#'); // nothing written past the 256-byte buffer
    }
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutGetNodeName(nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(CpuTime, CountsThisProcessesWork) {
    X_INT4 before = XutGetCpuTime();
    EXPECT_GE(before, 0);
    // Burn CPU until the count moves: the wait is for a condition, not a time.
    volatile unsigned long sink = 0;
    while (XutGetCpuTime() == before)
        for (int i = 0; i < 100000; i++)
            sink = sink + static_cast<unsigned long>(i);
    EXPECT_GT(XutGetCpuTime(), before);
}

TEST(WinsockDeath, StartRegistersItsCleanUpOnce) {
    // Starting twice registers one handler: a handler registered after it runs first,
    // and XutExit runs the rest without trouble.
    EXPECT_EXIT(
        {
            XutWinStartWinsock();
            XutWinStartWinsock();
            XutExit(5);
        },
        testing::ExitedWithCode(5), "");
}
