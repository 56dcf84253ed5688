/* Utility foundation: identifiers and encodings.

   GUIDs, salted password records, key records, URL encoding, the monitoring ident string,
   Base64 and MD5. The calls work on the caller's records and buffers; a key record is made
   by XutKeyCreate and freed by XutKeyDestroy. Every call is safe from any thread; the ident
   string is process-wide. */
#ifndef PLEXCORE_UT_IDENT_H
#define PLEXCORE_UT_IDENT_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* GUID in the platform layout: a 32-bit number and two 16-bit numbers in this host's
   byte order, then 8 bytes. Its text, "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", takes 39
   bytes with the terminator. */
typedef struct XutGuidStruct {
    X_UINT4 data1;
    X_UINT2 data2;
    X_UINT2 data3;
    X_UCHAR data4[8];
} XutGuid;

#define X_GUID_STR_SIZE 39

/* GUIDs: a fresh random GUID, its text form in buffer (X_GUID_STR_SIZE bytes), the
   GUID of a text (X_ERR_VALUE_INVALID for a malformed one), and clearing a GUID. A NULL
   argument is X_ERR_NULL_POINTER. */
X_API X_BOOL XutCreateGuid(XutGuid *guid);
X_API X_STR XutGuidToGuidStr(const XutGuid *guid, X_STR buffer);
X_API X_BOOL XutGuidStrToGuid(X_CONST_STR text, XutGuid *guid);
X_API X_BOOL XutDestroyGuid(XutGuid *guid);

/* Salted password record, as the server receives it: the salt word (little-endian),
   then the MD5 digest of the salt's 4 bytes followed by the password's characters. */
#define X_PASSWORD_RECORD_WORDS 5

/* Encode a password into a fresh salted record, and check a password against a record
   (FALSE when it does not match). A NULL argument is X_ERR_NULL_POINTER. */
X_API X_BOOL XutPasswordStrEncode(X_CONST_STR password, X_UINT4 *record);
X_API X_BOOL XutPasswordCheck(X_CONST_STR password, const X_UINT4 *record);

/* Key record: an owned copy of the key bytes and their length. */
typedef struct XutKeyStruct {
    X_UCHAR *key;
    X_INT4 length;
} XutKeyStruct;
typedef XutKeyStruct *XutKey;

/* Key records: Create copies length bytes (below 0: X_ERR_VALUE_INVALID), Destroy frees
   the record, Compare is TRUE when two keys hold the same bytes. A NULL argument is
   X_ERR_NULL_POINTER. */
X_API XutKey XutKeyCreate(const void *bytes, X_INT4 length);
X_API X_BOOL XutKeyDestroy(XutKey key);
X_API X_BOOL XutKeyCompare(XutKey key1, XutKey key2);

/* URL encoding. The encoders return the characters written (terminator not counted)
   or -1; with a NULL buffer the decoder works in place. */
X_API X_INT4 XutBinaryToUrlEncodedStr(const void *bytes, X_INT4 length, X_STR buffer, X_INT4 size);
X_API X_INT4 XutStrToUrlEncodedStr(X_CONST_STR text, X_STR buffer, X_INT4 size);
X_API X_INT4 XutUrlEncodedStrToStr(X_STR text, X_STR buffer, X_INT4 size);

/* The monitoring ident string (option "monitor_ident"). */
X_API X_BOOL XutGetIdentStr(X_STR *text);
X_API X_BOOL XutSetIdentStr(X_CONST_STR text);

/* Base64 with the standard alphabet and padding, no line breaks. */
X_API X_BOOL XutBase64Encode(const void *bytes, X_INT4 length, X_STR buffer, X_INT4 size);
X_API X_BOOL XutBase64Decode(X_CONST_STR text, void *buffer, X_INT4 size, X_INT4 *length);

/* MD5 message digest with the reference interface: state, bit count (low word first)
   and input buffer. */
typedef struct XutMD5ContextStruct {
    X_UINT4 state[4];
    X_UINT4 count[2];
    X_UCHAR buffer[64];
} XutMD5Context;

/* MD5: start a digest, add length bytes, and write the 16-byte digest (the context is
   cleared). A NULL argument sets X_ERR_NULL_POINTER and does nothing. */
X_API void XutMD5Init(XutMD5Context *context);
X_API void XutMD5Update(XutMD5Context *context, const void *input, X_UINT4 length);
X_API void XutMD5Final(X_UCHAR digest[16], XutMD5Context *context);

X_END_DECLS

#endif
