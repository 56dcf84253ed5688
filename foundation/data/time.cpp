// Wall time, the application clock and the time converters.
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

namespace {
constexpr X_INT4 kTimeChangeType = -101;

// Under the process mutex.
X_REAL8 current_time = 0.0;                 // the application clock, 0.0 until set
XutTimeStruct current_record{-1, -1};       // never set while a field is below 0
XutTimeStruct test_wall_time{-1, -1};       // replaces the wall clock while both are set
XutCbType time_change_type = nullptr;

// Times whose whole seconds an X_INT8 holds; NaN is not one of them.
bool SecondsFit(X_REAL8 time) { return time > -9.2e18 && time < 9.2e18; }

void CallTimeChange(const XutTimeStruct &record) {
    XutProcessMutexLock();
    XutCbType type = time_change_type;
    XutProcessMutexUnlock();
    if (type == nullptr)
        return;
    // Each callback sees the record as it was set, whatever later sets do meanwhile.
    XutTimeStruct copy = record;
    XutTimeChangeCallData data{nullptr, &copy};
    XutCbTypeCall(type, nullptr, &data);
}
} // namespace

X_REAL8 XutGetCurrentTime(void) {
    XutProcessMutexLock();
    X_REAL8 t = current_time;
    XutProcessMutexUnlock();
    return t;
}

X_BOOL XutSetCurrentTime(X_REAL8 time) {
    if (!(time >= 0.0) || !SecondsFit(time)) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    XutTimeStruct record;
    record.seconds = static_cast<X_INT8>(std::floor(time));
    // A value a hair below a whole microsecond counts as that microsecond.
    double micro = ((time - static_cast<double>(record.seconds)) * 10000000.0 + 1.0) * 0.1;
    record.microseconds = static_cast<X_INT4>(micro);
    if (record.microseconds >= 1000000) {
        record.seconds += 1;
        record.microseconds -= 1000000;
    }
    XutProcessMutexLock();
    current_time = time;
    current_record = record;
    XutProcessMutexUnlock();
    CallTimeChange(record);
    return TRUE;
}

X_BOOL XutSetCurrentTimeStruct(const XutTimeStruct *time) {
    if (time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (time->seconds < 0 || time->microseconds < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    XutTimeStruct record = *time;
    XutProcessMutexLock();
    current_record = record;
    current_time = static_cast<X_REAL8>(record.seconds) +
                   static_cast<X_REAL8>(record.microseconds) * 0.000001;
    XutProcessMutexUnlock();
    CallTimeChange(record);
    return TRUE;
}

X_BOOL XutGetCurrentTimeStruct(XutTimeStruct *time) {
    if (time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutProcessMutexLock();
    XutTimeStruct record = current_record;
    XutProcessMutexUnlock();
    if (record.seconds < 0 || record.microseconds < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    *time = record;
    return TRUE;
}

XutCb XutTimeChangeCbCreate(XutCbFunc function, X_PTR argument) {
    XutProcessMutexLock();
    if (time_change_type == nullptr) {
        XutCbType type = XutCbTypeNumLookup(kTimeChangeType);
        if (type == nullptr)
            type = XutCbTypeCreate(kTimeChangeType, "time_change");
        if (type != nullptr)
            XutCbTypeSetGlobFlag(type, 0);
        time_change_type = type;
    }
    XutCbType type = time_change_type;
    XutProcessMutexUnlock();
    if (type == nullptr)
        return nullptr;
    return XutCbCreateGlobal(type, function, argument);
}

XutCb XutTimeChangeCbLookup(XutCbFunc function, X_PTR argument) {
    XutProcessMutexLock();
    bool exists = time_change_type != nullptr;
    XutProcessMutexUnlock();
    if (!exists)
        return nullptr;
    return XutCbTypeNumCbLookup(kTimeChangeType, nullptr, function, argument);
}

X_REAL8 XutGetWallTime(void) {
    XutProcessMutexLock();
    XutTimeStruct test = test_wall_time;
    XutProcessMutexUnlock();
    if (test.seconds != -1 && test.microseconds != -1)
        return static_cast<X_REAL8>(test.seconds) + static_cast<X_REAL8>(test.microseconds) * 0.000001;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<X_REAL8>(now.tv_sec) + static_cast<X_REAL8>(now.tv_nsec / 1000000) * 0.001;
}

X_BOOL XutGetWallTimeStruct(XutTimeStruct *time) {
    if (time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutProcessMutexLock();
    XutTimeStruct test = test_wall_time;
    XutProcessMutexUnlock();
    if (test.seconds != -1 && test.microseconds != -1) {
        *time = test;
        return TRUE;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time->seconds = static_cast<X_INT8>(now.tv_sec);
    time->microseconds = static_cast<X_INT4>(now.tv_nsec / 1000000) * 1000;
    return TRUE;
}

X_BOOL XutSetTestWallTimeStruct(const XutTimeStruct *time) {
    if (time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutProcessMutexLock();
    test_wall_time = *time;
    XutProcessMutexUnlock();
    return TRUE;
}


// ---- Version and identity

X_CONST_STR XutGetVersionName(void) {
    XutSetInitialSbrk();
    const char *text = std::getenv("ZBVERSIONSTR");
    return text != nullptr ? text : "Version 6.6.0 [CFIX_V7] 2005/04/11 13:56";
}

X_INT4 XutGetVersionNumber(void) {
    XutSetInitialSbrk();
    return 660;
}

X_CONST_STR XutGetCopyrightNotice(void) {
    XutSetInitialSbrk();
    return "plexcore66 messaging client library, copyright its authors.\n";
}

X_CONST_STR XutGetArch(void) {
    XutSetInitialSbrk();
    return "x86_64_linux";
}

// ---- Time arithmetic

X_INT4 XutTimeRatio(const XutTimeStruct *a, const XutTimeStruct *b) {
    if (a == nullptr || b == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    double x = static_cast<double>(a->seconds) + static_cast<double>(a->microseconds) * 0.000001;
    double y = static_cast<double>(b->seconds) + static_cast<double>(b->microseconds) * 0.000001;
    double q = x / y;
    // The 32-bit range holds the quotient; 0/0 gives 0.
    if (std::isnan(q))
        return 0;
    if (q >= 2147483647.0)
        return INT_MAX;
    if (q <= -2147483648.0)
        return INT_MIN;
    return static_cast<X_INT4>(q);
}

X_BOOL XutTimeMultInt(XutTimeStruct *out, const XutTimeStruct *a, X_INT4 n) {
    if (out == nullptr || a == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    X_INT8 seconds = a->seconds * static_cast<X_INT8>(n);
    X_INT8 micro = static_cast<X_INT8>(a->microseconds) * n; // exact in 64 bits
    if (micro < 1000000) {
        out->microseconds = static_cast<X_INT4>(micro);
    } else {
        X_INT8 k = micro / 1000000;
        seconds += k;
        out->microseconds = static_cast<X_INT4>(micro - k * 1000000);
    }
    out->seconds = seconds;
    return TRUE;
}

// ---- Converters

struct XutTimeCvtStruct {
    X_STR name;
    XutTimeCvtNumToStrFunc num_to_str;
    XutTimeCvtStrToNumFunc str_to_num;
    XutTimeCvtCleanupFunc cleanup;
};

namespace {

// Under the process mutex.
XutHash converters = nullptr;
XutTimeCvt current_cvt = nullptr;
char wall_time_text[64];

const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Names of days and months are the C locale's whatever the application chose.
using plex::ut::CLocale;

// The calendar fields of a time's whole seconds, cut toward zero.
bool Calendar(X_REAL8 time, bool local, tm *out) {
    if (!SecondsFit(time))
        return false;
    time_t whole = static_cast<time_t>(time);
    return (local ? localtime_r(&whole, out) : gmtime_r(&whole, out)) != nullptr;
}

// "Www Mmm dd hh:mm:ss" of the C runtime's 24-character form, and the year after it.
void ClockPrefix(const tm &t, char *out, size_t size) {
    std::snprintf(out, size, "%.3s %.3s%3d %.2d:%.2d:%.2d", kDays[t.tm_wday % 7],
                  kMonths[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

// Each built-in converter formats into a buffer of its own, made on first use.
struct Buffer {
    char *text;
    size_t size;
    const char *tag;
};
Buffer full_buf{nullptr, 30, "utTimeCvtFullBuf"};
Buffer hms_buf{nullptr, 9, "utTimeCvtHmsBuf"};
Buffer numeric_buf{nullptr, 40, "utTimeCvtNumericBuf"};
Buffer http_buf{nullptr, 30, "utTimeCvtHttpBuf"};
Buffer smtp_buf{nullptr, 35, "utTimeCvtSmtpBuf"};
Buffer asctime_buf{nullptr, 25, "utTimeCvtAsctimeBuf"};

char *Ensure(Buffer &b) {
    if (b.text == nullptr)
        b.text = static_cast<char *>(XutMallocCheck(b.size, b.tag, __FILE__, __LINE__));
    return b.text;
}
void Release(Buffer &b) {
    if (b.text != nullptr)
        X_FREE(b.text);
    b.text = nullptr;
}

// Stores "error" (or the text) in the buffer and hands it out.
X_BOOL Result(Buffer &b, X_STR *text, bool ok) {
    char *out = Ensure(b);
    if (out == nullptr) {
        if (text != nullptr)
            *text = const_cast<X_STR>("error");
        return FALSE;
    }
    if (!ok)
        std::snprintf(out, b.size, "%s", "error");
    if (text != nullptr)
        *text = out;
    return ok ? TRUE : FALSE;
}

// The fraction format of "full": ZBFULLFORMAT when it is one floating conversion and
// nothing else (it is outside input that becomes a printf format), else "%.3f".
struct FractionFormat {
    char text[16];
    int precision; // digits after the point, for cutting toward zero
    bool fixed;    // an f or F conversion
};

FractionFormat ReadFractionFormat() {
    FractionFormat f{"%.3f", 3, true};
    const char *env = std::getenv("ZBFULLFORMAT");
    if (env == nullptr)
        return f;
    const char *p = env;
    if (*p++ != '%')
        return f;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr)
        p++;
    int width_digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)) && width_digits < 3) {
        p++;
        width_digits++;
    }
    int precision = 6;
    if (*p == '.') {
        p++;
        precision = 0;
        int digits = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 2) {
            precision = precision * 10 + (*p - '0');
            p++;
            digits++;
        }
    }
    if (*p == '\0' || std::strchr("fFeEgG", *p) == nullptr || p[1] != '\0' ||
        std::strlen(env) >= sizeof f.text)
        return f;
    std::snprintf(f.text, sizeof f.text, "%s", env);
    f.precision = precision;
    f.fixed = *p == 'f' || *p == 'F';
    return f;
}

const FractionFormat &FullFormat() {
    static const FractionFormat format = ReadFractionFormat(); // read once
    return format;
}

X_BOOL FullNumToStr(X_REAL8 time, X_STR *text) {
    XutProcessMutexLock();
    tm t{};
    bool ok = Calendar(time, true, &t);
    if (ok) {
        char *out = Ensure(full_buf);
        ok = out != nullptr;
        if (ok) {
            const FractionFormat &format = FullFormat();
            double fraction = time - std::trunc(time);
            if (format.fixed) {
                // Cut at the shown precision so that 0.9996 never shows as 1.000.
                double scale = std::pow(10.0, format.precision);
                fraction = std::floor(fraction * scale + 1e-6) / scale;
                if (fraction >= 1.0)
                    fraction = (scale - 1.0) / scale;
            }
            char frac[32];
            std::snprintf(frac, sizeof frac, format.text, fraction);
            const char *shown = frac[0] == '0' && frac[1] == '.' ? frac + 1 : frac;
            char prefix[32];
            ClockPrefix(t, prefix, sizeof prefix);
            std::snprintf(out, full_buf.size, "%s%s %d", prefix, shown, t.tm_year + 1900);
        }
    }
    X_BOOL result = Result(full_buf, text, ok);
    XutProcessMutexUnlock();
    return result;
}

X_BOOL HmsNumToStr(X_REAL8 time, X_STR *text) {
    XutProcessMutexLock();
    tm t{};
    bool ok = Calendar(time, true, &t);
    char *out = Ensure(hms_buf);
    if (ok && out != nullptr)
        std::snprintf(out, hms_buf.size, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    X_BOOL result = Result(hms_buf, text, ok);
    XutProcessMutexUnlock();
    return result;
}

X_BOOL NumericNumToStr(X_REAL8 time, X_STR *text) {
    XutProcessMutexLock();
    char *out = Ensure(numeric_buf);
    if (out != nullptr) {
        char wide[256]; // what the option layer may write
        XutRealToStrCopy(time, wide);
        std::snprintf(out, numeric_buf.size, "%s", wide);
    }
    X_BOOL result = Result(numeric_buf, text, true);
    XutProcessMutexUnlock();
    return result;
}

// Greenwich time through strftime in the C locale; false when it does not fit.
bool FormatGmt(X_REAL8 time, const char *format, Buffer &b) {
    tm t{};
    char *out = Ensure(b);
    return out != nullptr && Calendar(time, false, &t) &&
           strftime_l(out, b.size, format, &t, CLocale()) > 0;
}

X_BOOL HttpNumToStr(X_REAL8 time, X_STR *text) {
    XutProcessMutexLock();
    bool ok = FormatGmt(time, "%a, %d %b %Y %H:%M:%S GMT", http_buf);
    X_BOOL result = Result(http_buf, text, ok);
    XutProcessMutexUnlock();
    return result;
}

X_BOOL SmtpNumToStr(X_REAL8 time, X_STR *text) {
    XutProcessMutexLock();
    bool ok = FormatGmt(time, "%A, %d-%b-%y %H:%M:%S GMT", smtp_buf);
    X_BOOL result = Result(smtp_buf, text, ok);
    XutProcessMutexUnlock();
    return result;
}

X_BOOL AsctimeNumToStr(X_REAL8 time, X_STR *text) {
    XutProcessMutexLock();
    tm t{};
    bool ok = Calendar(time, false, &t);
    if (ok) {
        // A day below 10 has two blanks before it and no leading zero.
        char format[32];
        if (t.tm_mday >= 10)
            std::snprintf(format, sizeof format, "%s", "%a %b %d %H:%M:%S %Y");
        else
            std::snprintf(format, sizeof format, "%%a %%b  %d %%H:%%M:%%S %%Y", t.tm_mday);
        ok = FormatGmt(time, format, asctime_buf);
    }
    X_BOOL result = Result(asctime_buf, text, ok);
    XutProcessMutexUnlock();
    return result;
}

X_BOOL NumericStrToNum(X_CONST_STR text, X_REAL8 *time) {
    if (text == nullptr || time == nullptr)
        return FALSE;
    // Read as the option layer writes: in the C locale.
    char *end = nullptr;
    double value = strtod_l(text, &end, CLocale());
    if (end == text)
        return FALSE;
    *time = value;
    return TRUE;
}

void FullCleanup() { Release(full_buf); }
void HmsCleanup() { Release(hms_buf); }
void NumericCleanup() { Release(numeric_buf); }
void HttpCleanup() { Release(http_buf); }
void SmtpCleanup() { Release(smtp_buf); }
void AsctimeCleanup() { Release(asctime_buf); }


// ---- Parsers. Each failure prints its message and comes back to the parser's setjmp by
// longjmp, as the lexer's own errors do; nothing between holds a destructor.

namespace msg = plex::ut::msg;

struct TimeParse {
    XutLex lex;
    std::jmp_buf *jump;
};

[[noreturn]] void ParseFail(TimeParse &p) {
    XutLexDestroy(p.lex);
    std::longjmp(*p.jump, 1);
}

void TokenText(const TimeParse &p, char *out, size_t size) {
    std::snprintf(out, size, "%s", p.lex->token != nullptr ? p.lex->token : "");
}

[[noreturn]] void FailText(TimeParse &p, X_INT4 number) {
    char text[64];
    TokenText(p, text, sizeof text);
    XutOutCat(2, number, text);
    ParseFail(p);
}

[[noreturn]] void FailValue(TimeParse &p, X_INT4 number, double value) {
    XutOutCat(2, number, static_cast<long>(value));
    ParseFail(p);
}

// A number; anything else prints the message with the token's text.
double Number(TimeParse &p, X_INT4 not_number, char *text, size_t size) {
    if (p.lex->kind != X_LEX_NUMBER)
        FailText(p, not_number);
    TokenText(p, text, size);
    XutLexAccept(p.lex, X_LEX_NUMBER);
    return p.lex->num_value; // set by the accept
}

// A whole number; anything else prints the message with its text.
double Whole(TimeParse &p, X_INT4 not_whole) {
    char text[64];
    double value = Number(p, not_whole, text, sizeof text);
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
    if (p.lex->kind < 0)
        FailText(p, not_month);
    char word[64];
    TokenText(p, word, sizeof word);
    XutLexAcceptId(p.lex);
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
    FailValue(p, out_of_range, y);
}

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
    Calendar(when, true, &t);
    return t;
}

// Seconds with an optional fraction, whole part below 60.
double Seconds(TimeParse &p, X_INT4 bad) {
    char text[64];
    double value = Number(p, bad, text, sizeof text);
    if (value >= 60.0) {
        XutOutCat(2, bad, text);
        ParseFail(p);
    }
    return value;
}

bool StartParse(TimeParse &p, X_CONST_STR text, std::jmp_buf *jump) {
    p.jump = jump;
    p.lex = XutLexCreate(X_LEX_STRING, text, X_LEX_ERROR_FUNC, XutLexQuietLongjmpErrorFunc,
                         X_LEX_ERROR_ARG, jump, 0);
    return p.lex != nullptr;
}

bool Finish(TimeParse &p, tm &t, double fraction, bool greenwich, X_REAL8 *time) {
    XutLexDestroy(p.lex);
    t.tm_isdst = -1;
    time_t whole = greenwich ? timegm(&t) : mktime(&t);
    if (whole == static_cast<time_t>(-1) && !(t.tm_year == 69 && t.tm_mon == 11))
        return false;
    *time = static_cast<X_REAL8>(whole) + fraction;
    return true;
}

X_BOOL MailStrToNum(X_CONST_STR text, X_REAL8 *time) {
    if (text == nullptr || time == nullptr)
        return FALSE;
    std::jmp_buf jump;
    TimeParse p{};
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

XutTimeCvt NewConverter(const char *name, XutTimeCvtNumToStrFunc num_to_str,
                        XutTimeCvtStrToNumFunc str_to_num, XutTimeCvtCleanupFunc cleanup) {
    auto *cvt = static_cast<XutTimeCvt>(X_CALLOC(sizeof(XutTimeCvtStruct)));
    if (cvt == nullptr)
        return nullptr;
    size_t n = std::strlen(name) + 1;
    cvt->name = static_cast<X_STR>(X_MALLOC(n));
    if (cvt->name == nullptr) {
        X_FREE(cvt);
        return nullptr;
    }
    for (size_t i = 0; i < n; i++)
        cvt->name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    cvt->num_to_str = num_to_str;
    cvt->str_to_num = str_to_num;
    cvt->cleanup = cleanup;
    XutHashInsert(converters, cvt->name, cvt);
    return cvt;
}

// The registry with the six built-in converters; the caller holds the process mutex.
void EnsureRegistry() {
    if (converters != nullptr)
        return;
    converters = XutHashCreateStri(8);
    NewConverter("full", FullNumToStr, FullStrToNum, FullCleanup);
    XutTimeCvt hms = NewConverter("hms", HmsNumToStr, HmsStrToNum, HmsCleanup);
    NewConverter("numeric", NumericNumToStr, NumericStrToNum, NumericCleanup);
    NewConverter("http", HttpNumToStr, MailStrToNum, HttpCleanup);
    NewConverter("smtp", SmtpNumToStr, MailStrToNum, SmtpCleanup);
    NewConverter("asctime", AsctimeNumToStr, MailStrToNum, AsctimeCleanup);
    current_cvt = hms;
}

} // namespace

XutTimeCvt XutTimeCvtCreate(X_CONST_STR name, XutTimeCvtNumToStrFunc num_to_str,
                            XutTimeCvtStrToNumFunc str_to_num, XutTimeCvtCleanupFunc cleanup) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutProcessMutexLock();
    EnsureRegistry();
    XutTimeCvt cvt = nullptr;
    if (XutHashLookup(converters, const_cast<X_STR>(name)) == nullptr)
        cvt = NewConverter(name, num_to_str, str_to_num, cleanup);
    XutProcessMutexUnlock();
    return cvt;
}

XutTimeCvt XutTimeCvtLookup(X_CONST_STR name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutProcessMutexLock();
    EnsureRegistry();
    auto *cvt = static_cast<XutTimeCvt>(XutHashLookup(converters, const_cast<X_STR>(name)));
    XutProcessMutexUnlock();
    return cvt;
}

X_BOOL XutTimeCvtDestroy(XutTimeCvt converter) {
    if (converter == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutProcessMutexLock();
    EnsureRegistry();
    if (converter == current_cvt) {
        XutProcessMutexUnlock();
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    if (converter->cleanup != nullptr)
        converter->cleanup();
    XutHashDelete(converters, converter->name);
    XutProcessMutexUnlock();
    X_FREE(converter->name);
    X_FREE(converter);
    return TRUE;
}

X_INT4 XutTimeCvtTraverse(XutTimeCvtTraverseFunc function, X_PTR argument) {
    if (function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    XutProcessMutexLock();
    EnsureRegistry();
    X_INT4 result = XutHashTraverse(converters, function, argument);
    XutProcessMutexUnlock();
    return result;
}

X_BOOL XutTimeCvtSetCurrent(XutTimeCvt converter) {
    // A NULL converter would crash the next stamped trace line.
    if (converter == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutProcessMutexLock();
    EnsureRegistry();
    current_cvt = converter;
    XutProcessMutexUnlock();
    return TRUE;
}

X_BOOL XutTimeCvtNumToStr(XutTimeCvt converter, X_REAL8 time, X_STR *text) {
    if (converter == nullptr || text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (converter->num_to_str == nullptr)
        return FALSE;
    return converter->num_to_str(time, text);
}

X_BOOL XutTimeCvtStrToNum(XutTimeCvt converter, X_CONST_STR text, X_REAL8 *time) {
    if (converter == nullptr || text == nullptr || time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (converter->str_to_num == nullptr)
        return FALSE;
    return converter->str_to_num(text, time);
}

X_STR XutTimeNumToStr(X_REAL8 time) {
    XutProcessMutexLock();
    EnsureRegistry();
    X_STR text = nullptr;
    if (current_cvt->num_to_str == nullptr || !current_cvt->num_to_str(time, &text) ||
        text == nullptr)
        text = const_cast<X_STR>("<UNKNOWN>");
    XutProcessMutexUnlock();
    return text;
}

X_BOOL XutTimeStrToNum(X_CONST_STR text, X_REAL8 *time) {
    if (text == nullptr || time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutProcessMutexLock();
    EnsureRegistry();
    X_BOOL ok = current_cvt->str_to_num != nullptr ? current_cvt->str_to_num(text, time) : FALSE;
    XutProcessMutexUnlock();
    return ok;
}

X_STR XutTimeToString(X_REAL8 time, X_STR buffer) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutProcessMutexLock();
    std::strcpy(buffer, XutTimeNumToStr(time));
    XutProcessMutexUnlock();
    return buffer;
}

X_STR XutGetWallTimeStr(void) {
    X_REAL8 now = XutGetWallTime();
    XutProcessMutexLock();
    tm t{};
    if (Calendar(now, true, &t)) {
        char prefix[32];
        ClockPrefix(t, prefix, sizeof prefix);
        std::snprintf(wall_time_text, sizeof wall_time_text, "%s %d", prefix, t.tm_year + 1900);
    } else {
        std::snprintf(wall_time_text, sizeof wall_time_text, "%s", "error");
    }
    XutProcessMutexUnlock();
    return wall_time_text;
}
