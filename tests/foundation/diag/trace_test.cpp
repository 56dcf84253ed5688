/*
 * Checks which lines a trace writes, what it puts in front of them, which file they go to and how
 * options steer it. A line is measured by its level against the level of the trace, then gets
 * time, prefix and level label as the flags ask, and goes to a file that several traces may share.
 * Bound options change a living trace, so those tests set an option and look at the next line or
 * level. The last two write while another thread is at work and check that lines stay whole.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/options.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"

using plex::test::EnsureOption;
using plex::test::EnvOverride;
using plex::test::FdCapture;
using plex::test::ReadFile;
using plex::test::TempDir;
using plex::test::WriteFile;

TEST(Trace, LevelNames) {
    // Names are matched without regard to case. never and none both mean 0, and the way back from
    // 0 gives never.
    struct Case {
        const char *text;
        bool ok;
        X_INT4 level;
    } cases[] = {{"default", true, -2},  {"ALWAYS", true, -1}, {"never", true, 0},
                 {"NONE", true, 0},      {"error", true, 1},   {"Info_2", true, 5},
                 {"verbose_1", true, 7}, {"debug", true, 9},   {"loud", false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        X_INT4 v = 99;
        EXPECT_EQ(XutTraceLevelStrToVal(c.text, &v), c.ok ? TRUE : FALSE);
        if (c.ok) {
            EXPECT_EQ(v, c.level);
        }
    }
    X_CONST_STR name = nullptr;
    ASSERT_TRUE(XutTraceLevelValToStr(0, &name));
    EXPECT_STREQ(name, "never");
    ASSERT_TRUE(XutTraceLevelValToStr(8, &name));
    EXPECT_STREQ(name, "verbose_2");
    // default and always can be read as words but have no name on the way back, and 10 is past
    // debug, the highest level.
    for (X_INT4 bad : {-1, -2, 10}) {
        EXPECT_FALSE(XutTraceLevelValToStr(bad, &name));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
    struct Sev {
        X_INT4 severity, level;
    } sev[] = {{0, -1}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 6}, {6, 9}, {7, 10000}, {-1, 10000}};
    // Message severities are not trace levels: a warning, 3, becomes level 2, and debug, 6,
    // becomes 9. A severity outside 0 to 6 still succeeds but gives 10000, far above the highest
    // level a trace can have.
    for (const Sev &s : sev) {
        X_INT4 level = 0;
        ASSERT_TRUE(XutTraceMapSeverityToTraceLevel(s.severity, &level));
        EXPECT_EQ(level, s.level) << s.severity;
    }
}

TEST(Trace, LineLevelAgainstTraceLevel) {
    TempDir dir;
    std::string file = dir.file("levels.log");
    XutTraceRec t = XutTraceCreate("levels", file.c_str(), X_TRACE_FLAG_LEVEL, nullptr);
    ASSERT_NE(t, nullptr);
    // A line is written when its level is not above the trace's. 0 is the exception and is never
    // written, while -2 and -1 pass even when the trace stands at 0 or -1. With the trace at 2
    // this leaves -2, -1, 1 and 2 of the thirteen lines tried.
    struct Case {
        X_INT4 trace_level;
        std::vector<X_INT4> written;
    } cases[] = {
        {2, {-2, -1, 1, 2}},
        {0, {-2, -1}},
        {-1, {-2, -1}},
        {9, {-2, -1, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(XutTraceLevelSet(t, c.trace_level));
        for (X_INT4 line = -2; line <= 10; line++)
            XutTrace(t, line, "%ld\n", static_cast<long>(line));
        XutTrace(t, -1, "--\n");
    }
    XutTraceDestroy(&t);
    std::string want;
    // Indexed by level + 2: -2 takes the first label and 3 the sixth, INFO. The empty one stands
    // for level 0, which is never written.
    const char *labels[] = {
        "UNKNOWN: ", "ALWAYS: ", "",          "ERROR: ",    "WARNING: ",  "INFO: ",
        "INFO1: ",   "INFO2: ",  "VERBOSE: ", "VERBOSE1: ", "VERBOSE2: ", "DEBUG: "};
    for (const Case &c : cases) {
        for (X_INT4 l : c.written)
            want += std::string(labels[l + 2]) + std::to_string(l) + "\n";
        want += "ALWAYS: --\n";
    }
    EXPECT_EQ(ReadFile(file), want);
    EXPECT_EQ(t, nullptr);
    XutTraceRec u = XutTraceCreate("u", nullptr, 1, nullptr);
    EXPECT_FALSE(XutTraceLevelSet(u, 10));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(XutTraceLevelSet(u, -3));
    XutTraceDestroy(&u);
}

TEST(Trace, FlagsPrefixAndLabel) {
    struct Case {
        // The flags are bits: 1 for the time, 2 for the prefix and 4 for the level label. 7 asks
        // for the three together, and they stand on the line in that order. A prefix is left out
        // when its bit is off or when it is null.
        X_INT4 flags;
        const char *prefix;
        const char *pattern; // of the line written at level 3
    } cases[] = {
        {X_TRACE_FLAG_PREFIX, nullptr, "text\n"},
        {X_TRACE_FLAG_PREFIX, "", "text\n"},
        {X_TRACE_FLAG_PREFIX, "pre", "\\{pre\\} text\n"},
        {X_TRACE_FLAG_LEVEL, "pre", "INFO: text\n"},
        {X_TRACE_FLAG_TIMESTAMP, nullptr, "\\d\\d:\\d\\d:\\d\\d: text\n"},
        {7, "pre", "\\d\\d:\\d\\d:\\d\\d: \\{pre\\} INFO: text\n"},
        {X_TRACE_FLAG_TIMESTAMP | X_TRACE_FLAG_LEVEL, "pre", "\\d\\d:\\d\\d:\\d\\d: INFO: text\n"},
    };
    TempDir dir;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string file = dir.file("f" + std::to_string(n++));
        XutTraceRec t = XutTraceCreate("flags", file.c_str(), c.flags, c.prefix);
        XutTraceLevelSet(t, 3);
        XutTrace(t, 3, "text\n");
        XutTraceDestroy(&t);
        EXPECT_TRUE(std::regex_match(ReadFile(file), std::regex(c.pattern))) << ReadFile(file);
    }
}

TEST(Trace, AppendStdStreamsAndSharedFiles) {
    TempDir dir;
    std::string file = dir.file("shared.log");
    WriteFile(file, "before\n");
    // The @ is not part of the file name; it asks for appending, which keeps the line already
    // there.
    XutTraceRec a = XutTraceCreate("a", ("@" + file).c_str(), 1, nullptr);
    // Without this the time would stand in front of the lines from a, and the exact comparison
    // below would fail.
    XutTraceFlagClear(a, 1);
    XutTraceRec b = XutTraceCreate("b", ("@" + file).c_str(), 2, nullptr);
    XutTrace(a, 1, "from a\n");
    XutTrace(b, 1, "from b\n");
    XutTraceDestroy(&a);
    // b shares the file with a and must be able to write after a has let go of it.
    XutTrace(b, 1, "b after a\n");
    XutTraceDestroy(&b);
    EXPECT_EQ(ReadFile(file), "before\nfrom a\nfrom b\nb after a\n");
    // Once both are gone the file is closed.
    EXPECT_EQ(XutLookupFile(file.c_str()), nullptr);

    {
        FdCapture out(1);
        XutTraceRec s = XutTraceCreate("s", "stdout", 2, nullptr);
        XutTrace(s, 1, "to stdout\n");
        XutTraceDestroy(&s);
        EXPECT_EQ(out.Stop(), "to stdout\n");
    }
    {
        FdCapture err(2);
        XutTraceRec s = XutTraceCreate("s", "stderr", 2, nullptr);
        XutTrace(s, 1, "to stderr\n");
        // Leaving standard error for another file must not close it, which is checked below for
        // both standard streams.
        XutTraceFileSet(s, "stdout");
        XutTraceDestroy(&s);
        EXPECT_EQ(err.Stop(), "to stderr\n");
    }
    // Neither standard stream was closed by the traces.
    EXPECT_NE(fcntl(1, F_GETFD), -1);
    EXPECT_GE(fprintf(stderr, "%s", ""), 0);
    EXPECT_EQ(ferror(stdout), 0);
}

TEST(Trace, UnopenableFileFallsBackToStdoutWarningOnce) {
    TempDir dir;
    FdCapture out(1);
    XutTraceRec a = XutTraceCreate("a", dir.file("no/such").c_str(), 2, nullptr);
    XutTraceRec b = XutTraceCreate("b", dir.file("no/other").c_str(), 2, nullptr);
    XutTrace(a, 1, "line\n");
    XutTraceDestroy(&a);
    XutTraceDestroy(&b);
    // The warning names the file of a alone; nothing is printed for b, although its file cannot be
    // opened either.
    EXPECT_EQ(out.Stop(), "WARNING: Unable to open trace file <" + dir.file("no/such") +
                              "> switching to stdout.\nline\n");
}

namespace {
// Void because ASSERT returns from the function it stands in. A failure here leaves this helper,
// not the test that called it.
void SetNum(const char *name, X_REAL8 v) {
    XutOption opt = EnsureOption(name, X_OPTION_NUMERIC);
    ASSERT_TRUE(XutOptionSetNum(opt, v));
}
// A null value makes the option unknown, which the size tests use to say that no backup is wanted.
void SetStr(const char *name, const char *v) {
    XutOption opt = EnsureOption(name, X_OPTION_STRING);
    if (v != nullptr)
        ASSERT_TRUE(XutOptionSetStr(opt, v));
    else
        ASSERT_TRUE(XutOptionSetUnknown(opt));
}
} // namespace

// The file is cut back before the first line written after it holds the limit.
TEST(Trace, SizeCut) {
    // The limit is 20 bytes and each line has 11. After one line the file holds 11, so the second
    // is still written; after two it holds 22, so the third cuts first. With a backup name the old
    // contents move there. Without one a plain file is emptied, but a file opened with @ is left
    // uncut and keeps its three lines.
    struct Case {
        const char *mode_prefix;
        const char *backup;
        const char *left;   // the file after the cut and one more line
        const char *backed; // the backup, or NULL
    } cases[] = {
        {"", ".old", "3333333333\n", "1111111111\n2222222222\n"},
        {"", nullptr, "3333333333\n", nullptr},
        {"@", nullptr, "1111111111\n2222222222\n3333333333\n", nullptr},
        {"@", ".old", "3333333333\n", "1111111111\n2222222222\n"},
    };
    TempDir dir;
    SetNum("trace_file_size", 20);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode_prefix) + (c.backup ? c.backup : "-"));
        SetStr("backup_name", c.backup);
        std::string file = dir.file("cut" + std::to_string(n++));
        XutTraceRec t = XutTraceCreate("cut", (c.mode_prefix + file).c_str(), 2, nullptr);
        XutTrace(t, 1, "1111111111\n");
        XutTrace(t, 1, "2222222222\n"); // 22 bytes now: the next line cuts
        XutTrace(t, 1, "3333333333\n");
        XutTraceDestroy(&t);
        EXPECT_EQ(ReadFile(file), c.left);
        if (c.backed != nullptr) {
            EXPECT_EQ(ReadFile(file + c.backup), c.backed);
        }
    }
}

// Another holder of the trace file keeps a working stream across the cut.
TEST(Trace, SizeCutKeepsOtherHoldersStream) {
    TempDir dir;
    SetNum("trace_file_size", 10);
    SetStr("backup_name", ".old");
    std::string file = dir.file("held.log");
    XutTraceRec t = XutTraceCreate("held", file.c_str(), 2, nullptr);
    // Takes a second hold on the file the trace writes. The first line is 11 bytes, above the
    // limit of 10, so the second line cuts the file while mine is still held.
    FILE *mine = XutOpenFile(file.c_str(), "w");
    ASSERT_NE(mine, nullptr);
    XutTrace(t, 1, "0123456789\n");
    XutTrace(t, 1, "after cut\n");
    // mine must now lead to the new file: its text belongs behind the line written after the cut,
    // not in the backup.
    ASSERT_GE(fputs("mine\n", mine), 0);
    ASSERT_EQ(fflush(mine), 0);
    EXPECT_EQ(ReadFile(file), "after cut\nmine\n");
    EXPECT_EQ(ReadFile(file + ".old"), "0123456789\n");
    EXPECT_TRUE(XutCloseFile(mine));
    XutTraceDestroy(&t);
}

TEST(Trace, FlagsOptionWords) {
    struct Case {
        std::vector<const char *> words; // empty: the option made unknown
        bool timestamp_env;
        // Binding replaces the flags the trace was created with, 6, by the words of the list.
        // level and timestamp give 4 + 1 = 5, bogus is passed over, and the environment variable
        // adds 1 with or without words.
        X_INT4 flags;
    } cases[] = {
        {{"level", "timestamp"}, false, 5},
        {{"PREFIX", "bogus"}, false, 2},
        {{"prefix"}, true, 3},
        {{}, false, 0},
        {{}, true, 1},
    };
    TempDir dir;
    XutOption opt = EnsureOption("test_trace_flags", X_OPTION_ENUM_LIST);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        EnvOverride env("ZBTIMESTAMPOUTPUT",
                        c.timestamp_env ? std::optional<std::string>("1") : std::nullopt);
        XutTraceRec t = XutTraceCreate("f", dir.file("f").c_str(), 6, "pre");
        if (c.words.empty()) {
            ASSERT_TRUE(XutOptionSetUnknown(opt));
        } else {
            std::vector<std::string> texts(c.words.begin(), c.words.end());
            // Sized up front because each node points at the next one, and the vector must not
            // move them after that.
            std::vector<XutStrListNode> nodes(texts.size());
            for (size_t i = 0; i < texts.size(); i++)
                nodes[i] = {i + 1 < texts.size() ? &nodes[i + 1] : nullptr, texts[i].data()};
            ASSERT_TRUE(XutOptionSetEnumList(opt, nodes.data()));
        }
        ASSERT_TRUE(XutTraceFlagsOptionBind(t, "test_trace_flags"));
        // Record the flags through what a line shows.
        XutTraceLevelSet(t, 3);
        // The same name is used in each round and has no @, so the file must start empty; a line
        // left from the case before would bring in its flags.
        XutTraceFileSet(t, dir.file("out").c_str());
        XutTrace(t, 3, "x\n");
        std::string line = ReadFile(dir.file("out"));
        X_INT4 seen = 0;
        if (std::regex_search(line, std::regex("^\\d\\d:\\d\\d:\\d\\d: ")))
            seen |= 1;
        if (line.find("{pre} ") != std::string::npos)
            seen |= 2;
        if (line.find("INFO: ") != std::string::npos)
            seen |= 4;
        EXPECT_EQ(seen, c.flags) << line;
        ASSERT_TRUE(XutTraceFlagsOptionUnbind(t, "test_trace_flags"));
        XutTraceDestroy(&t);
    }
}

TEST(Trace, LevelAndFileOptionsFollowChanges) {
    TempDir dir;
    XutOption level = XutTraceLevelOptionCreate("test_trace_level");
    ASSERT_NE(level, nullptr);
    XutOption file = XutTraceFileOptionCreate("test_trace_file");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(XutOptionSetEnum(level, "loud"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    XutTraceRec t = XutTraceCreate("bound", nullptr, 2, nullptr);
    // Binding a level to an option that does not exist succeeds, unlike binding a catalog's file
    // name.
    EXPECT_TRUE(XutTraceLevelOptionBind(t, "no_such_option"));
    ASSERT_TRUE(XutTraceLevelOptionBind(t, "test_trace_level"));
    ASSERT_TRUE(XutTraceFileOptionBind(t, "test_trace_file"));
    X_INT4 v = 0;
    XutTraceLevelGet(t, &v);
    EXPECT_EQ(v, 2); // no value yet: unchanged
    ASSERT_TRUE(XutOptionSetEnum(level, "DEBUG"));
    XutTraceLevelGet(t, &v);
    EXPECT_EQ(v, 9);
    ASSERT_TRUE(XutOptionSetStr(file, dir.file("t.log").c_str()));
    XutTrace(t, 9, "debug line\n");
    EXPECT_EQ(ReadFile(dir.file("t.log")), "debug line\n");
    // Unbinding leaves the last value in place: the level stays 9 although the option is then set
    // to never.
    ASSERT_TRUE(XutTraceLevelOptionUnbind(t, "test_trace_level"));
    ASSERT_TRUE(XutTraceFileOptionUnbind(t, "test_trace_file"));
    ASSERT_TRUE(XutOptionSetEnum(level, "never"));
    XutTraceLevelGet(t, &v);
    EXPECT_EQ(v, 9);
    XutTraceDestroy(&t);
    // Unbound before the destroy: a later change calls nothing on the freed trace.
    ASSERT_TRUE(XutOptionSetStr(file, dir.file("t2.log").c_str()));
    ASSERT_TRUE(XutOptionSetEnum(level, "info"));
}

TEST(Trace, DefaultOptionsAreNamedByTheTrace) {
    TempDir dir;
    XutTraceRec t = XutTraceCreate("conn", nullptr, 2, nullptr);
    // The create calls also bind the option to the trace, which is why setting verbose below moves
    // the level to 6 without a bind call.
    XutOption level = XutTraceLevelDefaultOptionCreate(t);
    XutOption file = XutTraceFileDefaultOptionCreate(t);
    XutOption flags = XutTraceFlagsDefaultOptionCreate(t);
    ASSERT_NE(level, nullptr);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(flags, nullptr);
    EXPECT_STREQ(XutOptionGetName(level), "trace_level_conn");
    EXPECT_STREQ(XutOptionGetName(file), "trace_file_conn");
    EXPECT_STREQ(XutOptionGetName(flags), "trace_flags_conn");
    EXPECT_EQ(XutTraceLevelDefaultOptionLookup(t), level);
    EXPECT_EQ(XutTraceFileDefaultOptionLookup(t), file);
    EXPECT_EQ(XutTraceFlagsDefaultOptionLookup(t), flags);
    // The flags option starts as "prefix" and the trace follows it.
    XutStrListNode *list = nullptr;
    ASSERT_TRUE(XutOptionGetEnumList(flags, &list));
    EXPECT_STREQ(list->text, "prefix");
    EXPECT_EQ(list->next, nullptr);
    ASSERT_TRUE(XutOptionSetEnum(level, "verbose"));
    X_INT4 v = 0;
    XutTraceLevelGet(t, &v);
    EXPECT_EQ(v, 6);
    // These calls need the trace to find its options, so they go before the trace does. A second
    // destroy finds nothing and fails.
    EXPECT_TRUE(XutTraceLevelDefaultOptionDestroy(t));
    EXPECT_TRUE(XutTraceFileDefaultOptionDestroy(t));
    EXPECT_TRUE(XutTraceFlagsDefaultOptionDestroy(t));
    EXPECT_EQ(XutTraceLevelDefaultOptionLookup(t), nullptr);
    EXPECT_FALSE(XutTraceLevelDefaultOptionDestroy(t));
    XutTraceDestroy(&t);
}

TEST(Trace, CatalogMessagesAtTheirSeverity) {
    // 9942: a number the library does not raise, so its text may take any arguments.
    TempDir dir;
    std::string cat_file = dir.file("t.cat");
    WriteFile(cat_file, "VES-VT-09942-D Debug text %s.\nVES-VT-00043-W Warned.\n");
    XutCat cat = XutCatCreate(cat_file.c_str());
    std::string file = dir.file("cat.log");
    XutTraceRec t = XutTraceCreate("cat", file.c_str(), 2, nullptr);
    EXPECT_FALSE(XutTraceCat(t, 1, 43)); // no catalog yet
    ASSERT_TRUE(XutTraceCatalogBind(cat, t));
    XutCatRelease(cat); // the trace holds its own reference
    XutTraceLevelSet(t, 8);
    XutTraceCat(t, -2, 9942, "a"); // severity 6 gives level 9: not written at 8
    XutTraceCat(t, -2, 43);
    XutTraceLevelSet(t, 9);
    XutTraceCat(t, -2, 9942, "b");
    {
        plex::test::OutputCapture out;
        // A missing number is told to the output function, not to the trace file, which is why
        // cat.log ends up with two lines.
        EXPECT_FALSE(XutTraceCat(t, 1, 44));
        EXPECT_EQ(out.text(), "VES-VT-00000-W String lookup failed for message id 44\n");
    }
    XutTraceDestroy(&t);
    EXPECT_EQ(ReadFile(file), "Warned.\nDebug text b.\n");
}

TEST(Trace, CreateWithCatalogFollowsCatalogOptions) {
    TempDir dir;
    WriteFile(dir.file("c.cat"), "VES-VT-00001-I one\n");
    // The options need their values before the trace is created, because XutTraceCreateWithCatalog
    // takes its catalog from catalog_file and the identifier setting from catalog_flags.
    XutOption opt = EnsureOption("catalog_file", X_OPTION_STRING);
    ASSERT_TRUE(XutOptionSetStr(opt, dir.file("c.cat").c_str()));
    XutOption flags = EnsureOption("catalog_flags", X_OPTION_ENUM_LIST);
    const struct {
        const char *flags; // NULL: no flags
        const char *line;
    } cases[] = {{"id", "VES-VT-00001-I one\n"}, {nullptr, "one\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags != nullptr ? c.flags : "none");
        XutStrListNode node{nullptr, const_cast<X_STR>(c.flags)};
        ASSERT_TRUE(c.flags != nullptr ? XutOptionSetEnumList(flags, &node)
                                       : XutOptionSetUnknown(flags));
        std::string file = dir.file(std::string("c-") + (c.flags != nullptr ? "id" : "none"));
        XutTraceRec t = XutTraceCreateWithCatalog("wc", file.c_str(), 2, nullptr);
        XutTraceCat(t, 1, 1);
        XutTraceDestroy(&t);
        EXPECT_EQ(ReadFile(file), c.line);
    }
}

// Lines of two threads through two traces on one file never mix.
TEST(TraceThreads, LinesNeverInterleave) {
    XutInitThreads();
    TempDir dir;
    std::string file = dir.file("mt.log");
    XutTraceRec a = XutTraceCreate("a", file.c_str(), 2, "A");
    // Both traces write to one shared file, so a lock for each trace would not be enough; whole
    // lines have to be kept together for the file.
    XutTraceRec b = XutTraceCreate("b", file.c_str(), 2, "B");
    constexpr int kLines = 2000;
    auto writer = [](XutTraceRec t, char c) {
        std::string body(60, c);
        for (int i = 0; i < kLines; i++)
            XutTrace(t, 1, "%s %d\n", body.c_str(), i);
    };
    std::thread ta(writer, a, 'a'), tb(writer, b, 'b');
    ta.join();
    tb.join();
    XutTraceDestroy(&a);
    XutTraceDestroy(&b);
    std::istringstream in(ReadFile(file));
    std::string line;
    int count = 0;
    std::regex whole("\\{([AB])\\} (a{60}|b{60}) \\d+");
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        // A and a both give 0, B and b both 1, so the prefix and the body must come from the same
        // trace.
        EXPECT_EQ(m[1].str()[0] - 'A', m[2].str()[0] - 'a') << line;
        count++;
    }
    // Two writers with 2000 lines each: none of the 4000 may be lost.
    EXPECT_EQ(count, 2 * kLines);
}

// One thread changes the prefix and level while another writes.
TEST(TraceThreads, PrefixAndLevelChangeWhileWriting) {
    XutInitThreads();
    TempDir dir;
    XutTraceRec t = XutTraceCreate("p", dir.file("p.log").c_str(), 2, "start");
    std::atomic<bool> done{false};
    std::thread w([&] {
        for (int i = 0; i < 3000; i++)
            XutTrace(t, 1, "line %d\n", i);
        done = true;
    });
    int n = 0;
    while (!done) {
        // The prefix may be replaced or dropped while the writer is using it, so each line must
        // show one complete prefix or none.
        XutTracePrefixSet(t, (n % 2) ? "one prefix" : nullptr);
        // Level 0 on every third round drops the writer's lines, so how many arrive is left to
        // chance and not checked.
        XutTraceLevelSet(t, (n % 3) ? 2 : 0);
        n++;
    }
    w.join();
    XutTraceDestroy(&t);
    std::istringstream in(ReadFile(dir.file("p.log")));
    std::string line;
    while (std::getline(in, line))
        ASSERT_TRUE(std::regex_match(line, std::regex("(\\{(one prefix|start)\\} )?line \\d+")))
            << line;
}
