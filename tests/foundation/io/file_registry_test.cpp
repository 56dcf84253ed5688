/*
 * Exercises the registry of open files through its public calls, then the edit and view calls that
 * run an external editor. A node ties a file name to a stream, an open mode and a reference count;
 * opening the same name with the same mode shares the stream, and the last close removes the node.
 * The registry, the open and close hooks, the options, the error number and the current directory
 * are state of the process, so tests put hooks back and close their streams. An error number has
 * to be read before the next library call can replace it.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/options.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"

using plex::test::EnsureOption;
using plex::test::OutputCapture;
using plex::test::ReadFile;
using plex::test::TempDir;
using plex::test::WriteFile;

namespace {

// Walks the registry until the callback returns 1 at the node that holds this stream. The count
// starts at -1, so -1 means that no node holds it. The stream is compared but not read, which lets
// a caller ask about one it has already closed.
X_INT4 RefCountOf(FILE *fp) {
    struct Find {
        FILE *fp;
        X_INT4 count;
    } find{fp, -1};
    XutFileTraverse(
        [](XutFileNode *node, X_PTR arg) -> X_INT4 {
            auto *f = static_cast<Find *>(arg);
            if (node->fp != f->fp)
                return 0;
            f->count = node->ref_count;
            return 1;
        },
        &find);
    return find.count;
}

// A null value makes the option unknown, which is a different state from holding an empty string.
// The ASSERT macros return from this helper alone; the calling test goes on after a failure.
void SetStrOption(const char *name, const char *value) {
    XutOption opt = EnsureOption(name, X_OPTION_STRING);
    ASSERT_NE(opt, nullptr);
    if (value != nullptr)
        ASSERT_TRUE(XutOptionSetStr(opt, value));
    else
        ASSERT_TRUE(XutOptionSetUnknown(opt));
}

} // namespace

// Each step opens the file with a mode, or closes (NULL mode) the stream the last
// successful open gave; then the stream's reference count is checked.
TEST(FileRegistry, OpenCloseSequences) {
    struct Step {
        const char *mode;
        bool ok;
        // Error number expected after the step: 0 after a success, 8 for closing a stream that is
        // no longer registered, 15 for opening a registered name with another mode.
        X_INT4 err;
        X_INT4 refs; // -1: no longer registered
    };
    // In the "shared" row the count goes 1, 2, 1 and then the node disappears; the fifth step
    // closes the same stream once more and must fail.
    struct Case {
        const char *what;
        std::vector<Step> steps;
    } cases[] = {
        {"shared",
         {{"r+b", true, 0, 1},
          {"r+b", true, 0, 2},
          {nullptr, true, 0, 1},
          {nullptr, true, 0, -1},
          {nullptr, false, 8, -1}}},
        {"other mode", {{"r+b", true, 0, 1}, {"rb", false, 15, 1}, {nullptr, true, 0, -1}}},
        {"reopened after last close",
         {{"a+b", true, 0, 1}, {nullptr, true, 0, -1}, {"rb", true, 0, 1}, {nullptr, true, 0, -1}}},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = dir.file(c.what);
        WriteFile(name, "data");
        FILE *current = nullptr;
        for (size_t i = 0; i < c.steps.size(); i++) {
            SCOPED_TRACE(i);
            const Step &s = c.steps[i];
            // Successful steps expect 0, so an error left by the step before has to be cleared.
            XutErrNumSet(X_ERR_NONE);
            if (s.mode != nullptr) {
                FILE *fp = XutOpenFile(name.c_str(), s.mode);
                EXPECT_EQ(fp != nullptr, s.ok);
                if (fp != nullptr) {
                    // Identity is checked while the stream is shared. After a last close the old
                    // pointer is stale, and a new stream may have any address.
                    if (current != nullptr && s.refs > 1) {
                        EXPECT_EQ(fp, current);
                    }
                    // A refused open leaves the current stream alone, so the close that follows in
                    // the "other mode" row still has the "r+b" stream to close.
                    current = fp;
                }
            } else {
                EXPECT_EQ(XutCloseFile(current), s.ok ? TRUE : FALSE);
            }
            // Read before RefCountOf runs: a traversal that reaches the end without a hit sets the
            // error number to X_ERR_NONE.
            EXPECT_EQ(XutErrNumGet(), s.err);
            EXPECT_EQ(RefCountOf(current), s.refs);
        }
    }
    EXPECT_EQ(XutLookupFile(dir.file("none").c_str()), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // stdout is an open stream but has no node, so the registry refuses to close it.
    EXPECT_FALSE(XutCloseFile(stdout));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_FALSE(XutCloseFile(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XutOpenFile(nullptr, "rb"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(FileRegistry, NamesCompareExactly) {
    TempDir dir;
    WriteFile(dir.file("a"), "1");
    WriteFile(dir.file("A"), "2");
    FILE *lower = XutOpenFile(dir.file("a").c_str(), "rb");
    FILE *upper = XutOpenFile(dir.file("A").c_str(), "rb");
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    // Names that differ in letter case alone get separate nodes; folding the case would hand out
    // the stream of "a" for "A".
    EXPECT_NE(lower, upper);
    EXPECT_EQ(XutLookupFile(dir.file("A").c_str()), upper);
    EXPECT_TRUE(XutCloseFile(lower));
    EXPECT_TRUE(XutCloseFile(upper));
}

TEST(FileRegistry, BackupBeforeOverwrite) {
    // A backup is due when the mode truncates ("w", "w+b") and the option holds a suffix. Modes
    // that keep the content, an unknown option and an empty suffix make none.
    struct Case {
        const char *mode;
        const char *backup_name;
        bool backed_up;
        const char *left; // what the file holds after the open
    } cases[] = {
        {"w", ".bak", true, ""},       {"w+b", ".bak", true, ""},     {"w", nullptr, false, ""},
        {"a+b", ".bak", false, "old"}, {"r+b", ".bak", false, "old"}, {"w+b", "", false, ""},
    };
    TempDir dir;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + (c.backup_name ? c.backup_name : "(none)"));
        SetStrOption("backup_name", c.backup_name);
        // A fresh name per row, f0 to f5, keeps a backup made by one row from satisfying the check
        // of another.
        std::string name = dir.file("f" + std::to_string(n++));
        WriteFile(name, "old");
        FILE *fp = XutOpenFile(name.c_str(), c.mode);
        ASSERT_NE(fp, nullptr);
        ASSERT_TRUE(XutCloseFile(fp));
        std::string backup = name + (c.backup_name ? c.backup_name : "");
        // The suffix is fixed to ".bak" here so that rows with no suffix can also show that no
        // backup appeared.
        EXPECT_EQ(access((name + ".bak").c_str(), F_OK) == 0, c.backed_up);
        if (c.backed_up) {
            // Finding "old" proves the copy was made before the open truncated the file.
            EXPECT_EQ(ReadFile(backup), "old");
        }
        EXPECT_EQ(ReadFile(name), c.left);
    }
    // A missing file needs no backup.
    SetStrOption("backup_name", ".bak");
    EXPECT_TRUE(XutBackupFile(dir.file("missing").c_str()));
}

namespace {
// Neither counter is reset, so the exact counts in HooksOpenAndClose hold as long as no other test
// installs these hooks.
int opens = 0, closes = 0;
FILE *CountingOpen(X_CONST_STR name, X_CONST_STR mode) {
    opens++;
    return XutFOpen(name, mode);
}
int CountingClose(FILE *fp) {
    closes++;
    return fclose(fp);
}
int FailingClose(FILE *fp) {
    fclose(fp);
    // Set after fclose, which may itself change errno.
    errno = EIO;
    return -1;
}
std::string side_file;
FILE *side_stream = nullptr;
// Opens another file through the registry while the registry is being changed.
FILE *ReentrantOpen(X_CONST_STR name, X_CONST_STR mode) {
    // The hook is taken out first; otherwise the inner XutOpenFile would call it again without
    // end.
    XutSetFileOpenFunc(nullptr);
    side_stream = XutOpenFile(side_file.c_str(), "w+b");
    XutSetFileOpenFunc(ReentrantOpen);
    // The outer open completes after the inner one has added its own node, so the registry has
    // changed underneath it.
    return XutFOpen(name, mode);
}
} // namespace

TEST(FileRegistry, HooksOpenAndClose) {
    TempDir dir;
    std::string name = dir.file("h");
    XutSetFileOpenFunc(CountingOpen);
    XutSetFileCloseFunc(CountingClose);
    FILE *fp = XutOpenFile(name.c_str(), "w+b");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(XutOpenFile(name.c_str(), "w+b"), fp);
    // The second open shared the stream and did not reach the hook.
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(XutCloseFile(fp));
    // This close took the count from 2 to 1; the close hook runs when the last reference goes.
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(XutCloseFile(fp));
    EXPECT_EQ(closes, 1);
    // A null hook brings back the default behaviour, so that later opens do not go through the
    // counters.
    XutSetFileOpenFunc(nullptr);
    XutSetFileCloseFunc(nullptr);
}

// A close whose last flush fails has lost data: it must not report success.
TEST(FileRegistry, FailedCloseIsReportedAndTheNodeFreed) {
    TempDir dir;
    std::string name = dir.file("c");
    FILE *fp = XutOpenFile(name.c_str(), "w+b");
    ASSERT_NE(fp, nullptr);
    XutSetFileCloseFunc(FailingClose);
    // Captures the message about the failed close, which has to name the file.
    OutputCapture out;
    EXPECT_FALSE(XutCloseFile(fp));
    EXPECT_EQ(XutErrNumGet(), X_ERR_C);
    EXPECT_EQ(XutErrNumGetC(), EIO);
    EXPECT_NE(out.text().find(name), std::string::npos);
    XutSetFileCloseFunc(nullptr);
    // FailingClose has really closed the stream, so a node left behind would hand out a dead
    // stream to the next open.
    EXPECT_EQ(XutLookupFile(name.c_str()), nullptr);
}

TEST(FileRegistry, HookMayOpenThroughTheRegistry) {
    TempDir dir;
    XutInitThreads(); // the registry is then under the recursive process mutex
    side_file = dir.file("side");
    XutSetFileOpenFunc(ReentrantOpen);
    FILE *fp = XutOpenFile(dir.file("main").c_str(), "w+b");
    XutSetFileOpenFunc(nullptr);
    ASSERT_NE(fp, nullptr);
    ASSERT_NE(side_stream, nullptr);
    // Both nodes must be found: the one added during the hook and the one whose open was under
    // way.
    EXPECT_EQ(XutLookupFile(side_file.c_str()), side_stream);
    EXPECT_EQ(XutLookupFile(dir.file("main").c_str()), fp);
    EXPECT_TRUE(XutCloseFile(fp));
    EXPECT_TRUE(XutCloseFile(side_stream));
}

TEST(FileRegistry, TraverseClearsTheErrorAndStopsAtTheFirstResult) {
    // 44 is a marker. A traversal that runs to its end replaces it with X_ERR_NONE, while one
    // stopped by a nonzero result leaves it in place.
    XutErrNumSet(44);
    EXPECT_EQ(XutFileTraverse([](XutFileNode *, X_PTR) -> X_INT4 { return 0; }, nullptr), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    TempDir dir;
    FILE *a = XutOpenFile(dir.file("a").c_str(), "w+b");
    FILE *b = XutOpenFile(dir.file("b").c_str(), "w+b");
    std::vector<std::string> seen;
    XutErrNumSet(44);
    X_INT4 rc = XutFileTraverse(
        [](XutFileNode *node, X_PTR arg) -> X_INT4 {
            static_cast<std::vector<std::string> *>(arg)->push_back(node->name);
            return 7;
        },
        &seen);
    EXPECT_EQ(rc, 7);
    EXPECT_EQ(XutErrNumGet(), 44);
    // One entry, because the result 7 ended the walk before "b". A node left open by another test
    // could come first here and break the comparison.
    EXPECT_EQ(seen, std::vector<std::string>{dir.file("a")});
    XutCloseFile(a);
    XutCloseFile(b);
    EXPECT_EQ(XutFileTraverse(nullptr, nullptr), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(FileRegistry, ExamineListsTheOpenFiles) {
    TempDir dir;
    // The listing is written as files.dmp in the current directory.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // The command "true" exits at once, so the call does not wait for a person.
    SetStrOption("editor", "true");
    FILE *fp = XutOpenFile(dir.file("listed").c_str(), "a+b");
    ASSERT_TRUE(XutFileExamine());
    std::string dump = ReadFile(dir.file("files.dmp"));
    // Searching backwards from position 0 can match there alone, which makes this a test for a
    // prefix.
    EXPECT_EQ(dump.rfind("     Open Files\n\n", 0), 0u);
    EXPECT_NE(dump.find("File Name: <" + dir.file("listed") + ">\nFile Mode: <a+b>\n"),
              std::string::npos);
    EXPECT_NE(dump.find("File Desc: <" + std::to_string(fileno(fp)) + ">\nRef Count: <1>\n"),
              std::string::npos);
    XutCloseFile(fp);
}

TEST(FileRegistry, CatFilePrintsEveryByteThroughTheOutput) {
    TempDir dir;
    // The length is given because the text holds a null byte; without it the string would end
    // after "b".
    std::string text("a\nb\0c", 5);
    WriteFile(dir.file("t"), text);
    OutputCapture out;
    EXPECT_TRUE(XutCatFile(dir.file("t").c_str()));
    EXPECT_EQ(out.text(), text);
    // Printing leaves no node behind.
    EXPECT_EQ(XutLookupFile(dir.file("t").c_str()), nullptr);
    EXPECT_FALSE(XutCatFile(dir.file("missing").c_str()));
    EXPECT_NE(out.text().find(dir.file("missing")), std::string::npos);
}

// The editor gets the file name as one word, whatever it holds.
TEST(FileEditor, NameReachesTheEditorAsOneArgument) {
    TempDir dir;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string log = dir.file("args");
    std::string script = dir.file("ed.sh");
    // Each argument goes on its own line in brackets, so a name split at a blank would show as two
    // lines. The log is appended to because five runs share it.
    WriteFile(script,
              "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> '" + log + "'\n");
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    SetStrOption("editor", script.c_str());
    // Pasted unquoted into a shell line, these names would split into words, run a command or
    // leave a quote open.
    const char *odd[] = {"with blanks.txt", "semi;touch x", "$(touch y)", "it's", "`touch z`"};
    std::string want;
    for (const char *o : odd) {
        std::string name = dir.file(o);
        WriteFile(name, "");
        EXPECT_TRUE(XutEditFile(name.c_str(), 3));
        want += "[" + name + "]\n";
    }
    EXPECT_EQ(ReadFile(log), want);
    // Had an embedded touch run, its file would lie in the current directory, which is the
    // temporary one.
    for (const char *planted : {"x", "y", "z"})
        EXPECT_NE(access(planted, F_OK), 0) << planted;
}

TEST(FileEditor, EmacsGetsTheLineCatPrintsAndViIsRefused) {
    TempDir dir;
    std::string file = dir.file("f.txt");
    WriteFile(file, "shown\n");
    OutputCapture out;
    // With "_cat" the file is printed through the library's output, where the capture sees it.
    SetStrOption("editor", "_cat");
    EXPECT_TRUE(XutEditFile(file.c_str(), 1));
    EXPECT_EQ(out.text(), "shown\n");
    out.clear();
    SetStrOption("editor", "vi");
    EXPECT_FALSE(XutEditFile(file.c_str(), 1));
    EXPECT_NE(out.text().find("vi"), std::string::npos);

    // "emacs" is named by the option; a program of that name on PATH records its words.
    std::string bin = dir.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    std::string log = dir.file("emacs.log");
    WriteFile(bin + "/emacs", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + log + "'\n");
    ASSERT_EQ(chmod((bin + "/emacs").c_str(), 0700), 0);
    plex::test::EnvOverride env("PATH", bin + ":" + getenv("PATH"));
    SetStrOption("editor", "emacs");
    EXPECT_TRUE(XutEditFile(file.c_str(), 12));
    // The line number comes before the name, as emacs expects it.
    EXPECT_EQ(ReadFile(log), "+12|" + file + "|");
}

TEST(FileEditor, EditorFallsBackToEnvironmentThenCat) {
    TempDir dir;
    std::string file = dir.file("f.txt");
    WriteFile(file, "x");
    std::string log = dir.file("log");
    // The value is a shell command line. Words after a redirection still belong to the command, so
    // the file name added at the end becomes the argument of printf.
    plex::test::EnvOverride env("EDITOR", "printf '%s' > '" + log + "'");
    // The option is required and holds "cat" from the start; EDITOR counts once it is gone.
    XutOption editor = XutOptionLookup("editor");
    ASSERT_NE(editor, nullptr);
    X_STR value = nullptr;
    ASSERT_TRUE(XutOptionGetStr(editor, &value));
    // Expects the initial value, so this needs a process in which no other test has set the
    // editor.
    EXPECT_STREQ(value, "cat");
    ASSERT_TRUE(XutOptionDestroy(editor));
    EXPECT_TRUE(XutEditFile(file.c_str(), 1));
    EXPECT_EQ(ReadFile(log), file);
}

// A viewed stream stays valid for every holder of it, and it is reopened for appending.
TEST(FileEditor, ViewKeepsTheSharedStreamWorking) {
    TempDir dir;
    std::string file = dir.file("v.log");
    SetStrOption("editor", "true");
    FILE *mine = XutOpenFile(file.c_str(), "w+b");
    FILE *other = XutOpenFile(file.c_str(), "w+b");
    ASSERT_EQ(mine, other);
    fputs("one\n", mine);
    // The pointer must not change, because the second holder still uses it.
    EXPECT_EQ(XutViewFilePtr(mine), mine);
    fputs("two\n", other);
    fflush(other);
    // "two" lands after "one" because the reopened stream appends; reopening with "w+b" would have
    // emptied the file.
    EXPECT_EQ(ReadFile(file), "one\ntwo\n");
    EXPECT_EQ(XutLookupFile(file.c_str()), mine);
    // The node now holds the mode of the reopened stream.
    EXPECT_EQ(XutOpenFile(file.c_str(), "w+b"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_MISMATCH);
    // A third reference, hence the three closes below.
    EXPECT_EQ(XutOpenFile(file.c_str(), "a+b"), mine);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(XutCloseFile(mine));

    OutputCapture out;
    // stderr has no node and cannot be reopened by name; it comes back unchanged, with a message.
    EXPECT_EQ(XutViewFilePtr(stderr), stderr);
    EXPECT_NE(out.text(), "");
}

// A reopen that fails leaves the old stream in use and says so.
TEST(FileEditor, ViewWhoseReopenFailsKeepsTheOldStream) {
    TempDir dir;
    std::string sub = dir.file("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    std::string file = sub + "/v.log";
    FILE *fp = XutOpenFile(file.c_str(), "w+b");
    ASSERT_NE(fp, nullptr);
    // The editor removes the directory, so the file cannot be opened again.
    SetStrOption("editor", ("rm -rf '" + sub + "'; true").c_str());
    OutputCapture out;
    EXPECT_EQ(XutViewFilePtr(fp), fp);
    EXPECT_NE(out.text().find(file), std::string::npos);
    // POSIX keeps an unlinked file alive while a descriptor is open, so writing to the old stream
    // still works.
    EXPECT_EQ(fputs("still\n", fp) >= 0, true);
    EXPECT_EQ(fflush(fp), 0);
    EXPECT_TRUE(XutCloseFile(fp));
}
