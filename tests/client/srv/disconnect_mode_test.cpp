// Disconnect modes: numbers and names both ways.
#include <gtest/gtest.h>

#include <plexcore/ipc/srvgmd.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

namespace {

TEST(DisconnectMode, NumbersAndNamesBothWays) {
    // The table is read in both directions, so a number and its name can't drift apart on one side
    // only.
    struct Row {
        X_INT4 mode;
        const char *name;
    };
    const Row rows[] = {{X_IPC_SRV_DISCONNECT_GMD_FAILURE, "gmd_failure"},
                        {X_IPC_SRV_DISCONNECT_WARM, "warm"},
                        {X_IPC_SRV_DISCONNECT_GMD_SUCCESS, "gmd_success"}};
    XutOption option = XutOptionLookup("server_disconnect_mode");
    ASSERT_NE(option, nullptr);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        X_CONST_STR name = nullptr;
        ASSERT_TRUE(XipcSrvDisconnectModeToStr(row.mode, &name));
        EXPECT_STREQ(name, row.name);
        // Starts at -1, which is no mode, so an unwritten result fails the comparison.
        X_INT4 mode = -1;
        ASSERT_TRUE(XipcStrToSrvDisconnectMode(row.name, &mode));
        EXPECT_EQ(mode, row.mode);
        // Each name is a legal value of the option that selects the mode.
        EXPECT_TRUE(XutOptionSetEnum(option, row.name));
    }
}

TEST(DisconnectMode, NamesCompareWithoutCase) {
    const char *names[] = {"WARM", "Gmd_Success", "GMD_FAILURE"};
    const X_INT4 modes[] = {X_IPC_SRV_DISCONNECT_WARM, X_IPC_SRV_DISCONNECT_GMD_SUCCESS,
                            X_IPC_SRV_DISCONNECT_GMD_FAILURE};
    // The two arrays go by index; a new name needs its mode at the same place.
    for (int i = 0; i < 3; ++i) {
        X_INT4 mode = -1;
        ASSERT_TRUE(XipcStrToSrvDisconnectMode(names[i], &mode)) << names[i];
        EXPECT_EQ(mode, modes[i]);
    }
}

TEST(DisconnectMode, RefusedArguments) {
    // Set once before the loop: it must still be there after all refused modes, which shows that a
    // failure leaves the output alone.
    X_CONST_STR name = "untouched";
    // Besides the near misses 3 and -1 these are the largest and the smallest 32-bit values.
    for (X_INT4 mode : {3, -1, 0x7fffffff, static_cast<X_INT4>(0x80000000u)}) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XipcSrvDisconnectModeToStr(mode, &name)) << mode;
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
    EXPECT_STREQ(name, "untouched");
    EXPECT_FALSE(XipcSrvDisconnectModeToStr(0, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);

    X_INT4 mode = 42;
    // The whole name has to match: a trailing blank, a mere beginning such as "gmd" and an extra
    // letter as in "gmd_failures" are all refused.
    for (const char *bad : {"", "warm ", "gmd", "gmd_failures", "cold"}) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XipcStrToSrvDisconnectMode(bad, &mode)) << '"' << bad << '"';
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
    // As with the name above, refused text leaves the output as it was.
    EXPECT_EQ(mode, 42);
    // Null text is a null pointer error, while the empty text above is an invalid value.
    EXPECT_FALSE(XipcStrToSrvDisconnectMode(nullptr, &mode));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XipcStrToSrvDisconnectMode("warm", nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

} // namespace
