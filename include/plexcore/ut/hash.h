/* Utility foundation: hash tables. */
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

X_API X_INT4 XutRoundUpToPowerOf2(X_INT4 n);

X_API XutHash XutHashCreate(X_INT4 size, XutHashFunc hash, XutHashTestFunc test);
X_API XutHash XutHashCreateInt(X_INT4 size);
X_API XutHash XutHashCreatePtr(X_INT4 size);
X_API XutHash XutHashCreateStr(X_INT4 size);
X_API XutHash XutHashCreateStri(X_INT4 size);
X_API void XutHashResize(XutHash table, X_INT4 size);

X_API X_BOOL XutHashInsert(XutHash table, X_PTR key, X_PTR value);
X_API X_PTR XutHashReplace(XutHash table, X_PTR key, X_PTR value);
X_API X_PTR XutHashLookup(XutHash table, X_PTR key);
X_API X_PTR XutHashLookupInt(XutHash table, intptr_t key);
X_API XutHashBucket XutHashLookupBucket(XutHash table, X_PTR key);
X_API X_PTR XutHashBucketGetValue(XutHashBucket entry);
X_API X_PTR XutHashBucketSetValue(XutHashBucket entry, X_PTR value);
X_API XutHashBucket XutHashGetFirstBucket(XutHash table);

X_API XutHashBucket XutHashDeleteBucket(XutHash table, X_PTR key);
X_API X_PTR XutHashDelete(XutHash table, X_PTR key);

X_API X_INT4 XutHashTraverse(XutHash table, XutHashTraverseFunc func, X_PTR arg);
X_API X_PTR *XutHashSort(XutHash table, X_INT4 *count, XutHashCompareFunc compare,
                         XutHashFilterFunc filter);
X_API X_PTR *XutHashSortKeys(XutHash table, X_INT4 *count, XutHashCompareFunc compare,
                             XutHashFilterFunc filter);
X_API X_INT4 XutHashSortTraverse(XutHash table, XutHashValueFunc func, X_PTR arg,
                                 XutHashCompareFunc compare, XutHashFilterFunc filter);

X_API void XutHashReset(XutHash table, XutHashTraverseFunc func, X_PTR arg);
X_API void XutHashResetFreeKey(XutHash table);
X_API void XutHashResetFreeValue(XutHash table);
X_API void XutHashResetFreeKeyValue(XutHash table);
X_API void XutHashDestroy(XutHash table, XutHashTraverseFunc func, X_PTR arg);
X_API void XutHashDestroyFreeKey(XutHash table);
X_API void XutHashDestroyFreeValue(XutHash table);
X_API void XutHashDestroyFreeKeyValue(XutHash table);

X_API X_INT4 XutHashGetSize(XutHash table);
X_API X_INT4 XutHashGetCollisions(XutHash table);
X_API X_INT4 XutHashGetReferenceCounted(XutHash table);
X_API XutHashFunc XutHashGetHashFunc(XutHash table);
X_API XutHashTestFunc XutHashGetTestFunc(XutHash table);
X_API X_BOOL XutHashSetReferenceCounted(XutHash table, X_INT4 flag);

X_API void XutHashDump(XutHash table, XutHashPrintFunc print);

X_END_DECLS

#endif
