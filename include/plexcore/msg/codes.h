/* Message layer: field type codes and their names.

   A field type code is the signed byte that names the kind of a message field, a word of
   a message-type grammar or a header item of the read and write lists. The names are
   constant texts of the library: callers never free them. The conversions keep no state
   and may be called from any thread. */
#ifndef PLEXCORE_MSG_CODES_H
#define PLEXCORE_MSG_CODES_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Data field types. */
#define X_MSG_FT_CHAR 1
#define X_MSG_FT_BINARY 2
#define X_MSG_FT_STR 3
#define X_MSG_FT_STR_ARRAY 4
#define X_MSG_FT_INT2 5
#define X_MSG_FT_INT2_ARRAY 6
#define X_MSG_FT_INT4 7
#define X_MSG_FT_INT4_ARRAY 8
#define X_MSG_FT_INT8 9
#define X_MSG_FT_INT8_ARRAY 10
#define X_MSG_FT_REAL4 11
#define X_MSG_FT_REAL4_ARRAY 12
#define X_MSG_FT_REAL8 13
#define X_MSG_FT_REAL8_ARRAY 14
#define X_MSG_FT_REAL16 15
#define X_MSG_FT_REAL16_ARRAY 16
#define X_MSG_FT_MSG 17
#define X_MSG_FT_MSG_ARRAY 18
/* Words of message-type grammars only. */
#define X_MSG_FT_GROUP 19
#define X_MSG_FT_BOOL 20
#define X_MSG_FT_ID 21
#define X_MSG_FT_VERBOSE 22
/* Header items of the read and write lists. */
#define X_MSG_FT_DELIVERY_MODE 23
#define X_MSG_FT_DEST 24
#define X_MSG_FT_PRIORITY 25
#define X_MSG_FT_SENDER 26
#define X_MSG_FT_TYPE 27
#define X_MSG_FT_USER_PROP 28
#define X_MSG_FT_DEST_ROUTER 29
#define X_MSG_FT_SCOPE 30
#define X_MSG_FT_DELIVERY_TIMEOUT 31
/* More data field types; 66 to 69 have names and no field operation. */
#define X_MSG_FT_GUID 64
#define X_MSG_FT_GUID_ARRAY 65
#define X_MSG_FT_MSGID 66
#define X_MSG_FT_MSGID_ARRAY 67
#define X_MSG_FT_WSTR 68
#define X_MSG_FT_WSTR_ARRAY 69
#define X_MSG_FT_XML 70
#define X_MSG_FT_TIMESTAMP 71
#define X_MSG_FT_TIMESTAMP_ARRAY 72
#define X_MSG_FT_UTF8 73
#define X_MSG_FT_UTF8_ARRAY 74
#define X_MSG_FT_BOOLEAN 75
#define X_MSG_FT_BOOLEAN_ARRAY 76
#define X_MSG_FT_BYTE 77

/* Stores the name of a code (1 to 31, 64 to 77) through name and returns TRUE. Error 3
   for a NULL name pointer, 509 for any other code (0 included). */
X_API X_BOOL XmsgFtToStr(X_INT4 code, X_CONST_STR *name);
/* Stores the code whose name equals the text without regard to case (1 to 31 searched
   before 64 to 77) and returns TRUE. Error 3 for a NULL argument, 509 for no such name. */
X_API X_BOOL XmsgStrToFt(X_CONST_STR name, X_INT4 *code);

/* Delivery modes 0 "best_effort", 1 "some", 2 "all", 3 "ordered", 4 "persistent" and
   load-balancing modes 0 "none", 1 "round_robin", 2 "weighted", 3 "sorted". The names are
   constant texts. ToStr: error 7 for another code (a delivery mode is tested before the
   out pointer), 3 for a NULL out pointer. StrTo: names compared without regard to case
   ("fifo" also names load-balancing mode 2); error 3 for a NULL argument, 7 for no such
   name. */
X_API X_BOOL XmsgDeliveryModeToStr(X_INT4 code, X_CONST_STR *name);
X_API X_BOOL XmsgStrToDeliveryMode(X_CONST_STR name, X_INT4 *code);
X_API X_BOOL XmsgLbModeToStr(X_INT4 code, X_CONST_STR *name);
X_API X_BOOL XmsgStrToLbMode(X_CONST_STR name, X_INT4 *code);

X_END_DECLS

#endif
