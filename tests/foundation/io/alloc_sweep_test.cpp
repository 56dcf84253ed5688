// The file layer's main operations with their 1st, 2nd, 3rd, ... allocation refused: each
// refused run fails with error 30 and leaves nothing behind; the last run succeeds.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/allocfail.h"
#include "tests/support/tempdir.h"

using plex::test::AllocSweep;

TEST(AllocSweep, FilesAndFileNames) {
    plex::test::TempDir dir;
    std::string path = dir.file("data.txt");
    plex::test::WriteFile(path, "x\n");
    XutOptionLookup("backup_name"); // the option table, made once
    AllocSweep([&]() -> bool {
        FILE *fp = XutOpenFile(path.c_str(), "r");
        return fp != nullptr && XutCloseFile(fp);
    });
    EXPECT_EQ(XutLookupFile(path.c_str()), nullptr); // nothing left open
    AllocSweep([&]() -> bool {
        X_STR d = nullptr, b = nullptr, e = nullptr;
        X_BOOL ok = XutFileExplodeName("/a/long/enough/directory/name/file.name.ext", &d, &b, &e);
        if (ok) {
            EXPECT_STREQ(d, "/a/long/enough/directory/name");
            EXPECT_STREQ(b, "file.name");
            EXPECT_STREQ(e, "ext");
        }
        XutFree(d);
        XutFree(b);
        XutFree(e);
        return ok;
    });
    XutPath search = XutPathCreate();
    ASSERT_NE(search, nullptr);
    AllocSweep([&]() -> bool { return XutPathAddDir(search, dir.path().c_str()); },
               [&](bool refused) {
                   char found[4096];
                   EXPECT_EQ(XutPathFindFile(search, "data.txt", found) != nullptr, !refused);
                   if (!refused)
                       XutPathDeleteDir(search, dir.path().c_str());
               });
    XutPathDestroy(search);
    std::string backed = dir.file("backed.txt");
    plex::test::WriteFile(backed, "y\n");
    AllocSweep([&]() -> bool { return XutBackupFile(backed.c_str()); },
               [&](bool) { plex::test::WriteFile(backed, "y\n"); });
    const std::string long_base(300, 'n'); // made before: the sweep counts the library's
    AllocSweep([&]() -> bool {
        X_STR base = nullptr;
        X_BOOL ok = XutBuildBaseName(dir.path().c_str(), long_base.c_str(), &base, 1);
        XutFree(base);
        return ok;
    });
}
