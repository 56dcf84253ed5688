/* Utility foundation: integer and real data formats. */
#ifndef PLEXCORE_UT_FORMAT_H
#define PLEXCORE_UT_FORMAT_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
