// The time converters: the built-in formats, the registry and the current converter.
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/time.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <csetjmp>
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
#include "foundation/sync/sync.h"

// ---- Converters

struct XutTimeCvtStruct {
    X_STR name;
    XutTimeCvtNumToStrFunc num_to_str;
    XutTimeCvtStrToNumFunc str_to_num;
    XutTimeCvtCleanupFunc cleanup;
};

namespace plex::ut::timeparts {

// Under the process mutex.
XutHash converters = nullptr;
XutTimeCvt current_cvt = nullptr;
char wall_time_text[64];

const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Names of days and months are the C locale's whatever the application chose.
using plex::ut::CLocale;

namespace {

// The local calendar of one minute, kept per thread: within it a time's fields are the
// minute's with the seconds counted on. A minute is kept only when its first and last
// seconds show the same offset and the seconds 0 and 59 (no change of offset and no
// leap second inside), and only while the zone's settings stay as they were.
struct LocalMinute {
    bool valid;
    time_t start;
    tm fields; // of start
    long zone_offset;
    int zone_daylight;
    const char *zone_name;
};
thread_local LocalMinute t_local_minute;

bool SameZone(const LocalMinute &m) {
    return m.zone_offset == timezone && m.zone_daylight == daylight && m.zone_name == tzname[0];
}

bool LocalCalendar(time_t whole, tm *out) {
    LocalMinute &m = t_local_minute;
    if (m.valid && whole >= m.start && whole - m.start < 60 && SameZone(m)) {
        *out = m.fields;
        out->tm_sec = static_cast<int>(whole - m.start);
        return true;
    }
    if (localtime_r(&whole, out) == nullptr)
        return false;
    m.valid = false;
    tm first{}, last{};
    time_t start = whole - out->tm_sec;
    time_t end = start + 59;
    if (out->tm_sec >= 0 && out->tm_sec <= 59 && localtime_r(&start, &first) != nullptr &&
        localtime_r(&end, &last) != nullptr && first.tm_sec == 0 && last.tm_sec == 59 &&
        first.tm_min == last.tm_min && first.tm_hour == last.tm_hour &&
        first.tm_mday == last.tm_mday && first.tm_gmtoff == last.tm_gmtoff &&
        first.tm_isdst == last.tm_isdst) {
        m.start = start;
        m.fields = first;
        m.zone_offset = timezone;
        m.zone_daylight = daylight;
        m.zone_name = tzname[0];
        m.valid = true;
    }
    return true;
}

} // namespace

// The calendar fields of a time's whole seconds, cut toward zero.
bool Calendar(X_REAL8 time, bool local, tm *out) {
    if (!SecondsFit(time))
        return false;
    time_t whole = static_cast<time_t>(time);
    if (local)
        return LocalCalendar(whole, out);
    return gmtime_r(&whole, out) != nullptr;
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
    plex::ut::ProcessLock lock;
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
            // The format is ZBFULLFORMAT only once ReadFractionFormat has found it one
            // conversion of a real number and nothing else.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            std::snprintf(frac, sizeof frac, format.text, fraction);
#pragma GCC diagnostic pop
            const char *shown = frac[0] == '0' && frac[1] == '.' ? frac + 1 : frac;
            char prefix[32];
            ClockPrefix(t, prefix, sizeof prefix);
            std::snprintf(out, full_buf.size, "%s%s %d", prefix, shown, t.tm_year + 1900);
        }
    }
    X_BOOL result = Result(full_buf, text, ok);
    return result;
}

X_BOOL HmsNumToStr(X_REAL8 time, X_STR *text) {
    plex::ut::ProcessLock lock;
    tm t{};
    bool ok = Calendar(time, true, &t);
    char *out = Ensure(hms_buf);
    if (ok && out != nullptr) {
        // "%02d:%02d:%02d" of fields that localtime keeps within 0..60.
        const int fields[3] = {t.tm_hour, t.tm_min, t.tm_sec};
        for (int i = 0; i < 3; i++) {
            out[3 * i] = static_cast<char>('0' + fields[i] / 10);
            out[3 * i + 1] = static_cast<char>('0' + fields[i] % 10);
            out[3 * i + 2] = i < 2 ? ':' : '\0';
        }
    }
    X_BOOL result = Result(hms_buf, text, ok);
    return result;
}

X_BOOL NumericNumToStr(X_REAL8 time, X_STR *text) {
    plex::ut::ProcessLock lock;
    char *out = Ensure(numeric_buf);
    if (out != nullptr) {
        char wide[256]; // what the option layer may write
        XutRealToStrCopy(time, wide);
        std::snprintf(out, numeric_buf.size, "%s", wide);
    }
    X_BOOL result = Result(numeric_buf, text, true);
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
    plex::ut::ProcessLock lock;
    bool ok = FormatGmt(time, "%a, %d %b %Y %H:%M:%S GMT", http_buf);
    X_BOOL result = Result(http_buf, text, ok);
    return result;
}

X_BOOL SmtpNumToStr(X_REAL8 time, X_STR *text) {
    plex::ut::ProcessLock lock;
    bool ok = FormatGmt(time, "%A, %d-%b-%y %H:%M:%S GMT", smtp_buf);
    X_BOOL result = Result(smtp_buf, text, ok);
    return result;
}

X_BOOL AsctimeNumToStr(X_REAL8 time, X_STR *text) {
    plex::ut::ProcessLock lock;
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

void FullCleanup() {
    Release(full_buf);
}
void HmsCleanup() {
    Release(hms_buf);
}
void NumericCleanup() {
    Release(numeric_buf);
}
void HttpCleanup() {
    Release(http_buf);
}
void SmtpCleanup() {
    Release(smtp_buf);
}
void AsctimeCleanup() {
    Release(asctime_buf);
}

} // namespace plex::ut::timeparts

using namespace plex::ut::timeparts;

namespace {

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
    plex::ut::ProcessLock lock;
    EnsureRegistry();
    XutTimeCvt cvt = nullptr;
    if (XutHashLookup(converters, const_cast<X_STR>(name)) == nullptr)
        cvt = NewConverter(name, num_to_str, str_to_num, cleanup);
    return cvt;
}

XutTimeCvt XutTimeCvtLookup(X_CONST_STR name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    plex::ut::ProcessLock lock;
    EnsureRegistry();
    auto *cvt = static_cast<XutTimeCvt>(XutHashLookup(converters, const_cast<X_STR>(name)));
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
    plex::ut::ProcessLock lock;
    EnsureRegistry();
    X_INT4 result = XutHashTraverse(converters, function, argument);
    return result;
}

X_BOOL XutTimeCvtSetCurrent(XutTimeCvt converter) {
    // A NULL converter would crash the next stamped trace line.
    if (converter == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ut::ProcessLock lock;
    EnsureRegistry();
    current_cvt = converter;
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
    plex::ut::ProcessLock lock;
    EnsureRegistry();
    X_STR text = nullptr;
    if (current_cvt->num_to_str == nullptr || !current_cvt->num_to_str(time, &text) ||
        text == nullptr)
        text = const_cast<X_STR>("<UNKNOWN>");
    return text;
}

X_BOOL XutTimeStrToNum(X_CONST_STR text, X_REAL8 *time) {
    if (text == nullptr || time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ut::ProcessLock lock;
    EnsureRegistry();
    X_BOOL ok = current_cvt->str_to_num != nullptr ? current_cvt->str_to_num(text, time) : FALSE;
    return ok;
}

X_STR XutTimeToString(X_REAL8 time, X_STR buffer) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    plex::ut::ProcessLock lock;
    std::strcpy(buffer, XutTimeNumToStr(time));
    return buffer;
}

X_STR XutGetWallTimeStr(void) {
    X_REAL8 now = XutGetWallTime();
    plex::ut::ProcessLock lock;
    tm t{};
    if (Calendar(now, true, &t)) {
        char prefix[32];
        ClockPrefix(t, prefix, sizeof prefix);
        std::snprintf(wall_time_text, sizeof wall_time_text, "%s %d", prefix, t.tm_year + 1900);
    } else {
        std::snprintf(wall_time_text, sizeof wall_time_text, "%s", "error");
    }
    return wall_time_text;
}
