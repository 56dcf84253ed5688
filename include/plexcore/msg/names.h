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
/* Stores the name bound to a field index (the table's own copy). Error 3, 507, 8 when
   the message has no names table or no name for the index. */
X_API X_BOOL XmsgGetNameIndex(Xmsg msg, X_INT4 index, X_STR *name);
/* Removes and frees the entry of a name. Error 3, 507, 8 when there is none. */
X_API X_BOOL XmsgFieldNameDelete(Xmsg msg, X_CONST_STR name);
/* Lowers by one the index of every name bound above index (after a deletion there); a
   name still bound at index, or one lowered below 0, gives way, so a field keeps one name.
   Error 3, 507, 8 without a names table. */
X_API X_BOOL XmsgNamesTableUpdate(Xmsg msg, X_INT4 index);
/* Adds the entries {copy of names[i], indices[i]} of a received header, creating the
   table when needed. An entry whose name is NULL, whose index names no field, or whose
   name or index is already bound is left out, so a name keeps one field and a field one
   name; NULL arrays add nothing. No result. */
X_API void XmsgNamesTableFill(Xmsg msg, X_STR *names, X_INT4 *indices, X_INT4 count);
/* Stores the number of names and, when there is one at least, two new arrays of the
   names (the table's own copies) and their indices in the table's order; the caller frees
   the arrays with XutFree, not the names. FALSE without a names table or with no entry
   (the error number is not set), 3 for a NULL out pointer, 30. */
X_API X_BOOL XmsgNamesTableExtract(Xmsg msg, X_STR **names, X_INT4 **indices, X_INT4 *count);

X_END_DECLS

#endif
