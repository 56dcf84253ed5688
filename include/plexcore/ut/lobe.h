/* Utility foundation: lobes. */
#ifndef PLEXCORE_UT_LOBE_H
#define PLEXCORE_UT_LOBE_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
