// Error-file parameters: the format checks, values through addresses and argument lists,
// "$name" substitution, the pairs of a report and the report-and-jump call.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <climits>
#include <csetjmp>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/foundation/system/errfile_helpers.h"

using plex::test::ErrFileTest;
using plex::test::Printed;

namespace {

// An error file of one entry, number 100, declaring the names and printing the line as its
// expert text.
class ErrParams : public ErrFileTest {
  protected:
    // The count line comes from names.size(), so the header agrees with the list that follows it.
    // Names {"a", "b"} with the line "$a $b" give "-----", "100", "fatal", "2", "a", "b",
    // "expert", "$a $b", "novice". The closing "novice" line is needed because it ends the expert
    // text, and feedback level 1 selects that expert text.
    void Entry(const std::vector<std::string> &names, const std::string &line) {
        std::string text = "-----\n100\nfatal\n" + std::to_string(names.size()) + "\n";
        for (const std::string &name : names)
            text += name + "\n";
        text += "expert\n" + line + "\nnovice\n";
        plex::test::WriteFile(dir_.path() + "/error/errors.txt", text);
        Use(dir_.path());
        XutErrFeedbackSet(1);
    }
    // The error directory has to exist before Entry can write errors.txt into it. A failed mkdir
    // is fatal here, so the test body does not run.
    void SetUp() override {
        ErrFileTest::SetUp();
        std::string error_dir = dir_.path() + "/error";
        ASSERT_EQ(mkdir(error_dir.c_str(), 0700), 0);
    }
    // What a report of entry 100 without pairs prints after "\nf: ".
    static std::string Report() {
        // Any values stored beforehand with XutErrParamSet are used by this report and are gone
        // after it, so a second call shows the bare "$name" words.
        std::string text = Printed([] { XutErrReportParams("f", 100, NULL); });
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // prefix test. The prefix is four characters long, hence substr(4). Other output comes
        // back whole behind "unexpected: ", so a failed comparison shows what was really printed.
        return text.rfind("\nf: ", 0) == 0 ? text.substr(4) : "unexpected: " + text;
    }
    plex::test::TempDir dir_;
};

// Names are replaced in the order the entry declares them, and a name also matches at the head of
// a longer word. With "file" first, "$file_name" becomes "A_name"; with "file_name" first it
// becomes "A". A word stays as written when no declared name matches it or when its slot holds no
// value.
TEST_F(ErrParams, Substitution) {
    // A value and a finished line are both cut at 255 characters. This string just fits by itself;
    // after "ab" there is room for 253 of its characters, so the last two and " tail" are lost.
    // With "%300d" the 299 padding blanks come first, so the cut leaves 255 blanks and no digit.
    const std::string x255(255, 'x');
    struct Case {
        const char *what;
        std::vector<std::string> names;
        std::string line;
        // The argument types differ from row to row, so each variadic call is wrapped in a
        // closure. Rows that use x255 capture it by value, which keeps the c_str() pointer valid
        // while the report runs.
        std::function<void()> report;
        // Some results follow from arithmetic: "%hd" keeps 16 bits, so 70000 - 65536 = 4464 and
        // 40000 - 65536 = -25536. 2.25 is an exact tie at one decimal and rounds to the even
        // digit, giving 2.2, which "%05.1f" pads to "002.2".
        std::string printed;
    } cases[] = {
        {"prefix rule",
         {"file", "file_name"},
         "$file_name|$file",
         [] { XutErrReportParams("f", 100, "%s", "A", "%s", "B", NULL); },
         "A_name|A\n"},
        {"longer name first",
         {"file_name", "file"},
         "$file_name|$file",
         [] { XutErrReportParams("f", 100, "%s", "A", "%s", "B", NULL); },
         "A|B\n"},
        {"unknown words kept",
         {"a"},
         "$nope, $$a and end$",
         [] { XutErrReportParams("f", 100, "%d", 1, NULL); },
         "$nope, $$a and end$\n"},
        {"several in a line",
         {"a", "b"},
         "$a+$b=$a$b.",
         [] { XutErrReportParams("f", 100, "%d", 1, "%d", 2, NULL); },
         "1+2=12.\n"},
        {"declared without a value",
         {"a", "b"},
         "[$a][$b]",
         [] { XutErrReportParams("f", 100, "%d", 7, NULL); },
         "[7][$b]\n"},
        {"value beyond the count",
         {"a"},
         "[$a][$b]",
         [] { XutErrReportParams("f", 100, "%d", 7, "%d", 8, NULL); },
         "[7][$b]\n"},
        {"width and precision",
         {"r", "i"},
         "<$r><$i>",
         [] { XutErrReportParams("f", 100, "%8.3f", 3.14159, "%-5d|", 42, NULL); },
         "<   3.142><42   |>\n"},
        {"text before the percent dropped",
         {"v"},
         "$v",
         [] { XutErrReportParams("f", 100, "value %05.1f", 2.25, NULL); },
         "002.2\n"},
        {"percent signs",
         {"a", "b"},
         "$a $b",
         [] { XutErrReportParams("f", 100, "%d%%", 50, "%% %x", 255, NULL); },
         "50% % ff\n"},
        {"short beyond 16 bits",
         {"a", "b"},
         "$a $b",
         [] { XutErrReportParams("f", 100, "%hd", 70000, "%hd", 40000, NULL); },
         "4464 -25536\n"},
        {"long",
         {"a", "b"},
         "$a $b",
         [] { XutErrReportParams("f", 100, "%ld", LONG_MAX, "%lx", -1L, NULL); },
         "9223372036854775807 ffffffffffffffff\n"},
        {"characters",
         {"a", "b"},
         "$a$b",
         [] { XutErrReportParams("f", 100, "%c", 'Z', "%lc", 'y', NULL); },
         "Zy\n"},
        {"texts",
         {"a", "b", "c"},
         "$a|$b|$c",
         [] {
             // The precision in "%.3s" takes three characters of "abcdef". "%ls" is given a plain
             // char string and prints it as such, so the "l" does not ask for wide text here.
             XutErrReportParams("f", 100, "%s", "text", "%.3s", "abcdef", "%ls", "narrow", NULL);
         },
         "text|abc|narrow\n"},
        {"NULL text",
         {"a"},
         "$a",
         [] { XutErrReportParams("f", 100, "%s", static_cast<const char *>(nullptr), NULL); },
         "(null)\n"},
        {"at the limit",
         {"s"},
         "$s",
         [=] { XutErrReportParams("f", 100, "%s", x255.c_str(), NULL); },
         x255 + "\n"},
        {"cut at the limit",
         {"s"},
         "ab$s tail",
         [=] { XutErrReportParams("f", 100, "%s", x255.c_str(), NULL); },
         "ab" + x255.substr(2) + "\n"},
        {"text after a cut value",
         {"s", "t"},
         "$s$t!",
         [=] { XutErrReportParams("f", 100, "%s", x255.c_str(), "%s", "more", NULL); },
         x255 + "\n"},
        {"a wide width",
         {"s"},
         "$s",
         [] { XutErrReportParams("f", 100, "%300d", 1, NULL); },
         std::string(255, ' ') + "\n"},
    };
    // One report empties the slots, so values do not leak from a row into the next, and Entry
    // writes a new file for every row.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Entry(c.names, c.line);
        EXPECT_EQ(Printed(c.report), "\nf: " + c.printed);
    }
}

// Values stored through their addresses print as the report's pairs do.
TEST_F(ErrParams, ParamSetReadsThroughTheAddress) {
    // The position in this list is the parameter number: "i" is slot 1 and "n" is slot 7.
    Entry({"i", "l", "h", "r", "c", "s", "n"}, "$i $l $h $r $c $s $n");
    // The format decides how many bytes are read at the address, so each variable needs the type
    // its conversion implies: X_INT4 for "%d", long for "%ld", X_INT2 for "%hd", double for "%.2e"
    // and a single char for "%c".
    const X_INT4 i = -7;
    const long l = LONG_MIN;
    const X_INT2 h = -2;
    const double r = 0.5;
    const char c = 'q';
    char text[] = "copied";
    EXPECT_TRUE(XutErrParamSet(1, "%d", &i));
    EXPECT_TRUE(XutErrParamSet(2, "%ld", &l));
    EXPECT_TRUE(XutErrParamSet(3, "%hd", &h));
    EXPECT_TRUE(XutErrParamSet(4, "%.2e", &r));
    EXPECT_TRUE(XutErrParamSet(5, "%c", &c));
    // For a text the value is the address of its first character, not the address of a pointer to
    // it.
    EXPECT_TRUE(XutErrParamSet(6, "%s", text));
    // A null value is accepted for "%s" and prints as "(null)", whereas "%d" and "%c" refuse it,
    // as ParamSetChecks shows.
    EXPECT_TRUE(XutErrParamSet(7, "%s", nullptr));
    text[0] = 'X'; // the slot holds its own copy
    EXPECT_EQ(Report(), "-7 -9223372036854775808 -2 5.00e-01 q copied (null)\n");
    // The report emptied the slots.
    EXPECT_EQ(Report(), "$i $l $h $r $c $s $n\n");

    // Pairs replace only their own slots; XutErrClearParams empties all.
    EXPECT_TRUE(XutErrParamSet(1, "%d", &i));
    // Slot 2 is filled so that the next report can show it surviving: its single pair overwrites
    // slot 1 with "new", while slot 2 still prints -7.
    EXPECT_TRUE(XutErrParamSet(2, "%d", &i));
    EXPECT_EQ(Printed([] { XutErrReportParams("f", 100, "%s", "new", NULL); }),
              "\nf: new -7 $h $r $c $s $n\n");
    EXPECT_TRUE(XutErrParamSet(1, "%d", &i));
    XutErrClearParams();
    EXPECT_EQ(Report(), "$i $l $h $r $c $s $n\n");
}

// The checks in their order: NULL format, number, "%", conversion, size modifier, value.
// A refused parameter prints its message, sets no error number and leaves its slot as it
// was.
TEST_F(ErrParams, ParamSetChecks) {
    Entry({"p"}, "[$p]");
    const int value = 5;
    // Rows with two faults pin the order of the checks. Number 0 with a null format reports the
    // format, and number 11 with "none" reports the number. For "at %q" the message quotes the
    // format from its percent sign on, as "%q".
    struct Case {
        X_INT4 number;
        const char *format;
        const void *value;
        std::string printed; // "" when accepted
    } cases[] = {
        {1, nullptr, &value, "XutErrParamSet: Format string is NULL.\n"},
        {0, nullptr, &value, "XutErrParamSet: Format string is NULL.\n"},
        {0, "%d", &value, "XutErrParamSet: Parameter number <0> must be between <1> and <10>.\n"},
        {11, "none", &value,
         "XutErrParamSet: Parameter number <11> must be between <1> and <10>.\n"},
        {-1, "%d", &value, "XutErrParamSet: Parameter number <-1> must be between <1> and <10>.\n"},
        {1, "none", &value, "Format string <none> for parameter <1> is bad.\n"},
        {1, "at %q", &value,
         "Conversion character error in format string <%q> for parameter <1>.\n"},
        {1, "%n", &value, "Conversion character error in format string <%n> for parameter <1>.\n"},
        {1, "%hn", &value,
         "Conversion character error in format string <%hn> for parameter <1>.\n"},
        {1, "%*d", &value,
         "Conversion character error in format string <%*d> for parameter <1>.\n"},
        {1, "%2$d", &value,
         "Conversion character error in format string <%2$d> for parameter <1>.\n"},
        {1, "%d and %s", &value,
         "Conversion character error in format string <%d and %s> for parameter <1>.\n"},
        {1, "%d%", &value,
         "Conversion character error in format string <%d%> for parameter <1>.\n"},
        {1, "%%", &value, "Conversion character error in format string <%%> for parameter <1>.\n"},
        {1, "%lld", &value,
         "Conversion character error in format string <%lld> for parameter <1>.\n"},
        {1, "%Lq", &value,
         "Conversion character error in format string <%Lq> for parameter <1>.\n"},
        {1, "%lf", &value, "Invalid size spec in format string.\n"},
        {1, "%hg", &value, "Invalid size spec in format string.\n"},
        {1, "%LE", &value, "Invalid size spec in format string.\n"},
        {1, "%Ld", &value, "Invalid size spec in format string.\n"},
        {1, "%d", nullptr, "XutErrParamSet: Value is NULL.\n"},
        {1, "%c", nullptr, "XutErrParamSet: Value is NULL.\n"},
        {1, "%Lc", "c", ""},
        {1, "%hs", "text", ""},
        {1, "%+#o", &value, ""},
        {10, "%X", &value, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("format ") + (c.format ? c.format : "NULL") + " number " +
                     std::to_string(c.number));
        // Slot 1 is filled again for each row, because the Report call at the end of the previous
        // row emptied it.
        ASSERT_TRUE(XutErrParamSet(1, "%s", "kept"));
        // This number acts as a marker: if the call set an error number of its own, the comparison
        // below would fail.
        XutErrNumSet(X_ERR_VALUE_SAME);
        X_BOOL ok = TRUE;
        EXPECT_EQ(Printed([&] { ok = XutErrParamSet(c.number, c.format, c.value); }), c.printed);
        EXPECT_EQ(ok, c.printed.empty() ? TRUE : FALSE);
        // This has to be read before Report, since a report sets the error number to its entry,
        // 100.
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_SAME);
        // Slot 1 keeps its text after a refusal, and also when number 10 is accepted, because that
        // fills another slot. Number 10 is valid although the entry declares one name: the range
        // is that of the slots, not of the entry.
        if (!ok || c.number != 1)
            EXPECT_EQ(Report(), "[kept]\n");
        else
            EXPECT_NE(Report(), "[kept]\n");
    }
}

// A refused pair ends the report at once: its message only, no error number, and the
// slots as they were when it was met.
TEST_F(ErrParams, RefusedPairEndsTheReport) {
    // All three slots are filled first, so that the final line can tell a replaced slot from an
    // untouched one.
    Entry({"a", "b", "c"}, "$a $b $c");
    ASSERT_TRUE(XutErrParamSet(1, "%s", "one"));
    ASSERT_TRUE(XutErrParamSet(2, "%s", "two"));
    ASSERT_TRUE(XutErrParamSet(3, "%s", "three"));
    struct Case {
        std::function<void()> report;
        std::string printed;
    } cases[] = {
        {[] { XutErrReportParams("f", 100, "%s", "new", "%n", nullptr, NULL); },
         "Conversion character error in format string <%n> for parameter <2>.\n"},
        {[] { XutErrReportParams("f", 100, "%s", "new", "bad", 1, NULL); },
         "Format string <bad> for parameter <2> is bad.\n"},
        {[] { XutErrReportParams("f", 100, "%s", "new", "%Lf", 1.0, NULL); },
         "Invalid size spec in format string.\n"},
    };
    // Each report begins with a good pair and has its fault in the second, so the first pair is
    // already stored when the report is given up.
    for (const Case &c : cases) {
        XutErrNumSet(X_ERR_VALUE_SAME);
        EXPECT_EQ(Printed(c.report), c.printed);
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_SAME);
    }
    // "new" got into slot 1 before the bad pair was met, while slots 2 and 3 kept their values.
    // Unlike a finished report, a refused one does not empty the slots.
    EXPECT_EQ(Report(), "new two three\n");
}

TEST_F(ErrParams, TenPairsAndEleven) {
    // "p1" is declared before "p10", so the prefix rule decides the first word: with 1 in slot 1,
    // "$p10" prints as "10" whatever slot 10 holds.
    Entry({"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "p10"},
          "$p10,$p9,$p8,$p7,$p6,$p5,$p4,$p3,$p2");
    // The tenth value is a 'T' that must not show up, which proves that the leading "10" does not
    // come from slot 10.
    EXPECT_EQ(Printed([] {
                  XutErrReportParams("f", 100, "%d", 1, "%d", 2, "%d", 3, "%d", 4, "%d", 5, "%d", 6,
                                     "%d", 7, "%d", 8, "%d", 9, "%c", 'T', NULL);
              }),
              "\nf: 10,9,8,7,6,5,4,3,2\n"); // $p10 is $p1 followed by "0"
    // The eleventh pair is met, reported and not read; the report goes on with ten.
    EXPECT_EQ(Printed([] {
                  // "%n" would draw a conversion message if it were checked, so its absence from
                  // the output shows that reading stops at the eleventh format.
                  XutErrReportParams("f", 100, "%d", 1, "%d", 2, "%d", 3, "%d", 4, "%d", 5, "%d", 6,
                                     "%d", 7, "%d", 8, "%d", 9, "%d", 10, "%n", nullptr,
                                     "never read", NULL);
              }),
              "XutErrReportParams: Too many parameters supplied.\n\nf: 10,9,8,7,6,5,4,3,2\n");
    // The surplus pair does not stop the report, so the number is set as usual.
    EXPECT_EQ(XutErrNumGet(), 100);
}

// Turns a variadic call into the va_list that XutErrVReportParams takes. The list starts after
// number and, as in the direct call, a NULL in place of a format ends the pairs.
void ReportArgs(const char *func, X_INT4 number, ...) {
    va_list args;
    va_start(args, number);
    XutErrVReportParams(func, number, args);
    va_end(args);
}

TEST_F(ErrParams, ArgumentListForm) {
    Entry({"a", "b"}, "$a/$b");
    EXPECT_EQ(Printed([] { ReportArgs("g", 100, "%g", 1.5, "%u", 3u, NULL); }), "\ng: 1.5/3\n");
}

// setjmp's return value and what a jump leaves behind, in places the jump cannot clobber.
volatile int jumped = 0;

// The report is made with the test's own buffer, so control comes back through setjmp instead of
// through the call.
TEST_F(ErrParams, JumpToTheCallersBuffer) {
    Entry({"a"}, "[$a]");
    static jmp_buf env;
    // The capture is opened in this function, before setjmp, because the jump returns to this
    // frame and Stop has to be reachable from there.
    plex::test::FdCapture capture(1);
    // The first pass yields 0 and makes the report; the jump arrives here again with 1 and skips
    // it.
    jumped = setjmp(env);
    if (jumped == 0)
        XutErrReportParamsJmp("f", 100, env, "%d", 9, NULL);
    // Capturing ends before the checks, so that failure messages still reach standard output.
    std::string printed = capture.Stop();
    EXPECT_EQ(jumped, 1);
    EXPECT_EQ(printed, "\nf: [9]\n");
    EXPECT_EQ(XutErrNumGet(), 100);
    // The slots were emptied before the jump.
    EXPECT_EQ(Report(), "[$a]\n");
}

// Passing a null buffer makes the report use the library's own one, which the setjmp below has
// filled.
TEST_F(ErrParams, JumpToTheLibraryBufferOnceArmed) {
    Entry({"a"}, "[$a]");
    // XutInit comes before setjmp because it marks the buffer as unarmed; run afterwards, it would
    // undo the arming.
    XutInit("test");
    plex::test::FdCapture capture(1);
    jumped = setjmp(*XutErrGetJumpBufferPtr());
    if (jumped == 0)
        XutErrReportParamsJmp("f", 100, nullptr, "%d", 9, NULL);
    EXPECT_EQ(capture.Stop(), "\nf: [9]\n");
    EXPECT_EQ(jumped, 1);
}

using ErrParamsDeathTest = ErrParams;

// Until the application arms the library's buffer (marked by XutInit, or all zero before
// it) the default action ends the process.
TEST_F(ErrParamsDeathTest, DefaultJumpEndsTheProcess) {
    // The entry is written in the parent, and the child process that EXPECT_EXIT starts finds it
    // there.
    Entry({"a"}, "[$a]");
    EXPECT_EXIT(XutErrReportParamsJmp("f", 100, nullptr, "%d", 9, NULL), testing::ExitedWithCode(2),
                "");
    // The parent outlives the first exit, so the same process can go on to try the state that
    // XutInit leaves.
    XutInit("test");
    EXPECT_EXIT(XutErrReportParamsJmp("f", 100, nullptr, NULL), testing::ExitedWithCode(2), "");
}

} // namespace
