/* Utility foundation: character sets and conversion. */
#ifndef PLEXCORE_UT_CHARSET_H
#define PLEXCORE_UT_CHARSET_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_API X_INT4 XutGetCharFormatSystemDefault(void);
X_API X_BOOL XutSetCharFormat(X_INT4 format);
X_API X_INT4 XutGetCharFormat(void);

X_END_DECLS

#endif
