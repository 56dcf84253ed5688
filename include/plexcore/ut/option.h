/* Utility foundation: options and the option table. */
#ifndef PLEXCORE_UT_OPTION_H
#define PLEXCORE_UT_OPTION_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
