/*
 * Checks what the output calls print, where the text goes and which error number they leave. The
 * catalog tests set up a home directory before the first catalog call, because that call builds
 * the options, the catalog and its trace. OutputCapture receives text through an installed output
 * function and FdCapture takes it from a file descriptor; the two ways differ in level tests and
 * timestamps. The remaining tests walk the debug file and the dump file through opening, closing,
 * renaming and removal, and several expect a process in which no such file was opened before.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/core/catalog_msgs.h"
#include "foundation/diag/out.h"
#include "tests/support/capture.h"
#include "tests/support/options.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"

using plex::test::EnsureOption;
using plex::test::EnvOverride;
using plex::test::FdCapture;
using plex::test::OutputCapture;
using plex::test::ReadFile;
using plex::test::TempDir;
using plex::test::WriteFile;

namespace {

// A ZBHOME of its own with the catalog text given.
struct Home {
    TempDir dir;
    EnvOverride env;
    explicit Home(const std::string &catalog) {
        // The directory must exist before the file is written into it, and ZBHOME is set last so
        // that it points at a finished tree.
        mkdir(dir.file("standard").c_str(), 0700);
        WriteFile(dir.file("standard/ves_vt.cat"), catalog);
        env.set("ZBHOME", dir.path());
    }
};

} // namespace

// With an output function installed, catalog and leveled output reach it whatever the
// catalog trace's level.
TEST(OutCat, OutputFunctionGetsEverythingWithoutLevelTest) {
    Home home("VES-VT-00900-D Debug text %s.\nVES-VT-00901-W Warning text.\n");
    EnvOverride plain("ZBTRACEPREFIXSUPPRESS", "1");
    OutputCapture out;
    EXPECT_EQ(XutOutCat(9, 900, "x"), TRUE);
    EXPECT_EQ(XutOutCat(-2, 901), TRUE);
    EXPECT_TRUE(XutOutStr(9, "leveled %d\n", 5));
    EXPECT_TRUE(XutOut("plain\n"));
    EXPECT_EQ(out.text(), "Debug text x.\nWarning text.\nleveled 5\nplain\n");
}

TEST(OutCat, CatalogTraceAppliesTheLevelWithoutOutputFunction) {
    Home home("VES-VT-00900-D Debug text.\nVES-VT-00901-W Warning text.\n");
    EnvOverride plain("ZBTRACEPREFIXSUPPRESS", "1");
    EnvOverride nostamp("ZBTIMESTAMPOUTPUTSUPPRESS", "1");
    FdCapture cap(1);
    // The trace stands at level 3. An explicit 9 is above it and dropped, while -2 takes the level
    // from the severity: W gives 2 and is printed.
    XutOutCat(9, 900);
    XutOutCat(-2, 901);
    XutOutCat(-2, 900); // severity debug: level 9, above the trace's 3
    XutOutStr(3, "info\n");
    XutOutStr(4, "info_1\n");
    XutOutStrDefault("at its own level\n");
    EXPECT_EQ(cap.Stop(), "Warning text.\ninfo\nat its own level\n");
}

TEST(OutCat, IdentifierShownUnlessSuppressed) {
    Home home("VES-VT-00901-W Warning text.\n");
    OutputCapture out;
    XutOutCat(2, 901);
    EXPECT_EQ(out.text(), "VES-VT-00901-W Warning text.\n");
}

// A number the catalog lacks prints nothing, not even the lookup-failed line.
TEST(OutCat, MissingNumberPrintsNothing) {
    Home home("VES-VT-00901-W Warning text.\n");
    OutputCapture out;
    // Puts in an error number of its own, so that X_ERR_NOT_FOUND afterwards must come from the
    // failed call.
    XutErrNumSet(44);
    EXPECT_EQ(XutOutCat(2, 902), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_EQ(out.text(), "");
}

TEST(OutCat, MissingCatalogFilePrintsNothing) {
    TempDir dir;
    EnvOverride env("ZBHOME", dir.path());
    OutputCapture out;
    EXPECT_EQ(XutOutCat(2, plex::ut::msg::kBackupFailed, "x"), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(out.text(), "");
}

// The first call of a fresh process builds the options, the catalog and the trace once,
// even though loading the catalog prints (the duplicate line).
TEST(OutCat, FirstUseInitialisesOnce) {
    Home home("VES-VT-00901-W First.\nVES-VT-00901-W Duplicate.\n");
    EnvOverride plain("ZBTRACEPREFIXSUPPRESS", "1");
    XutInitThreads();
    OutputCapture out;
    EXPECT_EQ(XutOutCat(2, 901), TRUE);
    EXPECT_EQ(XutOutCat(2, 901), TRUE);
    std::string text = out.text();
    size_t dup = text.find("already exists");
    ASSERT_NE(dup, std::string::npos);
    // A second hit would mean that the file was loaded again, by the second call or by the output
    // printed during the first load.
    EXPECT_EQ(text.find("already exists", dup + 1), std::string::npos);
    // The two messages take 7 characters each with their line feeds, hence 14. The phrase found
    // above is itself 14 characters long, so the text is known to be no shorter.
    EXPECT_EQ(text.substr(text.size() - 14), "First.\nFirst.\n");
    XutOption opt = XutOptionLookup("catalog_file");
    ASSERT_NE(opt, nullptr);
    X_STR value = nullptr;
    ASSERT_TRUE(XutOptionGetStr(opt, &value));
    EXPECT_EQ(std::string(value), home.dir.path() + "/standard/ves_vt.cat");
    EXPECT_NE(XutOptionLookup("_trace_level_catalog"), nullptr);
    EXPECT_NE(XutOptionLookup("_trace_file_catalog"), nullptr);
    EXPECT_NE(XutOptionLookup("_trace_flags_catalog"), nullptr);
    EXPECT_TRUE(XutOutInit());
}

TEST(OutCat, CatalogTraceFollowsItsOptions) {
    Home home("VES-VT-00901-W Warning text.\n");
    EnvOverride plain("ZBTRACEPREFIXSUPPRESS", "1");
    EnvOverride nostamp("ZBTIMESTAMPOUTPUTSUPPRESS", "1");
    XutOutInit();
    XutOption file = XutOptionLookup("_trace_file_catalog");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(XutOptionSetStr(file, home.dir.file("cat.log").c_str()));
    XutOption level = XutOptionLookup("_trace_level_catalog");
    ASSERT_TRUE(XutOptionSetEnum(level, "error"));
    XutOutCat(2, 901);
    XutOutCat(1, 901);
    XutOption flags = XutOptionLookup("catalog_flags");
    // The option is applied to the catalog in use and brings the identifier back, although the
    // environment asked to suppress it.
    ASSERT_TRUE(plex::test::SetEnumList(flags, {"id"}));
    XutOutCat(1, 901);
    // The log is read while the trace still has it open, so each line must have reached the file
    // by the time the call returns.
    EXPECT_EQ(ReadFile(home.dir.file("cat.log")), "Warning text.\nVES-VT-00901-W Warning text.\n");
    EXPECT_FALSE(plex::ut::CatalogWants(2));
    EXPECT_TRUE(plex::ut::CatalogWants(1));
}

TEST(Out, OutAndWarningKeepTheErrorState) {
    OutputCapture out;
    // Sets four separate error numbers, library, C, system and socket, afresh before each call
    // under test. An output call must not disturb them, so a caller can print first and look at
    // the error afterwards.
    auto set = [] {
        XutErrNumSetC(EACCES);
        XutErrNumSetOs(5);
        XutErrNumSetSocket(X_SOCK_ERR_CONN_RESET);
        XutErrNumSet(X_ERR_MSG_CORRUPT);
    };
    auto check = [] {
        EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
        EXPECT_EQ(XutErrNumGetC(), EACCES);
        EXPECT_EQ(XutErrNumGetOs(), 5);
        EXPECT_EQ(XutErrNumGetSocket(), X_SOCK_ERR_CONN_RESET);
    };
    set();
    XutOut("a\n");
    check();
    set();
    XutWarning("b %s\n", "c");
    check();
    EXPECT_EQ(out.text(), "a\nWARNING: b c\n");
}

// The same argument list printed twice must give the same text twice.
TEST(Out, WarningWritesTheSameTextToConsoleAndDebugFile) {
    TempDir dir;
    ASSERT_TRUE(XutDebugOpen(dir.file("w").c_str()));
    OutputCapture out;
    // Printing uses up a va_list, so the second print needs its own copy. Arguments of mixed kinds
    // would show a list that was read on from the wrong place.
    XutWarning("%s=%ld %s\n", "key", 42L, "end");
    XutDebugClose();
    EXPECT_EQ(out.text(), "WARNING: key=42 end\n");
    EXPECT_EQ(ReadFile(dir.file("w.dbg")), "WARNING: key=42 end\n");
}

TEST(OutDeathTest, WarningAbortsWhenAsked) {
    // The statement runs in a child process, so neither the abort nor the changed environment
    // reaches the other tests.
    EXPECT_DEATH(
        {
            setenv("ZB_WARNING_ABORT", "1", 1);
            XutWarning("stop\n");
        },
        "");
}

TEST(Out, TimestampPrefix) {
    EnvOverride env("ZBTIMESTAMPOUTPUT", "1");
    {
        // Standard output gets the time of day, while an installed function gets the full calendar
        // time. The inner block ends the first capture before the second is installed.
        FdCapture cap(1);
        XutOut("line\n");
        std::string text = cap.Stop();
        EXPECT_TRUE(std::regex_match(text, std::regex("\\d\\d:\\d\\d:\\d\\d: line\n"))) << text;
    }
    OutputCapture out;
    XutOut("line\n");
    // The calendar time as the C runtime writes it, without its line feed.
    EXPECT_TRUE(std::regex_match(
        out.text(), std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d "
                               "\\d{4}: line\n")))
        << out.text();
}

TEST(Out, GetOutputFuncLeavesTheTraceForStdout) {
    XutOutputFunc f = XutGetOutputFunc();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(XutGetOutputFunc(), f);
    FdCapture cap(1);
    XutOut("direct %d\n", 1);
    EXPECT_EQ(cap.Stop(), "direct 1\n");
}

TEST(Out, FlushFunction) {
    EXPECT_EQ(XutGetOutFlushFunc(), nullptr);
    EXPECT_FALSE(XutSetOutFlushFunc(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    FdCapture cap(1);
    // No flush function is set at the start, and null is refused. The first XutOutFlush installs
    // one itself, which is why the getter then gives a function.
    XutOutFlush("flushed %s\n", "now");
    EXPECT_NE(XutGetOutFlushFunc(), nullptr);
    EXPECT_EQ(cap.Stop(), "flushed now\n");
}

TEST(Out, VerboseFollowsTheOption) {
    OutputCapture out;
    FdCapture err(2);
    XutVerbose("hidden\n");
    // Verbose text is hidden while the option does not exist and also while it exists without a
    // value; it has to be set to true.
    XutOption opt = EnsureOption("verbose", X_OPTION_BOOLEAN);
    XutVerbose("still hidden\n");
    ASSERT_TRUE(XutOptionSetBool(opt, 1));
    XutVerbose("shown %d\n", 1);
    ASSERT_TRUE(XutOptionSetBool(opt, 0));
    XutVerbose("hidden again\n");
    EXPECT_EQ(out.text(), "shown 1\n");
    EXPECT_EQ(err.Stop(), "shown 1\n"); // the debug stream is standard error
}

TEST(DebugFile, NamesAndFallback) {
    TempDir dir;
    struct Case {
        const char *arg;
        const char *env; // ZBDEBUGFILENAME
        // The suffix is added unless the name already has it, in either case of letters. A name
        // from the environment wins over the argument and is used as it stands, with no suffix.
        std::string want;
    } cases[] = {
        {"proc", nullptr, dir.file("proc.dbg")},
        {"proc.DBG", nullptr, dir.file("proc.DBG")},
        {"ignored", "fromenv", dir.file("fromenv")},
    };
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        EnvOverride env("ZBDEBUGFILENAME",
                        c.env ? std::optional<std::string>(c.env) : std::nullopt);
        ASSERT_TRUE(XutDebugOpen(c.arg));
        XutDebug("in %s\n", "file");
        ASSERT_TRUE(XutDebugClose());
        EXPECT_EQ(ReadFile(c.want), "in file\n");
    }
    // An uncreatable file falls back to standard error.
    OutputCapture out;
    // The directory no does not exist. Opening still reports success, because debug output has
    // somewhere to go, and the console names the file that could not be made.
    ASSERT_TRUE(XutDebugOpen(dir.file("no/such").c_str()));
    EXPECT_STREQ(XutDebugFileName(), "stderr");
    EXPECT_EQ(XutDebugFilePtr(), stderr);
    EXPECT_NE(out.text().find(dir.file("no/such.dbg")), std::string::npos);
}

TEST(DebugFile, ReopenBeforeAnyNameDoesNothing) {
    EXPECT_TRUE(XutDebugReopen());
    EXPECT_EQ(XutDebugFileName(), nullptr);
    EXPECT_EQ(plex::ut::DebugStream(), nullptr);
}

TEST(DebugFile, ReopenAppends) {
    TempDir dir;
    ASSERT_TRUE(XutDebugOpen(dir.file("r").c_str()));
    XutDebug("one\n");
    XutDebugClose();
    // The name outlives the close, and reopening appends to the file instead of starting it again.
    ASSERT_TRUE(XutDebugReopen());
    XutDebug("two\n");
    XutDebugClose();
    EXPECT_EQ(ReadFile(dir.file("r.dbg")), "one\ntwo\n");
}

TEST(DebugFile, Rename) {
    TempDir dir;
    EXPECT_FALSE(XutDebugRename(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XutDebugRename(dir.file("x").c_str()));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    std::string first = dir.file("a.dbg"), second = dir.file("b.dbg");
    ASSERT_TRUE(XutDebugOpen(first.c_str()));
    XutDebug("1\n");
    EXPECT_FALSE(XutDebugRename(first.c_str()));
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    // A file moves on disk and goes on being written.
    ASSERT_TRUE(XutDebugRename(second.c_str()));
    XutDebug("2\n");
    EXPECT_STREQ(XutDebugFileName(), second.c_str());
    EXPECT_NE(access(first.c_str(), F_OK), 0);
    // To standard error and from there to a new file.
    ASSERT_TRUE(XutDebugRename("stderr"));
    EXPECT_EQ(XutDebugFilePtr(), stderr);
    EXPECT_EQ(ReadFile(second), "1\n2\n");
    // The failed rename leaves a stream in use, so the next one can still move to first. That file
    // starts empty, since its earlier contents went along to second.
    EXPECT_FALSE(XutDebugRename(dir.file("no/such").c_str()));
    EXPECT_EQ(XutErrNumGet(), X_ERR_C);
    ASSERT_TRUE(XutDebugRename(first.c_str()));
    XutDebug("3\n");
    XutDebugClose();
    EXPECT_EQ(ReadFile(first), "3\n");
}

TEST(DumpFile, OpenCloseRemoveAndErrors) {
    TempDir dir;
    EnvOverride tmp("TMPDIR", dir.path());
    X_STR name = nullptr;
    // Before the first open there is no dump name, and asking for the name, removing, closing and
    // viewing each fail with the same error.
    EXPECT_FALSE(XutDumpGetName(&name));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_FALSE(XutDumpRemove());
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_FALSE(XutDumpClose());
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_FALSE(XutDumpView());
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    FILE *fp = XutDumpOpen();
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(XutDumpOpen(), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    ASSERT_TRUE(XutDumpGetName(&name));
    std::string path = name;
    EXPECT_EQ(path, dir.path() + "/dump" + std::to_string(getpid()) + ".dmp");
    EXPECT_EQ(XutLookupFile(path.c_str()), fp);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    XutDumpOut("dumped %d\n", 1);
    // Removal is refused while the dump is open. Closing keeps the name, so appending, viewing and
    // removing work afterwards.
    EXPECT_FALSE(XutDumpRemove());
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    ASSERT_TRUE(XutDumpClose());
    EXPECT_EQ(ReadFile(path), "dumped 1\n");
    ASSERT_NE(XutDumpOpenAppend(), nullptr);
    XutDumpOut("more\n");
    ASSERT_TRUE(XutDumpClose());
    EXPECT_EQ(ReadFile(path), "dumped 1\nmore\n");
    XutOption ed = EnsureOption("editor", X_OPTION_STRING);
    // true is a command that ends at once with success, so the view returns without waiting for
    // anybody.
    ASSERT_TRUE(XutOptionSetStr(ed, "true"));
    EXPECT_TRUE(XutDumpView());
    ASSERT_TRUE(XutDumpRemove());
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// In a shared temporary directory a link planted at the dump name is not followed.
TEST(DumpFile, PlantedLinkIsNotFollowed) {
    TempDir dir;
    EnvOverride tmp("TMPDIR", dir.path());
    std::string path = dir.path() + "/dump" + std::to_string(getpid()) + ".dmp";
    std::string target = dir.file("victim");
    WriteFile(target, "precious\n");
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    // Appending refuses the link outright.
    EXPECT_EQ(XutDumpOpenAppend(), nullptr);
    X_STR name = nullptr;
    EXPECT_FALSE(XutDumpGetName(&name)); // the name is forgotten
    EXPECT_EQ(ReadFile(target), "precious\n");
    // A fresh dump removes the link and makes a file of its own.
    FILE *fp = XutDumpOpen();
    ASSERT_NE(fp, nullptr);
    XutDumpOut("dump\n");
    XutDumpClose();
    EXPECT_EQ(ReadFile(target), "precious\n");
    struct stat st {};
    // lstat looks at the entry itself. stat would follow a link that was still there and report
    // its target as a regular file.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(DumpFile, UnopenableDumpGoesToTheConsole) {
    TempDir dir;
    EnvOverride tmp("TMPDIR", dir.path());
    std::string path = dir.path() + "/dump" + std::to_string(getpid()) + ".dmp";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0); // a directory where the file would go
    // A directory with something in it cannot be removed like an empty one, so the name stays
    // blocked for the dump.
    ASSERT_EQ(mkdir((path + "/x").c_str(), 0700), 0);
    OutputCapture out;
    EXPECT_TRUE(XutDumpOut("to console %d\n", 2));
    EXPECT_NE(out.text().find("to console 2\n"), std::string::npos);
}
