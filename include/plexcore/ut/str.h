/* Utility foundation: strings and buffers. */
#ifndef PLEXCORE_UT_STR_H
#define PLEXCORE_UT_STR_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
