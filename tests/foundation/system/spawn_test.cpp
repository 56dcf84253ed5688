/*
 * Checks how the library starts other programs: through the shell, with a time-out, from a command
 * line split without a shell, and as daemons. The commands leave traces in a temporary directory,
 * and some are held back by a gate file, so that a test can tell a call that waited from one that
 * returned early. After a call the tests look at its result, the status or exited value it stored,
 * the library's error number and whether this process still has a child. That last check covers
 * the whole process, so a test that left a child behind would disturb the ones after it. Where
 * several callers have to compete, the test forks one process for each.
 */
#include <plexcore/xut.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/output.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

using plex::test::OutputCapture;
using plex::test::ReadFile;
using plex::test::TempDir;
using plex::test::WaitFor;
using plex::test::WriteFile;
using testing::HasSubstr;

namespace {

bool Exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

// No child of this process is left, ended or not (nothing is reaped by asking).
bool NoChildLeft() {
    // With WNOHANG a child that still runs makes waitid return 0, and WNOWAIT leaves an ended one
    // in place to be reaped by its owner. Only the failure with ECHILD means there is no child at
    // all.
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// Counts line ends, so a last line without one is not counted: "12\n34\n" gives 2 and "12\n34"
// gives 1.
int LineCount(const std::string &text) {
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

} // namespace

TEST(SpawnSystem, BackgroundMarker) {
    TempDir dir;
    const std::string gate = dir.file("gate"), out = dir.file("out");
    // Blocks until the gate exists, so that a call that waited would never return.
    const std::string blocked = "while [ ! -e " + gate + " ]; do sleep 0.01; done; touch " + out;
    // One command and what is expected of it. The background flag says that the call must return
    // while the command is still held at the gate.
    struct Case {
        std::string command;
        bool background;
        bool status_zero;
        std::string written; // a file the command writes
    };
    // The marker is a final & with nothing but blanks after it. && and an & in the middle are left
    // to the shell, and a lone & has no command to run, so it fails.
    const Case cases[] = {
        {blocked + " &", true, true, out},
        {blocked + " & \t  ", true, true, out},
        {"&", false, false, ""},
        {"touch " + dir.file("a") + " && touch " + out, false, true, out},
        {"touch " + dir.file("a") + " & touch " + out, false, true, dir.file("a")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // A gate left over from the case before would let the next background command run at once
        // and make the check for an early return fail.
        unlink(gate.c_str());
        unlink(out.c_str());
        unlink(dir.file("a").c_str());
        X_INT4 status = XutSystem(c.command.c_str());
        if (c.status_zero) {
            EXPECT_EQ(status, 0);
        } else {
            EXPECT_NE(status, 0);
        }
        if (c.background) {
            EXPECT_FALSE(Exists(out)); // still held at the gate: the call did not wait
            WriteFile(gate, "");
        } else if (!c.written.empty()) {
            // This looks at out, not at the case's written file. In the last case a is touched by
            // the shell's own background job and may appear later, while out comes from the
            // foreground part and must exist by now.
            EXPECT_TRUE(Exists(out)); // the call waited for the foreground part
        }
        if (!c.written.empty()) {
            EXPECT_TRUE(WaitFor([&] { return Exists(c.written); }));
        }
        // Checked without polling: even a command started in the background must not be left as a
        // child of this process.
        EXPECT_TRUE(NoChildLeft());
    }
}

TEST(SpawnSystem, InterpreterGetsTheCommandWithoutTheMarker) {
    TempDir dir;
    const std::string file = dir.file("cmdline");
    // $$ is the interpreter's own process id, so the file receives the exact argument list that
    // the library gave it. The command ends in a blank on purpose.
    const std::string command = "cat /proc/$$/cmdline > " + file + " ";
    X_INT4 status = -1;
    ASSERT_TRUE(XutSystemTimeout((command + "&   ").c_str(), 5.0, 0, &status));
    EXPECT_EQ(status, 0);
    // The call doesn't wait for a background command, so the file may be missing or still empty at
    // first. Each argument in cmdline ends in a zero byte, which makes a final zero the sign of a
    // complete list.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(file).size() > 0 && ReadFile(file).back() == 0; }));
    // The length 11 is given because the literal holds zero bytes: 7 for /bin/sh, 2 for -c and one
    // zero after each. The blank before the marker must survive; only the & and what follows it
    // go.
    EXPECT_EQ(ReadFile(file), std::string("/bin/sh\0-c\0", 11) + command + std::string(1, '\0'));
    EXPECT_TRUE(NoChildLeft());
}

TEST(SpawnSystem, StatusOfTheCommand) {
    EXPECT_EQ(XutSystem("exit 7"), 7);
    // A command ended by a signal reports 128 plus the signal number, here 128 + 15 = 143.
    EXPECT_EQ(XutSystem("kill -TERM $$"), 128 + SIGTERM);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutSystem(nullptr), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(SpawnSystemTimeout, ChecksItsArguments) {
    struct Case {
        const char *command;
        X_REAL8 timeout;
        X_INT4 flag;
        bool status;
        X_INT4 err;
    };
    // Each row breaks one argument: the command, the status pointer, a negative time-out, and
    // flags on either side of the valid 0 and 1.
    const Case cases[] = {
        {nullptr, 1.0, 0, true, X_ERR_NULL_POINTER},    {"true", 1.0, 0, false, X_ERR_NULL_POINTER},
        {"true", -1.0, 0, true, X_ERR_VALUE_TOO_SMALL}, {"true", 1.0, 2, true, X_ERR_VALUE_INVALID},
        {"true", 1.0, -1, true, X_ERR_VALUE_INVALID},
    };
    for (const Case &c : cases) {
        X_INT4 status = 0;
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XutSystemTimeout(c.command, c.timeout, c.flag, c.status ? &status : nullptr));
        EXPECT_EQ(XutErrNumGet(), c.err);
    }
}

TEST(SpawnTimeout, NewGroupGetsTheBreakFirst) {
    TempDir dir;
    const std::string file = dir.file("int");
    // The flag 1 puts the command into a group of its own, so the break reaches the sleep as well
    // as the shell. The sleep dies of it, the shell's trap can then run, and exit 3 keeps "echo
    // late" from being reached.
    std::string command = "trap 'echo INT > " + file + "; exit 3' INT; sleep 30; echo late";
    X_INT4 status = 0;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutSystemTimeout(command.c_str(), 0.2, 1, &status));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    // The call fails with the time-out error and still stores the status the command ended with.
    EXPECT_EQ(status, 3);
    EXPECT_EQ(ReadFile(file), "INT\n");
    EXPECT_TRUE(NoChildLeft());
}

TEST(SpawnTimeout, NewGroupThatIgnoresTheBreakIsKilled) {
    auto start = std::chrono::steady_clock::now();
    X_INT4 status = 0;
    XutErrNumSet(X_ERR_NONE);
    // An ignored signal stays ignored across exec, so the sleep is deaf to the break too and only
    // the kill that follows can end the group: 128 + 9 = 137.
    EXPECT_FALSE(XutSystemTimeout("trap '' INT; sleep 60; echo late", 0.2, 1, &status));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_EQ(status, 128 + SIGKILL);
    // Bounded by the time-out and the grace, far below the command's own minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(NoChildLeft());
}

TEST(SpawnTimeout, SameGroupRunsOnAndIsReaped) {
    TempDir dir;
    const std::string gate = dir.file("gate"), out = dir.file("out");
    std::string command = "while [ ! -e " + gate + " ]; do sleep 0.01; done; touch " + out;
    X_INT4 status = 0;
    XutErrNumSet(X_ERR_NONE);
    // With flag 0 the time-out ends only the waiting, not the command. The status is then 259,
    // since there is no exit status yet.
    EXPECT_FALSE(XutSystemTimeout(command.c_str(), 0.05, 0, &status));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_EQ(status, 259);
    EXPECT_FALSE(Exists(out));
    WriteFile(gate, "");
    EXPECT_TRUE(WaitFor([&] { return Exists(out); }));
    // Nothing in this test waits for the child, so the library itself has to reap it some time
    // after the call has returned.
    EXPECT_TRUE(WaitFor(NoChildLeft));
}

TEST(SpawnCommand, SplitsTheLineWithoutAShell) {
    TempDir dir;
    const std::string file = dir.file("args");
    WriteFile(dir.file("args.sh"), "for a; do printf '[%s]' \"$a\"; done > \"$0.out\"\n");
    // The program's arguments, each as one word; "$0" is the script, so the output goes
    // beside it.
    std::string line = "/bin/sh " + dir.file("args.sh") + " -port 5101  \"two words\" a,b";
    // The doubled blank in the line must not produce an empty argument, the quoted words must
    // arrive as one, and the comma must not split a,b.
    X_INT4 status = -1;
    // A time-out of -1.0 is accepted here, whereas XutSystemTimeout refuses it as too small. The
    // output is read straight after the call, so the call has to wait for the program to end.
    ASSERT_TRUE(XutWinSpawnCommand(line.c_str(), -1.0, 0, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(dir.file("args.sh.out")), "[-port][5101][two words][a,b]");
    EXPECT_TRUE(NoChildLeft());
}

TEST(SpawnCommand, TimeOutEndsTheGroup) {
    X_INT4 status = 0;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutWinSpawnCommand("sleep 30", 0.1, 1, &status));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    // sleep doesn't catch the break, so the first signal ends it and the status is 128 + 2 = 130,
    // not the 137 of a kill.
    EXPECT_EQ(status, 128 + SIGINT);
    EXPECT_TRUE(NoChildLeft());
}

TEST(SpawnErrors, SuccessLeavesTheCallersErrorNumber) {
    TempDir dir;
    X_INT4 status = -1, exited = -1;
    // An error number that none of the calls below would set themselves serves as a marker: if it
    // is still there after a success, the call hasn't touched it.
    XutErrNumSet(X_ERR_VALUE_SAME);
    EXPECT_EQ(XutSystem("true"), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_SAME);
    EXPECT_TRUE(XutSystemTimeout("true", 5.0, 1, &status));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_SAME);
    EXPECT_TRUE(XutWinSpawnCommand("true", 0.0, 0, &status));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_SAME);
    // true ignores its argument; the temporary path only makes the line unique, because daemon
    // starts are told apart by their command lines.
    std::string daemon = "true " + dir.path();
    EXPECT_TRUE(XutWinSpawnDaemon(daemon.c_str(), 5.0, "title", 0, &exited));
    EXPECT_EQ(exited, 1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_SAME);
    EXPECT_TRUE(WaitFor(NoChildLeft));
}

TEST(SpawnErrors, MissingProgram) {
    // The failed start has to be reported the same way with either time-out, along with the
    // operating system's own error number.
    for (X_REAL8 timeout : {-1.0, 0.0}) {
        SCOPED_TRACE(timeout);
        OutputCapture out;
        X_INT4 status = 0;
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XutWinSpawnCommand("/no/such/program -x", timeout, 0, &status));
        EXPECT_EQ(XutErrNumGet(), X_ERR_OS);
        EXPECT_EQ(XutErrNumGetOs(), ENOENT);
        EXPECT_THAT(out.text(), HasSubstr("Unable to start the process"));
        EXPECT_TRUE(NoChildLeft());
    }
}

TEST(SpawnErrors, UnreadableLine) {
    OutputCapture out;
    X_INT4 status = 0, exited = -1;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutWinSpawnCommand("", -1.0, 0, &status));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // The quote is never closed, so the line can't be split into arguments and nothing is started.
    EXPECT_FALSE(XutWinSpawnDaemon("prog \"unterminated", 1.0, "t", 0, &exited));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_THAT(out.text(), HasSubstr("Unable to read the command line prog \"unterminated"));
    EXPECT_FALSE(XutWinSpawnDaemon(nullptr, 1.0, "t", 0, &exited));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XutWinSpawnDaemon("true", 1.0, nullptr, 0, &exited));
    EXPECT_FALSE(XutWinSpawnDaemon("true", 1.0, "t", 0, nullptr));
    EXPECT_FALSE(XutWinSpawnCommand(nullptr, 1.0, 0, &status));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(SpawnDaemon, ExitedFlag) {
    TempDir dir;
    const std::string gate = dir.file("gate");
    WriteFile(dir.file("wait.sh"), "while [ ! -e " + gate + " ]; do sleep 0.01; done\n");
    X_INT4 exited = -1;
    std::string lasting = "/bin/sh " + dir.file("wait.sh");
    // The script waits for the gate, so it is still running after 0.1 seconds: the call succeeds
    // and exited is 0. A daemon that ends within the time gives 1, and that is a success as well.
    EXPECT_TRUE(XutWinSpawnDaemon(lasting.c_str(), 0.1, "t", 1, &exited));
    EXPECT_EQ(exited, 0);
    std::string brief = "true " + dir.path(); // the directory keeps the line our own
    EXPECT_TRUE(XutWinSpawnDaemon(brief.c_str(), 10.0, "t", 1, &exited));
    EXPECT_EQ(exited, 1);
    WriteFile(gate, "");
    EXPECT_TRUE(WaitFor(NoChildLeft)); // the daemon left running is reaped when it ends
}

TEST(SpawnDaemon, MissingProgram) {
    OutputCapture out;
    X_INT4 exited = 0;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutWinSpawnDaemon("/no/such/daemon -x", 1.0, "t", 0, &exited));
    // exited starts at 0, so the 1 shows that the call fills it in even when the program can't be
    // started.
    EXPECT_EQ(exited, 1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_OS);
    EXPECT_THAT(out.text(), HasSubstr("Unable to start the daemon: /no/such/daemon -x"));
    EXPECT_TRUE(NoChildLeft());
}

TEST(SpawnDaemon, Redirection) {
    TempDir dir;
    WriteFile(dir.file("say.sh"), "echo out; echo err >&2\n");
    struct Case {
        const char *op;
        const char *before; // the file's text before, or NULL for no file
        const char *after;
    };
    // Both streams have to land in the file, in the order written. > drops the old text and >>
    // keeps it, and either one makes a file that is missing.
    const Case cases[] = {
        {">", nullptr, "out\nerr\n"},
        {">", "old\n", "out\nerr\n"},
        {">>", "old\n", "old\nout\nerr\n"},
        {">>", nullptr, "out\nerr\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.op) + (c.before ? " existing" : " new"));
        const std::string log = dir.file("log");
        unlink(log.c_str());
        if (c.before != nullptr)
            WriteFile(log, c.before);
        std::string line = "/bin/sh " + dir.file("say.sh") + " " + c.op + " " + log;
        X_INT4 exited = 0;
        // The script itself ignores its arguments, so the log can exist only if the library takes
        // the operator and the file name out of the line and opens the file.
        ASSERT_TRUE(XutWinSpawnDaemon(line.c_str(), 10.0, "t", 0, &exited));
        // An exited value of 1 means the daemon has ended, so the log is complete when it is read
        // next.
        EXPECT_EQ(exited, 1);
        EXPECT_EQ(ReadFile(log), c.after);
        if (c.before == nullptr) {
            struct stat st {};
            ASSERT_EQ(stat(log.c_str(), &st), 0);
            // A log the library makes itself is readable and writable for its owner only; for a
            // file that was there already the mode isn't checked.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
}

namespace {

// Starts each line from a process of its own at the same moment; returns what each
// call gave as "<result> <exited>".
std::vector<std::string> StartAtOnce(const std::vector<std::string> &lines, X_REAL8 timeout) {
    // This pipe is the starting signal, and no byte is ever sent through it. The children block
    // reading it until its last write end is closed, which releases them together.
    int go[2];
    if (pipe(go) != 0)
        return {};
    std::vector<std::pair<pid_t, int>> children;
    for (const std::string &line : lines) {
        int report[2];
        if (pipe(report) != 0)
            return {};
        pid_t pid = fork();
        if (pid == 0) {
            // Each child must drop its own copy of the write end, or its read would never see the
            // end of the pipe.
            close(go[1]);
            char byte;
            while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
            }
            X_INT4 exited = -1;
            X_BOOL ok = XutWinSpawnDaemon(line.c_str(), timeout, "t", 0, &exited);
            std::string text = std::to_string(ok) + " " + std::to_string(exited);
            ssize_t ignored = write(report[1], text.data(), text.size());
            (void)ignored;
            _exit(0);
        }
        // With the parent's write end closed, a child that dies without reporting gives an end of
        // file instead of blocking the read below.
        close(report[1]);
        children.emplace_back(pid, report[0]);
    }
    close(go[0]);
    close(go[1]); // every child starts now
    std::vector<std::string> results;
    for (auto [pid, fd] : children) {
        char buf[64];
        // One read is enough, because the child sends its few characters in a single write. A
        // child that sent nothing yields an empty string, so the results stay in the order of the
        // lines.
        ssize_t n = read(fd, buf, sizeof buf);
        results.emplace_back(buf, n > 0 ? static_cast<size_t>(n) : 0);
        close(fd);
        waitpid(pid, nullptr, 0);
    }
    return results;
}

} // namespace

TEST(SpawnDaemon, OneStartPerLine) {
    TempDir dir;
    const std::string pids = dir.file("pids");
    // Each start appends one line with its process id, so the line count is the number of starts.
    // The sleep of 3 seconds outlasts the 2.0 second time-out, which is why exited is expected to
    // be 0.
    WriteFile(dir.file("d.sh"), "echo $$ >> " + pids + "; sleep 3\n");
    std::string line = "/bin/sh " + dir.file("d.sh") + " 1 > " + dir.file("log");
    std::vector<std::string> results = StartAtOnce({line, line}, 2.0);
    // Both callers are told of success with a running daemon, although only one of them can have
    // started it.
    EXPECT_THAT(results, testing::ElementsAre("1 0", "1 0"));
    EXPECT_EQ(LineCount(ReadFile(pids)), 1);
}

TEST(SpawnDaemon, LinesThatDifferInADigitStartTwo) {
    TempDir dir;
    const std::string pids = dir.file("pids");
    WriteFile(dir.file("d.sh"), "echo $$ >> " + pids + "; sleep 3\n");
    std::string line = "/bin/sh " + dir.file("d.sh") + " 510";
    // The lines end in 5101 and 5102. A difference in the last character alone must be enough for
    // two separate daemons.
    std::vector<std::string> results = StartAtOnce({line + "1", line + "2"}, 2.0);
    EXPECT_THAT(results, testing::ElementsAre("1 0", "1 0"));
    EXPECT_EQ(LineCount(ReadFile(pids)), 2);
}

TEST(SpawnLeaks, LibrarySocketDoesNotReachTheChild) {
    TempDir dir;
    // Port 0 lets the system choose a free port, so the test can't collide with a server already
    // running.
    X_INT4 sock = XutSocketCreateServerTcp(0);
    ASSERT_GE(sock, 0);
    struct stat st {};
    ASSERT_EQ(fstat(sock, &st), 0);
    const std::string list = dir.file("fds");
    std::string command = "ls -l /proc/$$/fd > " + list;
    ASSERT_EQ(XutSystem(command.c_str()), 0);
    std::string text = ReadFile(list);
    // Standard input must be in the list. This proves that the listing worked; an empty file would
    // pass the next check for the wrong reason.
    EXPECT_THAT(text, HasSubstr(" 0 -> "));
    // The links in the fd directory name a socket by its inode, which is taken from fstat above.
    // The number of the descriptor would prove nothing, as the child may use it for something
    // else.
    EXPECT_THAT(text, testing::Not(HasSubstr("socket:[" + std::to_string(st.st_ino) + "]")));
    XutWinCloseSocket(sock);
}
