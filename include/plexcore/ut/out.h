/* Utility foundation: output and debug files. */
#ifndef PLEXCORE_UT_OUT_H
#define PLEXCORE_UT_OUT_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_API X_INT4 XutOutCat(X_INT4 level, X_INT4 msg_num, ...);

X_END_DECLS

#endif
