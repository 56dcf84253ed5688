/* Subject facade: the calls of the XipcSubject face that do more than forward, and the
   queue mode of window-based sessions.

   XipcSubjectMatch matches an absolute subject name against an absolute pattern as the
   subject layer does; it keeps no state and is safe from any thread. A session is an
   event dispatch manager (Xedm): its queue mode is fixed at 1, and the two queue-mode
   calls only check their arguments. The calls that only forward are declared in
   plexcore/ipc/mtfacade.h. */
#ifndef PLEXCORE_IPC_SUBJECT_H
#define PLEXCORE_IPC_SUBJECT_H

#include <plexcore/conn/edm.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Stores in *result whether subject matches pattern (XsubjectMatch). Error 3 for a NULL
   argument, 7 when subject or pattern does not begin with "/", else XsubjectMatch's. */
X_API X_BOOL XipcSubjectMatch(X_CONST_STR subject, X_CONST_STR pattern, X_INT4 *result);
/* TRUE for mode 0 or 1, which change nothing. Error 3 for a NULL session, 7 for another
   mode. */
X_API X_BOOL XipcWinSessionSetQueueMode(Xedm session, X_INT4 mode);
/* Stores 1, the only queue mode; TRUE. Error 3 for a NULL session or out pointer. */
X_API X_BOOL XipcWinSessionGetQueueMode(Xedm session, X_INT4 *mode);

X_END_DECLS

#endif
