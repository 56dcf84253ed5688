// Events, multiplexer and timers.
#include <plexcore/ut/err.h>
#include <plexcore/ut/mux.h>

#include "platform/handle.h"

// One close for every platform handle: conditions and events, named mutexes, threads.
X_BOOL XutCondDestroy(XutCond cond) {
    int rc = plex::platform::Close(reinterpret_cast<plex::platform::Object *>(cond));
    if (rc != 0) {
        XutErrNumSetOs(rc);
        return FALSE;
    }
    return TRUE;
}
