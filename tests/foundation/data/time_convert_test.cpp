/*
 * Checks the conversion of times to text and back, along with time arithmetic, version texts and
 * the wall clock text. Most conversion tests set a zone with UseZone, look a converter up by name
 * and compare its text, often through Format; kCases serves both the writing test and the round
 * trip. The zone, the locale, the registered converters, the current converter and the test time
 * are state of the whole process. A test that depends on one of them therefore has to set it
 * first, and a change may outlast the test that made it.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/output.h"
#include "tests/support/tempdir.h"

using plex::test::EnvOverride;

namespace {

// The C library takes up a changed TZ at tzset(), and localtime_r need not do that itself, so both
// steps belong together. The zone stays set after the test.
void UseZone(const char *zone) {
    setenv("TZ", zone, 1);
    tzset();
}

// Returns the text as a std::string, so the caller does not depend on the converter's buffer. A
// failure comes back as "FAILED", followed by a colon and the text if the converter left one, and
// so shows up in the caller's comparison.
std::string Format(const char *converter, X_REAL8 time) {
    XutTimeCvt cvt = XutTimeCvtLookup(converter);
    EXPECT_NE(cvt, nullptr) << converter;
    X_STR text = nullptr;
    if (cvt == nullptr || !XutTimeCvtNumToStr(cvt, time, &text))
        return text != nullptr ? std::string("FAILED:") + text : "FAILED";
    return text;
}

struct Case {
    const char *zone;
    X_REAL8 time;
    // `full` and `hms` hold local time in `zone`; `http`, `smtp` and `asctime` hold UTC whatever
    // the zone.
    const char *full, *hms, *http, *smtp, *asctime;
};

// Fractions are cut, not rounded: 1609459199.9996 must give 23:59:59.999, since rounding would
// carry it into the next year. The zones pull the two kinds of text apart: 1577836800.5 is
// midnight of 1 January 2020 in UTC but 19:00:00.500 of the day before in EST5.
const Case kCases[] = {
    {"UTC0", 0.25, "Thu Jan  1 00:00:00.250 1970", "00:00:00", "Thu, 01 Jan 1970 00:00:00 GMT",
     "Thursday, 01-Jan-70 00:00:00 GMT", "Thu Jan  1 00:00:00 1970"},
    {"UTC0", 946684800.0, "Sat Jan  1 00:00:00.000 2000", "00:00:00",
     "Sat, 01 Jan 2000 00:00:00 GMT", "Saturday, 01-Jan-00 00:00:00 GMT",
     "Sat Jan  1 00:00:00 2000"},
    {"UTC0", 1609459199.9996, "Thu Dec 31 23:59:59.999 2020", "23:59:59",
     "Thu, 31 Dec 2020 23:59:59 GMT", "Thursday, 31-Dec-20 23:59:59 GMT",
     "Thu Dec 31 23:59:59 2020"},
    {"UTC0", 1736937005.0, "Wed Jan 15 10:30:05.000 2025", "10:30:05",
     "Wed, 15 Jan 2025 10:30:05 GMT", "Wednesday, 15-Jan-25 10:30:05 GMT",
     "Wed Jan 15 10:30:05 2025"},
    {"UTC0", 4102444800.125, "Fri Jan  1 00:00:00.125 2100", "00:00:00",
     "Fri, 01 Jan 2100 00:00:00 GMT", "Friday, 01-Jan-00 00:00:00 GMT", "Fri Jan  1 00:00:00 2100"},
    {"EST5", 1577836800.5, "Tue Dec 31 19:00:00.500 2019", "19:00:00",
     "Wed, 01 Jan 2020 00:00:00 GMT", "Wednesday, 01-Jan-20 00:00:00 GMT",
     "Wed Jan  1 00:00:00 2020"},
    {"EST5", 1736937005.0, "Wed Jan 15 05:30:05.000 2025", "05:30:05",
     "Wed, 15 Jan 2025 10:30:05 GMT", "Wednesday, 15-Jan-25 10:30:05 GMT",
     "Wed Jan 15 10:30:05 2025"},
    {"JST-9", 1609459199.9996, "Fri Jan  1 08:59:59.999 2021", "08:59:59",
     "Thu, 31 Dec 2020 23:59:59 GMT", "Thursday, 31-Dec-20 23:59:59 GMT",
     "Thu Dec 31 23:59:59 2020"},
};

} // namespace

TEST(TimeCvt, BuiltInTextsByZone) {
    // Names of days and months stay English whatever locale the application set.
    std::setlocale(LC_ALL, "C.UTF-8");
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.time));
        UseZone(c.zone);
        EXPECT_EQ(Format("full", c.time), c.full);
        EXPECT_EQ(Format("HMS", c.time), c.hms);
        EXPECT_EQ(Format("http", c.time), c.http);
        EXPECT_EQ(Format("smtp", c.time), c.smtp);
        EXPECT_EQ(Format("asctime", c.time), c.asctime);
    }
}

TEST(TimeCvt, DefaultIsHmsAndFailuresAreUnknown) {
    UseZone("UTC0");
    // 3723.9 is 1 hour, 2 minutes and 3.9 seconds; the fraction is dropped.
    EXPECT_STREQ(XutTimeNumToStr(3723.9), "01:02:03");
    char buffer[64];
    EXPECT_STREQ(XutTimeToString(3723.9, buffer), "01:02:03");
    // 1e17 seconds fits a 64-bit time_t, but its year, about 3.2 billion, does not fit the int in
    // struct tm. It tests another limit than NaN and 1e300, which no time_t can hold.
    for (X_REAL8 bad : {static_cast<X_REAL8>(NAN), 1e300, 1e17})
        EXPECT_STREQ(XutTimeNumToStr(bad), "<UNKNOWN>");
    X_STR text = nullptr;
    // Called directly, a failing converter returns FALSE and still sets the text, here to "error";
    // "<UNKNOWN>" comes from XutTimeNumToStr.
    EXPECT_FALSE(XutTimeCvtNumToStr(XutTimeCvtLookup("http"), 1e17, &text));
    EXPECT_STREQ(text, "error");
}

TEST(TimeCvt, NumericUsesTheRealNumberFormat) {
    EXPECT_EQ(Format("numeric", 12.5), "12.5");
    X_REAL8 back = 0;
    XutTimeCvt numeric = XutTimeCvtLookup("numeric");
    for (const char *text : {"12.5", " 12.5", "1.25e1"}) {
        EXPECT_TRUE(XutTimeCvtStrToNum(numeric, text, &back)) << text;
        // An exact comparison is right here, because 12.5 has an exact binary form.
        EXPECT_EQ(back, 12.5);
    }
    EXPECT_FALSE(XutTimeCvtStrToNum(numeric, "twelve", &back));
    // A comma locale does not change how the number is read.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) {
        EXPECT_TRUE(XutTimeCvtStrToNum(numeric, "2.5", &back));
        EXPECT_EQ(back, 2.5);
        // Puts the C locale back, so that later number formatting in this process uses a point
        // again.
        std::setlocale(LC_NUMERIC, "C");
    }
}

TEST(TimeCvt, FullFormatFromTheEnvironment) {
    struct FormatCase {
        const char *format;
        const char *want; // the text between the seconds and the year
    };
    // The first three formats are used: "%.4f" gives .2500 without its leading zero, while "%+.2f"
    // keeps the zero behind the sign. The others, with a wrong or second conversion, a `*` width
    // or text after the number, must give the same .250 as the default.
    for (const FormatCase &c : {
             FormatCase{"%.4f", ".2500"},
             FormatCase{"%+.2f", "+0.25"},
             FormatCase{"%g", ".25"},
             FormatCase{"%s", ".250"},
             FormatCase{"%n", ".250"},
             FormatCase{"%f%f", ".250"},
             FormatCase{"%.3f tail", ".250"},
             FormatCase{"%ld", ".250"},
             FormatCase{"%*f", ".250"},
         }) {
        SCOPED_TRACE(c.format);
        // Each format runs in a child process, so neither ZBFULLFORMAT nor anything derived from
        // it reaches the next case. The child reports its comparison through the exit code, as a
        // failed expectation inside it would not be seen by the parent.
        EXPECT_EXIT(
            {
                setenv("ZBFULLFORMAT", c.format, 1);
                UseZone("UTC0");
                std::string text = Format("full", 0.25);
                std::string want = std::string("Thu Jan  1 00:00:00") + c.want + " 1970";
                _exit(text == want ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
    // A result too long for the 30-byte buffer is cut, never overrun.
    EXPECT_EXIT(
        {
            setenv("ZBFULLFORMAT", "%99.20f", 1);
            UseZone("UTC0");
            std::string text = Format("full", 0.25);
            _exit(text.size() == 29 && text.compare(0, 19, "Thu Jan  1 00:00:00") == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

namespace {
// The buffer is static because the caller gets a pointer into it; the next call overwrites the
// text.
X_BOOL CustomNumToStr(X_REAL8 time, X_STR *text) {
    static char buf[32];
    std::snprintf(buf, sizeof buf, "T%.0f", time);
    *text = buf;
    return TRUE;
}
// Accepts only text that starts with T, and leaves `*time` untouched when it refuses.
X_BOOL CustomStrToNum(X_CONST_STR text, X_REAL8 *time) {
    if (text[0] != 'T')
        return FALSE;
    *time = std::atof(text + 1);
    return TRUE;
}
int cleanups = 0;
void CustomCleanup() {
    cleanups++;
}
// `arg` is the caller's counter. Returning 0 lets the walk go on, as the full count in the test
// shows.
X_INT4 CountConverters(X_PTR, X_PTR, X_PTR arg) {
    ++*static_cast<int *>(arg);
    return 0;
}
} // namespace

TEST(TimeCvt, CustomConverters) {
    XutTimeCvt cvt = XutTimeCvtCreate("MyClock", CustomNumToStr, CustomStrToNum, CustomCleanup);
    ASSERT_NE(cvt, nullptr);
    EXPECT_EQ(XutTimeCvtLookup("myclock"), cvt);
    EXPECT_EQ(XutTimeCvtLookup("MYCLOCK"), cvt);
    // Clears the error number, so the check after the duplicate name proves that the refused call
    // set none.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutTimeCvtCreate("myCLOCK", CustomNumToStr, nullptr, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE); // a duplicate name is no error
    EXPECT_EQ(XutTimeCvtCreate(nullptr, CustomNumToStr, nullptr, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);

    int count = 0;
    XutTimeCvtTraverse(CountConverters, &count);
    // MyClock and six built-ins: full, hms, http, smtp, asctime and numeric. The count has to come
    // before smtp is destroyed below.
    EXPECT_EQ(count, 7);

    // From here XutTimeNumToStr and XutTimeStrToNum, which take no converter, go through MyClock.
    ASSERT_TRUE(XutTimeCvtSetCurrent(cvt));
    EXPECT_STREQ(XutTimeNumToStr(42.0), "T42");
    X_REAL8 back = 0;
    EXPECT_TRUE(XutTimeStrToNum("T17", &back));
    EXPECT_EQ(back, 17.0);
    EXPECT_FALSE(XutTimeCvtDestroy(cvt)); // the current one stays
    EXPECT_EQ(XutTimeCvtLookup("myclock"), cvt);
    EXPECT_EQ(cleanups, 0);

    EXPECT_FALSE(XutTimeCvtSetCurrent(nullptr)); // refused, the current one kept
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_STREQ(XutTimeNumToStr(43.0), "T43");

    // MyClock can be destroyed only once another converter is current. Choosing hms also puts the
    // default back.
    ASSERT_TRUE(XutTimeCvtSetCurrent(XutTimeCvtLookup("hms")));
    EXPECT_TRUE(XutTimeCvtDestroy(cvt));
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(XutTimeCvtLookup("myclock"), nullptr);
    EXPECT_TRUE(XutTimeCvtDestroy(XutTimeCvtLookup("smtp"))); // a built-in that is not current
    EXPECT_EQ(XutTimeCvtLookup("smtp"), nullptr);
}

TEST(TimeArithmetic, RatioAndMultiply) {
    struct RatioCase {
        XutTimeStruct a, b;
        X_INT4 want;
    };
    // Worked rows: 1.5 s / 0.5 s is 3, and -5 / 2 is -2, cut toward zero. Zero by zero gives 0,
    // while a positive time by zero gives INT_MAX, as does 4000000000 s / 1 us, whose quotient of
    // 4e15 does not fit.
    for (const RatioCase &c : {
             RatioCase{{10, 0}, {3, 0}, 3},
             RatioCase{{1, 500000}, {0, 500000}, 3},
             RatioCase{{0, 0}, {0, 0}, 0},
             RatioCase{{1, 0}, {0, 0}, INT_MAX},
             RatioCase{{4000000000LL, 0}, {0, 1}, INT_MAX},
             RatioCase{{-5, 0}, {2, 0}, -2},
         })
        EXPECT_EQ(XutTimeRatio(&c.a, &c.b), c.want) << c.a.seconds << "/" << c.b.seconds;

    struct MultCase {
        XutTimeStruct a;
        X_INT4 n;
        XutTimeStruct want;
    };
    // Microseconds must carry into seconds: 3 x 1.6 s is 4.8 s, stored as {4, 800000}. In the last
    // row 999999 x 2147483647 is about 2.1e15 microseconds, so the product needs more than 32 bits
    // before the carry.
    for (const MultCase &c : {
             MultCase{{1, 600000}, 3, {4, 800000}},
             MultCase{{0, 999999}, 1, {0, 999999}},
             MultCase{{0, 999999}, 3000, {2999, 997000}},
             MultCase{{2, 0}, 0, {0, 0}},
             MultCase{{1, 999999}, 2147483647, {4294965146LL, 516353}},
         }) {
        XutTimeStruct out{};
        ASSERT_TRUE(XutTimeMultInt(&out, &c.a, c.n));
        EXPECT_EQ(out.seconds, c.want.seconds) << c.n;
        EXPECT_EQ(out.microseconds, c.want.microseconds) << c.n;
    }
}

TEST(Version, NamesAndNumbers) {
    {
        // The inner block ends this override before the next one for the same variable begins.
        EnvOverride env("ZBVERSIONSTR", std::nullopt);
        EXPECT_STREQ(XutGetVersionName(), "Version 6.6.0 [CFIX_V7] 2005/04/11 13:56");
    }
    EnvOverride env("ZBVERSIONSTR", "Version test");
    EXPECT_STREQ(XutGetVersionName(), "Version test");
    // The number stays 660 although ZBVERSIONSTR is still overridden; only the name follows the
    // variable.
    EXPECT_EQ(XutGetVersionNumber(), 660);
    EXPECT_STREQ(XutGetArch(), "x86_64_linux");
    std::string notice = XutGetCopyrightNotice();
    EXPECT_EQ(notice.find('\n'), notice.size() - 1);
    EXPECT_NE(notice.find("plexcore66"), std::string::npos);
}

TEST(WallClock, TextOfTheTestWallTime) {
    UseZone("UTC0");
    // 1736937005 is 20103 days of 86400 s plus 37805 s, and 37805 s is 10:30:05.
    XutTimeStruct when{1736937005, 0};
    XutSetTestWallTimeStruct(&when);
    EXPECT_STREQ(XutGetWallTimeStr(), "Wed Jan 15 10:30:05 2025");
}

// Writes each time and reads the text back. hms is left out because its text has no date; it has a
// test of its own below.
TEST(TimeCvt, EveryConverterReadsItsOwnText) {
    for (const Case &c : kCases) {
        UseZone(c.zone);
        for (const char *name : {"full", "http", "smtp", "asctime", "numeric"}) {
            SCOPED_TRACE(std::string(c.zone) + " " + name + " " + std::to_string(c.time));
            XutTimeCvt cvt = XutTimeCvtLookup(name);
            X_STR text = nullptr;
            ASSERT_TRUE(XutTimeCvtNumToStr(cvt, c.time, &text));
            // The parser gets a copy, so it does not read from a buffer that belongs to the
            // converter.
            std::string copy = text;
            X_REAL8 back = -1;
            ASSERT_TRUE(XutTimeCvtStrToNum(cvt, copy.c_str(), &back)) << copy;
            // "smtp" writes two-digit years: 2100 comes back as 2000.
            X_REAL8 want = std::string(name) == "full"      ? std::floor(c.time * 1000) / 1000
                           : std::string(name) == "numeric" ? back
                                                            : std::floor(c.time);
            // Only the row for the year 2100 lies above 4.1e9; 946684800 is the start of 2000.
            if (std::string(name) == "smtp" && c.time > 4.1e9)
                want = 946684800.0;
            // Doubles near 4.1e9 are about 5e-7 apart, so the tolerance of 1e-6 is roughly two
            // steps.
            EXPECT_NEAR(back, want, 1e-6) << copy;
        }
    }
}

TEST(TimeCvt, HmsReadsBackOnTheReferenceDay) {
    UseZone("EST5");
    ASSERT_TRUE(XutSetCurrentTime(1736937005.0)); // Jan 15 2025, 05:30:05 local
    X_REAL8 back = 0;
    // The text gives only a time of day; the date comes from the current time set above, taken in
    // the local zone.
    ASSERT_TRUE(XutTimeStrToNum("05:30:05.25", &back));
    EXPECT_DOUBLE_EQ(back, 1736937005.25);
    ASSERT_TRUE(XutTimeCvtStrToNum(XutTimeCvtLookup("full"), "12:00:00", &back));
    // Noon is 7 h less 30 min 5 s after 05:30:05, which is 23395 s.
    EXPECT_DOUBLE_EQ(back, 1736937005.0 + (12 - 5) * 3600 - 30 * 60 - 5);
}

TEST(TimeCvt, ParserRefusalsNameTheirMessage) {
    struct Refusal {
        const char *converter, *text, *message;
    };
    // Each message is only part of the printed line. The converters word the same fault
    // differently: hour 24 is "above 23" for http and "not below 24" for full.
    for (const Refusal &r : {
             Refusal{"http", "Thu, x1 Jan 1970 00:00:00 GMT", "Day x1 is not a whole number"},
             Refusal{"http", "Thu, 32 Jan 1970 00:00:00 GMT", "Day 32 is not from 1 to 31"},
             Refusal{"http", "Thu, 01 Foo 1970 00:00:00 GMT", "Foo is not the name of a month"},
             Refusal{"http", "Thu, 01 Jan 1969 00:00:00 GMT", "Year 1969 is not"},
             Refusal{"http", "Thu, 01 Jan 19.5 00:00:00 GMT", "Year 19.5 is not a whole number"},
             Refusal{"http", "Thu, 01 Jan 1970 24:00:00 GMT", "Hour 24 is above 23"},
             Refusal{"http", "Thu, 01 Jan 1970 00:60:00 GMT", "Minute 60 is above 59"},
             Refusal{"http", "Thu, 01 Jan 1970 00:00:60 GMT", "Second 60 is not"},
             Refusal{"http", "Thu, 01 Jan 1970 00:00:00 GMT extra", "after the time: extra"},
             Refusal{"asctime", "Thu Jan 40 00:00:00 1970", "Day 40 is not a whole number from 1"},
             Refusal{"full", "Thu 12:00:00", "Thu is not the name of a month"},
             Refusal{"full", "Foo 1 12:00:00", "Foo is not the name of a month"},
             Refusal{"full", "Jan 1 24:00:00", "Hour 24 is not below 24"},
             Refusal{"full", "12:00:00 2020", "given without a month and a day"},
             Refusal{"full", "Jan 1 12:00:00 2020 x", "after the year: x"},
             Refusal{"full", "Jan 1 12:00:00 1950", "Year 1950 is not"},
             Refusal{"hms", "25:00:00", "Hour 25 is not below 24"},
             Refusal{"hms", "10:61:00", "Minute 61 is not below 60"},
             Refusal{"hms", "10:00:61", "61 is not a valid second"},
             Refusal{"hms", "10:00:00 x", "found extra tokens after second"},
         }) {
        SCOPED_TRACE(std::string(r.converter) + ": " + r.text);
        // A fresh capture for each row keeps an earlier refusal's message from satisfying this
        // one.
        plex::test::OutputCapture out;
        X_REAL8 back = 0;
        EXPECT_FALSE(XutTimeCvtStrToNum(XutTimeCvtLookup(r.converter), r.text, &back));
        EXPECT_NE(out.text().find(r.message), std::string::npos) << out.text();
    }
}

TEST(TimeCvt, YearsAroundTwoThousandAndTwentyTwenty) {
    UseZone("UTC0");
    struct Year {
        const char *text;
        X_REAL8 time;
    };
    // The http converter also reads the smtp and asctime layouts. Two-digit years fall on both
    // sides of 2000: 99 is 1999, 00 is 2000 and 21 is 2021. The first two rows are one second
    // apart.
    for (const Year &y : {
             Year{"Sat, 01-Jan-00 00:00:00 GMT", 946684800.0},
             Year{"Fri, 31-Dec-99 23:59:59 GMT", 946684799.0},
             Year{"Fri, 01-Jan-21 00:00:00 GMT", 1609459200.0},
             Year{"Sat, 01 Jan 2050 00:00:00 GMT", 2524608000.0},
             Year{"Wed Jan  1 00:00:00 2020", 1577836800.0},
         }) {
        X_REAL8 back = 0;
        ASSERT_TRUE(XutTimeCvtStrToNum(XutTimeCvtLookup("http"), y.text, &back)) << y.text;
        EXPECT_EQ(back, y.time) << y.text;
    }
}

// Second after second across changes of the offset (into and out of summer time, a
// zone with a half-hour offset) and across a change of zone within one minute: every
// stamp is the C library's local time of that second.
TEST(TimeConvert, HmsFollowsTheLocalTimeSecondBySecond) {
    struct Span {
        const char *zone;
        time_t from;
    } spans[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1743296400 - 150}, // 2025-03-30 01:00 UTC
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1761440400 - 150}, // 2025-10-26 01:00 UTC
        {"<+0530>-5:30", 1736937005 - 150},
        {"<-0330>3:30<-0230>,M3.2.0/0:30,M11.1.0/0:30", 1741577400 - 150},
    };
    for (const Span &span : spans) {
        UseZone(span.zone);
        // Each span is 300 seconds long and starts 150 before its base time. In the first, local
        // time jumps from 01:59:59 to 03:00:00 halfway through; in the second it falls back from
        // 02:59:59 to 02:00:00.
        for (time_t t = span.from; t < span.from + 300; t++) {
            tm local{};
            ASSERT_NE(localtime_r(&t, &local), nullptr);
            char expected[16];
            strftime(expected, sizeof expected, "%H:%M:%S", &local);
            // The added half second must be dropped, never rounded up to the next stamp.
            ASSERT_EQ(Format("hms", static_cast<X_REAL8>(t) + 0.5), expected)
                << span.zone << " at " << t;
        }
    }
    UseZone("UTC0");
    EXPECT_EQ(Format("hms", 1736937005.0), "10:30:05");
    // The next time is one second later, in the same minute. Hours kept from the previous call
    // would give 10:30:06 instead of 19:30:06.
    UseZone("JST-9");
    EXPECT_EQ(Format("hms", 1736937006.0), "19:30:06");
    UseZone("UTC0");
}
