/*
 * Runs XutDaemonInit with made-up command lines and checks switches, credentials, stop requests,
 * service reports, SIGINT and access faults. Most cases run inside RunInChild, so what they change
 * in process-wide state stays in the child; the child packs what it saw into one string, which the
 * parent compares. The callbacks leave their traces in main_ran and init_args, which therefore
 * have to be read in the child. Service runs also need a registry folder and a second thread that
 * delivers the controls.
 */
#include <plexcore/xut.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "foundation/system/daemon.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

using plex::test::OutputCapture;
using plex::test::RunInChild;
using plex::test::TempDir;
using plex::test::WaitFor;
using testing::HasSubstr;
using testing::Not;

namespace pf = plex::platform;

namespace {

// Nothing resets this flag. A case that expects "idle" can follow one that expects "ran" because
// each run sets the flag in its own child.
std::atomic<bool> main_ran{false};
std::string init_args; // the arguments init was given, joined by "|"

// Appends rather than assigns, so a second call of init would lengthen the text and fail the
// comparison in ForegroundRun.
void RecordInit(X_INT4 argc, X_STR *argv) {
    for (X_INT4 i = 0; i < argc; i++)
        init_args += std::string(i ? "|" : "") + argv[i];
}

X_INT4 ReturnAtOnce() {
    main_ran = true;
    return 0;
}

// Keeps the daemon running until a stop is requested, so a run with this main needs a control or
// signal that stops it.
X_INT4 PollForStop() {
    main_ran = true;
    while (!XutDaemonStopCheck())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 0;
}

// A command line whose strings the frame may change, as a program's own.
struct Args {
    // argv points into the strings of store, so store must not change once this is built, and a
    // copied Args would still point into the original. The closing null is not counted by argc().
    explicit Args(std::vector<std::string> args) : store(std::move(args)) {
        for (std::string &s : store)
            argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    X_INT4 argc() const { return static_cast<X_INT4>(store.size()); }
    std::vector<std::string> store;
    std::vector<char *> argv;
};

std::string Joined(X_INT4 argc, X_STR *argv) {
    std::string text;
    for (X_INT4 i = 0; i < argc; i++)
        text += std::string(i ? "|" : "") + argv[i];
    return text;
}

// One group per report, oldest first, as "(state controls check_point wait_hint exit_code)". For
// example "(2 0 1 30000 0)" is state 2, no controls accepted, check point 1, a hint of 30000 and
// exit code 0.
std::string Reports() {
    std::string text;
    for (const pf::ServiceStatus &s : pf::ServiceTestReports())
        text += "(" + std::to_string(s.state) + " " + std::to_string(s.controls_accepted) + " " +
                std::to_string(s.check_point) + " " + std::to_string(s.wait_hint) + " " +
                std::to_string(s.win32_exit_code) + ")";
    return text;
}

// Keeps null apart from an empty string, which the switch table relies on: a closing -password
// after a user name gives "", a closing -username gives "(null)".
std::string Str(X_CONST_STR text) {
    return text != nullptr ? text : "(null)";
}

} // namespace

TEST(DaemonSwitches, Table) {
    struct Case {
        std::vector<std::string> args;
        std::string left;     // the vector afterwards
        bool banner;          // the full banner printed
        std::string user;     // XutDaemonGetUsername
        std::string password; // XutDaemonGetPassword
        bool ran;             // the daemon's main ran
        std::string record;   // the service record's Start value, "" for none
        bool result;
        std::string message; // a text printed, or ""
    };
    // Switch names match in any letter case, and consumed ones leave the vector. A password
    // without a user name is removed but not kept. -install is removed while -demandstart,
    // -autostart, -uninstall and -service stay. Start becomes 3 with -demandstart and 2 with
    // -autostart. An extra argument such as -x makes -install fail, unless -verbose is there too.
    const Case cases[] = {
        {{"prog", "-no_banner", "-x"}, "prog|-x", false, "(null)", "(null)", true, "", true, ""},
        {{"prog", "-username", "bob", "-password"}, "prog", true, "bob", "", true, "", true, ""},
        {{"prog", "-password", "pw", "-x"},
         "prog|-x",
         true,
         "(null)",
         "(null)",
         true,
         "",
         true,
         ""},
        {{"prog", "-UserName", "bob", "-PASSWORD", "pw", "-No_Banner"},
         "prog",
         false,
         "bob",
         "pw",
         true,
         "",
         true,
         ""},
        {{"prog", "-a", "-username"}, "prog|-a", true, "(null)", "(null)", true, "", true, ""},
        {{"prog", "-install", "-demandstart"},
         "prog|-demandstart",
         true,
         "(null)",
         "(null)",
         false,
         "3",
         true,
         "is installed"},
        {{"prog", "-Install", "-AUTOSTART"},
         "prog|-AUTOSTART",
         true,
         "(null)",
         "(null)",
         false,
         "2",
         true,
         "is installed"},
        {{"prog", "-install", "-x"},
         "prog|-x",
         true,
         "(null)",
         "(null)",
         false,
         "",
         false,
         "The argument -x is not allowed with -install"},
        {{"prog", "-install", "-x", "-verbose"},
         "prog|-x|-verbose",
         true,
         "(null)",
         "(null)",
         false,
         "3",
         true,
         "is installed"},
        {{"prog", "-uninstall"},
         "prog|-uninstall",
         true,
         "(null)",
         "(null)",
         false,
         "",
         false,
         "There is no service svc"},
        {{"prog", "-service"}, "prog|-service", true, "(null)", "(null)", false, "", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // A new registry folder for each case keeps a service installed by one from reaching the
        // next; the -uninstall case depends on finding none.
        TempDir dir;
        plex::test::EnvOverride env("PLEXCORE66_REGISTRY", dir.path());
        std::string got = RunInChild([&] {
            Args args(c.args);
            OutputCapture out;
            XutDaemonRecord record{nullptr, ReturnAtOnce, nullptr, args.argc(), args.argv.data()};
            X_BOOL result = XutDaemonInit("svc", "Svc Display", &record, "9.8");
            std::vector<std::pair<std::string, std::string>> values;
            // Stays empty when the key does not exist, which is how the table writes "no service
            // record".
            std::string start;
            if (pf::RegistryGetValues("SYSTEM\\CurrentControlSet\\Services\\svc", &values))
                for (auto &[name, value] : values)
                    if (name == "Start")
                        start = value;
            std::string printed = out.text();
            return Joined(record.argc, record.argv) + "\n" +
                   (printed.rfind("Svc Display 9.8\n", 0) == 0 ? "banner" : "none") + "\n" +
                   Str(XutDaemonGetUsername()) + "\n" + Str(XutDaemonGetPassword()) + "\n" +
                   (main_ran ? "ran" : "idle") + "\n" + start + "\n" + std::to_string(result) +
                   "\n" + printed;
        });
        std::string want = c.left + "\n" + (c.banner ? "banner" : "none") + "\n" + c.user + "\n" +
                           c.password + "\n" + (c.ran ? "ran" : "idle") + "\n" + c.record + "\n" +
                           std::to_string(c.result) + "\n";
        // Only the front is compared, because the child appends everything it printed; the message
        // is then searched for in the whole text.
        EXPECT_EQ(got.substr(0, want.size()), want);
        if (!c.message.empty()) {
            EXPECT_THAT(got, HasSubstr(c.message));
        }
    }
}

TEST(DaemonSwitches, VersionPrintsTheShortBannerAndStops) {
    std::string got = RunInChild([] {
        Args args({"prog", "-version", "-no_banner"});
        OutputCapture out;
        XutDaemonRecord record{nullptr, ReturnAtOnce, nullptr, args.argc(), args.argv.data()};
        X_BOOL result = XutDaemonInit("svc", "Svc Display", &record, "9.8");
        return std::to_string(result) + (main_ran ? " ran|" : " idle|") + out.text();
    });
    // -version wins over -no_banner: the one banner line is printed, main does not run and the
    // result is 0.
    EXPECT_EQ(got, "0 idle|Svc Display 9.8\n");
}

TEST(DaemonSwitches, NullNames) {
    XutDaemonRecord record{};
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutDaemonInit(nullptr, "d", &record, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XutDaemonInit("s", nullptr, &record, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(DaemonPassword, FileOfTheUsersOwn) {
    TempDir dir;
    struct Case {
        mode_t mode;
        std::string result;
    };
    // Mode 0600 is accepted and gives the first line of the file without its newline. Mode 0644 is
    // refused: the result is 0 and the password is empty, not null. Either way the switches and
    // their values are gone from the vector.
    for (const Case &c : {Case{0600, "1 pw-from-file"}, Case{0644, "0 "}}) {
        SCOPED_TRACE(c.mode);
        const std::string file = dir.file("pw");
        plex::test::WriteFile(file, "pw-from-file\nsecond line\n");
        // Sets the mode explicitly, so it does not depend on the umask or on what the previous
        // round left.
        chmod(file.c_str(), c.mode);
        std::string got = RunInChild([&] {
            Args args({"prog", "-username", "u", "-password_file", file, "-no_banner"});
            OutputCapture out;
            XutDaemonRecord record{nullptr, ReturnAtOnce, nullptr, args.argc(), args.argv.data()};
            X_BOOL result = XutDaemonInit("svc", "Svc", &record, "1");
            return std::to_string(result) + " " + Str(XutDaemonGetPassword()) + "\n" +
                   Joined(record.argc, record.argv) + "\n" + out.text();
        });
        const std::string want = c.result + "\nprog\n";
        EXPECT_EQ(got.substr(0, want.size()), want);
        if (c.mode != 0600) {
            EXPECT_THAT(got, HasSubstr("The password file " + file));
        }
    }
}

TEST(DaemonStop, FirstRequestOnly) {
    std::string got = RunInChild([] {
        std::string text = std::to_string(XutDaemonStopCheck());
        text += std::to_string(XutDaemonStopRequest());
        text += std::to_string(XutDaemonStopRequest());
        text += std::to_string(XutDaemonStopCheck());
        return text;
    });
    // Digit by digit: no stop yet, the first request is taken, the second is refused, and the stop
    // is now seen.
    EXPECT_EQ(got, "0101");
}

TEST(DaemonStop, WaitHints) {
    struct Case {
        const char *value;
        X_INT4 hint;
    };
    // The hint is the value times 100, held between 15000 and INT_MAX: "100" would give 10000 and
    // is raised, "151" gives 15100. 21474837 times 100 is 2147483700, just above INT_MAX of
    // 2147483647, so it is capped. Text that is not wholly a number, such as "30x", counts as
    // unset.
    const Case cases[] = {{nullptr, 15000},     {"100", 15000}, {"150", 15000},
                          {"151", 15100},       {"300", 30000}, {"junk", 15000},
                          {"30x", 15000},       {"", 15000},    {"99999999999999999999", INT_MAX},
                          {"21474837", INT_MAX}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
        EXPECT_EQ(plex::ut::daemon::WaitHintFor(c.value), c.hint);
    }
}

namespace {

// Runs XutDaemonInit with -service over a fixture record; control codes are delivered
// from a second thread once the service reports running. Returns the reports, the
// arguments init saw and the result.
std::string ServiceRun(const std::string &registry, const std::vector<std::uint32_t> &controls,
                       XutDaemonRecord record, std::vector<std::string> args_in) {
    // Captures copies, and is mutable because record gets its argc and argv from the Args built in
    // here.
    return RunInChild([=]() mutable {
        setenv("PLEXCORE66_REGISTRY", registry.c_str(), 1);
        if (pf::ScmOpen() != 0 || pf::ServiceCreate("svc", "Svc", "prog -service", 3) != 0)
            return std::string("no fixture");
        pf::ServiceTestAddStartParams({"extra"});
        std::thread controller([&] {
            if (controls.empty())
                return;
            // Delivery waits for state 4, running. After each control the thread waits for a
            // further report, so that two controls do not overlap and the order of the reports
            // stays fixed.
            WaitFor([] { return Reports().find("(4 ") != std::string::npos; });
            for (std::uint32_t control : controls) {
                std::size_t before = pf::ServiceTestReports().size();
                pf::ServiceTestDeliverControl(control);
                WaitFor([&] { return pf::ServiceTestReports().size() > before; });
            }
        });
        Args args(args_in);
        record.argc = args.argc();
        record.argv = args.argv.data();
        X_BOOL result = XutDaemonInit("svc", "Svc", &record, "1");
        // The controller has to finish before the reports are read, and destroying it unjoined
        // would end the process.
        controller.join();
        pf::ServiceStatus last;
        pf::ServiceQuery("svc", &last);
        return Reports() + "\n" + init_args + "\n" + std::to_string(result) + " " +
               std::to_string(last.state) + "\n" + Str(std::getenv("ZBHOME"));
    });
}

} // namespace

TEST(DaemonService, ForegroundRun) {
    TempDir dir;
    plex::test::EnvOverride env("VT_WAITHINT_TIME", "300");
    XutDaemonRecord record{RecordInit, PollForStop, nullptr, 0, nullptr};
    std::string got =
        ServiceRun(dir.path(), {4, 1}, record, {"prog", "-service", "-no_banner", "-x"});
    // The first hint is 300 times 100 from VT_WAITHINT_TIME. Control 4 only repeats the running
    // report; control 1 makes PollForStop return, giving state 3 with check point 2 and then state
    // 1. Init saw -service but not -no_banner, with the start parameter "extra" at the end. Result
    // and final state are both 1, and ZBHOME is unchanged.
    EXPECT_EQ(got, "(2 0 1 30000 0)(4 1 0 0 0)(4 1 0 0 0)(3 1 2 15000 0)(1 1 0 0 0)\n"
                   "prog|-service|-x|extra\n1 1\n" +
                       Str(std::getenv("ZBHOME")));
}

TEST(DaemonService, HomeFromTheRegistry) {
    TempDir dir;
    // ZBHOME is unset so that the value has to come from the registry. CurrentVersion names the
    // subkey, 7.1 here, whose Environment key holds it.
    plex::test::EnvOverride env("ZBHOME", std::nullopt);
    // Set in the parent too, because the values below are written before the child starts and must
    // land in the folder it reads.
    plex::test::EnvOverride registry("PLEXCORE66_REGISTRY", dir.path());
    std::string product = XutGetProductKey();
    ASSERT_TRUE(pf::RegistrySetString(product.c_str(), "CurrentVersion", "7.1"));
    ASSERT_TRUE(pf::RegistrySetString((product + "\\7.1\\Environment").c_str(), "ZBHOME",
                                      "/home/from/registry"));
    XutDaemonRecord record{nullptr, PollForStop, nullptr, 0, nullptr};
    std::string got = ServiceRun(dir.path(), {1}, record, {"prog", "-service", "-no_banner"});
    EXPECT_THAT(got, testing::EndsWith("\n/home/from/registry"));
}

TEST(DaemonSigint, StopRequestOutsideSignalContext) {
    std::string got = RunInChild([] {
        OutputCapture out;
        // Static, so that count can use it without capturing it.
        static OutputCapture *capture = &out;
        auto count = [] {
            std::string text = capture->text();
            int n = 0;
            for (std::size_t at = 0; (at = text.find("interrupted by SIGINT signal (CONTROL-C)",
                                                     at)) != std::string::npos;
                 at++)
                n++;
            return n;
        };
        XutDaemonRecord record{nullptr,
                               [] {
                                   kill(getpid(), SIGINT);
                                   // Waiting here separates the two signals: a SIGINT sent while
                                   // another is still pending would merge with it, and the count
                                   // would never reach 2.
                                   WaitFor([] { return XutDaemonStopCheck() == TRUE; });
                                   kill(getpid(), SIGINT);
                                   return 0;
                               },
                               nullptr, 0, nullptr};
        Args args({"prog", "-verbose", "-no_banner"});
        record.argc = args.argc();
        record.argv = args.argv.data();
        XutDaemonInit("svc", "Svc", &record, "1");
        WaitFor([&] { return count() == 2; });
        // The handler's work waits for the process mutex; nothing runs in the signal.
        XutProcessMutexLock();
        kill(getpid(), SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Must still be 2. The pause above gives a message printed despite the held mutex time to
        // show up; the third one may come only after the unlock.
        int while_held = count();
        XutProcessMutexUnlock();
        WaitFor([&] { return count() == 3; });
        return std::to_string(while_held) + " " + std::to_string(count()) + " " +
               std::to_string(XutDaemonStopCheck()) + " " + std::to_string(XutInterruptGet());
    });
    EXPECT_EQ(got, "2 3 1 0");
}

// Access violations inside the daemon's functions.
namespace {

char *read_only_page = nullptr;
char *no_access_page = nullptr;

// Runs in the parent before any child starts, so the addresses in the expected texts are the ones
// the child faults on. One page refuses writes, the other refuses reads as well.
void MakePages() {
    read_only_page =
        static_cast<char *>(mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    no_access_page =
        static_cast<char *>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
}

// volatile keeps the compiler from dropping the store. The offset of 8 shows that the exact
// address is reported, not just the start of the page.
X_INT4 WriteFault() {
    *reinterpret_cast<volatile char *>(read_only_page + 8) = 1;
    return 0;
}

X_INT4 ReadFault() {
    return *reinterpret_cast<volatile char *>(no_access_page + 16);
}

X_INT4 FaultOnAnotherThread() {
    std::thread([] { WriteFault(); }).join();
    return 0;
}

// Sixteen digits with leading zeros, as the fatal text prints addresses: 0x7f08 becomes
// 0000000000007f08.
std::string Hex16(const void *address) {
    char text[32];
    std::snprintf(text, sizeof text, "%016lx", reinterpret_cast<unsigned long>(address));
    return text;
}

void RunMain(X_INT4 (*main)()) {
    // EXPECT_DEATH matches its pattern against standard error, so the fatal text has to go there.
    XutSetFatalErrorFile(stderr);
    Args args({"prog", "-no_banner"});
    XutDaemonRecord record{nullptr, main, nullptr, args.argc(), args.argv.data()};
    XutDaemonInit("svc", "Svc", &record, "1");
}

#if defined(__SANITIZE_ADDRESS__)
// A macro and not a function, because GTEST_SKIP returns from the function it stands in, and that
// has to be the test itself.
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "AddressSanitizer owns SIGSEGV here"
#else
#define SKIP_UNDER_ASAN() (void)0
#endif

} // namespace

TEST(DaemonFaultDeathTest, WriteAndReadGiveTheFatalText) {
    SKIP_UNDER_ASAN();
    MakePages();
    plex::test::EnvOverride env("ZB_FATAL_ERROR_ABORT", "1");
    EXPECT_DEATH(RunMain(WriteFault), "Win32 exception code c0000005 pc [0-9a-f]{16} \\(invalid "
                                      "write at address " +
                                          Hex16(read_only_page + 8) + "\\)");
    EXPECT_DEATH(RunMain(ReadFault), "Win32 exception code c0000005 pc [0-9a-f]{16} \\(invalid "
                                     "read at address " +
                                         Hex16(no_access_page + 16) + "\\)");
}

TEST(DaemonFaultDeathTest, PassedOnWhenAskedOrOnAnotherThread) {
    SKIP_UNDER_ASAN();
    MakePages();
    {
        plex::test::EnvOverride env("DEBUG_WIN32_EXCEPTIONS", "1");
        EXPECT_EXIT(RunMain(WriteFault), testing::KilledBySignal(SIGSEGV), "");
    }
    EXPECT_EXIT(RunMain(FaultOnAnotherThread), testing::KilledBySignal(SIGSEGV), "");
}

TEST(DaemonFault, ContinueReturnsMinusOne) {
    SKIP_UNDER_ASAN();
    MakePages();
    std::string got = RunInChild([] {
        setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1);
        TempDir dir;
        FILE *fatal = std::fopen(dir.file("fatal").c_str(), "w+");
        XutSetFatalErrorFile(fatal);
        Args args({"prog", "-no_banner"});
        XutDaemonRecord record{nullptr, ReadFault, nullptr, args.argc(), args.argv.data()};
        X_BOOL init = XutDaemonInit("svc", "Svc", &record, "1");
        X_INT4 again = XutDaemonMain(args.argc(), args.argv.data());
        // The text is read back by name through another handle, so buffered output has to reach
        // the file first.
        std::fflush(fatal);
        std::string text = plex::test::ReadFile(dir.file("fatal"));
        return std::to_string(init) + " " + std::to_string(again) + " " +
               std::to_string(text.find("invalid read at address") != std::string::npos);
    });
    // Init itself still returns 1; the direct XutDaemonMain call gives -1 for the fault.
    EXPECT_EQ(got, "1 -1 1");
}

TEST(DaemonFault, ServiceRunReportsStoppedWithCodeTwo) {
    SKIP_UNDER_ASAN();
    MakePages();
    TempDir dir;
    plex::test::EnvOverride env("ZB_FATAL_ERROR_CONTINUE", "1");
    XutDaemonRecord record{nullptr, ReadFault, nullptr, 0, nullptr};
    // No controls: the service goes from state 2 straight to state 1 with exit code 2, so a
    // controller waiting for state 4 would wait in vain.
    std::string got = ServiceRun(dir.path(), {}, record, {"prog", "-service", "-no_banner"});
    EXPECT_THAT(got, testing::StartsWith("(2 0 1 15000 0)(1 1 0 0 2)\n"));
}
