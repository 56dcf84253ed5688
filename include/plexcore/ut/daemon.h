/* Utility foundation: service and daemon frame. */
#ifndef PLEXCORE_UT_DAEMON_H
#define PLEXCORE_UT_DAEMON_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
