// The product's name and key.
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


TEST(Product, DefaultsAndInit) {
    // The defaults must be read before XutProductInit below replaces them for the whole process.
    EXPECT_STREQ(XutGetProductName(), "Vantorel");
    EXPECT_STREQ(XutGetProductKey(), "Software\\Ombrix Software Inc.\\Vantorel");
    static const char name[] = "Other", key[] = "Software\\Other";
    EXPECT_TRUE(XutProductInit(name, key));
    // EXPECT_EQ on char pointers compares addresses, not text: the getters must hand back the very
    // pointers given to XutProductInit, which is why the arrays are static and outlive the test.
    EXPECT_EQ(XutGetProductName(), name);
    EXPECT_EQ(XutGetProductKey(), key);
    EXPECT_EQ(XutGetPidGuardian(), 0);
    EXPECT_EQ(XutMVSRedirect(nullptr), -1);
    EXPECT_EQ(XutMVSRedirFlush(), 0);
}
