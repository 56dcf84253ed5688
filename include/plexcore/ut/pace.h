/* Utility foundation: frame pacing and interrupt guard. */
#ifndef PLEXCORE_UT_PACE_H
#define PLEXCORE_UT_PACE_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
