// Error-file reports over the fixture files: the entry search, the severity test, the
// section chosen by the feedback level, the facility's messages and the rewind.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <string>

#include "tests/foundation/system/errfile_helpers.h"

using plex::test::ErrFileTest;
using plex::test::ErrFixture;
using plex::test::Printed;

namespace {

struct ReportCase {
    const char *file;
    X_INT4 feedback;
    X_INT4 severity;
    X_INT4 number;
    std::string printed; // after "\nf: "
};

const std::string kNotAvailable = "Error message not available for error number <";
const std::string kUnavailable = "Requested feedback level unavailable for error number <";

// Entry 2 of main declares file, then file_name; entry 3 declares p1 to p10.
void ReportWithValues(X_INT4 number) {
    if (number == 2)
        XutErrReportParams("f", number, "%s", "a.c", "name: %s", "/tmp/a.c", NULL);
    else if (number == 3)
        XutErrReportParams("f", number, "%d", 101, "%d", 102, "%d", 103, "%d", 104, "%d", 105, "%d",
                           106, "%d", 107, "%d", 108, "%d", 109, "%d", 110, NULL);
    else
        XutErrReportParams("f", number, NULL);
}

const ReportCase kMainCases[] = {
    {"main", 1, 0, 1, "Expert text of one.\n"},
    {"main", 0, 0, 1, "Novice text of one.\n"},
    {"main", 2, 0, 1, kUnavailable + "1>.\n"},
    {"main", 7, 0, 1, "Expert text of one.\n"},
    // file, declared before file_name, also takes the place of $file_name.
    {"main", 1, 0, 2, "Expert two: a.c_name in a.c, $unknown stays.\n"},
    // The novice text runs to the next separator, over the no_output section.
    {"main", 0, 0, 2, "Novice two: a.c.\nno_output\nQuiet two.\n"},
    {"main", 2, 0, 2, "Quiet two.\n"},
    {"main", 1, 0, 3, "Ten: 101 102 103 104 105 106 107 108 109 1010.\n"},
    {"main", 0, 0, 3, "Novice three.\n"},
    {"main", 1, 0, 4, "Too many parameters <11> requested in error file.\n"},
    {"main", 1, 0, 5, "Too many parameters <-1> requested in error file.\n"},
    // The end word met before the start word.
    {"main", 1, 0, 6, kUnavailable + "6>.\n"},
    {"main", 0, 0, 6, "Only a novice text.\n"},
    {"main", 0, 0, 7, kUnavailable + "7>.\n"},
    // The expert text ends at a "novice" line only: without one it runs on into the next
    // entries.
    {"main", 1, 0, 7,
     "Only an expert text.\n-----\n8\nmild\n0\nexpert\nAn entry without a usable "
     "severity.\n-------\n9\nfatal\n0\nexpert\nExpert nine.\n"},
    {"main", 1, 0, 8, kNotAvailable + "8>.\n"},
    {"main", 2, 0, 9, "Quiet nine.\n"},
    {"main", 0, 0, 9, "Novice nine.\nno_output\nQuiet nine.\n"},
    {"main", 1, 0, 10, "Last expert line.\n"},
    {"main", 0, 0, 10, "Last novice line.\n"},
    {"main", 2, 0, 10, kUnavailable + "10>.\n"},
    {"main", 1, 0, 42, kNotAvailable + "42>.\n"},
    {"main", 1, 0, -1, kNotAvailable + "-1>.\n"},
    // The threshold: warning 0, severe 1, fatal 2.
    {"main", 1, 1, 1, kNotAvailable + "1>.\n"},
    {"main", 1, 1, 2, "Expert two: a.c_name in a.c, $unknown stays.\n"},
    {"main", 1, 2, 2, kNotAvailable + "2>.\n"},
    {"main", 1, 2, 3, "Ten: 101 102 103 104 105 106 107 108 109 1010.\n"},
    {"main", 1, 3, 3, kNotAvailable + "3>.\n"},
    {"main", 1, -5, 1, "Expert text of one.\n"},
};

const ReportCase kOtherCases[] = {
    {"cut_count", 1, 0, 2, "Error reading number of parameters in error file.\n"},
    {"cut_names", 1, 0, 2, "Error parsing parameter name in error file.\n"},
    {"cut_section", 0, 0, 2, kUnavailable + "2>.\n"},
    {"cut_section", 1, 0, 2, "Expert two, no novice text follows.\n"},
    {"empty", 1, 0, 1, kNotAvailable + "1>.\n"},
    // Long lines keep 254 characters; their tails are no lines of their own.
    {"long", 1, 0, 2,
     std::string(254, 'A') + "\n" + std::string(254, 'B') + "\n3\nwarning\n0\nexpert\n" +
         "Fake three.\n" + std::string(254, 'C') + "\nStill expert two.\n"},
    {"long", 0, 0, 2, "Novice two.\n"},
    {"long", 1, 0, 3, kNotAvailable + "3>.\n"},
    {"long", 1, 0, 4, "Expert four.\n"},
};

class ErrReport : public ErrFileTest {
  protected:
    void Check(const ReportCase &c, const char *file) {
        SCOPED_TRACE(std::string(file) + " entry " + std::to_string(c.number) + " feedback " +
                     std::to_string(c.feedback) + " severity " + std::to_string(c.severity));
        Use(ErrFixture(file));
        XutErrFeedbackSet(c.feedback);
        XutErrSeveritySet(c.severity);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(Printed([&] { ReportWithValues(c.number); }), "\nf: " + c.printed);
        // The number is set whatever the file says.
        EXPECT_EQ(XutErrNumGet(), c.number);
    }
};

TEST_F(ErrReport, EntriesOfTheFixtureFiles) {
    for (const ReportCase &c : kMainCases)
        Check(c, c.file);
    for (const ReportCase &c : kOtherCases)
        Check(c, c.file);
}

// A file written with "\r\n" lines reads as the one written with "\n".
TEST_F(ErrReport, CrlfLinesReadAsLf) {
    for (const ReportCase &c : kMainCases)
        Check(c, "crlf");
}

TEST_F(ErrReport, LevelsAreStoredUnchecked) {
    EXPECT_EQ(XutErrSeverityGet(), 0);
    EXPECT_EQ(XutErrFeedbackGet(), 0);
    EXPECT_EQ(XutErrSeveritySet(-3), -3);
    EXPECT_EQ(XutErrFeedbackSet(99), 99);
    EXPECT_EQ(XutErrSeverityGet(), -3);
    EXPECT_EQ(XutErrFeedbackGet(), 99);
}

// Whichever way a report ends, the file is rewound: the next two reports both find entries
// at the start of the file.
TEST_F(ErrReport, EveryEndRewindsTheFile) {
    struct End {
        const char *file;
        X_INT4 feedback;
        X_INT4 severity;
        X_INT4 number;
    } ends[] = {
        {"main", 1, 0, 42}, // not found
        {"main", 1, 0, 8},  // no severity
        {"main", 1, 1, 1},  // below the threshold
        {"main", 1, 0, 4},  // too many parameters
        {"main", 1, 0, 5},  // negative count
        {"main", 1, 0, 6},  // section unavailable
        {"main", 1, 0, 9},  // printed to the next separator
        {"main", 0, 0, 10}, // printed to the end of the file
        {"cut_count", 1, 0, 2}, {"cut_names", 1, 0, 2}, {"cut_section", 0, 0, 2}, {"long", 1, 0, 4},
    };
    for (const End &e : ends) {
        SCOPED_TRACE(std::string(e.file) + " entry " + std::to_string(e.number));
        Use(ErrFixture(e.file));
        XutErrFeedbackSet(e.feedback);
        XutErrSeveritySet(e.severity);
        Printed([&] { ReportWithValues(e.number); });
        XutErrFeedbackSet(1);
        XutErrSeveritySet(0);
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(Printed([] { XutErrReportParams("f", 1, NULL); }),
                      "\nf: Expert text of one.\n");
    }
}

TEST_F(ErrReport, OpeningTheFile) {
    plex::test::TempDir dir;
    // ZBERRDIR before ZBHOME.
    env_.set("ZBHOME", dir.path());
    Use(ErrFixture("main"));
    EXPECT_TRUE(XutErrOpenFile());
    EXPECT_TRUE(XutErrOpenFile()); // already open
    EXPECT_TRUE(XutErrCloseFile());
    EXPECT_TRUE(XutErrCloseFile()); // none open

    env_.set("ZBERRDIR", std::nullopt);
    env_.set("ZBHOME", ErrFixture("main"));
    XutErrFeedbackSet(1);
    EXPECT_EQ(Printed([] { XutErrReportParams(nullptr, 1, NULL); }),
              "\nunknown_func_name: Expert text of one.\n");

    XutErrCloseFile();
    env_.set("ZBHOME", dir.path());
    const std::string name = dir.path() + "/error/errors.txt";
    EXPECT_EQ(Printed([] { EXPECT_FALSE(XutErrOpenFile()); }),
              "Error opening file \"" + name + "\" \n");
    EXPECT_EQ(Printed([] { XutErrReportParams("f", 1, NULL); }),
              "\nf: Error opening file \"" + name + "\" \nUnable to open error file.\n");

    env_.set("ZBHOME", std::nullopt);
    EXPECT_EQ(Printed([] { XutErrReportParams("f", 1, NULL); }),
              "\nf: XutErrOpenFile: Environment variable ZBHOME is not set.\n"
              "Unable to open error file.\n");
    EXPECT_EQ(XutErrNumGet(), 1);
}

// The file is opened close-on-exec.
TEST_F(ErrReport, FileIsCloseOnExec) {
    Use(ErrFixture("main"));
    std::set<int> before;
    for (int fd = 0; fd < 1024; fd++)
        if (fcntl(fd, F_GETFD) >= 0)
            before.insert(fd);
    ASSERT_TRUE(XutErrOpenFile());
    int opened = 0;
    for (int fd = 0; fd < 1024; fd++) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && before.count(fd) == 0) {
            opened++;
            EXPECT_NE(flags & FD_CLOEXEC, 0);
        }
    }
    EXPECT_EQ(opened, 1);
}

} // namespace
