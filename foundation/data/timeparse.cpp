// The time parsers of the full, hms and mail forms, read through the lexer.
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/time.h>

#include <cctype>
#include <csetjmp>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <strings.h>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/clocale.h"
#include "foundation/data/timeparts.h"

namespace plex::ut::timeparts {

// ---- Parsers. Each failure prints its message and comes back to the parser's setjmp by
// longjmp, as the lexer's own errors do; nothing between holds a destructor.

namespace msg = plex::ut::msg;

// Turns the text forms of a time into seconds, pulling tokens one at a time from a lexer. A parser
// calls setjmp, then StartParse, then reads its fields through helpers that check the current
// token, accept it and return its value, filling a tm on the way. Finish frees the lexer and
// converts the tm, so it comes last. A helper that meets a bad token frees the lexer itself and
// jumps back to the parser, which returns FALSE without writing the caller's time.
struct TimeParse {
    XutLex lex;
    // Points into the running parser's frame, so it is good only until that parser returns.
    std::jmp_buf *jump;
};

// The lexer has to go before the jump, because the parser's setjmp branch cannot rely on p.lex any
// more.
[[noreturn]] void ParseFail(TimeParse &p) {
    XutLexDestroy(p.lex);
    std::longjmp(*p.jump, 1);
}

void TokenText(const TimeParse &p, char *out, size_t size) {
    std::snprintf(out, size, "%s", p.lex->token != nullptr ? p.lex->token : "");
}

// The text is copied out first, so the message does not depend on the lexer that ParseFail
// destroys; it is cut at 63 characters.
[[noreturn]] void FailText(TimeParse &p, X_INT4 number) {
    char text[64];
    TokenText(p, text, sizeof text);
    XutOutCat(2, number, text);
    ParseFail(p);
}

// The cast to long holds for the callers here, whose values have passed a whole-number check and
// are at most 1e9.
[[noreturn]] void FailValue(TimeParse &p, X_INT4 number, double value) {
    XutOutCat(2, number, static_cast<long>(value));
    ParseFail(p);
}

// A number; anything else prints the message with the token's text.
double Number(TimeParse &p, X_INT4 not_number, char *text, size_t size) {
    if (p.lex->kind != X_LEX_NUMBER)
        FailText(p, not_number);
    // Accepting moves the lexer to the next token, so the text a later message may quote is saved
    // before it.
    TokenText(p, text, size);
    XutLexAccept(p.lex, X_LEX_NUMBER);
    return p.lex->num_value; // set by the accept
}

// A whole number; anything else prints the message with its text.
double Whole(TimeParse &p, X_INT4 not_whole) {
    char text[64];
    double value = Number(p, not_whole, text, sizeof text);
    // The 1e9 limit keeps the callers' casts to int in range; 12.5 and 2e9 are both refused with
    // the not_whole message.
    if (value != std::floor(value) || value > 1e9) {
        XutOutCat(2, not_whole, text);
        ParseFail(p);
    }
    return value;
}

// A month by its three letters (or, for "full", its whole name); 0 to 11.
int Month(TimeParse &p, X_INT4 not_month, bool full_names) {
    static const char *const kFull[] = {"january", "february", "march",     "april",
                                        "may",     "june",     "july",      "august",
                                        "september", "october", "november", "december"};
    // Kinds of 0 and above pass as words, here and in the parsers below.
    if (p.lex->kind < 0)
        FailText(p, not_month);
    char word[64];
    TokenText(p, word, sizeof word);
    XutLexAcceptId(p.lex);
    // Case is ignored, and the index is already what tm_mon wants: "march" gives 2, but only with
    // full_names.
    for (int m = 0; m < 12; m++)
        if (strcasecmp(word, kMonths[m]) == 0 || (full_names && strcasecmp(word, kFull[m]) == 0))
            return m;
    XutOutCat(2, not_month, word);
    ParseFail(p);
}

// Two-digit years 00-69 are 2000-2069 and 70-99 1970-1999; four-digit years 1970-9999.
int Year(TimeParse &p, X_INT4 not_whole, X_INT4 out_of_range) {
    double y = Whole(p, not_whole);
    if (y >= 0 && y <= 69)
        return static_cast<int>(y) + 2000;
    if (y >= 70 && y <= 99)
        return static_cast<int>(y) + 1900;
    if (y >= 1970 && y <= 9999)
        return static_cast<int>(y);
    // What is left, such as 100 or 1969, is neither a two-digit year nor an accepted four-digit
    // one.
    FailValue(p, out_of_range, y);
}

// Both ends of the range are allowed; a fraction and a number out of range get different messages.
double Ranged(TimeParse &p, X_INT4 not_whole, X_INT4 out_of_range, double low, double high) {
    double v = Whole(p, not_whole);
    if (v < low || v > high)
        FailValue(p, out_of_range, v);
    return v;
}

// The reference day of "full" and "hms": the application time's date, else the wall clock's.
tm ReferenceDay() {
    X_REAL8 when = XutGetCurrentTime();
    if (when == 0.0)
        when = XutGetWallTime();
    tm t{};
    // Local fields, to match the mktime that Finish uses for the forms built on this day.
    Calendar(when, true, &t);
    return t;
}

// Seconds with an optional fraction, whole part below 60.
double Seconds(TimeParse &p, X_INT4 bad) {
    char text[64];
    double value = Number(p, bad, text, sizeof text);
    // 60 itself is refused, so a leap second cannot be entered, while 59.75 passes with its
    // fraction.
    if (value >= 60.0) {
        XutOutCat(2, bad, text);
        ParseFail(p);
    }
    return value;
}

// The caller must have called setjmp on jump already, since the lexer's error function is handed
// it here.
bool StartParse(TimeParse &p, X_CONST_STR text, std::jmp_buf *jump) {
    p.jump = jump;
    p.lex = XutLexCreate(X_LEX_STRING, text, X_LEX_ERROR_FUNC, XutLexQuietLongjmpErrorFunc,
                         X_LEX_ERROR_ARG, jump, 0);
    return p.lex != nullptr;
}

// The fraction travels beside the tm, which holds whole seconds only, and is added after the
// conversion. A day past the end of its month is carried over by timegm or mktime: 31 April
// becomes 1 May.
bool Finish(TimeParse &p, tm &t, double fraction, bool greenwich, X_REAL8 *time) {
    XutLexDestroy(p.lex);
    // Makes mktime work out whether daylight saving time holds at that time, instead of trusting
    // the flag left from the reference day.
    t.tm_isdst = -1;
    time_t whole = greenwich ? timegm(&t) : mktime(&t);
    // -1 is both the error mark and the real second before the epoch, 23:59:59 UTC on 31 December
    // 1969, so it is accepted when the fields say December 1969.
    if (whole == static_cast<time_t>(-1) && !(t.tm_year == 69 && t.tm_mon == 11))
        return false;
    *time = static_cast<X_REAL8>(whole) + fraction;
    return true;
}

// Tells the mail forms apart by the comma after the weekday: "Sun, 06 Nov 1994 08:49:37 GMT" and
// "Sunday, 06-Nov-94 08:49:37 GMT" have it, "Sun Nov 6 08:49:37 1994" does not. The fields are
// converted as UTC in each case, and the weekday is not compared with the date.
X_BOOL MailStrToNum(X_CONST_STR text, X_REAL8 *time) {
    if (text == nullptr || time == nullptr)
        return FALSE;
    std::jmp_buf jump;
    TimeParse p{};
    // Locals changed after setjmp have indeterminate values once longjmp returns here, so this
    // branch must not read p or t.
    if (setjmp(jump) != 0)
        return FALSE;
    if (!StartParse(p, text, &jump))
        return FALSE;
    tm t{};
    XutLexAcceptId(p.lex); // the weekday
    if (p.lex->kind == X_LEX_COMMA) {
        XutLexAccept(p.lex, X_LEX_COMMA);
        t.tm_mday = static_cast<int>(Ranged(p, msg::kTimeDayNotWhole, msg::kTimeDayRange, 1, 31));
        if (p.lex->kind == X_LEX_MINUS) {
            XutLexAccept(p.lex, X_LEX_MINUS);
            t.tm_mon = Month(p, msg::kTimeMonthName, false);
            XutLexAccept(p.lex, X_LEX_MINUS);
        } else {
            t.tm_mon = Month(p, msg::kTimeMonthName, false);
        }
        t.tm_year = Year(p, msg::kTimeYearNotWhole, msg::kTimeYearRange) - 1900;
        t.tm_hour = static_cast<int>(Ranged(p, msg::kTimeHourNotWhole, msg::kTimeHourRange, 0, 23));
        XutLexAccept(p.lex, X_LEX_COLON);
        t.tm_min = static_cast<int>(Ranged(p, msg::kTimeMinuteNotWhole, msg::kTimeMinuteRange, 0, 59));
        XutLexAccept(p.lex, X_LEX_COLON);
        char sec_text[64];
        double sec = Number(p, msg::kTimeSecondRange, sec_text, sizeof sec_text);
        // These forms take whole seconds only, so 37.5 is refused here.
        if (sec != std::floor(sec) || sec > 59) {
            XutOutCat(2, msg::kTimeSecondRange, sec_text);
            ParseFail(p);
        }
        t.tm_sec = static_cast<int>(sec);
        XutLexAcceptId(p.lex); // the zone
        if (p.lex->kind != X_LEX_EOF)
            FailText(p, msg::kTimeExtraText);
    } else {
        t.tm_mon = Month(p, msg::kTimeMonthName, false);
        char day[64];
        double mday = Number(p, msg::kTimeAscDay, day, sizeof day);
        if (mday < 1 || mday > 31 || mday != std::floor(mday)) {
            XutOutCat(2, msg::kTimeAscDay, day);
            ParseFail(p);
        }
        t.tm_mday = static_cast<int>(mday);
        t.tm_hour = static_cast<int>(Ranged(p, msg::kTimeHourNotWhole, msg::kTimeHourRange, 0, 23));
        XutLexAccept(p.lex, X_LEX_COLON);
        t.tm_min = static_cast<int>(Ranged(p, msg::kTimeMinuteNotWhole, msg::kTimeMinuteRange, 0, 59));
        XutLexAccept(p.lex, X_LEX_COLON);
        // Unlike the comma forms, this one lets a fraction through and cuts it off: 37.9 becomes
        // 37.
        t.tm_sec = static_cast<int>(Seconds(p, msg::kTimeSecond));
        t.tm_year = Year(p, msg::kTimeYearNotWhole, msg::kTimeYearRange) - 1900;
        // Anything after the year is ignored.
    }
    return Finish(p, t, 0.0, true, time) ? TRUE : FALSE;
}

X_BOOL FullStrToNum(X_CONST_STR text, X_REAL8 *time) {
    if (text == nullptr || time == nullptr)
        return FALSE;
    std::jmp_buf jump;
    TimeParse p{};
    if (setjmp(jump) != 0)
        return FALSE;
    if (!StartParse(p, text, &jump))
        return FALSE;
    tm t = ReferenceDay();
    bool has_date = false;
    // The converter's own text starts with the weekday: skip it when a month follows.
    if (p.lex->kind >= 0) {
        char word[64];
        TokenText(p, word, sizeof word);
        bool weekday = false;
        for (const char *day : kDays)
            weekday = weekday || strcasecmp(word, day) == 0;
        if (weekday) {
            XutLexAcceptId(p.lex);
            // A weekday alone does not name a date, so a clock time right after it is refused.
            if (p.lex->kind < 0) {
                XutOutCat(2, msg::kTimeFullMonth, word);
                ParseFail(p);
            }
        }
    }
    if (p.lex->kind >= 0) {
        t.tm_mon = Month(p, msg::kTimeFullMonth, true);
        t.tm_mday = static_cast<int>(
            Ranged(p, msg::kTimeFullDayNotWhole, msg::kTimeFullDayRange, 1, 31));
        has_date = true;
    }
    t.tm_hour = static_cast<int>(
        Ranged(p, msg::kTimeFullHourNotWhole, msg::kTimeFullHourRange, 0, 23));
    XutLexAccept(p.lex, X_LEX_COLON);
    t.tm_min = static_cast<int>(
        Ranged(p, msg::kTimeFullMinuteNotWhole, msg::kTimeFullMinuteRange, 0, 59));
    XutLexAccept(p.lex, X_LEX_COLON);
    double sec = Seconds(p, msg::kTimeSecond);
    t.tm_sec = static_cast<int>(std::floor(sec));
    if (p.lex->kind != X_LEX_EOF) {
        if (!has_date)
            FailText(p, msg::kTimeFullYearNoDate);
        char year_text[64];
        double y = Number(p, msg::kTimeFullYearNotWhole, year_text, sizeof year_text);
        // Tested before the year's own value, so trailing text is reported ahead of a bad year.
        if (p.lex->kind != X_LEX_EOF)
            FailText(p, msg::kTimeFullAfterYear);
        if (y != std::floor(y) || y > 1e9) {
            XutOutCat(2, msg::kTimeFullYearNotWhole, year_text);
            ParseFail(p);
        }
        int year;
        if (y >= 0 && y <= 69)
            year = static_cast<int>(y) + 2000;
        else if (y >= 70 && y <= 99)
            year = static_cast<int>(y) + 1900;
        else if (y >= 1970 && y <= 9999)
            year = static_cast<int>(y);
        else
            FailValue(p, msg::kTimeFullYearRange, y);
        t.tm_year = year - 1900;
    }
    return Finish(p, t, sec - std::floor(sec), false, time) ? TRUE : FALSE;
}

// Puts a clock time on the reference day: "14:05:09.5" is 14:05:09 local time on that date plus
// 0.5. Text after the seconds is refused.
X_BOOL HmsStrToNum(X_CONST_STR text, X_REAL8 *time) {
    if (text == nullptr || time == nullptr)
        return FALSE;
    std::jmp_buf jump;
    TimeParse p{};
    if (setjmp(jump) != 0)
        return FALSE;
    if (!StartParse(p, text, &jump))
        return FALSE;
    tm t = ReferenceDay();
    t.tm_hour = static_cast<int>(
        Ranged(p, msg::kTimeHmsHourNotWhole, msg::kTimeHmsHourRange, 0, 23));
    XutLexAccept(p.lex, X_LEX_COLON);
    t.tm_min = static_cast<int>(
        Ranged(p, msg::kTimeHmsMinuteNotWhole, msg::kTimeHmsMinuteRange, 0, 59));
    XutLexAccept(p.lex, X_LEX_COLON);
    char sec_text[64];
    double sec = Number(p, msg::kTimeSecond, sec_text, sizeof sec_text);
    if (sec >= 60.0) {
        XutWarning("utTimeCvtHmsStrToNum: %s is not a valid second.\n", sec_text);
        ParseFail(p);
    }
    if (p.lex->kind != X_LEX_EOF) {
        XutWarning("utTimeCvtHmsToNum: found extra tokens after second.\n");
        ParseFail(p);
    }
    t.tm_sec = static_cast<int>(std::floor(sec));
    return Finish(p, t, sec - std::floor(sec), false, time) ? TRUE : FALSE;
}

} // namespace plex::ut::timeparts
