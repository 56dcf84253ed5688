// Command files found by the standard search, the interactive loop's recall and history,
// the yes-or-no question and help files.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"
#include "tests/support/threadstate.h"

namespace {

using plex::test::OutputCapture;
using plex::test::WriteFile;

// Lists the message numbers in the order they were printed, separated by blanks. The prefix is 7
// characters long and the 5 digits after it go through stoi, which drops leading zeros:
// "VES-VT-05087" becomes "5087". Text without a message gives an empty string.
std::string Numbers(const std::string &text) {
    std::string out;
    for (size_t at = text.find("VES-VT-"); at != std::string::npos;
         at = text.find("VES-VT-", at + 1)) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(std::stoi(text.substr(at + 7, 5)));
    }
    return out;
}

// A temporary ZBHOME with the repo's catalog linked in, a HOME and a current directory.
class StdSearch : public ::testing::Test {
  protected:
    // The link to the catalog must be in place before ZBHOME points here. The current directory
    // belongs to the whole process, so relative names in these tests resolve inside root_.
    void SetUp() override {
        std::string zb = root_.file("zb");
        std::string cat = std::string(PLEXCORE66_SOURCE_DIR) + "/zbhome/standard/ves_vt.cat";
        ASSERT_TRUE(XutMkdir(zb.c_str()));
        ASSERT_TRUE(XutMkdir((zb + "/standard").c_str()));
        ASSERT_EQ(symlink(cat.c_str(), (zb + "/standard/ves_vt.cat").c_str()), 0);
        ASSERT_TRUE(XutMkdir(root_.file("home").c_str()));
        ASSERT_TRUE(XutMkdir(root_.file("cwd").c_str()));
        env_.set("ZBHOME", zb);
        env_.set("HOME", root_.file("home"));
        ASSERT_EQ(chdir(root_.file("cwd").c_str()), 0);
        XutOptionLookup("prompt");
    }
    std::string Std(const std::string &name) { return root_.file("zb/standard/" + name); }
    plex::test::TempDir root_;
    plex::test::EnvOverride env_;
};

// In a file label, s: is the standard directory, h: the home and l: the current one. Within one
// directory a single candidate runs and 5087 reports the one passed over, as with n.cm and n.cmd.
// Home and current directory both run, in that order. A missing local file gives 5070 for
// other.cm, but nothing for n.cm, which is the searched name itself.
TEST_F(StdSearch, WhichCandidateRunsAndWhatIsPassedOver) {
    struct Case {
        std::vector<std::string> files; // created with "echo <name>"
        const char *local;
        const char *ran;
        const char *messages;
    } cases[] = {
        {{"s:n.cm", "s:n.cmd"}, "n.cm", "s:n.cm\n", "5087"},
        {{"s:n.cmd", "s:a.cm"}, "n.cm", "s:n.cmd\n", "5087"},
        {{"h:n.cm", "l:n.cm"}, "n.cm", "h:n.cm\nl:n.cm\n", ""},
        {{"l:x.cm"}, "x.cmd", "l:x.cm\n", ""},
        {{"l:x.cm", "l:x.cmd"}, "x.cm", "l:x.cm\n", "5087"},
        {{}, "other.cm", "", "5070"},
        {{}, "n.cm", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.local);
        std::vector<std::string> made;
        for (const std::string &f : c.files) {
            std::string dir = f[0] == 's'   ? root_.file("zb/standard")
                              : f[0] == 'h' ? root_.file("home")
                                            : root_.file("cwd");
            // substr(2) drops the letter and the colon. Each file echoes its full label, so the
            // output tells which files ran and in what order.
            std::string path = dir + "/" + f.substr(2);
            WriteFile(path, "echo " + f + "\n");
            made.push_back(path);
        }
        OutputCapture out;
        EXPECT_TRUE(XutCommandParseStdInternal("n", 0, c.local, "a", nullptr));
        // Echoes and messages arrive in one text. Lines with a message number are kept out of
        // plain, so what ran and what was reported are checked apart.
        std::string text = out.text();
        std::string plain;
        for (size_t s = 0, e; s < text.size(); s = e + 1) {
            e = text.find('\n', s);
            std::string line = text.substr(s, e - s + 1);
            if (line.find("VES-VT-") == std::string::npos)
                plain += line;
        }
        EXPECT_EQ(plain, c.ran);
        EXPECT_EQ(Numbers(text), c.messages);
        // The next case must not find these files, since a leftover n.cm would change which
        // candidate wins.
        for (const std::string &p : made)
            std::remove(p.c_str());
    }
}

TEST_F(StdSearch, BadArgumentsReadNothing) {
    // The file is there to be found, so a call that went on despite its bad argument would print
    // "ran".
    WriteFile(Std("n.cm"), "echo ran\n");
    OutputCapture out;
    EXPECT_FALSE(XutCommandParseStd("n", 2, "n.cm"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(XutCommandParseStd(nullptr, 0, "n.cm"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    env_.set("ZBHOME", std::nullopt);
    EXPECT_FALSE(XutCommandParseStd("n", 0, "n.cm"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(out.text().find("ran"), std::string::npos);
}

TEST_F(StdSearch, HelpFilesProcessTypeFirstAndMalformedFiles) {
    std::string help = root_.file("zb/help");
    XutMkdir(help.c_str());
    XutMkdir((help + "/commands").c_str());
    // The process type set here picks the help file by name: t_proc reads t_proc.hlp.
    XutInit("t_proc");
    WriteFile(help + "/commands/t_proc.hlp",
              "// process type first\nsetopt \"proc summary\" \"proc line 1\" \"proc line 2\"\n");
    WriteFile(help + "/commands/common.hlp",
              "echo \"echo summary\" \"echo full\"\nsetopt \"common summary\" \"common full\"\n"
              "alias \"alias summary\"\n");
    OutputCapture out;
    XutCommandParseStr("help setopt");
    // common.hlp describes setopt too, but the entry of the process type wins. Its first string is
    // the summary and is not printed here; the strings after it are the full text, one line each.
    EXPECT_EQ(out.text(), "proc line 1\nproc line 2\n");
    out.clear();
    XutCommandParseStr("help echo");
    EXPECT_EQ(out.text(), "echo full\n");
    out.clear();
    // Without a command name the summaries are listed from both files, including alias, which has
    // no full text.
    XutCommandParseStr("help");
    std::string all = out.text();
    EXPECT_NE(all.find("proc summary\n"), std::string::npos);
    EXPECT_NE(all.find("alias summary\n"), std::string::npos);
    EXPECT_EQ(all.find("_abort"), std::string::npos);
    out.clear();
    // A number where a string belongs makes the file malformed. That is reported as 5031, and the
    // search still goes on to common.hlp. For cd, which neither file describes, 5032 follows.
    WriteFile(help + "/commands/t_proc.hlp", "setopt 12\n");
    XutCommandParseStr("help setopt");
    EXPECT_EQ(Numbers(out.text()), "5031");
    EXPECT_NE(out.text().find("common full\n"), std::string::npos);
    out.clear();
    XutCommandParseStr("help cd");
    EXPECT_EQ(Numbers(out.text()), "5031 5032");
}

// Runs the loop over the lines given as standard input.
std::string Loop(plex::test::TempDir &dir, const std::string &input) {
    WriteFile(dir.file("in.txt"), input);
    // EXPECT is used because ASSERT can only return from a void function. The end of the file is
    // what ends the loop, and stdin stays on this file afterwards.
    EXPECT_NE(std::freopen(dir.file("in.txt").c_str(), "r", stdin), nullptr);
    OutputCapture out;
    XutCommandMainLoop();
    return out.text();
}

// The first !! finds an empty history (5071) and !xyz matches nothing (5072); neither is recorded.
// !SET finds setopt whatever the case, and the recalled command is recorded in its own words, so
// it becomes entries 4 and 5. "history 2" counts itself and shows 6 and 7.
TEST_F(StdSearch, LoopRecallsAndRecordsAgain) {
    std::string text =
        Loop(root_,
             "!!\necho one\r\nsetopt prompt \"p\"\necho two\n!SET\n!xyz\n!!\nhistory\nhistory 2\n");
    EXPECT_EQ(Numbers(text), "5071 5072");
    std::string history = "   1: echo one\n   2: setopt prompt \"p\"\n   3: echo two\n"
                          "   4: setopt prompt \"p\"\n   5: setopt prompt \"p\"\n"
                          "   6: history\n";
    EXPECT_NE(text.find(history), std::string::npos) << text;
    EXPECT_NE(text.find("   6: history\n   7: history 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Option prompt set to \"p\".\n"), std::string::npos);
}

// asked counts the repeated questions. A wrong word or an empty line asks again, while end of
// input and an unclosed quote count as no at once.
TEST_F(StdSearch, YesOrNoAsksAgain) {
    struct Case {
        const char *input;
        X_BOOL answer;
        int asked;
    } cases[] = {{"maybe\nY\n", TRUE, 1},
                 {"no\n", FALSE, 0},
                 {"", FALSE, 0},
                 {"\"open\n", FALSE, 0},
                 {"\nn\n", FALSE, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        WriteFile(root_.file("yn.txt"), c.input);
        ASSERT_NE(std::freopen(root_.file("yn.txt").c_str(), "r", stdin), nullptr);
        plex::test::FdCapture capture(1);
        EXPECT_EQ(XutCommandGetYesOrNo("Sure? "), c.answer);
        std::string shown = capture.Stop();
        int asked = 0;
        for (size_t at = shown.find("Please enter yes or no.\n"); at != std::string::npos;
             at = shown.find("Please enter yes or no.\n", at + 1))
            ++asked;
        EXPECT_EQ(asked, c.asked) << shown;
    }
}

// A SIGINT that breaks the loop's read prints a newline and reads again; end of input
// without an interrupt ends the loop.
TEST(MainLoop, InterruptedReadGoesOnReading) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The pipe takes the place of standard input, so the read blocks until the test writes. The
    // end-of-file mark that an earlier test may have left on stdin has to be cleared, or the loop
    // could end without reading.
    ASSERT_EQ(dup2(fds[0], 0), 0);
    close(fds[0]);
    clearerr(stdin);
    plex::test::FdCapture out(1);
    std::atomic<pid_t> tid{0};
    // Lets the second wait stop if the loop quits on the signal, so that the test fails instead of
    // hanging.
    std::atomic<bool> ended{false};
    std::thread loop([&] {
        tid = gettid();
        XutCommandMainLoop();
        ended = true;
    });
    // The signal must hit a read that is already blocked. A tid of 0 means that the thread has not
    // started yet, and it is tested first so that 0 is not looked up.
    while (tid == 0 || !plex::test::ThreadSleepsInRead(tid))
        std::this_thread::yield();
    // Sent to the loop's thread alone; a signal to the process could be taken by another thread.
    ASSERT_EQ(pthread_kill(loop.native_handle(), SIGINT), 0);
    // Once the signal is taken (no longer pending), a read is the loop's next one.
    while (!ended &&
           (plex::test::ThreadSignalPending(tid, SIGINT) || !plex::test::ThreadSleepsInRead(tid)))
        std::this_thread::yield();
    const char line[] = "echo after\n";
    ASSERT_EQ(write(fds[1], line, sizeof line - 1), static_cast<ssize_t>(sizeof line - 1));
    // This is the last write end, so after the line the loop sees end of input and join can
    // return.
    close(fds[1]);
    loop.join();
    // The empty line in the middle is the newline printed for the interrupt.
    EXPECT_EQ(out.Stop(), "Type 'help' for help.\n\nafter\n");
    EXPECT_EQ(XutInterruptGet(), 0);
}

} // namespace
