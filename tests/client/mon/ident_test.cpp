// The identity string this process shows servers and monitors.
#include <plexcore/xipc.h>
#include <plexcore/xut.h>

#include <gtest/gtest.h>

namespace {

// Checks that the identity text starts as the value of the monitor_ident option, and that each
// call family reads back what it has just set.
TEST(MonIdent, BothFamiliesReadAndChangeTheOption) {
    X_STR text = nullptr;
    ASSERT_TRUE(XipcSrvMonGetIdentStr(&text));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, static_cast<X_STR>(XutOptionGetValue("monitor_ident")));

    ASSERT_TRUE(XipcMonSetIdentStr("tester 1"));
    ASSERT_TRUE(XipcMonGetIdentStr(&text));
    EXPECT_STREQ(text, "tester 1");
    // The text differs from the first, so a setter without effect would leave "tester 1" and fail
    // the comparison.
    ASSERT_TRUE(XipcSrvMonSetIdentStr("tester 2"));
    ASSERT_TRUE(XipcSrvMonGetIdentStr(&text));
    EXPECT_STREQ(text, "tester 2");

    EXPECT_FALSE(XipcSrvMonGetIdentStr(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XipcMonGetIdentStr(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

} // namespace
