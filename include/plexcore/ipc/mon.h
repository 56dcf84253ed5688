/* Monitoring of servers and clients through a server connection (XipcSrvMon...).

   Monitoring is set up for each server connection when it is created. The monitor level,
   the value of option "monitor_level" ("none", "standard" or "all"), is process-wide: it
   is read at set-up and again at every change of the option, and decides at each full open
   whether this process counts its own traffic. The calls are safe from any thread once the
   thread switch is on. */
#ifndef PLEXCORE_IPC_MON_H
#define PLEXCORE_IPC_MON_H

#include <plexcore/ipc/srvconn.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Monitor levels, the index of the option's value. */
#define X_IPC_MON_LEVEL_NONE 0
#define X_IPC_MON_LEVEL_STANDARD 1
#define X_IPC_MON_LEVEL_ALL 2

/* Sets up monitoring for a server connection and reads the monitor level: TRUE, or FALSE
   with error 7 for a value of "monitor_level" that names no level (the level keeps its
   previous value, "none" before any good read) or the option layer's error. */
X_API X_BOOL XipcSrvMonInit(XipcSrvConn srv);

/* The identity string this process shows the server and the monitors: the value of option
   "monitor_ident", which the option owns (read under the process mutex). FALSE with error 3
   for a NULL out-pointer. XipcMonGetIdentStr is the same call in the default-connection
   family. The setters change the option, with its errors. */
X_API X_BOOL XipcSrvMonGetIdentStr(X_STR *text);
X_API X_BOOL XipcSrvMonSetIdentStr(X_CONST_STR text);
X_API X_BOOL XipcMonGetIdentStr(X_STR *text);
X_API X_BOOL XipcMonSetIdentStr(X_CONST_STR text);

X_END_DECLS

#endif
