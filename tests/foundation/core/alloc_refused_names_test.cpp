// The checked allocator's message for a refused allocation names the library's source file
// relative to the source root, never a path of the build machine.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/core/alloc.h"
#include "tests/support/tempdir.h"

TEST(AllocRefusedNames, FileNamesAreRelativeToTheSourceRoot) {
    plex::test::EnvOverride env("ZB_FATAL_ERROR_CONTINUE", "1");
    plex::test::TempDir dir;
    std::string path = dir.file("fatal");
    std::FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    XutSetFatalErrorFile(f);
    plex::core::FailNthAllocation(1);
    XutBuf buffer = XutBufCreate(16);
    EXPECT_TRUE(plex::core::FailNthAllocation(0));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NO_MEMORY);
    std::fclose(f);
    std::string text = plex::test::ReadFile(path);
    EXPECT_NE(text.find("out of heap: file foundation/containers/buf.cpp, line "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(PLEXCORE66_SOURCE_DIR), std::string::npos) << text;
}
