/* Utility foundation: message catalog. */
#ifndef PLEXCORE_UT_CATALOG_H
#define PLEXCORE_UT_CATALOG_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
