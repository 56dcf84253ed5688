// The CPI-C call layer: the loader, the call gate's retry rule and the SNA trace.
#include <gtest/gtest.h>

#include <plexcore/conn/sna.h>
#include <plexcore/ut/option.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/tempdir.h"
#include "tests/transport/sna/sna_fixture.h"
#include "transport/sna/cpic_layer.h"
#include "transport/sna/sna_trace.h"

namespace {

using namespace plex::sna;
using namespace plex::cpic;

// A verb that answers from a script of return codes and counts its calls.
std::vector<CmInt> g_script;
// Both the position in g_script and the number of calls made, so each case must set it back to
// zero before it calls the gate.
size_t g_calls = 0;

// Past the end of the script it answers CM_OK, so a gate that calls too often shows up as a wrong
// count instead of a read out of bounds.
void ScriptedVerb(unsigned char *, CmInt *rc) {
    *rc = g_calls < g_script.size() ? g_script[g_calls] : CM_OK;
    g_calls++;
}

bool Exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The cases share one process-wide load state and depend on their order: refusals come first,
// because after one success InitCpic returns 0 for whatever name it is given.
TEST(CpicLoad, RefusesLibrariesItCannotUseAndKeepsNoBlock) {
    struct Case {
        const char *library;
        bool refuse_startup;
        int result;
    } cases[] = {
        {"no_such_cpic_library", false, 1},
        // Set_Processing_Mode is never called by the link, and still required.
        {"cpic_nospm", false, 2},
        {"wcpic32.dll", true, 1},
        {"wcpic32.dll", false, 0},
        {"no_such_cpic_library", false, 0}, // loaded already: the name is not looked at
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.library);
        // Lives for one pass of the loop, so the refusal set for the third case is gone when the
        // fourth loads the same library.
        plex::test::EnvOverride env("PLEXCORE66_CPIC_REFUSE_STARTUP",
                                    c.refuse_startup ? std::optional<std::string>("1")
                                                     : std::nullopt);
        EXPECT_EQ(InitCpic(c.library, nullptr), c.result);
        CpicBlock *block = Block();
        if (c.result != 0) {
            EXPECT_EQ(block, nullptr); // the next set-up tries again
        } else {
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(block->flags & kBlockComplete, kBlockComplete);
        }
    }
}

// The codes called again are 11 and 27. In the third case the fifth call answers 11, which becomes
// the result, and the CM_OK behind it is never reached. CM_DEALLOCATED_NORMAL ends the calls and
// is reported as CM_OK, while other failures come back unchanged after one call.
TEST(CpicGate, CallsAgainOnRetryCodesAtMostFiveTimes) {
    ASSERT_EQ(InitCpic("wcpic32.dll", nullptr), 0);
    CpicBlock *block = Block();
    struct Case {
        std::vector<CmInt> script;
        size_t calls;
        CmInt result;
    } cases[] = {
        {{CM_TP_NOT_AVAILABLE_RETRY, 11, 11, 11, CM_OK}, 5, CM_OK},
        {{CM_RESOURCE_FAILURE_RETRY, 27, 27, 27, 27, 27}, 5, CM_RESOURCE_FAILURE_RETRY},
        {{11, 27, 11, 27, 11, CM_OK}, 5, CM_TP_NOT_AVAILABLE_RETRY},
        {{CM_DEALLOCATED_NORMAL}, 1, CM_OK},
        {{CM_OK}, 1, CM_OK},
        {{CM_UNSUCCESSFUL}, 1, CM_UNSUCCESSFUL},
        {{CM_ALLOCATE_FAILURE_RETRY}, 1, CM_ALLOCATE_FAILURE_RETRY},
        {{27, CM_DEALLOCATED_NORMAL}, 2, CM_OK},
    };
    // The table is indexed by gate code less one. The block belongs to the whole process, so the
    // real verb is kept here and put back after the loop.
    void *saved = block->verbs[5]; // Flush, gate code 6
    block->verbs[5] = reinterpret_cast<void *>(&ScriptedVerb);
    for (const Case &c : cases) {
        g_script = c.script;
        g_calls = 0;
        unsigned char conv[kConvIdSize] = {};
        EXPECT_EQ(CpicCall(kGateFlush, conv), c.result);
        EXPECT_EQ(g_calls, c.calls);
    }
    block->verbs[5] = saved;
    // A code outside the table calls nothing and ends as a resource failure; code 24 is
    // the library's clean-up.
    unsigned char conv[kConvIdSize] = {};
    EXPECT_EQ(CpicCall(99, conv), CM_RESOURCE_FAILURE_RETRY);
    EXPECT_EQ(CpicCall(kGateCleanup), CM_OK);
}

// Needs a process in which no library has been loaded yet, because a loaded block stays for later
// callers; the first assertion checks this.
TEST(CpicGate, WithoutALibraryNothingIsCalled) {
    ASSERT_EQ(Block(), nullptr);
    unsigned char conv[kConvIdSize] = {};
    EXPECT_EQ(CpicCall(kGateFlush, conv), CM_RESOURCE_FAILURE_RETRY);
}

// Items are applied from left to right without regard to case. For debug, off, on: the first sets
// both classes, the second clears both, and the third sets only the plain one, so the debug line
// is missing.
TEST(SnaTrace, ListItemsChooseTheClassesInTurn) {
    ApplyTraceOptions(); // registers the change callbacks
    struct Case {
        std::vector<std::string> items;
        bool on;
        bool debug;
    } cases[] = {
        {{"debug"}, true, true}, // debug implies on
        {{"on", "off"}, false, false},
        {{"on"}, true, false},
        {{"OFF", "Debug"}, true, true},
        {{"debug", "off", "on"}, true, false},
        {{}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.items.empty() ? "(none)" : c.items.front());
        // The registered callback applies the new list at once. The empty list must also clear
        // what the case before it switched on.
        ASSERT_TRUE(plex::test::SetStrList("_sna_trace", c.items));
        plex::test::FdCapture out(1);
        On("an on line");
        Debug("a debug line");
        std::string text = out.Stop();
        EXPECT_EQ(text.find("an on line\n") != std::string::npos, c.on) << text;
        EXPECT_EQ(text.find("a debug line\n") != std::string::npos, c.debug) << text;
    }
}

TEST(SnaTrace, TheFileOpensOnlyWhenAppliedWhileTracing) {
    plex::test::TempDir dir;
    std::string file = dir.file("sna.trc");
    // Tracing has to be off before the file name is set, or the name would open the file straight
    // away.
    ASSERT_TRUE(plex::test::SetStrList("_sna_trace", {}));
    ASSERT_TRUE(XutOptionSetStr(XutOptionLookup("_sna_trace_file"), file.c_str()));
    ApplyTraceOptions();
    EXPECT_FALSE(Exists(file));
    ASSERT_TRUE(plex::test::SetStrList("_sna_trace", {"on"}));
    EXPECT_FALSE(Exists(file)); // kept by name, not opened
    // Setting the same name again is enough to open the file, since tracing is now on.
    ASSERT_TRUE(XutOptionSetStr(XutOptionLookup("_sna_trace_file"), file.c_str()));
    ASSERT_TRUE(Exists(file));
    plex::test::FdCapture out(1);
    Enter("SnaSend");
    Exit("SnaSend", 22);
    unsigned char conv[kConvIdSize] = {0, 1, 2, 0xAB, 4, 5, 6, 0xFF};
    DumpConvId("ICC-CONVID", conv); // a debug line: not written
    std::string text = out.Stop();
    // Each line goes to both the file and standard output. The file is read without a call to
    // close it, so the lines must already have been written out.
    EXPECT_EQ(plex::test::ReadFile(file), "SnaSend: Enter\nSnaSend: Exit, RC = 22\n");
    EXPECT_EQ(text, "SnaSend: Enter\nSnaSend: Exit, RC = 22\n");
    ASSERT_TRUE(plex::test::SetStrList("_sna_trace", {"debug"}));
    plex::test::FdCapture again(1);
    DumpConvId("ICC-CONVID", conv);
    // Each of the eight bytes prints as two upper-case hex digits, leading zero included: 0 gives
    // 00 and 0xAB gives AB.
    EXPECT_EQ(again.Stop(), "ICC-CONVID = 000102AB040506FF\n");
}

} // namespace
