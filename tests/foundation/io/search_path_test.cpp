/*
 * One search path is taken through its life: directories are added, names looked up, the list
 * walked, an entry deleted and the path destroyed. The two files never change, so a later lookup
 * of the same name gives another answer only because the directory list did.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/tempdir.h"

using plex::test::TempDir;
using plex::test::WriteFile;

TEST(SearchPath, FindsTheFirstExistingFullNameInOrder) {
    TempDir dir;
    std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
    // Directory a stays empty, so a lookup has to pass over it. Both b and c hold the name, so the
    // order of adding decides.
    for (const std::string &d : {a, b, c})
        mkdir(d.c_str(), 0700);
    WriteFile(b + "/Name.txt", "b");
    WriteFile(c + "/Name.txt", "c");
    XutPath path = XutPathCreate();
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(XutPathAddDir(path, a.c_str()));
    EXPECT_TRUE(XutPathAddDir(path, nullptr)); // adds nothing
    // The slash is kept as given: the hit has one slash, not two, and the walk and the delete see
    // the same spelling.
    EXPECT_TRUE(XutPathAddDir(path, (b + "/").c_str()));
    EXPECT_TRUE(XutPathAddDir(path, c.c_str()));
    char buf[4096];
    EXPECT_STREQ(XutPathFindFile(path, "Name.txt", buf), (b + "/Name.txt").c_str());
    EXPECT_STREQ(XutPathFindFile(path, "Name.txt", nullptr), (b + "/Name.txt").c_str());
    // Names compare as the file system has them.
    EXPECT_EQ(XutPathFindFile(path, "name.txt", buf), nullptr);
    EXPECT_STREQ(buf, "");
    std::vector<std::string> seen;
    EXPECT_EQ(XutPathForEachDir(
                  path,
                  [](X_CONST_STR d, X_PTR arg) -> X_INT4 {
                      static_cast<std::vector<std::string> *>(arg)->push_back(d);
                      return 0;
                  },
                  &seen),
              0);
    EXPECT_EQ(seen, (std::vector<std::string>{a, b + "/", c}));
    EXPECT_TRUE(XutPathDeleteDir(path, (b + "/").c_str()));
    EXPECT_FALSE(XutPathDeleteDir(path, (b + "/").c_str()));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_STREQ(XutPathFindFile(path, "Name.txt", buf), (c + "/Name.txt").c_str());
    // A nonzero return from the callback becomes the result of the walk.
    EXPECT_EQ(XutPathForEachDir(
                  path, [](X_CONST_STR, X_PTR) -> X_INT4 { return 5; }, nullptr),
              5);
    EXPECT_TRUE(XutPathDestroy(path));
    // Without a path the name stands alone.
    std::string lone = b + "/Name.txt";
    EXPECT_STREQ(XutPathFindFile(nullptr, lone.c_str(), buf), lone.c_str());
    EXPECT_EQ(XutPathFindFile(nullptr, nullptr, buf), nullptr);
}
