/* Utility foundation: error file reports. */
#ifndef PLEXCORE_UT_ERRFILE_H
#define PLEXCORE_UT_ERRFILE_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
