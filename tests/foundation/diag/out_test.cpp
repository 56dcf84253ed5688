/*
 * Checks where XutOut, XutOutDebug and the debug calls send their text: to an installed output
 * function, to standard output when there is none, and to the debug stream. The tests choose a
 * target, write a line and compare what each capture or file received.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/diag/out.h"
#include "tests/support/capture.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"

using plex::test::FdCapture;
using plex::test::OutputCapture;

TEST(Out, InstalledFunctionReceivesTextAndNullGoesBackToStdout) {
    {
        OutputCapture out;
        XutOut("a %d %s\n", 1, "b");
        EXPECT_EQ(out.text(), "a 1 b\n");
    }
    FdCapture cap(1);
    XutOut("plain %ld\n", 7L);
    EXPECT_EQ(cap.Stop(), "plain 7\n");
}

TEST(Out, VOutUsesStdoutWhenNoFunctionIsInstalled) {
    FdCapture cap(1);
    // The lambda turns its arguments into the va_list that XutVOut takes.
    auto vout = [](const char *format, ...) {
        va_list args;
        va_start(args, format);
        XutVOut(format, args);
        va_end(args);
    };
    vout("v %s\n", "x");
    EXPECT_EQ(cap.Stop(), "v x\n");
}

// XutOutDebug copies the line into the debug file, but never repeats it on standard error.
TEST(Out, OutDebugCopiesIntoDebugFileOtherThanStderr) {
    plex::test::TempDir dir;
    enum class Debug { None, Stderr, File };
    struct Case {
        Debug debug;
        bool in_file;
    } cases[] = {{Debug::None, false}, {Debug::Stderr, false}, {Debug::File, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.debug));
        std::string path = dir.file("d" + std::to_string(static_cast<int>(c.debug)) + ".dbg");
        std::FILE *f = nullptr;
        if (c.debug == Debug::File) {
            f = std::fopen(path.c_str(), "w+b");
            ASSERT_NE(f, nullptr);
            plex::ut::SetDebugStream(f, path.c_str());
        } else {
            plex::ut::SetDebugStream(c.debug == Debug::Stderr ? stderr : nullptr, "stderr");
        }
        OutputCapture out;
        FdCapture err(2);
        XutOutDebug("line %d\n", 5);
        EXPECT_EQ(out.text(), "line 5\n");
        // Empty even when standard error is the debug stream; otherwise the line could appear
        // twice on a terminal.
        EXPECT_EQ(err.Stop(), "");
        if (f != nullptr) {
            EXPECT_EQ(plex::test::ReadFile(path), c.in_file ? "line 5\n" : "");
            // The stream is detached before fclose, so the library is not left holding a closed
            // FILE.
            plex::ut::SetDebugStream(nullptr, nullptr);
            std::fclose(f);
        }
    }
}

TEST(Out, DebugOpensStderrWhenNoneIsOpen) {
    // No debug stream may have been opened earlier in this process; the first debug output then
    // picks standard error itself.
    EXPECT_EQ(XutDebugFileName(), nullptr);
    FdCapture err(2);
    auto vdebug = [](const char *format, ...) {
        va_list args;
        va_start(args, format);
        XutVDebug(format, args);
        va_end(args);
    };
    vdebug("dbg %d\n", 3);
    EXPECT_EQ(err.Stop(), "dbg 3\n");
    EXPECT_STREQ(XutDebugFileName(), "stderr");
    EXPECT_EQ(plex::ut::DebugStream(), stderr);
}
