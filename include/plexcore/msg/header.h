/* Message layer: header items of a message.

   The list items are owned by the message: a setter with copy flag 1 stores copies, with
   copy flag 0 it takes over the caller's array (and its strings), which the message frees
   later. Getters hand out the message's own values. One thread at a time per message. */
#ifndef PLEXCORE_MSG_HEADER_H
#define PLEXCORE_MSG_HEADER_H

#include <plexcore/msg/msg.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Each replaces the list, freeing the old one (a list passed back from the message's own
   getter stays valid for the call). Error 3 for a NULL message or a NULL array with a
   positive count (the message then has no list), 507, 28 read-only, 4 for a negative
   count, 7 for a copy flag other than 0 or 1, 30 when memory is refused. */
X_API X_BOOL XmsgSetScopeList(Xmsg msg, X_STR *list, X_INT4 count, X_INT4 copy);
/* A NULL array leaves no list and succeeds. */
X_API X_BOOL XmsgSetDestClientList(Xmsg msg, X_STR *list, X_INT4 count, X_INT4 copy);
X_API X_BOOL XmsgSetGroupDestIdList(Xmsg msg, X_INT4 *list, X_INT4 count, X_INT4 copy);

X_END_DECLS

#endif
