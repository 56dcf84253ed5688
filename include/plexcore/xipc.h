/* Server connection and client services (Xipc..., Xpss..., Xsm...): every family header of
   the layer.

   Include this one header for the whole layer; each family header below opens with what
   its family is for, how its objects live and what is safe across threads. */
#ifndef PLEXCORE_XIPC_H
#define PLEXCORE_XIPC_H

#include <plexcore/ipc/cache.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/connfacade.h>
#include <plexcore/ipc/dispatcher.h>
#include <plexcore/ipc/mon.h>
#include <plexcore/ipc/msg.h>
#include <plexcore/ipc/msgfacade.h>
#include <plexcore/ipc/mtfacade.h>
#include <plexcore/ipc/pss.h>
#include <plexcore/ipc/session.h>
#include <plexcore/ipc/sm.h>
#include <plexcore/ipc/srv.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ipc/srvgmd.h>
#include <plexcore/ipc/subject.h>
#include <plexcore/xtypes.h>

#endif
