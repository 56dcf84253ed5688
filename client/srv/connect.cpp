// The connect loop of opening a full connection: the server names, their link names and
// the handshake with the first server reached.
#include <plexcore/ut/err.h>

#include "client/srv/srvconn_internal.h"

X_BOOL ipcSrvConnConnect(XipcSrvConn /*srv*/) {
    // No server is reached until the loop over the server names is in place.
    XutErrNumSet(X_ERR_SERVER_NOT_CONNECTED);
    return FALSE;
}
