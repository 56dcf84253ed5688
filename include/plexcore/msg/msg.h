/* Message layer: the message object and the layer's thread switch.

   A message (Xmsg) is a reference-counted record of header items, data formats, typed
   fields (16-byte descriptors and a variable-data area), a header extension and an
   optional names table. XmsgCreate makes one from a message type with reference count 1;
   each XmsgIncrRefCount adds a holder and each XmsgDestroy drops one; the last destroy
   frees the owned values and returns the record to the calling thread's pool (or frees
   it), after which every call on the handle fails with 507 until the record is reused.

   Threads: one thread at a time may use a message, apart from taking and dropping
   references of a message given a mutex by XmsgProtectRefCount. XmsgInitThreads switches
   the message layer, and the utility layer under it, to thread mode once per process (the
   switch is never undone); from then on each thread keeps its own pool of records. */
#ifndef PLEXCORE_MSG_MSG_H
#define PLEXCORE_MSG_MSG_H

#include <plexcore/msg/mt.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XmsgStruct *Xmsg;

/* The magic word of a valid message. */
#define X_MSG_MAGIC 0xdeadbeefu
/* Bits of the header flags. */
#define X_MSG_HEADER_REAL_FORMAT 0x03
#define X_MSG_HEADER_EBCDIC 0x04
#define X_MSG_HEADER_COMPRESSED 0x08

/* Switches the utility layer and then the message layer to thread mode. Returns 1, also
   when the switch was made before. */
X_API X_BOOL XmsgInitThreads(void);

/* A record from the calling thread's pool (or newly allocated) with buffers of at least
   the given byte sizes and every header item at its default. Error 4 for a negative size,
   30 when memory is refused. */
X_API Xmsg XmsgAllocInternal(X_INT4 type_num, X_INT4 field_size, X_INT4 var_size, X_INT4 ext_size);
/* A new message with the header defaults of the type. Error 3 for a NULL type, 30 when
   memory is refused. The caller releases it with XmsgDestroy. */
X_API Xmsg XmsgCreate(XmsgMt mt);
/* A deep copy, writable and with reference count 1; values appended by reference stay
   shared with the source. A read-only message may be cloned. Error 3, 507, or the error of
   an uncompression that fails. */
X_API Xmsg XmsgClone(Xmsg msg);
/* on 1 gives the message a reference-count mutex (in thread mode only), 0 removes it.
   Error 7 for another value, 3, 507, 28 for a read-only message. */
X_API X_BOOL XmsgProtectRefCount(Xmsg msg, X_INT4 on);
/* Adds a holder. Error 3, 507, 28 for a read-only message, 5 at 32767 holders. */
X_API X_BOOL XmsgIncrRefCount(Xmsg msg);
/* Stores the number of holders. Error 3 (message or out pointer), 507. */
X_API X_BOOL XmsgGetRefCount(Xmsg msg, X_INT2 *count);
/* Drops a holder; the last frees the values and pools or frees the record. Error 3, 507,
   28 for a read-only message (its owner frees it). */
X_API X_BOOL XmsgDestroy(Xmsg msg);
/* Frees the values the message owns of the fields first .. end - 1. Error 3, 507. */
X_API X_BOOL XmsgDestroyFragRangeInternal(Xmsg msg, X_INT4 first, X_INT4 end);
/* Uncompresses a received compressed data area in place. Error 7 when it is not
   compressed, 505 for a corrupt body, or the compressor's error; catalog message 221
   tells why. A failure leaves the message as it was. */
X_API X_BOOL XmsgUncompress(Xmsg msg);

X_END_DECLS

#endif
