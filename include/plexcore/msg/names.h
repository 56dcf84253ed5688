/* Message layer: names of fields.

   A message may carry a names table that maps field names (compared without regard to
   case) to field indices. It belongs to the message, is copied by XmsgClone and freed by
   XmsgDestroy. Like the rest of a message it is used by one thread at a time. */
#ifndef PLEXCORE_MSG_NAMES_H
#define PLEXCORE_MSG_NAMES_H

#include <plexcore/msg/msg.h>
#include <plexcore/ut/hash.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* A case-insensitive string table from field name to field index. */
typedef XutHash XmsgNamesTable;

/* Gives destination a copy of the source's names table, replacing its own. Error 3 when
   the source has none (or a message is NULL), 507, 30 when memory is refused. */
X_API X_BOOL XmsgNamesClone(Xmsg source, Xmsg destination);
/* Frees the message's names table, when it has one. */
X_API void XmsgNamesTableDestroy(Xmsg msg);
/* Removes and frees every name bound to index or above, when the message has a names
   table (a message cut down to index fields keeps only the names below). */
X_API void XmsgNamesDelete(Xmsg msg, X_INT4 index);

X_END_DECLS

#endif
