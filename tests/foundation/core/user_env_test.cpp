// The user name, the environment and the support notice.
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


// The 300-character name is cut to 255 plus the NUL, which fills 256 bytes. Since the first name
// is kept, this holds only if no earlier call in the process has fixed another.
TEST(UserName, ForcedNameIsCutAndKeptFromTheFirstCall) {
    std::string longer(300, 'u');
    EnvOverride env("ZB_FORCE_USER_NAME", longer);
    char buffer[300];
    // The filler makes a write beyond the 256 bytes visible at index 256.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(XutGetUserName(buffer), buffer);
    EXPECT_EQ(std::string(buffer), longer.substr(0, 255));
    EXPECT_EQ(buffer[256], '#');
    env.set("ZB_FORCE_USER_NAME", "other");
    XutGetUserName(buffer);
    EXPECT_EQ(std::string(buffer), longer.substr(0, 255)); // kept
}

TEST(UserName, LoginNameOfTheEffectiveUser) {
    // A forced name from the surrounding environment would hide the login name.
    EnvOverride env("ZB_FORCE_USER_NAME", std::nullopt);
    char buffer[256];
    XutGetUserName(buffer);
    EXPECT_GT(std::strlen(buffer), 0u);
    EXPECT_STRNE(buffer, "UNKNOWN");
}

TEST(Getenv, ValueOrNull) {
    EnvOverride env("PLEX_GETENV_TEST", "v");
    X_STR value = nullptr;
    EXPECT_TRUE(XutGetenv("PLEX_GETENV_TEST", &value));
    EXPECT_STREQ(value, "v");
    // An unset variable is a success with NULL as its value; only a NULL argument is a failure.
    // The variable still held "v", so the NULL was written by this call.
    EXPECT_TRUE(XutGetenv("PLEX_GETENV_UNSET_NAME", &value));
    EXPECT_EQ(value, nullptr);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutGetenv(nullptr, &value));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XutGetenv("X", nullptr));
}

TEST(SupportNotice, ReadsEveryLineFromZbhome) {
    TempDir home;
    std::string standard = home.file("standard");
    ASSERT_EQ(mkdir(standard.c_str(), 0700), 0);
    // A line of 600 characters and a last line without a newline must both come back unchanged.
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
        // The inner scope ends this override before the next one starts.
        EnvOverride env("ZBHOME", home.path());
        EXPECT_FALSE(XutGetSupportNotice(&notice));
    }
    EnvOverride env("ZBHOME", std::nullopt);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutGetSupportNotice(&notice));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutSafeStringDestroy(notice);
}
