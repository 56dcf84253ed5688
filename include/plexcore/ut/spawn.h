/* Utility foundation: command and daemon spawning. */
#ifndef PLEXCORE_UT_SPAWN_H
#define PLEXCORE_UT_SPAWN_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
