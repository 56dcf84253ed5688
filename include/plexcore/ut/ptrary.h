/* Utility foundation: pointer array.

   A growing array of pointers with change callbacks. An array is made by XutPtrAryCreate
   and freed by XutPtrAryDestroy, which calls the item function on every item first; the
   array never frees items itself. Nothing here locks: an array shared between threads is
   guarded by its owner. Indexes run from 0. A NULL array or out pointer is X_ERR_NULL_POINTER, an
   item that is not there X_ERR_NOT_FOUND. */
#ifndef PLEXCORE_UT_PTRARY_H
#define PLEXCORE_UT_PTRARY_H

#include <plexcore/ut/cb.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XutPtrAryStruct *XutPtrAry;

/* Call data of "ptr_ary_change" callbacks. Item fields a kind does not use are 0, its
   index fields -1. Kinds: 0 inserted, 1 removed, 2 replaced, 3 every occurrence removed,
   4 swapped, 5 cleared, 6 sorted. */
typedef struct XutPtrAryChangeDataStruct {
    XutCb cb; /* the callback being called */
    X_INT4 kind;
    X_PTR item;
    X_INT4 index;
    X_PTR item2;
    X_INT4 index2;
} XutPtrAryChangeData;

/* Called on every item by destroy and clear; the result is not used. */
typedef X_INT4 (*XutPtrAryItemFunc)(X_INT4 index, X_PTR item, X_PTR argument);
typedef X_INT4 (*XutPtrAryCompareFunc)(X_PTR a, X_PTR b);

/* Arrays: created with room for capacity items (below 0: X_ERR_VALUE_TOO_SMALL),
   destroyed and cleared; items appended, inserted at an index or beside an existing one,
   removed by index or by value (once or every occurrence), replaced, swapped and sorted;
   read by index, found, tested and counted. Each change calls the array's change callbacks
   with a XutPtrAryChangeCallData. */
X_API XutPtrAry XutPtrAryCreate(X_INT4 capacity);
X_API X_BOOL XutPtrAryDestroy(XutPtrAry array, XutPtrAryItemFunc function, X_PTR argument);
X_API X_BOOL XutPtrAryClear(XutPtrAry array, XutPtrAryItemFunc function, X_PTR argument);
X_API X_BOOL XutPtrAryAppend(XutPtrAry array, X_PTR item, X_INT4 *index);
X_API X_BOOL XutPtrAryInsertItemAtIndex(XutPtrAry array, X_PTR item, X_INT4 index);
X_API X_BOOL XutPtrAryInsertBefore(XutPtrAry array, X_PTR existing, X_PTR item);
X_API X_BOOL XutPtrAryInsertAfter(XutPtrAry array, X_PTR existing, X_PTR item);
X_API X_BOOL XutPtrAryAppendAll(XutPtrAry destination, XutPtrAry source, X_INT4 *first,
                                X_INT4 *last);
X_API X_BOOL XutPtrAryRemoveItemAtIndex(XutPtrAry array, X_INT4 index, X_PTR *item);
X_API X_BOOL XutPtrAryRemove(XutPtrAry array, X_PTR item);
X_API X_BOOL XutPtrAryRemoveAll(XutPtrAry array, X_PTR item, X_INT4 *count);
X_API X_BOOL XutPtrAryReplaceItemAtIndex(XutPtrAry array, X_PTR item, X_INT4 index,
                                         X_PTR *old_item);
X_API X_BOOL XutPtrArySwapItems(XutPtrAry array, X_INT4 index1, X_INT4 index2);
X_API X_BOOL XutPtrArySort(XutPtrAry array, XutPtrAryCompareFunc compare);
X_API X_BOOL XutPtrAryGetItemAtIndex(XutPtrAry array, X_INT4 index, X_PTR *item);
X_API X_BOOL XutPtrAryGetItemIndex(XutPtrAry array, X_PTR item, X_INT4 *index);
X_API X_BOOL XutPtrAryItemExists(XutPtrAry array, X_PTR item);
X_API X_BOOL XutPtrAryGetItemCount(XutPtrAry array, X_INT4 *count);
/* The item storage itself, valid until a change grows the array. */
X_API X_PTR *XutPtrAryGetArray(XutPtrAry array);
X_API XutCb XutPtrAryChangeCbCreate(XutPtrAry array, XutCbFunc function, X_PTR argument);
X_API XutCb XutPtrAryChangeCbLookup(XutPtrAry array, XutCbFunc function, X_PTR argument);

X_END_DECLS

#endif
