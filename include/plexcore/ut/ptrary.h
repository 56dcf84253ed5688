/* Utility foundation: pointer array. */
#ifndef PLEXCORE_UT_PTRARY_H
#define PLEXCORE_UT_PTRARY_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
