// The persistent-session client: the process's one session with the session server.
#include <plexcore/ipc/pss.h>
#include <plexcore/ut/err.h>

X_BOOL XpssClientSendPersistentMsg(XipcSrvConn /*srv*/, Xmsg msg) {
    if (msg == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The session with the session server is not there yet: nothing can be published.
    XutErrNumSet(X_ERR_UNSUPPORTED);
    return FALSE;
}
