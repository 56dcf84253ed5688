/* Message layer: reading and writing runs of fields by lists of type codes, and visiting
   every field of a message.

   A list is a run of codes, each followed by its arguments, ended by the code 0. The read
   list reads the field at the cursor (or a header item) for each code and moves on; the
   write list appends a field (or sets a header item) for each code. The traversal calls a
   function of the caller's for every field in order. Like every message call these need
   the message to themselves: one thread at a time.

   Arguments of the write list, as C passes them through "...": int for char (1), int2
   (5), priority (25), byte (77) and the mode and flag codes (23, 32 to 35); X_INT4 for
   int4 (7), boolean (75) and user_prop (28); X_INT8 for int8 (9), where a plain int
   literal is undefined behaviour (write (X_INT8)5); double for real4 (11), real8 (13) and
   timestamp (71); X_REAL16 for real16 (15) and XutGuid by value for guid (64); a string
   for str (3), utf8 (73), dest (24), sender (26), dest_server (29) and scope (30); XmsgMt
   for type (27), Xmsg for msg (17), XutXml for xml (70); a pointer and an X_INT4 count for
   every array code and for binary (2). The read list takes a pointer to the out type of
   each code's reader or getter (X_REAL4 * for real4, X_REAL8 * for the delivery timeout,
   31; X_INT2 * for priority; XmsgMt * for type) and two for arrays and binary. */
#ifndef PLEXCORE_MSG_LISTS_H
#define PLEXCORE_MSG_LISTS_H

#include <plexcore/msg/field.h>
#include <plexcore/msg/msg.h>
#include <plexcore/xtypes.h>

#include <stdarg.h>

X_BEGIN_DECLS

/* What the traversal passes for one field. type points at its type code; unknown is 1 for
   a field whose value is unknown (or could not be read), and then value and count are
   NULL. value is what the field's reader yields: the string, message, XML value, array or
   data itself for str, utf8, msg, xml, binary and every array type, and a pointer to a
   copy for the other types; count points at the element count (the byte count for
   binary), NULL for a single value. field is the descriptor, index the field's 0-based
   place, name its name or NULL. The copies live in the traversal's own storage and are
   valid only during the call. */
typedef struct XmsgTraverseRecStruct {
    const X_INT2 *type;
    X_INT4 unknown;
    X_PTR value;
    X_INT4 *count;
    XmsgField field;
    X_INT4 index;
    X_CONST_STR name;
} XmsgTraverseRec;

/* Called for each field; a nonzero result ends the traversal. */
typedef X_INT4 (*XmsgTraverseFunc)(Xmsg msg, XmsgTraverseRec *rec, X_PTR arg);

/* Read list: TRUE when every code was read; FALSE with the error of the first reader or
   getter that failed (earlier outs stay filled), 509 for a code the list does not take
   (29, 30, and every code that is no field type or header item). Error 3, 507. */
X_API X_BOOL XmsgRead(Xmsg msg, ...);
X_API X_BOOL XmsgReadVa(Xmsg msg, va_list list);
/* Write list: TRUE when every code was written; FALSE with the error of the first append
   or setter that failed (what came before stays), 509 for a code the list does not take
   (31, and every code that is no field type or header item). Error 3, 507, 28 for a
   read-only message. */
X_API X_BOOL XmsgWrite(Xmsg msg, ...);
X_API X_BOOL XmsgWriteVa(Xmsg msg, va_list list);
/* Calls func(msg, record, arg) for every field in order, from the first. Returns the first
   nonzero result of func (the cursor is then back at the first field), or 0 with error 18
   after the last field (the cursor at the first field). A field of a type no reader knows
   is reported (catalog message 145) and skipped. Error 3 for a NULL message or func, 507,
   the error of an uncompression. */
X_API X_INT4 XmsgTraverse(Xmsg msg, XmsgTraverseFunc func, X_PTR arg);

X_END_DECLS

#endif
