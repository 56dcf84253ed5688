/* Utility foundation: ring buffers. */
#ifndef PLEXCORE_UT_RING_H
#define PLEXCORE_UT_RING_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
