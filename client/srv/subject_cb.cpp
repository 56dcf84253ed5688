// Subject callbacks of a server connection: callbacks chosen by the destination of each
// processed message, and the object's default subject callbacks.
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>

#include "client/srv/srvconn_internal.h"

X_BOOL XipcSrvConnSubjectCbDestroyAll(XipcSrvConn srv) {
    if (srv == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutRwMutex lock = srv->cache_lock;
    if (lock != nullptr)
        XutRwMutexWriteLock(lock);
    X_BOOL result = TRUE;
    if (srv->subject_cbs == nullptr && srv->all_subject_cbs == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        result = FALSE;
    } else {
        srv->destroying_subject_cbs = 1;
        // The subject table is made with the first subject callback, which comes with the
        // subject dispatch; the default list is the object's alone.
        if (srv->all_subject_cbs != nullptr)
            XutCbListDestroy(srv->all_subject_cbs);
        srv->all_subject_cbs = nullptr;
        srv->destroying_subject_cbs = 0;
    }
    if (lock != nullptr)
        XutRwMutexUnlock(lock);
    return result;
}
