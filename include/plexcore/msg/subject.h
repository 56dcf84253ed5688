/* Message layer: subject names, wildcard matching and subject tables.
 *
 * A subject name is a text of components separated by "/" ("/a/b/c"); a name that
 * begins with "/" is absolute. Names compare without regard to ASCII case. A "*" inside
 * a component stands for any run of characters of that component, a component that is
 * exactly "..." for any run of whole components. Matching two names never fails and
 * uses no shared state.
 *
 * A subject table (XsubjectTable) stores one value per subject pattern and finds every
 * stored pattern that matches a subject. The application owns the tables it creates and
 * frees them with XsubjectTableDestroy; the values stay the caller's. Tables take no
 * lock: one thread at a time uses a table, traversals included (they mark elements).
 *
 * The default prefix and the unique subject are process-wide; after XsubjectInitThreads
 * they are read and changed under the process mutex.
 */
#ifndef PLEXCORE_MSG_SUBJECT_H
#define PLEXCORE_MSG_SUBJECT_H

#include <plexcore/ut/cb.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* ---- Subject names */

/* TRUE when name holds a character other than white space and "/"; FALSE for the empty
   text (error number unchanged) and for NULL (error 3). */
X_API X_BOOL XsubjectValid(X_CONST_STR name);
/* Stores 1 in *result when the two names match (wildcards on either side), else 0;
   error 3 for a NULL argument, 7 for a name that does not begin with "/". */
X_API X_BOOL XsubjectMatch(X_CONST_STR name1, X_CONST_STR name2, X_INT4 *result);
/* Stores 1 in *result when pattern stands for at least everything name stands for (a "*"
   or "..." in name is then plain text, except a "..." component, which only a "..."
   covers); errors 3 and 7 as XsubjectMatch. */
X_API X_BOOL XsubjectCover(X_CONST_STR pattern, X_CONST_STR name, X_INT4 *result);
/* 1 when the first components of the two texts match, else 0; both must be texts. */
X_API X_INT4 XsubjectMatchStringi(X_CONST_STR text1, X_CONST_STR text2);
/* Fills out with name made absolute by option "default_subject_prefix" and returns its
   text (owned by out); NULL with error 3 for a NULL argument, 30 when memory is refused. */
X_API X_STR XsubjectAddDefaultPrefix(X_CONST_STR name, XutSafeString *out);
/* The process's unique subject (option "unique_subject", made absolute). The text is the
   library's and stays valid for the life of the process; NULL only when memory is
   refused (error 30) before any text was made. */
X_API X_CONST_STR XsubjectGetUnique(void);
/* Puts the subject caches under the process mutex (switching the utility layer to
   thread mode); once, never undone; always TRUE. */
X_API X_BOOL XsubjectInitThreads(void);

/* ---- Subject tables */

typedef struct XsubjectTableStruct *XsubjectTable;

/* One component at one level of a table. Elements are made and freed by the table; the
   record is public for XsubjectElementLookup, Insert and Remove. */
typedef struct XsubjectElementStruct {
    struct XsubjectElementStruct *next; /* next element of the same bucket */
    XsubjectTable table;                /* the components that follow, or NULL */
    XutHash links;                      /* matching elements of the level, by text */
    X_STR name;                         /* the component, without "/" */
    X_PTR value;                        /* value of the pattern ending here, or NULL */
    X_INT4 visited;                     /* traversal mark, 0 between traversals */
    X_UINT4 hash;                       /* the component hash */
} XsubjectElementRec;
typedef XsubjectElementRec *XsubjectElement;

/* What a traversal function is told: the subject of the walk, a flag that is 1 until the
   first element has been considered, and the number of elements considered. */
typedef struct XsubjectTraverseInfoStruct {
    X_CONST_STR subject;
    X_INT4 flag;
    X_INT4 count;
} XsubjectTraverseInfo;

/* Called once per matching value; a non-zero result ends the walk and is returned. */
typedef X_INT4 (*XsubjectTraverseFunc)(XsubjectTraverseInfo *info, X_PTR value, X_PTR arg);
/* Called by XsubjectTableDestroy once per stored value. */
typedef void (*XsubjectTableDestroyFunc)(X_PTR value, X_PTR arg);
typedef int (*XsubjectTablePrintFunc)(X_CONST_STR format, ...);

/* The record of one walk. A caller of XsubjectTableTraverseInternal sets reserved to
   NULL, pass to 0, info.flag to 1 and info.count to 0; the walk keeps its own state in
   reserved while it runs. */
typedef struct XsubjectTraverseRecordStruct {
    X_PTR reserved;
    X_INT4 pass; /* 0, or 1 while values are marked and 2 while marks are cleared */
    XsubjectTraverseFunc func;
    X_PTR arg;
    XsubjectTraverseInfo info;
} XsubjectTraverseRecord;

/* Call data of a "subject_table_change" callback: kind 0 after an insert, 1 after a
   delete; subject is the caller's own text, value the value stored or removed. */
#define X_CB_TYPE_SUBJECT_TABLE_CHANGE (-208)
#define X_SUBJECT_TABLE_CHANGE_INSERT 0
#define X_SUBJECT_TABLE_CHANGE_DELETE 1
typedef struct XsubjectTableChangeDataStruct {
    XutCb reserved;
    X_INT4 kind;
    X_CONST_STR subject;
    X_PTR value;
} XsubjectTableChangeData;

/* A new empty table (both parts sized for size entries); NULL with error 30 when memory
   is refused. Free it with XsubjectTableDestroy. */
X_API XsubjectTable XsubjectTableCreate(X_INT4 size);
X_API XsubjectTable XsubjectTableCreateInternal(X_INT4 wildcard_size, X_INT4 absolute_size);
/* Frees the table and all it holds, calling func(value, arg) for every value when func
   is given; TRUE, or FALSE with error 3 for a NULL table. */
X_API X_BOOL XsubjectTableDestroy(XsubjectTable table, XsubjectTableDestroyFunc func, X_PTR arg);
/* Stores value under subject; FALSE with error 3 (NULL argument), 6 (a value is stored
   under the same pattern) or 30; FALSE with the error number unchanged for a subject
   XsubjectValid refuses. Runs the change callbacks on success. */
X_API X_BOOL XsubjectTableInsert(XsubjectTable table, X_CONST_STR subject, X_PTR value);
/* The value stored under exactly this pattern (wildcards compared as text); NULL with
   error 3 or 8. */
X_API X_PTR XsubjectTableLookup(XsubjectTable table, X_CONST_STR subject);
/* Removes and returns the value stored under exactly this pattern, pruning emptied
   levels and running the change callbacks; NULL with error 3 or 8 (nothing changed). */
X_API X_PTR XsubjectTableDelete(XsubjectTable table, X_CONST_STR subject);
/* Calls func once for every value whose pattern matches subject (NULL: "/...") and
   returns its first non-zero result, else 0 with error 18; 0 with error 3 for a NULL
   table or func. The table may not be changed during the walk. */
X_API X_INT4 XsubjectTableTraverse(XsubjectTable table, X_CONST_STR subject,
                                   XsubjectTraverseFunc func, X_PTR arg);
/* The walk behind XsubjectTableTraverse with the caller's record; 0 with error 3 for a
   NULL argument. */
X_API X_INT4 XsubjectTableTraverseInternal(XsubjectTable table, X_CONST_STR subject,
                                           XsubjectTraverseRecord *record);
/* Calls func for every stored value; the first non-zero result, else 0 with error 18;
   0 with error 3 for a NULL table or func. */
X_API X_INT4 XsubjectTableTraverseAll(XsubjectTable table, XsubjectTraverseFunc func, X_PTR arg);
/* The number of elements of the first level; -1 with error 3 for NULL. */
X_API X_INT4 XsubjectTableGetSize(XsubjectTable table);
/* Prints the table's structure with print (XutDebug when NULL); FALSE with error 3. */
X_API X_BOOL XsubjectTablePrint(XsubjectTable table, XsubjectTablePrintFunc print);
/* Rebuilds the bucket arrays for size entries (the part that overflows) or at their
   present bucket count; a NULL table is left alone. Memory refused: left as it was. */
X_API void XsubjectTableResize(XsubjectTable table, X_INT4 size);

/* The element of subject's first component, the rest of subject (or NULL) through rest;
   NULL with error 3 or 8. */
X_API XsubjectElement XsubjectElementLookup(XsubjectTable table, X_CONST_STR subject,
                                            X_CONST_STR *rest);
/* Links a new element into the level, with its cross links; no duplicate check. FALSE
   with error 3 (NULL table, element or name) or 30 (nothing linked). */
X_API X_BOOL XsubjectElementInsert(XsubjectTable table, XsubjectElement element);
/* Unlinks the element of component from its level and drops its cross links; the caller
   frees the element. NULL with error 3 or 8. */
X_API XsubjectElement XsubjectElementRemove(XsubjectTable table, X_CONST_STR component);

/* Change callbacks of a table, called as func(table, XsubjectTableChangeData *, arg)
   after each successful insert and delete. Create: the callback, or NULL with error 3
   or 30. Lookup: the callback, or NULL with error 3 or 8. Destroy: TRUE, or FALSE with
   error 3 or 8. */
X_API XutCb XsubjectTableChangeCbCreate(XsubjectTable table, XutCbFunc func, X_PTR arg);
X_API XutCb XsubjectTableChangeCbLookup(XsubjectTable table, XutCbFunc func, X_PTR arg);
X_API X_BOOL XsubjectTableChangeCbDestroy(XsubjectTable table, XutCbFunc func, X_PTR arg);

X_END_DECLS

#endif
