/* Utility foundation: command and daemon spawning.

   Running a command line through the shell. Safe from any thread. */
#ifndef PLEXCORE_UT_SPAWN_H
#define PLEXCORE_UT_SPAWN_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Runs command with /bin/sh -c and waits for it: its exit status (128 + the signal for a
   command ended by one), or -1 with X_ERR_OS when it could not be run or waited for; NULL is
   X_ERR_NULL_POINTER. */
X_API X_INT4 XutSystem(X_CONST_STR command);

X_END_DECLS

#endif
