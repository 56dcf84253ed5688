/* Utility foundation: output and debug files. */
#ifndef PLEXCORE_UT_OUT_H
#define PLEXCORE_UT_OUT_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
