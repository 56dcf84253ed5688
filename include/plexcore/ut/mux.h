/* Utility foundation: events, multiplexer and timers. */
#ifndef PLEXCORE_UT_MUX_H
#define PLEXCORE_UT_MUX_H

#include <plexcore/ut/thread.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
