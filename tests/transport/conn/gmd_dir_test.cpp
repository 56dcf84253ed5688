// The GMD directory: levels and files private to the user under any umask, links,
// FIFOs and other users' levels refused, the default unique subject refused, names that
// would climb out refused, and each thread's own text.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/spool.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/transport/conn/gmd_fixture.h"

namespace {

using plex::test::FileSize;
using plex::test::GmdEnv;
using plex::test::ModeOf;
using plex::test::ReadFile;
using plex::test::WriteFile;

// The umask belongs to the whole process, so the old value is put back when the scope ends. In the
// loop below it is declared before GmdEnv, so it outlives it and the fixture's own teardown still
// runs under the tested mask.
struct Umask {
    mode_t old;
    explicit Umask(mode_t m) : old(umask(m)) {}
    ~Umask() { umask(old); }
};

TEST(GmdDir, LevelsAndFilesArePrivateUnderAnyUmask) {
    // 0000 takes no bits away, so a mode asked for too widely would show; 0077 and 0022 take away
    // group and other bits that the library must not count on. The result has to be the same under
    // each.
    for (mode_t mask : {0000, 0077, 0022}) {
        Umask um(mask);
        GmdEnv env;
        X_STR dir = nullptr;
        X_STR text = XconnGetGmdDirInternal(env.on.conn, &dir, 1);
        ASSERT_NE(text, nullptr) << XutErrNumGet();
        EXPECT_EQ(dir, text);
        EXPECT_EQ(std::string(text), env.Dir());
        EXPECT_EQ(ModeOf(env.tmp.path() + "/gmd"), 0700u) << mask;
        EXPECT_EQ(ModeOf(env.Dir()), 0700u) << mask;
        XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
        ASSERT_NE(spool, nullptr);
        XconnHsn hsn = XconnHsnCreate(env.on.conn, "s", 0);
        ASSERT_NE(hsn, nullptr);
        // The spool brings .map and .msg, the hsn brings .hsn, and all three are checked while
        // still open. A failure prints the mask in decimal, so 0022 reads as 18.
        for (const char *ext : {".map", ".msg", ".hsn"})
            EXPECT_EQ(ModeOf(env.File("s", ext)), 0600u) << mask << ext;
        XconnHsnDestroy(hsn);
        XconnSpoolDestroy(spool);
    }
}

TEST(GmdDir, OpenLevelsAndFilesAreMadePrivate) {
    GmdEnv env;
    ASSERT_NE(XconnGetGmdDir(env.on.conn), nullptr);
    XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
    XconnSpoolDestroy(spool);
    ASSERT_EQ(chmod(env.Dir().c_str(), 0777), 0);
    ASSERT_EQ(chmod((env.tmp.path() + "/gmd").c_str(), 0755), 0);
    ASSERT_EQ(chmod(env.File("s", ".map").c_str(), 0666), 0);
    // The second create finds everything already there, so the modes can only be right if it
    // tightens existing levels and files as well as new ones.
    spool = XconnSpoolCreate(env.on.conn, "s");
    ASSERT_NE(spool, nullptr);
    XconnSpoolDestroy(spool);
    EXPECT_EQ(ModeOf(env.Dir()), 0700u);
    EXPECT_EQ(ModeOf(env.tmp.path() + "/gmd"), 0700u);
    EXPECT_EQ(ModeOf(env.File("s", ".map")), 0600u);
    // Whatever mode it is given.
    ASSERT_EQ(chmod(env.File("s", ".msg").c_str(), 0644), 0);
    // The mode argument does not widen the file: 0777 still ends as 0600.
    EXPECT_TRUE(XconnSetGmdFileProt(env.File("s", ".msg").c_str(), 0777));
    EXPECT_EQ(ModeOf(env.File("s", ".msg")), 0600u);
}

TEST(GmdDir, LinksFifosAndForeignLevelsAreRefused) {
    struct Row {
        const char *what;
        void (*plant)(const GmdEnv &env, const std::string &elsewhere);
        X_INT4 err, c_err;
    };
    std::vector<Row> rows = {
        {"link at the last level",
         [](const GmdEnv &env, const std::string &elsewhere) {
             mkdir((env.tmp.path() + "/gmd").c_str(), 0700);
             symlink(elsewhere.c_str(), env.Dir().c_str());
         },
         X_ERR_C, EPERM},
        {"link at gmd",
         [](const GmdEnv &env, const std::string &elsewhere) {
             symlink(elsewhere.c_str(), (env.tmp.path() + "/gmd").c_str());
         },
         X_ERR_C, EPERM},
        {"file at the last level",
         [](const GmdEnv &env, const std::string &) {
             mkdir((env.tmp.path() + "/gmd").c_str(), 0700);
             WriteFile(env.Dir(), "x");
         },
         X_ERR_C, EPERM},
        {"link at the map's name",
         [](const GmdEnv &env, const std::string &elsewhere) {
             // Both levels are made by the library first, so the refusal has to come from the
             // map's name and not from a directory.
             XconnGetGmdDir(env.on.conn);
             WriteFile(elsewhere + "/target.map", "");
             symlink((elsewhere + "/target.map").c_str(), env.File("s", ".map").c_str());
             WriteFile(env.File("s", ".msg"), "");
         },
         X_ERR_C, ELOOP},
        {"fifo at the message file's name",
         [](const GmdEnv &env, const std::string &) {
             XconnGetGmdDir(env.on.conn);
             // This gives the map a full 24-byte header record, so it is not refused for being too
             // short before the message file has its turn.
             WriteFile(env.File("s", ".map"), plex::test::MapHeader(0, 0, 1));
             mkfifo(env.File("s", ".msg").c_str(), 0600);
         },
         X_ERR_C, EPERM},
    };
    for (const Row &row : rows) {
        GmdEnv env;
        plex::test::TempDir elsewhere;
        // 0755 differs from the 0700 the library gives its own levels, so a chmod that followed a
        // link would show in the check below.
        chmod(elsewhere.path().c_str(), 0755);
        row.plant(env, elsewhere.path());
        // Cleared so that an error left by the planting cannot pass for the expected one.
        XutErrNumSet(X_ERR_NONE);
        XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
        EXPECT_EQ(spool, nullptr) << row.what;
        EXPECT_EQ(XutErrNumGet(), row.err) << row.what;
        EXPECT_EQ(XutErrNumGetC(), row.c_err) << row.what;
        if (spool != nullptr)
            XconnSpoolDestroy(spool);
        // Nothing was written through the link.
        EXPECT_EQ(ModeOf(elsewhere.path()), 0755u) << row.what;
        // FileSize gives 0 for the planted target and -1 in rows that have none, so only written
        // bytes fail this.
        EXPECT_EQ(FileSize(elsewhere.path() + "/target.map") > 0, false) << row.what;
        EXPECT_LT(FileSize(elsewhere.path() + "/s.map"), 0) << row.what;
    }
}

TEST(GmdDir, AnotherUsersLevelOrFileIsRefused) {
    // chown to another user needs root. Root also passes permission bits, so the EPERM expected
    // below has to come from a check of the owner.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a level to another user";
    for (bool file : {false, true}) {
        GmdEnv env;
        XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
        ASSERT_NE(spool, nullptr);
        XconnSpoolDestroy(spool);
        std::string target = file ? env.File("s", ".map") : env.Dir();
        ASSERT_EQ(chown(target.c_str(), 12345, 12345), 0);
        std::string before = file ? ReadFile(target) : "";
        EXPECT_EQ(XconnSpoolCreate(env.on.conn, "s"), nullptr) << file;
        EXPECT_EQ(XutErrNumGet(), X_ERR_C);
        EXPECT_EQ(XutErrNumGetC(), EPERM);
        if (file) {
            EXPECT_EQ(ReadFile(target), before);
        }
    }
}

TEST(GmdDir, NamesThatCannotBeUsed) {
    GmdEnv env(nullptr);
    char fallback[512];
    XutOptionGetUniqueSubjectDefault(fallback, static_cast<X_INT4>(getpid()));
    std::string upper = fallback;
    // The refusal must ignore case, so the same default is tried in capitals. The cast keeps
    // toupper within its allowed range for negative chars.
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string &name : {std::string(fallback), upper}) {
        XconnSetGmdDirName(env.on.conn, name.c_str());
        EXPECT_EQ(XconnGetGmdDir(env.on.conn), nullptr) << name;
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_REQUIRED) << name;
    }
    XconnSetGmdDirName(env.on.conn, "ok");
    EXPECT_EQ(XconnGetGmdDirInternal(env.on.conn, nullptr, 2), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // create 0 makes nothing.
    X_STR text = XconnGetGmdDirInternal(env.on.conn, nullptr, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), env.Dir("ok"));
    EXPECT_LT(FileSize(env.tmp.path() + "/gmd"), 0);
    for (const char *name : {".", ".."}) {
        XconnSetGmdDirName(env.on.conn, name);
        EXPECT_EQ(XconnGetGmdDir(env.on.conn), nullptr) << name;
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID) << name;
    }
    // A name with a separator gets a short name that stays inside.
    XconnSetGmdDirName(env.on.conn, "../../etc");
    text = XconnGetGmdDir(env.on.conn);
    ASSERT_NE(text, nullptr);
    std::string made = text;
    EXPECT_EQ(made.rfind(env.tmp.path() + "/gmd/", 0), 0u);
    // The prefix adds the 5 characters of /gmd/, so the search starts at the short name; no
    // further slash means one level only.
    EXPECT_EQ(made.find('/', env.tmp.path().size() + 5), std::string::npos);
}

TEST(GmdDir, EachThreadKeepsItsOwnText) {
    ASSERT_TRUE(XconnInitThreads());
    GmdEnv env;
    plex::test::ConnOnScript other(false);
    XconnSetGmdDirName(other.conn, "client2");
    int wrong[2] = {0, 0};
    auto build = [](Xconn conn, std::string want, int *bad) {
        for (int i = 0; i < 300; i++) {
            X_STR text = XconnGetGmdDir(conn);
            if (text == nullptr) {
                (*bad)++;
                continue;
            }
            // Gives the other thread a chance to build its text between the call and the
            // comparison, which would spoil a shared buffer.
            std::this_thread::yield();
            if (want != text) // another thread's text in this one's buffer
                (*bad)++;
        }
    };
    // Each thread has its own counter, read only after both joins, so the counters need no lock.
    // Both directories lie under env's temporary directory, since the option is shared by the two
    // connections.
    std::thread a(build, env.on.conn, env.Dir("client1"), &wrong[0]);
    std::thread b(build, other.conn, env.Dir("client2"), &wrong[1]);
    a.join();
    b.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}

} // namespace
