/* Utility foundation: command language, command files and the interactive loop. */
#ifndef PLEXCORE_UT_CMD_H
#define PLEXCORE_UT_CMD_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
