/*
 * Checks what a fatal error writes, where it writes it and how the process then goes on, and in
 * what order exit handlers run. Tests that stay in the process set ZB_FATAL_ERROR_CONTINUE, so
 * that XutFatalError returns and the files or captured output can be read back. Tests that end the
 * process run inside EXPECT_EXIT, whose child process keeps handlers, hooks and streams away from
 * the parent; there the exit status and the text on standard error are the evidence. The fatal
 * file, the debug stream, the error numbers and the handler list are state of the whole process,
 * so each test sets what it depends on before the call.
 */
#include <plexcore/xut.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <regex>
#include <semaphore>
#include <string>
#include <thread>
#include <unistd.h>

#include "foundation/core/frame.h"
#include "foundation/diag/out.h"
#include "foundation/win32/win.h"
#include "tests/support/tempdir.h"

using plex::test::EnvOverride;
using plex::test::ReadFile;
using plex::test::TempDir;
using testing::HasSubstr;

namespace {

// The report's lines for a message, up to and including the socket detail.
std::string ReportPattern(const std::string &message, long num, long c, long os, long sock) {
    // The message goes into the pattern unescaped, so it must hold no regex operators. The time is
    // matched by shape only; the day may be padded with a space, as in "Jan  5".
    return "\n\\*\\*\\* FATAL ERROR \\*\\*\\*\n" + message +
           "\nWall Clock Time: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n"
           "Zembrin Time: 0\\.000000\n"
           "Last Zembrin Error Code: " +
           std::to_string(num) + "\nLast C Error Code: " + std::to_string(c) +
           "\nLast OS Error Code: " + std::to_string(os) +
           "\nLast Socket Error Code: " + std::to_string(sock) + "\n";
}

// Gives each test a fatal file and a debug file of its own in a temporary directory. With CONTINUE
// set for the fixture's whole life, XutFatalError comes back to the test, which then reads both
// files by path.
class FatalReport : public testing::Test {
  protected:
    void SetUp() override {
        fatal_path_ = dir_.file("fatal.txt");
        debug_path_ = dir_.file("app.dbg");
        fatal_ = std::fopen(fatal_path_.c_str(), "w+");
        debug_ = std::fopen(debug_path_.c_str(), "w+");
        ASSERT_NE(fatal_, nullptr);
        ASSERT_NE(debug_, nullptr);
        ASSERT_TRUE(XutSetFatalErrorFile(fatal_));
        plex::ut::SetDebugStream(debug_, debug_path_.c_str());
    }
    void TearDown() override {
        // The library lets go of the debug stream before it is closed, so no later output can
        // reach a closed file.
        plex::ut::SetDebugStream(nullptr, nullptr);
        std::fclose(fatal_);
        std::fclose(debug_);
    }
    EnvOverride env_{"ZB_FATAL_ERROR_CONTINUE", "1"};
    TempDir dir_;
    std::string fatal_path_, debug_path_;
    std::FILE *fatal_ = nullptr;
    std::FILE *debug_ = nullptr;
};

TEST_F(FatalReport, DebugFileGetsReportFatalFileGetsReportAndPointer) {
    // The order matters: the socket detail is set last, so the main number becomes X_ERR_SOCKET,
    // reported as 29, while the C detail 13 and the OS detail 5 stay for their own lines.
    XutErrNumSetC(13);
    XutErrNumSetOs(5);
    XutErrNumSetSocket(X_SOCK_ERR_CONN_REFUSED);
    XutFatalError("boom %d <%s>", 7, "x");
    std::string report = ReportPattern("boom 7 <x>", 29, 13, 5, 10061);
    // regex_match must cover the whole file, so a pointer line or a second report in the debug
    // file would fail the test.
    EXPECT_TRUE(std::regex_match(ReadFile(debug_path_), std::regex(report))) << ReadFile(debug_path_);
    std::string fatal = ReadFile(fatal_path_);
    EXPECT_TRUE(std::regex_match(
        fatal, std::regex(report + "See debug file: " + debug_path_ + "\nContinuing execution.\n")))
        << fatal;
    // The report did not disturb the caller's error.
    EXPECT_EQ(XutErrNumGet(), X_ERR_SOCKET);
    EXPECT_EQ(XutErrNumGetC(), 13);
}

TEST_F(FatalReport, DebugCopyIsWrittenBeforeTheFatalFile) {
    // Both streams append to one file without buffering, so the file shows the order.
    std::string both = dir_.file("both.txt");
    std::FILE *a = std::fopen(both.c_str(), "a");
    std::FILE *b = std::fopen(both.c_str(), "a");
    std::setvbuf(a, nullptr, _IONBF, 0);
    std::setvbuf(b, nullptr, _IONBF, 0);
    XutSetFatalErrorFile(a);
    plex::ut::SetDebugStream(b, "both.dbg");
    XutErrNumSet(X_ERR_NONE);
    // The C detail is read back rather than assumed; the other three numbers are expected to be 0.
    long c_detail = XutErrNumGetC();
    XutFatalError("order");
    // The pointer line follows only the fatal file's copy. With the fatal file written first, it
    // would stand between the two reports and the pattern would not match.
    std::string report = ReportPattern("order", 0, c_detail, 0, 0);
    std::string text = ReadFile(both);
    EXPECT_TRUE(std::regex_match(text, std::regex(report + report +
                                                  "See debug file: both\\.dbg\n"
                                                  "Continuing execution.\n")))
        << text;
    // Both streams are taken away from the library before they are closed, and the fixture's fatal
    // file goes back in their place.
    plex::ut::SetDebugStream(nullptr, nullptr);
    XutSetFatalErrorFile(fatal_);
    std::fclose(a);
    std::fclose(b);
}

// Had the first error left its mark in place, the second would be cut short; the time line after
// "second" shows a full report.
TEST_F(FatalReport, ContinueReportsEverySecondErrorInFull) {
    XutFatalError("first");
    XutFatalError("second");
    std::string fatal = ReadFile(fatal_path_);
    EXPECT_THAT(fatal, HasSubstr("first\n"));
    EXPECT_THAT(fatal, HasSubstr("second\nWall Clock Time: "));
    size_t continued = 0;
    for (size_t at = fatal.find("Continuing execution.\n"); at != std::string::npos;
         at = fatal.find("Continuing execution.\n", at + 1))
        ++continued;
    EXPECT_EQ(continued, 2u);
}

TEST(FatalFile, NullIsRefusedAndDefaultIsStdoutOnceUsed) {
    // A non-null start value that is never dereferenced: finding NULL afterwards proves that the
    // call wrote it.
    std::FILE *f = reinterpret_cast<std::FILE *>(1);
    EXPECT_TRUE(XutGetFatalErrorFile(&f));
    EXPECT_EQ(f, nullptr);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutSetFatalErrorFile(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutGetFatalErrorFile(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);

    // An empty value is enough to switch CONTINUE on, so the call below returns.
    EnvOverride env("ZB_FATAL_ERROR_CONTINUE", "");
    testing::internal::CaptureStdout();
    XutFatalError("to stdout");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("to stdout\n"));
    // The first fatal error made stdout the fatal file, where the same query gave NULL before.
    EXPECT_TRUE(XutGetFatalErrorFile(&f));
    EXPECT_EQ(f, stdout);
}

// What the child of each switch case prints to standard error.
void SleepToStderr(double seconds) { std::fprintf(stderr, "slept %g\n", seconds); }
// This line appears only in the exit-with-2 pattern. The abort patterns end without it, which
// shows that an abort skips the exit handlers.
void HandlerToStderr() { std::fputs("handler ran\n", stderr); }

// CONTINUE wins over ABORT, and ABORT over SLEEP. With only SLEEP set, the hook is asked for 3600
// seconds and the call returns, but the next fatal error aborts. With nothing set, the hook gets
// 5, the handlers run and the status is 2.
TEST(FatalSwitches, DecideHowTheProcessGoesOn) {
    enum Outcome { Returns, Aborts, Exits2 };
    struct Case {
        bool cont, abrt, sleep;
        Outcome outcome;
        const char *stderr_pattern;
    } cases[] = {
        {true, true, true, Returns, "Continuing execution\\.\nreturned\n$"},
        {false, true, true, Aborts, "Last Socket Error Code: 0\n$"},
        {false, true, false, Aborts, "Last Socket Error Code: 0\n$"},
        // A later fatal error aborts at once, without a second report.
        {false, false, true, Aborts, "Code: 0\nslept 3600\nreturned\n$"},
        {false, false, false, Exits2, "Code: 0\nslept 5\nhandler ran\n$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cont << c.abrt << c.sleep);
        EnvOverride env;
        // Being set is what counts, not the value: ABORT is given "0" below and still aborts. A
        // nullopt takes the variable away.
        env.set("ZB_FATAL_ERROR_CONTINUE", c.cont ? std::optional<std::string>("") : std::nullopt);
        env.set("ZB_FATAL_ERROR_ABORT", c.abrt ? std::optional<std::string>("0") : std::nullopt);
        env.set("ZB_FATAL_ERROR_SLEEP", c.sleep ? std::optional<std::string>("") : std::nullopt);
        auto run = [] {
            XutSetFatalErrorFile(stderr);
            plex::ut::SetSleepHookForTest(SleepToStderr);
            XutAtExit(HandlerToStderr);
            // The patterns expect code 0 at the end of the report, so details left from earlier
            // work must go.
            XutErrNumSet(X_ERR_NONE);
            XutErrNumSetOs(0);
            XutFatalError("switch");
            std::fputs("returned\n", stderr);
            XutFatalError("later");
            // Reached only if both fatal errors returned. Status 10 differs from the library's own
            // 2, and _Exit runs no handlers that could add output.
            std::_Exit(10);
        };
        switch (c.outcome) {
        case Returns:
            // CONTINUE also clears the flag, so the later error returns as well.
            EXPECT_EXIT(run(), testing::ExitedWithCode(10), "later\n(.|\n)*Continuing");
            break;
        case Aborts:
            EXPECT_EXIT(run(), testing::KilledBySignal(SIGABRT), c.stderr_pattern);
            break;
        case Exits2:
            EXPECT_EXIT(run(), testing::ExitedWithCode(2), c.stderr_pattern);
            break;
        }
    }
}

void Mark(const char *name) { std::fprintf(stderr, "%s,", name); }
void HandlerA() { Mark("A"); }
void HandlerB() { Mark("B"); }
void HandlerC() { Mark("C"); }
void HandlerRegistersC() {
    Mark("B");
    XutAtExit(HandlerC);
}
// The nested call must carry on with the handlers that are left, not start again: A still runs, B
// does not run twice, and 9 replaces 7.
void HandlerExits9() {
    Mark("B");
    XutExit(9);
}

// The patterns are anchored at both ends, so a handler that is missed, repeated or out of order
// fails. A is registered first and therefore comes last.
TEST(Exit, HandlersRunNewestFirstOnceEach) {
    struct Case {
        XutAtExitFunc second;
        int status;
        const char *order;
    } cases[] = {
        {HandlerB, 7, "^B,A,$"},
        {HandlerRegistersC, 7, "^B,C,A,$"}, // registered during the run: runs next
        {HandlerExits9, 9, "^B,A,$"},       // a handler's XutExit sets the status
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                XutAtExit(HandlerA);
                XutAtExit(c.second);
                XutExit(7);
            },
            testing::ExitedWithCode(c.status), c.order);
    }
}

TEST(Exit, AtExitRefusesNull) {
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutAtExit(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// A second thread's XutExit must wait without holding the process mutex, or the
// first caller's handlers, which print and register, would never finish.
std::binary_semaphore second_waits{0};
void SignalSecondWaits() { second_waits.release(); }
void LateHandler() { Mark("late"); }
int OutToStderr(X_CONST_STR format, va_list args) { return std::vfprintf(stderr, format, args); }
// Waits until the second thread is blocked in XutExit, and only then prints and registers. The
// thread is detached because its XutExit never returns, so nothing could join it.
void HandlerStartsSecondExit() {
    Mark("first");
    std::thread([] { XutExit(4); }).detach();
    second_waits.acquire();
    XutOut("printed,");
    XutAtExit(LateHandler);
}

// The status is the first caller's 3. The second thread's 4 is ignored, unlike the status from a
// handler's own XutExit.
TEST(Exit, SecondThreadWaitsOutsideTheProcessMutex) {
    EXPECT_EXIT(
        {
            alarm(30); // a hang shows as SIGALRM, not as a stuck test
            XutInitThreads();
            XutSetOutputFunc(OutToStderr);
            plex::ut::SetExitWaitHookForTest(SignalSecondWaits);
            XutAtExit(HandlerStartsSecondExit);
            XutExit(3);
        },
        testing::ExitedWithCode(3), "^first,printed,late,$");
}

} // namespace
