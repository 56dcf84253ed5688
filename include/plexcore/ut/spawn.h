/* Utility foundation: command and daemon spawning. */
#ifndef PLEXCORE_UT_SPAWN_H
#define PLEXCORE_UT_SPAWN_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_API X_INT4 XutSystem(X_CONST_STR command);

X_END_DECLS

#endif
