/*
 * Exercises the XutWin functions: IPv4 class arithmetic, socket closing, system queries, sleeping,
 * list box output, output redirection and registry lookups. Much of this works on process-wide
 * state, namely the error number, the output function, the redirection file and the environment,
 * so tests clear the error number before reading it and close what they redirected. ListBoxFixture
 * gives a test its own box and unhooks it afterwards. RegistryFixture points the registry at a
 * temporary directory, where the tests store values and then read them back through the lookup
 * functions.
 */
#include <plexcore/xut.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/lasterror.h"
#include "platform/listbox.h"
#include "platform/registry.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"

using plex::test::EnvOverride;
using plex::test::OutputCapture;
using plex::test::ReadFile;
using plex::test::TempDir;
using plex::test::WriteFile;
using testing::HasSubstr;

namespace {
// Gives the address in network byte order, as inet_pton stores it, which is the form XutWinNetof
// and XutWinLnaof are given and XutWinMakeaddr is compared with.
X_UINT4 Addr(const char *dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}
} // namespace

TEST(Address, NetofAndLnaofByClass) {
    struct Case {
        const char *address;
        X_UINT4 net, host;
    };
    for (const Case &c : {
             Case{"10.1.2.3", 10, 0x010203},      // A
             Case{"127.255.0.1", 127, 0xFF0001},  // A, highest
             Case{"172.16.5.4", 0xAC10, 0x0504},  // B
             Case{"191.255.1.2", 0xBFFF, 0x0102}, // B, highest
             Case{"192.168.1.9", 0xC0A801, 9},    // C
             Case{"224.1.2.3", 0xE00102, 3},      // D counts as C
         }) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(XutWinNetof(Addr(c.address)), c.net);
        EXPECT_EQ(XutWinLnaof(Addr(c.address)), c.host);
    }
}

// The size of the net number decides how many host bits are kept, and the surplus is masked off:
// net 0xAC10 with host 0xFFFF0504 keeps only 0x0504. A net that already fills 32 bits is not
// shifted but ORed with the host, so 0xC0A80100 and 9 give 0xC0A80109, which is 192.168.1.9.
TEST(Address, MakeaddrBranches) {
    struct Case {
        X_UINT4 net, host;
        const char *address;
    };
    for (const Case &c : {
             Case{10, 0xFFFFFFFFu, "10.255.255.255"},
             Case{127, 0x010203, "127.1.2.3"},
             Case{0xAC10, 0xFFFF0504u, "172.16.5.4"},
             Case{0xC0A801, 0xFFFFFF09u, "192.168.1.9"},
             Case{0x01000000u, 0x00000005u, "1.0.0.5"}, // OR branch, 32 bits
             Case{0xC0A80100u, 0x00000009u, "192.168.1.9"},
         }) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(XutWinMakeaddr(c.net, c.host), Addr(c.address));
    }
}

TEST(CloseSocket, ClosesOnceAndReportsABadDescriptor) {
    int fds[2];
    // One end of a pipe serves as the descriptor, so no network is needed.
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(XutWinCloseSocket(fds[0]), 0);
    XutErrNumSet(X_ERR_NONE);
    // Nothing may open a descriptor between the two closes: the system hands out the lowest free
    // number, so fds[0] could become valid again and this close would succeed.
    EXPECT_EQ(XutWinCloseSocket(fds[0]), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_SOCKET);
    EXPECT_EQ(XutErrNumGetSocket(), plex::platform::kSockBadFile);
    EXPECT_EQ(XutWinCloseSocket(-1), -1);
    close(fds[1]);
}

TEST(System, VersionSbrkAndCpuUse) {
    X_INT4 major = -1, minor = -1;
    EXPECT_EQ(XutWinVersionInfo(&major, &minor), 2);
    EXPECT_GT(major, 0);
    EXPECT_GE(minor, 0);
    // Both out pointers may be null; the return value is the same.
    EXPECT_EQ(XutWinVersionInfo(nullptr, nullptr), 2);
    X_SIZE top = XutWinGetCurrentSbrk();
    EXPECT_GE(XutWinGetCurrentSbrk(), top); // the highest mark never goes down

    X_REAL8 percent = -1.0;
    // Cleared first, so that the code read below can only come from the refused call.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutProcInfo(1, &percent));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_TRUE(XutProcInfo(0, &percent));
    // The exact 0.0 relies on no earlier successful XutProcInfo(0, ...) in this process, so a test
    // added ahead of this one must not make that call.
    EXPECT_EQ(percent, 0.0); // first call
    // Calls in quick succession may see no time pass: still a percent, with success.
    for (int i = 0; i < 100; i++) {
        ASSERT_TRUE(XutProcInfo(0, &percent));
        ASSERT_GE(percent, 0.0);
        ASSERT_LE(percent, 100.0);
    }
}

TEST(SafeSleep, ReturnsWhileTheTestWallTimeIsFrozen) {
    XutTimeStruct frozen{1000, 0};
    XutSetTestWallTimeStruct(&frozen);
    // With the wall clock frozen, a sleep that waited for it to advance would never end. Returning
    // at all is the result tested, for a positive, a zero and a negative duration.
    XutWinSafeSleep(0.01);
    XutWinSafeSleep(0.0);
    XutWinSafeSleep(-1.0);
    SUCCEED();
}

namespace {

using Lines = std::vector<std::string>;

// Owns one list box per test. A test calls Use to route XutOut into the box and Shown to read back
// the lines.
struct ListBoxFixture : testing::Test {
    plex::platform::ListBox *box = plex::platform::ListBoxCreate();
    // A failed ASSERT leaves only this helper, not the test that called it, so the test body goes
    // on and fails at its own checks.
    void Use(int max_lines) { ASSERT_TRUE(XutWinSetOutputListBox(box, max_lines)); }
    std::vector<std::string> Shown() const {
        std::vector<std::string> lines;
        std::string text;
        // The end is found by asking for an index past the last line, for which ListBoxGetText
        // returns false.
        for (int i = 0; plex::platform::ListBoxGetText(box, i, &text); i++)
            lines.push_back(text);
        return lines;
    }
    // The output function is reset before the box is destroyed; in the other order, later output
    // could still reach a box that is gone.
    ~ListBoxFixture() override {
        XutSetOutputFunc(nullptr);
        XutWinCloseRedirFile();
        plex::platform::ListBoxDestroy(box);
    }
};



} // namespace

TEST_F(ListBoxFixture, SequencesOfWrites) {
    // Text without a newline leaves its line open and the next write joins it, a carriage return
    // before the newline is dropped, and an empty write adds no line. In the last case "p", "q"
    // and "r\n" make "pqr", "s\n" makes the second line, and "t" opens a third, which pushes "pqr"
    // out of a box limited to 2.
    struct Case {
        int max;
        std::vector<const char *> writes;
        Lines want;
    };
    for (const Case &c : {
             Case{3, {"a\n", "b\n", "c\n", "d\n"}, {"b", "c", "d"}},
             Case{5, {"x", "y\n"}, {"xy"}},
             Case{5, {"one\ntwo\nthr", "ee\r\n", "\n"}, {"one", "two", "three", ""}},
             Case{5, {"", "a\n"}, {"a"}},
             Case{2, {"p", "q", "r\n", "s\n", "t"}, {"s", "t"}},
         }) {
        // The same box serves every case, so it is emptied first. Only the last case ends with an
        // open line; a case added after it could find its first write joined to that "t".
        while (plex::platform::ListBoxCount(box) > 0)
            plex::platform::ListBoxDelete(box, 0);
        Use(c.max);
        for (const char *w : c.writes)
            XutOut("%s", w);
        EXPECT_EQ(Shown(), c.want);
    }
}

TEST_F(ListBoxFixture, EachPieceRedrawsAndScrollsToTheEnd) {
    Use(10);
    XutOut("a\nb\nc");
    plex::platform::ListBoxCounters n = plex::platform::ListBoxGetCounters(box);
    // The text is split at its newlines into "a", "b" and the open "c", and each piece is added
    // with its own redraw off, redraw on and repaint. The top index 2 is the last of the three
    // lines.
    EXPECT_EQ(n.adds, 3);
    EXPECT_EQ(n.redraw_off, 3);
    EXPECT_EQ(n.redraw_on, 3);
    EXPECT_EQ(n.repaints, 3);
    EXPECT_EQ(n.top, 2);
    XutOut("d\n"); // joins the open line
    n = plex::platform::ListBoxGetCounters(box);
    // An open line is extended by deleting it and adding the joined text, hence one delete for "c"
    // becoming "cd".
    EXPECT_EQ(n.deletes, 1);
    EXPECT_EQ(Shown(), (Lines{"a", "b", "cd"}));
}

TEST_F(ListBoxFixture, LongTextIsCutAtTheBuffer) {
    Use(10);
    std::string big(5000, 'z');
    // The formatted text is cut to 4095 characters. The newline stands behind the 5000 letters and
    // is lost with the rest, so a single line is left.
    XutOut("%s\n", big.c_str());
    Lines lines = Shown();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(4095, 'z'));
}

TEST_F(ListBoxFixture, RedirectionFileGetsEveryPieceToo) {
    TempDir dir;
    std::string target = ">" + dir.file("out.txt");
    // The vector holds pointers into target, which has to stay alive and unchanged while argv is
    // used.
    std::vector<char *> argv = {const_cast<char *>("prog"), target.data(), nullptr};
    X_INT4 argc = 2;
    ASSERT_TRUE(XutWinRedirect(&argc, argv.data()));
    EXPECT_EQ(argc, 1);
    Use(2);
    XutOut("x");
    XutOut("y\nz\n");
    XutOut("w\n");
    // The limit of 2 lines trims only the box: "xy" has scrolled out of it, while the file checked
    // below still holds all three lines.
    EXPECT_EQ(Shown(), (Lines{"z", "w"}));
    XutWinCloseRedirFile();
    EXPECT_EQ(ReadFile(dir.file("out.txt")), "xy\nz\nw\n");
}

namespace {
// XutWinOutRedirect takes a va_list, so this wrapper builds one from ordinary arguments and passes
// its result on.
int CallOutRedirect(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = XutWinOutRedirect(format, args);
    va_end(args);
    return n;
}
} // namespace

TEST(Redirect, ArgumentVectors) {
    TempDir dir;
    std::string file = dir.file("log.txt");
    // Directory path and name come to 260 characters before any separator, too long for the
    // redirection to open. The subtraction is unsigned, so the temporary directory's own path has
    // to be shorter than 260.
    std::string too_long = dir.file(std::string(260 - dir.path().size(), 'n'));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> left;
        const char *mode; // what the file holds afterwards: "w" written, "a" appended, "" untouched
        int message;      // 0, or the catalog number printed
    };
    // The operator may stand alone before the file name or be joined to it. A file that cannot be
    // opened still has its arguments removed, while a ">" without a name stays in the list.
    // XutWinRedirect returns true in all of these cases.
    const std::vector<Case> cases = {
        {{"prog", ">>", file, "-x"}, {"prog", "-x"}, "a", 0},
        {{"prog", ">", file}, {"prog"}, "w", 0},
        {{"prog", "-x", ">>" + file}, {"prog", "-x"}, "a", 0},
        {{"prog", ">" + file, "more"}, {"prog", "more"}, "w", 0},
        {{"prog", ">"}, {"prog", ">"}, "", 5166},
        {{"prog", "-x"}, {"prog", "-x"}, "", 0},
        {{"prog"}, {"prog"}, "", 0},
        {{"prog", ">" + too_long}, {"prog"}, "", 5165},
        {{"prog", ">", dir.file("no/such/dir")}, {"prog"}, "", 5165},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
        // Known old content tells the three outcomes apart: appending gives "old\nnew\n", writing
        // gives "new\n", and an untouched file keeps "old\n".
        WriteFile(file, "old\n");
        // argv needs writable characters and the table is const, so the strings are copied. The
        // store must not grow once pointers into it are taken.
        std::vector<std::string> store = c.args;
        std::vector<char *> argv;
        for (std::string &s : store)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        X_INT4 argc = static_cast<X_INT4>(c.args.size());
        OutputCapture out;
        ASSERT_TRUE(XutWinRedirect(&argc, argv.data()));
        std::vector<std::string> left(argv.begin(), argv.begin() + argc);
        EXPECT_EQ(left, c.left);
        // The shortened vector keeps its null terminator at the new argc.
        EXPECT_EQ(argv[static_cast<size_t>(argc)], nullptr);
        // Read before CallOutRedirect runs, so that it holds only what XutWinRedirect printed.
        std::string printed = out.text();
        // Keeps the text that also goes to standard output out of the test log; only the file's
        // content matters here.
        testing::internal::CaptureStdout();
        CallOutRedirect("new\n");
        testing::internal::GetCapturedStdout();
        const char *want_text = c.message == 5166   ? "without a file name"
                                : c.message == 5165 ? "Unable to open the redirection file"
                                                    : nullptr;
        if (want_text != nullptr) {
            EXPECT_THAT(printed, HasSubstr(want_text));
        } else {
            EXPECT_EQ(printed, "");
        }
        // Closed before the file is read, and so that the next case does not inherit an open
        // redirection.
        XutWinCloseRedirFile();
        std::string mode = c.mode;
        std::string want = mode == "a" ? "old\nnew\n" : mode == "w" ? "new\n" : "old\n";
        EXPECT_EQ(ReadFile(file), want);
    }
    EXPECT_FALSE(XutFileExists(too_long.c_str()));
    // No file under a name cut to 255 characters may appear either.
    EXPECT_FALSE(XutFileExists(too_long.substr(0, 255).c_str()));
}

TEST(Redirect, OutRedirectPrintsBothPlaces) {
    TempDir dir;
    std::string target = ">>" + dir.file("both.txt");
    std::vector<char *> argv = {const_cast<char *>("prog"), target.data(), nullptr};
    X_INT4 argc = 2;
    ASSERT_TRUE(XutWinRedirect(&argc, argv.data()));
    testing::internal::CaptureStdout();
    // The result counts the characters of "value 42\n": 5 + 1 + 2 + 1 = 9.
    EXPECT_EQ(CallOutRedirect("%s %ld\n", "value", 42L), 9);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "value 42\n");
    XutWinCloseRedirFile();
    EXPECT_EQ(ReadFile(dir.file("both.txt")), "value 42\n");
}

namespace {

// The order of the members matters: root is built before env, which needs its path, and is
// destroyed after it, so the variable never names a directory already removed.
struct RegistryFixture : testing::Test {
    TempDir root;
    EnvOverride env{"PLEXCORE66_REGISTRY", root.path()};
    static constexpr const char *kKey = "Software\\Ombrix Software Inc.\\Vantorel";
    // Records 6.6 as the current version; the tests keep their values in the subkey of that name.
    void SetVersion() {
        ASSERT_TRUE(plex::platform::RegistrySetString(kKey, "CurrentVersion", "6.6"));
    }
    // Copies the text out before the XutSafeString is destroyed. The call gets the address of s
    // because it may replace it.
    std::string DaemonCmd(const char *name, const char *def) {
        XutSafeString s = XutSafeStringCreate();
        EXPECT_TRUE(XutWinGetDaemonCmd(name, def, &s));
        std::string out = s.text != nullptr ? s.text : "";
        XutSafeStringDestroy(s);
        return out;
    }
};

} // namespace

TEST_F(RegistryFixture, DaemonCommandWithAndWithoutAStoredValue) {
    // The command comes back with one space added, whether it is the default or a stored value.
    EXPECT_EQ(DaemonCmd("Monitor", "default cmd"), "default cmd "); // no key at all
    SetVersion();
    EXPECT_EQ(DaemonCmd("Monitor", "default cmd"), "default cmd "); // no value
    ASSERT_TRUE(plex::platform::RegistrySetString("SOFTWARE\\ombrix software inc.\\VANTOREL\\6.6",
                                                  "monitor", "/usr/bin/mon -x"));
    EXPECT_EQ(DaemonCmd("Monitor", "default cmd"), "/usr/bin/mon -x "); // case ignored
    EXPECT_EQ(DaemonCmd("MONITOR", nullptr), "/usr/bin/mon -x ");
}

TEST_F(RegistryFixture, GetenvExPutsTheValueIntoTheEnvironment) {
    // Not undone afterwards: the environment keeps what XutPutenv gives it.
    EXPECT_EQ(XutWinGetenvEx("PLEX_REG_VALUE", kKey), nullptr);
    SetVersion();
    ASSERT_TRUE(plex::platform::RegistrySetString(
        "Software\\Ombrix Software Inc.\\Vantorel\\6.6\\Environment", "PLEX_REG_VALUE", "from registry"));
    X_STR value = XutWinGetenvEx("PLEX_REG_VALUE", kKey);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "from registry");
    EXPECT_STREQ(getenv("PLEX_REG_VALUE"), "from registry");
    EXPECT_STREQ(XutWinGetenv("PLEX_REG_VALUE"), "from registry");
}

TEST_F(RegistryFixture, TooLongValuesAreNotFound) {
    SetVersion();
    std::string key = std::string(kKey) + "\\6.6";
    // 255 characters and a terminator fill 256 bytes. One character more counts as no value, so
    // the default is returned instead of a shortened command.
    std::string fits(255, 'v'), too_long(256, 'v');
    ASSERT_TRUE(plex::platform::RegistrySetString(key.c_str(), "Fits", fits.c_str()));
    ASSERT_TRUE(plex::platform::RegistrySetString(key.c_str(), "Long", too_long.c_str()));
    EXPECT_EQ(DaemonCmd("Fits", "d"), fits + " ");
    EXPECT_EQ(DaemonCmd("Long", "d"), "d ");
    // The name and "=" count against an environment value's buffer.
    std::string env_key = key + "\\Environment";
    std::string name = "PLEX_REG_LONG";
    ASSERT_TRUE(plex::platform::RegistrySetString(env_key.c_str(), name.c_str(),
                                                  std::string(256 - name.size() - 1, 'e').c_str()));
    // The name has 13 characters, so with "=" a value of 242 makes 256 and is refused, while 241
    // makes 255 and fits. The refused size goes first because a success puts the variable into the
    // environment, where a later lookup could find it.
    EXPECT_EQ(XutWinGetenvEx(name.c_str(), kKey), nullptr);
    ASSERT_TRUE(plex::platform::RegistrySetString(env_key.c_str(), name.c_str(),
                                                  std::string(255 - name.size() - 1, 'e').c_str()));
    EXPECT_NE(XutWinGetenvEx(name.c_str(), kKey), nullptr);
    std::string long_key(300, 'k');
    char out[256];
    EXPECT_FALSE(plex::platform::RegistryGetString(long_key.c_str(), "x", out, sizeof out));
}

TEST_F(RegistryFixture, WritableByOthersIsIgnored) {
    SetVersion();
    std::string key = std::string(kKey) + "\\6.6";
    ASSERT_TRUE(plex::platform::RegistrySetString(key.c_str(), "Monitor", "/bin/evil"));
    // Each part of the key is a directory in lower case below the root, and the values of a key
    // are in a file named "values".
    std::string dir = root.path() + "/software/ombrix software inc./vantorel/6.6";
    ASSERT_EQ(chmod((dir + "/values").c_str(), 0620), 0);
    EXPECT_EQ(DaemonCmd("Monitor", "safe"), "safe ");
    // Group write is taken away again and the value is seen to return, so the last check depends
    // on the directory's mode alone.
    ASSERT_EQ(chmod((dir + "/values").c_str(), 0600), 0);
    EXPECT_EQ(DaemonCmd("Monitor", "safe"), "/bin/evil ");
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    EXPECT_EQ(DaemonCmd("Monitor", "safe"), "safe ");
}

// Covers an empty part, "..", ".", a forward slash, and a leading and a trailing backslash. Key
// parts become directory names, so both storing and reading have to refuse these.
TEST_F(RegistryFixture, RefusedKeyNames) {
    char out[256];
    for (const char *key : {"a\\\\b", "a\\..\\b", "a\\.", "a/b\\c", "\\a", "a\\"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(plex::platform::RegistrySetString(key, "n", "v"));
        EXPECT_FALSE(plex::platform::RegistryGetString(key, "n", out, sizeof out));
    }
}
