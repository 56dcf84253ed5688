/* Utility foundation: files and file names. */
#ifndef PLEXCORE_UT_FILE_H
#define PLEXCORE_UT_FILE_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
