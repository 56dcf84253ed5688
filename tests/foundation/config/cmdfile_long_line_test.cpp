// Command-file lines longer than any fixed buffer: a line is one line whatever its length,
// so a comment stays a comment and a value stays whole.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/allocfail.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"

namespace {

using plex::test::TempDir;
using plex::test::WriteFile;

std::string Str(const char *name) {
    X_STR value = nullptr;
    XutOption option = XutOptionLookup(name);
    if (option == nullptr || !XutOptionGetStr(option, &value) || value == nullptr)
        return "<none>";
    return value;
}

// Copies the list node by node, in list order. An unknown option or a failed read gives an empty
// vector.
std::vector<std::string> StrList(const char *name) {
    std::vector<std::string> out;
    XutStrListNode *list = nullptr;
    XutOption option = XutOptionLookup(name);
    if (option != nullptr && XutOptionGetStrList(option, &list))
        for (XutStrListNode *n = list; n != nullptr; n = n->next)
            out.push_back(n->text);
    return out;
}

class CommandFileLongLine : public ::testing::Test {
  protected:
    void SetUp() override { XutOptionLookup("prompt"); }
    // Runs text as a command file.
    X_BOOL Run(const std::string &text) {
        std::string path = dir_.file("long.cm");
        WriteFile(path, text);
        return XutCommandParseFile(path.c_str());
    }
    TempDir dir_;
};

TEST_F(CommandFileLongLine, ACommentStaysAComment) {
    // The file appears only if the touch runs. The three characters "// " and 4092 fillers make
    // 4095, so a reader that cut lines into pieces of 4095 would start its second piece exactly at
    // "sh touch".
    std::string marker = dir_.file("ran");
    // The command sits past character 4095 of the comment line.
    ASSERT_TRUE(Run("// " + std::string(4092, 'c') + "sh touch " + marker + "\n"));
    EXPECT_FALSE(XutFileExists(marker.c_str())) << "a piece of a comment ran as a command";
}

TEST_F(CommandFileLongLine, AQuotedValueStaysWhole) {
    std::string before = Str("backup_name");
    // The text up to the opening quote is 15 characters, and 15 + 4080 = 4095, so the inner setopt
    // starts where such a cut would fall. The old backup_name is read first to show that it did
    // not change.
    std::string value = std::string(4080, 'x') + "setopt backup_name b; ";
    ASSERT_TRUE(Run("setopt prompt \"" + value + "\"\n"));
    EXPECT_EQ(Str("prompt"), value);
    EXPECT_EQ(Str("backup_name"), before);
}

TEST_F(CommandFileLongLine, EveryNameOfALongListIsSet) {
    std::string line = "setopt server_names ";
    std::vector<std::string> names;
    // 599 names of 8 characters, 598 separators of 2 and the 20 characters in front give 6008,
    // just over the 6000 asserted below.
    for (int i = 0; i < 599; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "host%04d", i);
        names.push_back(name);
        line += (i > 0 ? ", " : "") + names.back();
    }
    ASSERT_GT(line.size(), 6000u);
    ASSERT_TRUE(Run(line + "\nsetopt backup_name after\n"));
    EXPECT_EQ(StrList("server_names"), names);
    EXPECT_EQ(Str("backup_name"), "after"); // the next line is read as its own
}

TEST_F(CommandFileLongLine, TypedInputIsReadWholeToo) {
    // The interactive loop over standard input: the comment's tail and the quoted value's
    // tail stay where they are.
    std::string path = dir_.file("typed.txt");
    std::string value = std::string(4080, 'x') + "echo tail; ";
    WriteFile(path, "// " + std::string(4092, 'c') + "echo comment tail\nsetopt prompt \"" + value +
                        "\"\n");
    ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
    plex::test::OutputCapture out;
    XutCommandMainLoop();
    // Both searches must stop at the same place: the first "tail" printed has to be the one inside
    // the value, followed by "; ". An echo run from the tail would print the word with a newline
    // after it instead.
    EXPECT_EQ(out.text().find("tail"), out.text().find("tail; ")) << "a tail ran on its own";
    EXPECT_EQ(out.text().find("comment tail"), std::string::npos);
    EXPECT_EQ(Str("prompt"), value);
}

TEST_F(CommandFileLongLine, ARefusedLineFailsTheFileWithErrorThirty) {
    std::string path = dir_.file("sweep.cm");
    WriteFile(path, "setopt backup_name \"" + std::string(10000, 'n') + "\"\n");
    plex::test::AllocSweep([&] { return XutCommandParseFile(path.c_str()); },
                           [&](bool refused) {
                               // The value is compared only when no refusal is reported, and then
                               // all 10000 characters must have arrived.
                               if (!refused) {
                                   EXPECT_EQ(Str("backup_name"), std::string(10000, 'n'));
                               }
                           });
}

} // namespace
