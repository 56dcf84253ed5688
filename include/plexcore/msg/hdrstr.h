/* Message layer: numbering of repeated header strings.

   On a connection each header string (sender, destination, server and scope names)
   crosses in full once; later messages carry a small number. The connection owns one
   XmsgHeaderStrTables record, sets it up and frees it through the message layer, and
   passes it to every serialisation and deserialisation of its messages; the names in the
   tables are copies the tables own. The calls take no lock: the outgoing tables are used
   by one serialising thread at a time, the incoming table by one reading thread. Numbers:
   0 no name, n > 0 a known name, -n a new name n whose text travels, and INT32_MIN a name
   sent without numbering, whose text travels. */
#ifndef PLEXCORE_MSG_HDRSTR_H
#define PLEXCORE_MSG_HDRSTR_H

#include <plexcore/ut/hash.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* One connection's tables. */
typedef struct XmsgHeaderStrTablesStruct {
    XutHash in_num_to_name;  /* number -> name, learnt from the peer */
    XutHash out_name_to_num; /* name -> number given here; names compared without case */
    XutHash out_num_to_name; /* number -> name, the reverse */
    X_INT4 *out_last_num;    /* the last number given (the caller's counter) */
} XmsgHeaderStrTables;

/* A name's number (tables NULL: no numbering). Error 3 for a NULL argument. */
X_API X_BOOL XmsgNameToNum(X_INT4 *num, X_CONST_STR name, XmsgHeaderStrTables *tables);
/* The name of a number as a new copy the caller frees, or NULL for 0 and unknown numbers;
   *name holds the travelling text of a negative number on entry. own 1 reads a packet
   this side wrote with the same tables. Error 3, 7 for another own flag, 505 for a new
   number without its text. */
X_API X_BOOL XmsgNumToName(X_STR *name, X_INT4 num, XmsgHeaderStrTables *tables, X_INT4 own);
/* Numbers count names into nums and packs the names that must travel at the start of
   names, storing their count. Error 3 for a NULL argument. */
X_API X_BOOL XmsgNamesToNums(X_INT4 *nums, X_STR *names, X_INT4 *count,
                             XmsgHeaderStrTables *tables);
/* Replaces the travelling texts at the start of names (room for count) by the name of
   each number, or NULL; the names are borrowed (the texts themselves, or the tables'
   copies) and not freed by the caller. Error 3, 4 for a negative count, 7, 505 for a new
   number without its text, 30. */
X_API X_BOOL XmsgNumsToNames(X_STR *names, const X_INT4 *nums, X_INT4 count,
                             XmsgHeaderStrTables *tables, X_INT4 own);

X_END_DECLS

#endif
