// The committed character-set tables are exactly what the generator makes on this machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "tests/support/tempdir.h"

namespace fs = std::filesystem;
using plex::test::ReadFile;
using plex::test::TempDir;

// Runs the generator through the shell into a temporary directory and compares what it writes with
// the committed copies, first the C++ table source and then the mapping files. The mapping files
// are walked from the generated side, so a committed file that is no longer generated would go
// unseen there; comparing the two counts at the end catches it.
TEST(CharmapGen, RegeneratesTheCommittedTablesByteForByte) {
    TempDir out;
    std::string source = out.file("charmap_direct.cpp");
    fs::create_directory(out.file("lib"));
    std::string cmd =
        std::string("'") + PLEXCORE66_CHARMAP_GEN + "' '" + source + "' '" + out.file("lib") + "'";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;

    std::string repo = PLEXCORE66_SOURCE_DIR;
    EXPECT_TRUE(ReadFile(source) == ReadFile(repo + "/foundation/data/generated/charmap_direct.cpp"))
        << "foundation/data/generated/charmap_direct.cpp differs from the generator's output";

    // The same set of mapping files, each identical.
    std::string committed = repo + "/zbhome/lib/x86_64_linux";
    size_t made = 0;
    for (const auto &e : fs::directory_iterator(out.file("lib"))) {
        made++;
        std::string name = e.path().filename();
        EXPECT_TRUE(fs::exists(committed + "/" + name)) << name << " is not committed";
        EXPECT_TRUE(ReadFile(e.path()) == ReadFile(committed + "/" + name)) << name << " differs";
    }
    // Each generated file was looked up by name among the committed ones above, so equal counts
    // mean equal sets. Files with another extension are left out.
    size_t kept = 0;
    for (const auto &e : fs::directory_iterator(committed))
        if (e.path().extension() == ".bin")
            kept++;
    EXPECT_EQ(made, kept) << "a committed mapping file is no longer generated";
}
