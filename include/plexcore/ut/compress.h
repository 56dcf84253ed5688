/* Utility foundation: compressors. */
#ifndef PLEXCORE_UT_COMPRESS_H
#define PLEXCORE_UT_COMPRESS_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
