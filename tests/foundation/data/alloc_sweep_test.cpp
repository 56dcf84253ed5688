// Character-set conversions with their 1st, 2nd, 3rd, ... allocation refused: each refused
// run fails with error 30 and leaks nothing; the last run gives the normal result.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/allocfail.h"

using plex::test::AllocSweep;

TEST(AllocSweep, CharacterSets) {
    X_STR warm = nullptr; // the mapping tables, loaded once
    ASSERT_TRUE(XutConvertStr("warm", 25004, &warm, 437));
    XutFree(warm);
    AllocSweep([&]() -> bool {
        X_STR out = nullptr;
        X_BOOL ok = XutConvertStr("caf\xe9 cr\xe8me", 25004, &out, 437);
        if (ok) {
            EXPECT_STREQ(out, "caf\x82 cr\x8a"
                              "me");
        }
        XutFree(out);
        return ok;
    });
    AllocSweep([&]() -> bool {
        X_UINT2 *units = nullptr;
        X_BOOL ok = XutConvertUtf8ToUcs2("h\xc3\xa9llo", &units);
        if (ok) {
            EXPECT_EQ(units[1], 0xE9);
        }
        XutFree(units);
        return ok;
    });
}
