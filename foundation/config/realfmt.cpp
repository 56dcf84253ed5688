// Real numbers: the text of real_number_format, checked before each use, and its verify
// function.
#include "foundation/config/option.h"
#include "foundation/config/option_record.h"

#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <strings.h>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/clocale.h"

namespace msg = plex::ut::msg;
using namespace plex::ut::option_store;

// ---- Real numbers

namespace {

// The format a text of the option names, checked again on each use: a format that did not
// pass the verify function (an application may replace it) is never handed to printf.
// Returns the conversion's start and sets *ok; the text is the whole format.
struct FormatCheck {
    X_INT4 fault; // 0 good, else the message number
    char bad[2];  // the offending character for 5160 and 5161
};

// One conversion of a real number at text[*pos]: "%", flags, width, precision, "l", one
// of efgEG. Widths and precisions have at most three digits.
bool ReadConversion(const char *text, std::size_t *pos, FormatCheck *check) {
    std::size_t i = *pos;
    if (text[i] != '%') {
        check->fault = msg::kOptRealFmtNoPercent;
        return false;
    }
    ++i;
    while (text[i] != '\0' && std::strchr("-+ #0", text[i]) != nullptr)
        ++i;
    for (int part = 0; part < 2; ++part) {
        int digits = 0;
        while (text[i] >= '0' && text[i] <= '9') {
            if (++digits > 3) {
                check->fault = msg::kOptRealFmtBadConv;
                check->bad[0] = text[i];
                return false;
            }
            ++i;
        }
        if (part == 0 && text[i] == '.')
            ++i;
        else
            break;
    }
    if (text[i] == 'l')
        ++i;
    if (text[i] == '\0' || std::strchr("efgEG", text[i]) == nullptr) {
        check->fault = msg::kOptRealFmtBadConv;
        check->bad[0] = text[i] != '\0' ? text[i] : ' ';
        return false;
    }
    *pos = i + 1;
    return true;
}

// Plain text around the conversion: only "%%" may stand for a "%".
bool PlainText(const char *text, std::size_t *pos, bool stop_at_conversion, FormatCheck *check) {
    std::size_t i = *pos;
    while (text[i] != '\0') {
        if (text[i] == '%') {
            if (text[i + 1] == '%') {
                i += 2;
                continue;
            }
            if (stop_at_conversion)
                break;
            check->fault = msg::kOptRealFmtBadConv;
            check->bad[0] = text[i + 1] != '\0' ? text[i + 1] : '%';
            return false;
        }
        ++i;
    }
    *pos = i;
    return true;
}

bool HasOverride(const char *text) {
    return strncasecmp(text, "OVERRIDE:", 9) == 0;
}

// Checks a value of real_number_format; the format proper is returned through *format.
FormatCheck CheckRealFormat(const char *value, const char **format) {
    FormatCheck check{0, {0, 0}};
    std::size_t pos = 0;
    if (HasOverride(value)) {
        const char *text = value + 9;
        *format = text;
        if (!PlainText(text, &pos, true, &check))
            return check;
        if (text[pos] == '\0') {
            check.fault = msg::kOptRealFmtNoPercent;
            return check;
        }
        if (!ReadConversion(text, &pos, &check) || !PlainText(text, &pos, false, &check))
            return check;
        return check;
    }
    *format = value;
    if (!ReadConversion(value, &pos, &check))
        return check;
    if (value[pos] != '\0') {
        check.fault = msg::kOptRealFmtTrailing;
        check.bad[0] = value[pos];
    }
    return check;
}

// Kept once found; read and written under the process mutex.
XutOption real_format_option = nullptr;

char real_text[256];

} // namespace

char *plex::ut::RealToStrN(X_REAL8 value, char *buffer, std::size_t size) {
    if (buffer == nullptr || size == 0)
        return buffer;
    XutProcessMutexLock();
    if (real_format_option == nullptr) {
        XutHash table = XutGetOptionTable();
        X_INT4 saved = XutErrNumGet();
        real_format_option =
            static_cast<XutOption>(XutHashLookup(table, const_cast<char *>("real_number_format")));
        XutErrNumSet(saved);
    }
    const char *format = "%g";
    if (real_format_option != nullptr && real_format_option->type == X_OPTION_STRING &&
        real_format_option->value != nullptr) {
        const char *checked = nullptr;
        if (CheckRealFormat(static_cast<const char *>(real_format_option->value), &checked).fault ==
            0)
            format = checked;
    }
    locale_t c_locale = plex::ut::CLocale();
    locale_t old = c_locale != nullptr ? uselocale(c_locale) : nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, size, format, value);
#pragma GCC diagnostic pop
    if (old != nullptr)
        uselocale(old);
    XutProcessMutexUnlock();
    return buffer;
}

X_STR XutRealToStrCopy(X_REAL8 value, X_STR buffer) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    return plex::ut::RealToStrN(value, buffer, sizeof real_text);
}

X_STR XutRealToStr(X_REAL8 value) {
    XutProcessMutexLock();
    plex::ut::RealToStrN(value, real_text, sizeof real_text);
    XutProcessMutexUnlock();
    return real_text;
}

X_BOOL XutOptionRealNumberFormatVf(XutOption option, X_PTR new_value, X_PTR) {
    if (new_value == nullptr)
        return TRUE;
    const char *value = static_cast<const char *>(new_value);
    const char *name = option != nullptr ? option->name : "";
    if (HasOverride(value))
        XutOutCat(3, msg::kOptRealFmtOverride, name, value + 9);
    const char *format = nullptr;
    FormatCheck check = CheckRealFormat(value, &format);
    switch (check.fault) {
    case 0:
        return TRUE;
    case msg::kOptRealFmtNoPercent:
        XutOutCat(3, check.fault, name);
        break;
    default:
        XutOutCat(3, check.fault, check.bad, name);
        break;
    }
    XutErrNumSet(X_ERR_VALUE_INVALID);
    return FALSE;
}
