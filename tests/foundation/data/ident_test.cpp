// The monitoring ident string, kept in option "monitor_ident".
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include "tests/support/options.h"

namespace {

TEST(IdentStr, FollowsTheOption) {
    XutOption opt = plex::test::EnsureOption("monitor_ident", X_OPTION_STRING);
    ASSERT_NE(opt, nullptr);
    ASSERT_EQ(XutSetIdentStr("client 7 on host"), TRUE);
    X_STR text = nullptr;
    ASSERT_EQ(XutGetIdentStr(&text), TRUE);
    EXPECT_STREQ(text, "client 7 on host");
    // Set through the option, read through the ident call, and back.
    ASSERT_EQ(XutOptionSetStr(opt, "other"), TRUE);
    ASSERT_EQ(XutGetIdentStr(&text), TRUE);
    EXPECT_STREQ(text, "other");
    // After the thread switch the calls run under the process mutex.
    ASSERT_EQ(XutInitThreads(), TRUE);
    ASSERT_EQ(XutSetIdentStr("threaded"), TRUE);
    ASSERT_EQ(XutGetIdentStr(&text), TRUE);
    EXPECT_STREQ(text, "threaded");
}

TEST(IdentStr, UnknownValueAndNullArguments) {
    XutOption opt = plex::test::EnsureOption("monitor_ident", X_OPTION_STRING);
    ASSERT_NE(opt, nullptr);
    XutOptionSetRequired(opt, 0);
    ASSERT_EQ(XutOptionSetUnknown(opt), TRUE);
    X_STR text = nullptr;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutGetIdentStr(&text), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_UNKNOWN);
    EXPECT_EQ(XutGetIdentStr(nullptr), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XutSetIdentStr(nullptr), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

} // namespace
