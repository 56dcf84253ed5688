/* Utility foundation: options and the option table. */
#ifndef PLEXCORE_UT_OPTION_H
#define PLEXCORE_UT_OPTION_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Real numbers in the library's number format; XutRealToStr's text is shared. */
X_API X_STR XutRealToStrCopy(X_REAL8 value, X_STR buffer);
X_API X_STR XutRealToStr(X_REAL8 value);

X_END_DECLS

#endif
