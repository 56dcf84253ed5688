/* Utility foundation: ring buffers.
 *
 * A ring (XutRing) keeps the recent history of one typed value against the application
 * clock. It holds one circular array of entries per sampling increment (XutRingHdr),
 * finest first: an increment of 0 keeps every change, coarser ones keep the last value of
 * each interval counted from the process-wide start time, and reach further back. Arrays
 * that are not fixed grow (up to 32767 entries) while they would overwrite entries younger
 * than their minimum span; values older than the present can be filed into a sorted
 * history array. Rings live until XutRingDestroy, which frees every buffer and the ring.
 *
 * Value types are the library's type codes: 0 "void" (the caller's pointer itself),
 * 1 "boolean", 2 "enumerated", 8192 "integer" (a 32-bit word), 4096 "float" (a 32-bit
 * real), 4 "numeric" (a 64-bit real kept by the buffer) and 8 "string" (a copy of the
 * text). For every type but "void" the caller passes a pointer to the value.
 *
 * Nothing here locks: a ring, the start time and the process-wide iterator of
 * XutRingNextEntry are for one thread at a time. Debug messages go to the debug output
 * while byte 3 of XutGetDebugFlags () is set.
 */
#ifndef PLEXCORE_UT_RING_H
#define PLEXCORE_UT_RING_H

#include <plexcore/ut/cb.h>
#include <plexcore/ut/time.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XutRingStruct *XutRing;
typedef struct XutRingHdrStruct *XutRingHdr;

/* One entry: status 0 marks an unused slot. The value is the word of the table above;
   for "numeric" it points at the buffer's real, for "string" at the text's holder. Every
   member of the union starts at its address. */
typedef struct XutRingEntryStruct {
    XutTimeStruct time;
    union {
        X_PTR ptr;
        X_INT4 word;
        X_REAL4 real;
    } value;
    X_UINT2 status;
    X_INT2 extra;
} XutRingEntry;

/* Call data of the "ring_overwrite" callbacks (type -108): the callback layer sets the
   first word to the callback called; the entry still holds its old time and value. The
   ring is the callbacks' object. */
typedef struct XutRingOverwriteCallDataStruct {
    XutCb cb;
    XutRingHdr buffer;
    XutRingEntry *entry;
} XutRingOverwriteCallData;

/* Frees a "void" ring's stored pointer once no entry holds it any more. */
typedef void (*XutRingFreeFunc)(X_PTR value);

/* The process-wide start time from which interval boundaries are counted; unset it has
   seconds -1. Set: TRUE (NULL: error 3). Get: TRUE when set, FALSE while unset or for
   NULL (error 3). */
X_API X_BOOL XutRingSetStartTime(const XutTimeStruct *time);
X_API X_BOOL XutRingGetStartTime(XutTimeStruct *time);

/* A new ring of the type (an unknown type warns and makes a "numeric" ring); the name is
   copied (NULL allowed). NULL with error 30 when memory is refused. Freed by
   XutRingDestroy. */
X_API XutRing XutRingCreate(X_INT4 type, X_CONST_STR name);
/* Frees every buffer, the history, the initial value, the callbacks and the ring; "void"
   pointers go to the free function once each. FALSE for NULL (error 3). */
X_API X_BOOL XutRingDestroy(XutRing ring);
/* "void" rings only: another type warns and changes nothing (FALSE). */
X_API X_BOOL XutRingSetFreeFunc(XutRing ring, XutRingFreeFunc function);
/* Overwrite callbacks: function (ring, XutRingOverwriteCallData *, argument) runs before
   a used entry is overwritten; it may read the ring but not store into it. Create: NULL with error
   3 for a NULL ring or function. Lookup: NULL with error 3 for NULL arguments, error 8 when none
   was made. */
X_API XutCb XutRingOverwriteCbCreate(XutRing ring, XutCbFunc function, X_PTR argument);
X_API XutCb XutRingOverwriteCbLookup(XutRing ring, XutCbFunc function, X_PTR argument);

/* Adds a growing buffer of the increment, or updates the existing one: a longer minimum
   span removes the coarser buffers that reach less far, a larger size grows it. The
   minimum span actually used is written back. NULL for a refused increment (negative),
   a fixed buffer of that increment (warning), NULL arguments (error 3) or refused memory
   (error 30). Sizes are 2 to 32767. */
X_API XutRingHdr XutRingAddBuffer(XutRing ring, XutTimeStruct *min_span,
                                  const XutTimeStruct *increment, X_INT4 size);
/* Adds a fixed buffer (never grows), or grows the existing fixed one to size; a growing
   buffer of that increment warns and gives NULL. Errors as XutRingAddBuffer. */
X_API XutRingHdr XutRingAddFixedBuffer(XutRing ring, X_INT4 size, const XutTimeStruct *increment);
/* The buffer with exactly that increment, or NULL (error 8; NULL arguments: error 3). */
X_API XutRingHdr XutRingGetIncrement(XutRing ring, const XutTimeStruct *increment);
/* Set flag bit 1 (time repeat), 2 (value repeat) or 3 (indirect, kept only) to the
   lowest bit of flag; each returns the bit's previous value (0 for NULL, error 3). */
X_API X_INT4 XutRingSetTimeRepeat(XutRingHdr buffer, X_INT4 flag);
X_API X_INT4 XutRingSetValueRepeat(XutRingHdr buffer, X_INT4 flag);
X_API X_INT4 XutRingSetIndirect(XutRingHdr buffer, X_INT4 flag);
/* A new empty array of size entries (2 to 32767); the old entries are dropped. FALSE
   with error 30 when memory is refused (the buffer as it was). */
X_API X_BOOL XutRingAllocateArray(XutRingHdr buffer, X_INT4 size);
/* Grows the array to new_size (at most 32767), keeping the entries oldest first. FALSE
   when new_size is below the size, or with error 30 (the buffer as it was). */
X_API X_BOOL XutRingReallocArray(XutRingHdr buffer, X_INT4 new_size);
/* Empty every buffer / one buffer; TRUE (NULL: error 3). */
X_API X_BOOL XutRingClear(XutRing ring);
X_API X_BOOL XutRingClearBuffer(XutRingHdr buffer);
/* Removes one entry, closing the gap. Deleting the newest entry clears only its status:
   the buffer then counts as empty although older entries remain. FALSE for an empty
   buffer or an entry not held. */
X_API X_BOOL XutRingDeleteEntry(XutRingHdr buffer, XutRingEntry *entry);

/* Files a value: with status bit 1 (value 2), buffers and the application clock set, into
   every buffer by its rules, returning the finest buffer's entry that took it; otherwise
   into the ring's initial value. NULL for status 0, a time reversal in every buffer, or
   refused memory (error 30, the ring as it was). */
X_API XutRingEntry *XutRingArchiveValue(XutRing ring, const XutTimeStruct *time, X_PTR value,
                                        X_UINT2 status, X_INT2 extra);
/* Stores into one buffer in time order, also before its newest entry. NULL for a time
   older than every entry of a full buffer, or with error 30 (the buffer as it was). */
X_API XutRingEntry *XutRingInsertValue(XutRingHdr buffer, const XutTimeStruct *time, X_PTR value,
                                       X_UINT2 status, X_INT2 extra);
/* Files a value older than the application time into the sorted history and into every
   buffer that reaches back that far. FALSE for a time not in the past, or with error 30
   (the ring as it was). */
X_API X_BOOL XutRingArchiveHistoryData(XutRing ring, const XutTimeStruct *time, X_PTR value,
                                       X_UINT2 status, X_INT2 extra);

/* The time a buffer covers: TRUE, or FALSE with (0, 0) when empty. MaxSpan: of the
   coarsest buffer. ZeroSpan: the number of changes held by the increment-0 buffer. */
X_API X_BOOL XutRingBufferSpan(XutRingHdr buffer, XutTimeStruct *span);
X_API X_BOOL XutRingMaxSpan(XutRing ring, XutTimeStruct *span);
X_API X_INT4 XutRingZeroSpan(XutRing ring);
/* Process-wide iterator: with a buffer, its oldest entry (NULL when empty); with NULL,
   the following one, NULL after the newest. One iteration at a time per process. */
X_API XutRingEntry *XutRingNextEntry(XutRingHdr buffer);

X_END_DECLS

#endif
