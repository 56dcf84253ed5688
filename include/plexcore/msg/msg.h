/* Message layer: the message object and the layer's thread switch.

   XmsgInitThreads switches the message layer, and the utility layer under it, to thread
   mode once per process; the switch is never undone. Call it before the threads that use
   messages start. */
#ifndef PLEXCORE_MSG_MSG_H
#define PLEXCORE_MSG_MSG_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Switches the utility layer and then the message layer to thread mode. Returns 1, also
   when the switch was made before. */
X_API X_BOOL XmsgInitThreads(void);

X_END_DECLS

#endif
