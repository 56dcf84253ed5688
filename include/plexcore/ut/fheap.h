/* Utility foundation: Fibonacci heap. */
#ifndef PLEXCORE_UT_FHEAP_H
#define PLEXCORE_UT_FHEAP_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_END_DECLS

#endif
