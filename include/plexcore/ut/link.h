/* Utility foundation: low-level links and drivers. */
#ifndef PLEXCORE_UT_LINK_H
#define PLEXCORE_UT_LINK_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
