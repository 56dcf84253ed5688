/* Utility foundation: identifiers and encodings. */
#ifndef PLEXCORE_UT_IDENT_H
#define PLEXCORE_UT_IDENT_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
