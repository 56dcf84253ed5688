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

/* Starts a message server process on this host and waits "server_start_timeout" seconds
   for it. The command is RERIDIRA_CMD when set, else the registry's "ServerCmd" (default
   "reridira", searched on PATH; left out when arguments name "reridira"), then " " and
   the arguments (may be NULL). A command beginning with "net " runs through /bin/sh -c;
   any other starts as a daemon without a shell, once however many processes ask at the
   same moment, behind the registry's "AdminCmd" (default none) when admin is non-zero.
   TRUE while the started server runs; FALSE with error 9 when the start did not finish in
   time, the start call's error when it cannot start, or the start's non-zero status (1 for
   a daemon that ended). */
X_API X_BOOL XipcSrvStart(X_INT4 admin, X_CONST_STR arguments);

X_END_DECLS

#endif
