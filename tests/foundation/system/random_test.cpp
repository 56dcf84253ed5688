// The library's random sequence.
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


TEST(Random, FreshSequenceIsTheSequenceOfSeedOne) {
    // These draws rely on a sequence that nothing in this process has seeded or advanced yet; an
    // earlier XutRandom call would shift fresh[0].
    std::vector<X_INT4> fresh;
    for (int i = 0; i < 5; i++)
        fresh.push_back(XutRandom());
    EXPECT_EQ(fresh[0], 16838); // bits 16 to 30 of 1 * 1103515245 + 12345
    EXPECT_TRUE(XutRandomSeed(1));
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(XutRandom(), fresh[static_cast<size_t>(i)]);
    XutRandomSeed(12345);
    // A result is fifteen bits wide, so it must lie in 0 to 32767; a thousand draws from another
    // seed check both ends.
    for (int i = 0; i < 1000; i++) {
        X_INT4 r = XutRandom();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
}
