/* Utility foundation: hash tables.

   A table maps word keys to word values through chains over a power-of-two bucket count
   that doubles as the table fills. The caller creates a table with one of the
   XutHashCreate calls and destroys it with XutHashDestroy (or a variant that frees keys
   and values); the table never frees what it holds unless told to. Nothing here locks:
   a table shared between threads is guarded by its owner. */
#ifndef PLEXCORE_UT_HASH_H
#define PLEXCORE_UT_HASH_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* A table of chains with a power-of-two bucket count. Keys and values are words:
   integers travel as (X_PTR)(intptr_t)n, pointers as themselves. */
typedef struct XutHashStruct *XutHash;
/* One entry of a table (one per distinct key). */
typedef struct XutHashBucketStruct *XutHashBucket;

typedef X_UINT4 (*XutHashFunc)(X_PTR key);
/* (key sought, key stored): TRUE when equal. */
typedef X_BOOL (*XutHashTestFunc)(X_PTR sought, X_PTR stored);
typedef X_INT4 (*XutHashTraverseFunc)(X_PTR key, X_PTR value, X_PTR arg);
typedef X_INT4 (*XutHashCompareFunc)(X_PTR a, X_PTR b);
/* Non-zero keeps the entry. */
typedef X_INT4 (*XutHashFilterFunc)(X_PTR key, X_PTR value);
typedef X_INT4 (*XutHashValueFunc)(X_PTR value, X_PTR arg);
typedef int (*XutHashPrintFunc)(X_CONST_STR format, ...);

/* The smallest power of two not below n, at least 2 (2, with a warning, past 2^30). */
X_API X_INT4 XutRoundUpToPowerOf2(X_INT4 n);

/* New tables, sized for about size entries: with the caller's hash and test functions
   (NULL: X_ERR_NULL_POINTER), or keyed by integer words, pointers, strings or strings
   without regard to case. The caller destroys the table. XutHashResize rebuilds a table's
   buckets for a new size. */
X_API XutHash XutHashCreate(X_INT4 size, XutHashFunc hash, XutHashTestFunc test);
X_API XutHash XutHashCreateInt(X_INT4 size);
X_API XutHash XutHashCreatePtr(X_INT4 size);
X_API XutHash XutHashCreateStr(X_INT4 size);
X_API XutHash XutHashCreateStri(X_INT4 size);
X_API void XutHashResize(XutHash table, X_INT4 size);

/* Insert: FALSE, with a warning and the error state as it was, when the key is there
   already (a reference-counted table counts the key once more and says TRUE). Replace
   returns the old value (NULL when the key was new and is inserted). Lookups return the
   value, bucket or first bucket, or NULL with X_ERR_NOT_FOUND (X_ERR_NULL_POINTER for a NULL
   table); the bucket accessors read and set one entry's value, returning the old one. */
X_API X_BOOL XutHashInsert(XutHash table, X_PTR key, X_PTR value);
X_API X_PTR XutHashReplace(XutHash table, X_PTR key, X_PTR value);
X_API X_PTR XutHashLookup(XutHash table, X_PTR key);
X_API X_PTR XutHashLookupInt(XutHash table, intptr_t key);
X_API XutHashBucket XutHashLookupBucket(XutHash table, X_PTR key);
X_API X_PTR XutHashBucketGetValue(XutHashBucket entry);
X_API X_PTR XutHashBucketSetValue(XutHashBucket entry, X_PTR value);
X_API XutHashBucket XutHashGetFirstBucket(XutHash table);

/* Remove a key: the bucket, which the caller frees, or the value; NULL with X_ERR_NOT_FOUND
   when the key is missing. A reference-counted table removes the entry with its last
   reference. */
X_API XutHashBucket XutHashDeleteBucket(XutHash table, X_PTR key);
X_API X_PTR XutHashDelete(XutHash table, X_PTR key);

/* Visit every entry: the first non-zero result of func ends the walk and is returned;
   a full walk returns 0 with X_ERR_END_OF_TRAVERSAL. The sorts return an array of the
   entries' values or keys (kept by filter, NULL: all) in compare's order,
   with its length in *count; the caller frees the array with X_FREE. A table may not be
   changed by the function that visits it, except for the entry being visited. */
X_API X_INT4 XutHashTraverse(XutHash table, XutHashTraverseFunc func, X_PTR arg);
X_API X_PTR *XutHashSort(XutHash table, X_INT4 *count, XutHashCompareFunc compare,
                         XutHashFilterFunc filter);
X_API X_PTR *XutHashSortKeys(XutHash table, X_INT4 *count, XutHashCompareFunc compare,
                             XutHashFilterFunc filter);
X_API X_INT4 XutHashSortTraverse(XutHash table, XutHashValueFunc func, X_PTR arg,
                                 XutHashCompareFunc compare, XutHashFilterFunc filter);

/* Empty a table (Reset) or empty and free it (Destroy), calling func on each entry first
   or freeing the keys, the values or both with X_FREE. */
X_API void XutHashReset(XutHash table, XutHashTraverseFunc func, X_PTR arg);
X_API void XutHashResetFreeKey(XutHash table);
X_API void XutHashResetFreeValue(XutHash table);
X_API void XutHashResetFreeKeyValue(XutHash table);
X_API void XutHashDestroy(XutHash table, XutHashTraverseFunc func, X_PTR arg);
X_API void XutHashDestroyFreeKey(XutHash table);
X_API void XutHashDestroyFreeValue(XutHash table);
X_API void XutHashDestroyFreeKeyValue(XutHash table);

/* The table's entry count, collisions, reference counting (set: 0 or 1, else
   X_ERR_VALUE_INVALID) and its hash and test functions. */
X_API X_INT4 XutHashGetSize(XutHash table);
X_API X_INT4 XutHashGetCollisions(XutHash table);
X_API X_INT4 XutHashGetReferenceCounted(XutHash table);
X_API XutHashFunc XutHashGetHashFunc(XutHash table);
X_API XutHashTestFunc XutHashGetTestFunc(XutHash table);
X_API X_BOOL XutHashSetReferenceCounted(XutHash table, X_INT4 flag);

/* Prints every bucket chain through print, for debugging. */
X_API void XutHashDump(XutHash table, XutHashPrintFunc print);

X_END_DECLS

#endif
