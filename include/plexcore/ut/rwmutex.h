/* Utility foundation: reader/writer mutex. */
#ifndef PLEXCORE_UT_RWMUTEX_H
#define PLEXCORE_UT_RWMUTEX_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
