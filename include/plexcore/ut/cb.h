/* Utility foundation: callbacks. */
#ifndef PLEXCORE_UT_CB_H
#define PLEXCORE_UT_CB_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
