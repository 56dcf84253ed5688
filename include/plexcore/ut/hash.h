/* Utility foundation: hash tables. */
#ifndef PLEXCORE_UT_HASH_H
#define PLEXCORE_UT_HASH_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
