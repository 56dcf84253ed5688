/* Connections, links and event dispatch (Xconn..., Xedm..., XipcLink..., Sna...): every
   family header of the layer.

   Include this one header for the whole layer; each family header below opens with what
   its family is for, how its objects live and what is safe across threads. */
#ifndef PLEXCORE_XCONN_H
#define PLEXCORE_XCONN_H

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/edm.h>
#include <plexcore/conn/link.h>
#include <plexcore/conn/linkdrivers.h>
#include <plexcore/conn/linkprops.h>
#include <plexcore/conn/linkproxy.h>
#include <plexcore/conn/sna.h>
#include <plexcore/conn/spool.h>
#include <plexcore/xtypes.h>

#endif
