/* Utility foundation: user functions and types. */
#ifndef PLEXCORE_UT_USERFUNC_H
#define PLEXCORE_UT_USERFUNC_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
