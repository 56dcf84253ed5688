/* Utility foundation: trace objects. */
#ifndef PLEXCORE_UT_TRACE_H
#define PLEXCORE_UT_TRACE_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
