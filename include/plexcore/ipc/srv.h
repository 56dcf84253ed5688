/* Default server connection (XipcSrv...).

   Most applications use one message server: the library keeps one process-wide server
   connection object for them, the default server connection, created on first use and
   guarded by the default mutex once the library is in thread mode. */
#ifndef PLEXCORE_IPC_SRV_H
#define PLEXCORE_IPC_SRV_H

#include <plexcore/ut/thread.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Creates the default mutex unless it exists and returns it; NULL with error 30 when
   memory is refused. XipcInitThreads calls it; the library owns the mutex. */
X_API XutMutex XipcSrvInitThreadSafe(void);

X_END_DECLS

#endif
