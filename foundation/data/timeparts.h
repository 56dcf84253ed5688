// What the clock, the converters and the time parsers share.
#pragma once

#include <plexcore/xtypes.h>

#include <ctime>

namespace plex::ut::timeparts {

// Times whose whole seconds an X_INT8 holds; NaN is not one of them.
bool SecondsFit(X_REAL8 time);

// The calendar fields of a time's whole seconds, cut toward zero.
bool Calendar(X_REAL8 time, bool local, tm *out);

// The C runtime's names of days and months.
extern const char *const kDays[7];
extern const char *const kMonths[12];

// The parsers of the built-in converters: "full", "hms" and the mail forms.
X_BOOL MailStrToNum(X_CONST_STR text, X_REAL8 *time);
X_BOOL FullStrToNum(X_CONST_STR text, X_REAL8 *time);
X_BOOL HmsStrToNum(X_CONST_STR text, X_REAL8 *time);

} // namespace plex::ut::timeparts
