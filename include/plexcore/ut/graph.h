/* Utility foundation: graph. */
#ifndef PLEXCORE_UT_GRAPH_H
#define PLEXCORE_UT_GRAPH_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
