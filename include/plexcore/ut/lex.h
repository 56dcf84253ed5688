/* Utility foundation: lexer. */
#ifndef PLEXCORE_UT_LEX_H
#define PLEXCORE_UT_LEX_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
