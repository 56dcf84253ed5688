/* Utility foundation: Windows helpers. */
#ifndef PLEXCORE_UT_WIN_H
#define PLEXCORE_UT_WIN_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_API void XutWinStartWinsock(void);
X_API void XutWinEndWinsock(void);
X_API void XutWinSleep(X_REAL8 seconds);

X_END_DECLS

#endif
