/* Utility foundation: sockets. */
#ifndef PLEXCORE_UT_SOCKET_H
#define PLEXCORE_UT_SOCKET_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_API X_BOOL XutSleep(X_REAL8 seconds);

X_END_DECLS

#endif
