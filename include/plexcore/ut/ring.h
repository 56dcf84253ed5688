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

/* ---- Queries, traversals and printing. These read a ring and change nothing; no store
   may be made into a ring while one of its traversals runs. */

/* Traversal context, provided by the caller. A change traversal (step (0, 0)) keeps the
   number of entries still to return in end_time.seconds. Flags: 1 change walk, 2 no
   data, 4 done. */
typedef struct XutRingContextStruct {
    XutTimeStruct current_time;
    XutTimeStruct end_time;
    XutTimeStruct step;
    XutRing ring;
    XutRingHdr buffer;
    XutRingEntry *entry;
    X_UINT4 flags;
} XutRingContext;

/* Called like printf; its result is not used. */
typedef int (*XutRingPrintFunc)(X_CONST_STR format, ...);
/* Called for each entry of XutRingTraverse; a non-zero result ends the traversal. */
typedef X_INT4 (*XutRingTraverseFunc)(XutRingEntry *entry, X_PTR argument);

/* The finest buffer whose oldest entry is not later than the time; NULL when none reaches
   back that far, the ring has no buffer or its finest buffer is empty (NULL arguments:
   error 3). Empty coarser buffers are passed over. */
X_API XutRingHdr XutRingFindBuffer(XutRing ring, const XutTimeStruct *time);
/* The entry valid at the time: the newest not after it; the newest for a later time; the
   ring's initial value (or NULL) for an empty buffer or an earlier time. */
X_API XutRingEntry *XutRingFindTime(XutRingHdr buffer, const XutTimeStruct *time);
/* XutRingFindTime on XutRingFindBuffer; a ring without buffers gives its initial value. */
X_API XutRingEntry *XutRingFindTimeEntry(XutRing ring, const XutTimeStruct *time);
/* The finest buffer's newest entry, else the initial value (NULL when none). */
X_API XutRingEntry *XutRingCurrentEntry(XutRing ring);
/* TRUE when the finest buffer holds a value (FALSE also for NULL). */
X_API X_BOOL XutRingBuffHasData(XutRing ring);
/* Changes held: 0 when empty, the size when full, else current's index + 1. */
X_API X_INT4 XutRingNumChanges(XutRingHdr buffer);
/* The entry n changes back from the newest, at most the oldest held; the newest slot of an
   empty buffer. */
X_API XutRingEntry *XutRingGetChanges(XutRingHdr buffer, X_INT4 n);
/* What a store of the entry's value again would be given: the word itself ("void"), the
   real's address ("numeric"), the word's address (32-bit types), the text ("string", NULL
   without holder); NULL for another type. Points into the entry. */
X_API X_PTR XutRingValuePtr(XutRingEntry *entry, X_INT4 type);
/* TRUE when both entries lie in the buffer and hold equal values. */
X_API X_BOOL XutRingEntriesEqual(XutRingHdr buffer, XutRingEntry *entry1, XutRingEntry *entry2);

/* Time-step traversal from start over span: the first entry, valid at start, or NULL.
   Then XutRingTravNext gives the entry valid at each following step, moving on to a
   coarser buffer when the one read does not reach back. A negative step: NULL with error
   7 and the context done; a step of (0, 0) walks entry by entry. */
X_API XutRingEntry *XutRingTravInit(XutRing ring, const XutTimeStruct *start,
                                    const XutTimeStruct *step, const XutTimeStruct *span,
                                    XutRingContext *context);
/* The same over the history. */
X_API XutRingEntry *XutRingHistTravInit(XutRing ring, const XutTimeStruct *start,
                                        const XutTimeStruct *step, const XutTimeStruct *span,
                                        XutRingContext *context);
/* Change traversal over the increment-0 buffer: count entries from first changes back
   toward the newest (warns when the buffer holds fewer). */
X_API XutRingEntry *XutRingZeroTravInit(XutRing ring, X_INT4 first, X_INT4 count,
                                        XutRingContext *context);
/* The next entry (NULL context: error 3). Once the context is done it keeps returning the
   last entry: a loop must test XutRingContextGetDone. */
X_API XutRingEntry *XutRingTravNext(XutRingContext *context);
/* TRUE with done set to 0 or 1; FALSE for NULL arguments. */
X_API X_BOOL XutRingContextGetDone(XutRingContext *context, X_INT4 *done);
/* Calls function (entry, argument) for each entry of a time-step traversal; returns the
   first non-zero result, else 0. */
X_API X_INT4 XutRingTraverse(XutRing ring, const XutTimeStruct *start, const XutTimeStruct *step,
                             const XutTimeStruct *span, XutRingTraverseFunc function,
                             X_PTR argument);

/* The entries of the smallest and largest value from start over span ("numeric", "float"
   and "integer" rings; ties keep the earlier entry), in the buffers or the history. TRUE,
   or FALSE when there is no such value. */
X_API X_BOOL XutRingGetMaxMin(XutRing ring, const XutTimeStruct *start, const XutTimeStruct *span,
                              const XutTimeStruct *step, XutRingEntry **smallest,
                              XutRingEntry **largest);
X_API X_BOOL XutRingGetHistMaxMin(XutRing ring, const XutTimeStruct *start,
                                  const XutTimeStruct *span, const XutTimeStruct *step,
                                  XutRingEntry **smallest, XutRingEntry **largest);

/* Printing through the caller's print function: one entry, a whole buffer, a traversal
   (which returns 0). */
X_API void XutRingPrintRbe(XutRingPrintFunc print, XutRingEntry *entry, X_INT4 type);
X_API void XutRingDumpBuffer(XutRingPrintFunc print, XutRingHdr buffer);
X_API X_INT4 XutRingPrintTraversal(XutRingPrintFunc print, XutRing ring, const XutTimeStruct *start,
                                   const XutTimeStruct *step, const XutTimeStruct *span);

X_END_DECLS

#endif
