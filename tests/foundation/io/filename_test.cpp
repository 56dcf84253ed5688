/*
 * Checks the helpers around file names, file facts, directories, streams and shell commands,
 * mostly through tables of inputs with the expected result. Failures come back as a false, null or
 * -1 result, with the reason in the library's error number; for X_ERR_C a second number holds the
 * errno value. That state outlives a call, so tests clear it where they expect 0 and read it right
 * after the call. Files are made in temporary directories, and the calls are compared with what
 * the system itself reports.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/tempdir.h"

using plex::test::EnvOverride;
using plex::test::TempDir;

TEST(FileNames, Builders) {
    // A slash is added unless the directory already ends in one, and a null or empty directory
    // gives the bare name. The extension is appended as it stands, dot included: "d", "f.x" and
    // ".y" give "d/f.x.y".
    struct Case {
        const char *dir, *base, *ext, *want;
    } files[] = {
        {"/a/b", "f", ".txt", "/a/b/f.txt"},
        {"/a/b/", "f", ".txt", "/a/b/f.txt"},
        {nullptr, "f", ".txt", "f.txt"},
        {"", "f", nullptr, "f"},
        {"/", "f", "", "/f"},
        {"d", "f.x", ".y", "d/f.x.y"},
    };
    char buf[256];
    for (const Case &c : files) {
        SCOPED_TRACE(c.want);
        EXPECT_STREQ(XutBuildFileName(buf, c.dir, c.base, c.ext), c.want);
    }
    struct DirCase {
        const char *dir, *sub, *want;
    } dirs[] = {{"/zb", "standard", "/zb/standard"},
                {"/zb/", "standard", "/zb/standard"},
                {"", "standard", "standard"},
                {"/", "x", "/x"}};
    for (const DirCase &c : dirs) {
        SCOPED_TRACE(c.want);
        EXPECT_STREQ(XutBuildDirName(buf, c.dir, c.sub), c.want);
    }
}

TEST(FileNames, HasExtensionIgnoresCaseAndGetFileNameSplitsAtLastSlash) {
    EXPECT_TRUE(XutHasExtension("trace.DBG", ".dbg"));
    EXPECT_FALSE(XutHasExtension("trace", ".dbg"));
    // The name is shorter than the extension, so comparing tails must not begin before the start
    // of the name.
    EXPECT_FALSE(XutHasExtension("g", ".dbg"));
    char buf[64];
    EXPECT_STREQ(XutGetFileName("/a/b/c.txt", buf), "c.txt");
    // The buffer is optional; the result is returned either way.
    EXPECT_STREQ(XutGetFileName("c.txt", nullptr), "c.txt");
    // A backslash is an ordinary character of the name.
    EXPECT_STREQ(XutGetFileName("a\\b", nullptr), "a\\b");
    EXPECT_STREQ(XutGetFileName("dir/", buf), "");
}

TEST(FileNames, ExplodeName) {
    // The split is at the last dot of the last component: "name.tar.gz" gives "name.tar" and "gz",
    // while the dot in "dir.d/name" does not count. A trailing dot stays in the base. Without a
    // directory the result is ".". A path whose last component is empty, "." or ".." is refused.
    struct Case {
        const char *path;
        bool ok;
        const char *dir, *base, *ext;
    } cases[] = {
        {"dir/name.ext", true, "dir", "name", "ext"},
        {"name", true, ".", "name", ""},
        {"/name", true, "/", "name", ""},
        {"/a/b/name.tar.gz", true, "/a/b", "name.tar", "gz"},
        {"dir.d/name", true, "dir.d", "name", ""},
        {"name.", true, ".", "name.", ""},
        {"a\\b.c", true, ".", "a\\b", "c"},
        {"dir/", false, nullptr, nullptr, nullptr},
        {"dir/.", false, nullptr, nullptr, nullptr},
        {"..", false, nullptr, nullptr, nullptr},
        {"/a/..", false, nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        X_STR dir = nullptr, base = nullptr, ext = nullptr;
        ASSERT_EQ(XutFileExplodeName(c.path, &dir, &base, &ext), c.ok ? TRUE : FALSE);
        if (!c.ok) {
            // The outputs keep the null they started with, so there is nothing to free after a
            // refusal.
            EXPECT_EQ(dir, nullptr);
            EXPECT_EQ(base, nullptr);
            EXPECT_EQ(ext, nullptr);
            continue;
        }
        EXPECT_STREQ(dir, c.dir);
        EXPECT_STREQ(base, c.base);
        EXPECT_STREQ(ext, c.ext);
        // After a success the caller owns the three strings, the empty extension included.
        XutFree(dir);
        XutFree(base);
        XutFree(ext);
    }
}

TEST(FileNames, TmpFilePathTakesFirstWritableDirectory) {
    TempDir dir;
    std::string file = dir.file("plain");
    plex::test::WriteFile(file, "x");
    char buf[4096];
    {
        // A missing directory and a plain file are skipped.
        EnvOverride env("TMPDIR", dir.file("missing"));
        env.set("TMP", file);
        // The variables are tried in the order TMPDIR, TMP, TEMP, so the third one wins here. The
        // result carries a trailing slash, ready for a file name.
        env.set("TEMP", dir.path());
        ASSERT_TRUE(XutGetTmpFilePath(buf));
        EXPECT_EQ(std::string(buf), dir.path() + "/");
    }
    {
        // With the three variables unset, the fallback is /tmp/.
        EnvOverride env("TMPDIR", std::nullopt);
        env.set("TMP", std::nullopt);
        env.set("TEMP", std::nullopt);
        ASSERT_TRUE(XutGetTmpFilePath(buf));
        EXPECT_STREQ(buf, "/tmp/");
    }
}

TEST(FileInfo, SizeTimesAndExistence) {
    TempDir dir;
    std::string f = dir.file("f");
    plex::test::WriteFile(f, "12345");
    X_INT4 size = 0;
    ASSERT_TRUE(XutFileGetSize(f.c_str(), &size));
    EXPECT_EQ(size, 5);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutFileGetSize(dir.file("none").c_str(), &size));
    EXPECT_EQ(XutErrNumGet(), X_ERR_C);
    EXPECT_FALSE(XutFileGetSize(nullptr, &size));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);

    X_REAL8 m = 0;
    // Times the caller does not want may be null.
    ASSERT_TRUE(XutFileGetAccessTimes(f.c_str(), nullptr, &m, nullptr));
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // The time is in seconds with the nanoseconds as a fraction: 2 s and 500000000 ns give 2.5.
    EXPECT_DOUBLE_EQ(m, st.st_mtim.tv_sec + st.st_mtim.tv_nsec * 1e-9);

    EXPECT_TRUE(XutFileExists(f.c_str()));
    EXPECT_FALSE(XutFileExists(dir.file("none").c_str()));
    // A plain "no" still sets the error number, so a caller that tests for existence must expect
    // it to change.
    EXPECT_EQ(XutErrNumGet(), X_ERR_C);
    EXPECT_EQ(XutErrNumGetC(), ENOENT);
    EXPECT_TRUE(XutFileWritable(f.c_str()));
    // The result is 0 or -1 and not TRUE or FALSE; the second call fails because the file is gone.
    EXPECT_EQ(XutDeleteFile(f.c_str()), 0);
    EXPECT_EQ(XutDeleteFile(f.c_str()), -1);
}

// A file past 2^31-1 bytes must not report a wrapped size.
TEST(FileInfo, SizeBeyond32BitsFails) {
    TempDir dir;
    std::string f = dir.file("big");
    plex::test::WriteFile(f, "");
    // Makes a sparse file of 2147483658 bytes. Cut to 32 signed bits that would read as
    // -2147483638.
    ASSERT_EQ(truncate(f.c_str(), (1LL << 31) + 10), 0);
    X_INT4 size = 7;
    EXPECT_FALSE(XutFileGetSize(f.c_str(), &size));
    EXPECT_EQ(XutErrNumGet(), X_ERR_C);
    EXPECT_EQ(XutErrNumGetC(), EOVERFLOW);
    // A failed call leaves the caller's variable as it was.
    EXPECT_EQ(size, 7);
}

TEST(Directories, ErrorNumbers) {
    TempDir dir;
    std::string d = dir.file("d"), file = dir.file("f");
    plex::test::WriteFile(file, "x");
    // Rows run in order and depend on it: the first creates the directory that the second finds
    // existing. The numbers tell an existing target (6) and a missing one (8) from other failures
    // (1).
    struct Case {
        const char *what;
        X_BOOL (*call)(X_CONST_STR);
        std::string path;
        X_BOOL ok;
        X_INT4 err;
    } cases[] = {
        {"mkdir", XutMkdir, d, TRUE, 0},
        {"mkdir existing", XutMkdir, d, FALSE, 6},
        {"mkdir under a file", XutMkdir, file + "/x", FALSE, 1},
        {"mkdir under missing", XutMkdir, dir.file("no/x"), FALSE, 1},
        {"chdir missing", XutChdir, dir.file("none"), FALSE, 8},
        {"chdir to a file", XutChdir, file, FALSE, 1},
        {"rmdir missing", XutRmdir, dir.file("none"), FALSE, 8},
        {"rmdir a file", XutRmdir, file, FALSE, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(c.call(c.path.c_str()), c.ok);
        EXPECT_EQ(XutErrNumGet(), c.err);
    }
    // A directory that still holds a file is refused as in use, and goes once the file is removed.
    plex::test::WriteFile(d + "/inside", "x");
    EXPECT_FALSE(XutRmdir(d.c_str()));
    EXPECT_EQ(XutErrNumGet(), X_ERR_IN_USE);
    unlink((d + "/inside").c_str());
    EXPECT_TRUE(XutRmdir(d.c_str()));
    for (auto call : {XutMkdir, XutRmdir, XutChdir}) {
        EXPECT_FALSE(call(nullptr));
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    }
}

TEST(Directories, ChdirChangesTheCurrentDirectory) {
    TempDir dir;
    ASSERT_TRUE(XutChdir(dir.path().c_str()));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    char real[4096];
    // getcwd gives a path without symbolic links, so the expected path has to be resolved in the
    // same way.
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    EXPECT_STREQ(cwd, real);
}

TEST(Directories, ReadDirTypesEntries) {
    TempDir dir;
    plex::test::WriteFile(dir.file("file"), "x");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    // Links are followed: this one is typed as a directory, while the one to a missing target gets
    // no type.
    ASSERT_EQ(symlink(dir.file("sub").c_str(), dir.file("tosub").c_str()), 0);

    XutDir d = XutOpenDir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    XutDirEntry e;
    std::map<std::string, X_INT4> typed;
    int untyped = 0;
    while (XutReadDir(d, &e)) {
        // Type 0 comes with an empty name and a true result. A caller must skip such an entry and
        // not take it for the end.
        if (e.type == 0) {
            EXPECT_STREQ(e.name, "");
            untyped++;
        } else {
            typed[e.name] = e.type;
        }
    }
    // The false result also stands for a failure, so the error number is what tells the end of the
    // directory from one.
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    EXPECT_TRUE(XutCloseDir(d));
    std::map<std::string, X_INT4> want{{".", 1}, {"..", 1}, {"file", 2}, {"sub", 1}, {"tosub", 1}};
    EXPECT_EQ(typed, want);
    EXPECT_EQ(untyped, 2); // the FIFO and the dangling link

    // A missing directory still yields a handle. The failure shows at the first read, and the
    // handle has to be closed as usual.
    d = XutOpenDir(dir.file("none").c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(XutReadDir(d, &e));
    EXPECT_EQ(XutErrNumGet(), X_ERR_C);
    EXPECT_TRUE(XutCloseDir(d));
    EXPECT_EQ(XutOpenDir(nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(Streams, FOpenIsCloseOnExecAndReportsTheCError) {
    TempDir dir;
    FILE *fp = XutFOpen(dir.file("f").c_str(), "w+b");
    ASSERT_NE(fp, nullptr);
    // Programs started by the process must not inherit the descriptor.
    EXPECT_TRUE(fcntl(fileno(fp), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(XutFlushFile(fp));
    fclose(fp);
    EXPECT_EQ(XutFOpen(dir.file("no/f").c_str(), "rb"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_C);
    EXPECT_EQ(XutErrNumGetC(), ENOENT);
    EXPECT_EQ(XutFOpen(nullptr, "rb"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(System, ReturnsTheExitStatusAndPassesTheLineToTheShell) {
    TempDir dir;
    EXPECT_EQ(XutSystem("exit 3"), 3);
    std::string out = dir.file("out");
    // The quotes and the redirection mean something to a shell alone, so the output shows that one
    // read the line.
    std::string cmd = "printf '%s' \"a b\" > '" + out + "'";
    EXPECT_EQ(XutSystem(cmd.c_str()), 0);
    EXPECT_EQ(plex::test::ReadFile(out), "a b");
    // The shell kills itself with signal 9. Death by a signal is reported as 128 plus its number,
    // here 137, as shells do.
    EXPECT_EQ(XutSystem("kill -9 $$"), 128 + 9);
    EXPECT_EQ(XutSystem(nullptr), -1);
}
