/* Utility foundation: string utilities. */
#ifndef PLEXCORE_UT_STRUTIL_H
#define PLEXCORE_UT_STRUTIL_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
