/* Server connection: disconnect modes, guaranteed-delivery requests and standard subjects.

   A client that leaves the message server announces how its guaranteed messages are to be
   treated: the disconnect mode, a number whose names are the legal values of option
   "server_disconnect_mode". The table of names is constant and the calls that translate
   between numbers and names keep no state, so they are safe from any thread. */
#ifndef PLEXCORE_IPC_SRVGMD_H
#define PLEXCORE_IPC_SRVGMD_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Disconnect modes, the number the "disconnect" message carries. */
#define X_IPC_SRV_DISCONNECT_GMD_FAILURE 0 /* "gmd_failure" */
#define X_IPC_SRV_DISCONNECT_WARM 1        /* "warm" */
#define X_IPC_SRV_DISCONNECT_GMD_SUCCESS 2 /* "gmd_success" */

/* Stores the constant name of a disconnect mode in *name; TRUE, or FALSE with error 3 for
   a NULL out pointer or 7 for a mode outside the table (negative ones included). */
X_API X_BOOL XipcSrvDisconnectModeToStr(X_INT4 mode, X_CONST_STR *name);
/* Stores the mode of a name (compared without regard to case) in *mode; TRUE, or FALSE
   with error 3 for a NULL argument or 7 for a name not in the table (*mode unchanged). */
X_API X_BOOL XipcStrToSrvDisconnectMode(X_CONST_STR name, X_INT4 *mode);

X_END_DECLS

#endif
