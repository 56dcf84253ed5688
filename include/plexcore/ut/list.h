/* Utility foundation: linked containers. */
#ifndef PLEXCORE_UT_LIST_H
#define PLEXCORE_UT_LIST_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
