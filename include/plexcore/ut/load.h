/* Utility foundation: library loading. */
#ifndef PLEXCORE_UT_LOAD_H
#define PLEXCORE_UT_LOAD_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
