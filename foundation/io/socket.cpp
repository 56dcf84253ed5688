// Sockets.
#include <plexcore/ut/socket.h>
#include <plexcore/ut/win.h>

X_BOOL XutSleep(X_REAL8 seconds) {
    XutWinSleep(seconds);
    return TRUE;
}
