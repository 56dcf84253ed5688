/* Utility foundation: character sets and conversion. */
#ifndef PLEXCORE_UT_CHARSET_H
#define PLEXCORE_UT_CHARSET_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
