/* Message layer: the per-type key table.

   Message types may carry a key for message encryption, kept in memory only in a
   transformed form. The table is process-wide, created by the first call that needs it
   and never freed, and so are its records. Once the message layer is in thread mode every
   access holds the key-table mutex; the transforms take no lock and the empty flag is read
   without one. Installing encryption functions is no longer supported: those calls, and
   the default functions every record holds, end in a fatal error. */
#ifndef PLEXCORE_MSG_MTKEY_H
#define PLEXCORE_MSG_MTKEY_H

#include <plexcore/msg/msg.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/ident.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef Xmsg (*XmsgMtCryptFunc)(Xmsg msg, X_PTR arg);

/* One type's record: the key in transformed form (or NULL) and the two functions. */
typedef struct XmsgMtEncryptInfoStruct {
    XutKey key;
    XmsgMtCryptFunc encrypt_func;
    X_PTR encrypt_arg;
    XmsgMtCryptFunc decrypt_func;
    X_PTR decrypt_arg;
} XmsgMtEncryptInfoRec;
typedef XmsgMtEncryptInfoRec *XmsgMtEncryptInfo;

/* Gives the type a copy of key (NULL: no key). Error 3 for a NULL type, 6 when the type's
   key already equals key (the key stays) or key is NULL and the type has none, 30. */
X_API X_BOOL XmsgMtSetKey(XmsgMt mt, XutKey key);
/* TRUE with the record of a type number whose record holds a key; otherwise stores NULL
   and returns FALSE without setting the error number. The record is never freed. */
X_API X_BOOL XmsgMtGetEncryptInfoByNumInternal(X_INT4 num, XmsgMtEncryptInfo *info);
/* Store the type's encrypt or decrypt function (NULL without a record) and return
   whether it has a record. Error 3 for a NULL argument. */
X_API X_BOOL XmsgMtGetEncryptFunc(XmsgMt mt, XmsgMtCryptFunc *func);
X_API X_BOOL XmsgMtGetDecryptFunc(XmsgMt mt, XmsgMtCryptFunc *func);
/* Retired: each raises a fatal error and, when the fatal path returns, gives FALSE. */
X_API X_BOOL XmsgMtSetEncryptFunc(XmsgMt mt, XmsgMtCryptFunc func, X_PTR arg);
X_API X_BOOL XmsgMtSetDecryptFunc(XmsgMt mt, XmsgMtCryptFunc func, X_PTR arg);
/* The key transform and its inverse, in place over the key's bytes; nothing for a NULL
   key or a length of 0 or less. */
X_API void XmsgMtEncryptKey(XutKey key);
X_API void XmsgMtDecryptKey(XutKey key);
/* TRUE until the key table has been created. */
X_API X_BOOL XmsgMtIsEncryptTableEmpty(void);

X_END_DECLS

#endif
