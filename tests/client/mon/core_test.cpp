// Monitor core: the monitor level read at set-up and at each change of its option.
#include <gtest/gtest.h>

#include <plexcore/ipc/mon.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include "client/mon/core.h"

namespace {

XipcSrvConn SomeConnection() {
    static int object;
    return reinterpret_cast<XipcSrvConn>(&object);
}

TEST(SrvMonInit, ReadsTheLevelWithoutRegardToCase) {
    struct Row {
        const char *value;
        X_INT4 level;
    };
    const Row rows[] = {{"all", X_IPC_MON_LEVEL_ALL},
                        {"none", X_IPC_MON_LEVEL_NONE},
                        {"standard", X_IPC_MON_LEVEL_STANDARD},
                        {"ALL", X_IPC_MON_LEVEL_ALL},
                        {"None", X_IPC_MON_LEVEL_NONE}};
    // The default is "standard".
    EXPECT_EQ(plex::ipc::SrvMonLevel(), X_IPC_MON_LEVEL_NONE);
    ASSERT_TRUE(XipcSrvMonInit(SomeConnection()));
    EXPECT_EQ(plex::ipc::SrvMonLevel(), X_IPC_MON_LEVEL_STANDARD);
    XutOption option = XutOptionLookup("monitor_level");
    ASSERT_NE(option, nullptr);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        ASSERT_TRUE(XutOptionSetEnum(option, row.value));
        ASSERT_TRUE(XipcSrvMonInit(SomeConnection()));
        EXPECT_EQ(plex::ipc::SrvMonLevel(), row.level);
    }
}

// After the set-up each change of the option is followed at once, and the changer's error
// number is kept.
TEST(SrvMonInit, FollowsChangesOfTheOption) {
    ASSERT_TRUE(XipcSrvMonInit(SomeConnection()));
    ASSERT_TRUE(XipcSrvMonInit(nullptr));
    XutOption option = XutOptionLookup("monitor_level");
    ASSERT_NE(option, nullptr);
    XutErrNumSet(X_ERR_NOT_FOUND);
    ASSERT_TRUE(XutOptionSetEnum(option, "all"));
    EXPECT_EQ(plex::ipc::SrvMonLevel(), X_IPC_MON_LEVEL_ALL);
    ASSERT_TRUE(XutOptionSetEnum(option, "none"));
    EXPECT_EQ(plex::ipc::SrvMonLevel(), X_IPC_MON_LEVEL_NONE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
}

// A value that names no level fails with 7 and leaves the level as it was; the option
// is made anew without legal values, so that it can hold one.
TEST(SrvMonInit, ValueNamingNoLevel) {
    XutOption option = XutOptionLookup("monitor_level");
    ASSERT_NE(option, nullptr);
    ASSERT_TRUE(XutOptionSetEnum(option, "all"));
    ASSERT_TRUE(XipcSrvMonInit(SomeConnection()));
    ASSERT_TRUE(XutOptionDestroy(option));
    option = XutOptionCreate("monitor_level", X_OPTION_ENUM);
    ASSERT_NE(option, nullptr);
    ASSERT_TRUE(XutOptionSetEnum(option, "everything"));
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XipcSrvMonInit(SomeConnection()));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_EQ(plex::ipc::SrvMonLevel(), X_IPC_MON_LEVEL_ALL);
    // Its change callback was registered all the same.
    ASSERT_TRUE(XutOptionSetEnum(option, "standard"));
    EXPECT_EQ(plex::ipc::SrvMonLevel(), X_IPC_MON_LEVEL_STANDARD);

    ASSERT_TRUE(XutOptionSetUnknown(option));
    EXPECT_FALSE(XipcSrvMonInit(SomeConnection()));
    EXPECT_EQ(plex::ipc::SrvMonLevel(), X_IPC_MON_LEVEL_STANDARD);
}

} // namespace
