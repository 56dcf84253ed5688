/* Utility foundation: trace objects.

   A trace writes leveled, decorated lines to a file: a line is written when its level is
   at most the trace's level. A trace is created by XutTraceCreate and counted: each
   XutTraceAddref is matched by a XutTraceRelease, and the last release (or XutTraceDestroy)
   closes it and sets the caller's handle to NULL. Its level, file and flags may follow
   options through the bind calls. Every call may be made from any thread once the thread
   switch is on; a line is written whole. */
#ifndef PLEXCORE_UT_TRACE_H
#define PLEXCORE_UT_TRACE_H

#include <plexcore/ut/catalog.h>
#include <plexcore/ut/option.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XutTraceRecStruct *XutTraceRec;

/* Trace levels */
#define X_TRACE_DEFAULT (-2)
#define X_TRACE_ALWAYS (-1)
#define X_TRACE_NEVER 0
#define X_TRACE_ERROR 1
#define X_TRACE_WARNING 2
#define X_TRACE_INFO 3
#define X_TRACE_INFO_1 4
#define X_TRACE_INFO_2 5
#define X_TRACE_VERBOSE 6
#define X_TRACE_VERBOSE_1 7
#define X_TRACE_VERBOSE_2 8
#define X_TRACE_DEBUG 9

/* Trace flags: the decorations of each line */
#define X_TRACE_FLAG_TIMESTAMP 1
#define X_TRACE_FLAG_PREFIX 2
#define X_TRACE_FLAG_LEVEL 4

/* Level names and numbers: a level's name, in any case, to the level (FALSE, no error
   number, for an unknown name or NULL); a level 0 to 9 to its name (else
   X_ERR_VALUE_INVALID); a message severity to the level it is traced at. A NULL out
   pointer is X_ERR_NULL_POINTER. */
X_API X_BOOL XutTraceLevelStrToVal(X_CONST_STR text, X_INT4 *level);
X_API X_BOOL XutTraceLevelValToStr(X_INT4 level, X_CONST_STR *name);
X_API X_BOOL XutTraceMapSeverityToTraceLevel(X_INT4 severity, X_INT4 *level);

/* New traces writing to file_name ("stdout": the standard output), with flags and
   a prefix; the catalog variant is the one catalog messages go to. NULL on failure. Addref
   returns the trace with one reference more; Release drops one and Destroy all of them,
   both setting *trace to NULL. A catalog bound to a trace sends its messages there until
   unbound. A NULL trace is X_ERR_NULL_POINTER. */
X_API XutTraceRec XutTraceCreate(X_CONST_STR name, X_CONST_STR file_name, X_INT4 flags,
                                 X_CONST_STR prefix);
X_API XutTraceRec XutTraceCreateWithCatalog(X_CONST_STR name, X_CONST_STR file_name, X_INT4 flags,
                                            X_CONST_STR prefix);
X_API XutTraceRec XutTraceAddref(XutTraceRec trace);
X_API X_BOOL XutTraceRelease(XutTraceRec *trace);
X_API X_BOOL XutTraceDestroy(XutTraceRec *trace);
X_API X_BOOL XutTraceCatalogBind(XutCat cat, XutTraceRec trace);
X_API X_BOOL XutTraceCatalogUnbind(XutTraceRec trace);

/* The trace's file, level (X_TRACE_NEVER to X_TRACE_DEBUG, else X_ERR_VALUE_INVALID), flag
   bits and prefix. A NULL trace or out pointer is X_ERR_NULL_POINTER. */
X_API X_BOOL XutTraceFileSet(XutTraceRec trace, X_CONST_STR file_name);
X_API X_BOOL XutTraceLevelSet(XutTraceRec trace, X_INT4 level);
X_API X_BOOL XutTraceLevelGet(XutTraceRec trace, X_INT4 *level);
X_API X_BOOL XutTraceFlagSet(XutTraceRec trace, X_INT4 bits);
X_API X_BOOL XutTraceFlagClear(XutTraceRec trace, X_INT4 bits);
X_API X_BOOL XutTracePrefixSet(XutTraceRec trace, X_CONST_STR prefix);
X_API X_BOOL XutTracePrefixGet(XutTraceRec trace, X_CONST_STR *prefix);

/* Write one line at the level: TRUE when it was written, FALSE when the trace's level
   leaves it out or the trace is NULL (X_ERR_NULL_POINTER). The catalog form formats the
   catalog's message msg_num. */
X_API X_BOOL XutTraceVa(XutTraceRec trace, X_INT4 level, X_CONST_STR format, va_list args)
    X_PRINTF_LIKE(3, 0);
X_API X_BOOL XutTrace(XutTraceRec trace, X_INT4 level, X_CONST_STR format, ...) X_PRINTF_LIKE(3, 4);
X_API X_BOOL XutTraceCat(XutTraceRec trace, X_INT4 level, X_INT4 msg_num, ...);

/* Make the trace follow the named option's level, file or flags from now on (the option's
   value applies at once), or stop following it; FALSE when the option is missing. */
X_API X_BOOL XutTraceLevelOptionBind(XutTraceRec trace, X_CONST_STR option_name);
X_API X_BOOL XutTraceFileOptionBind(XutTraceRec trace, X_CONST_STR option_name);
X_API X_BOOL XutTraceFlagsOptionBind(XutTraceRec trace, X_CONST_STR option_name);
X_API X_BOOL XutTraceLevelOptionUnbind(XutTraceRec trace, X_CONST_STR option_name);
X_API X_BOOL XutTraceFileOptionUnbind(XutTraceRec trace, X_CONST_STR option_name);
X_API X_BOOL XutTraceFlagsOptionUnbind(XutTraceRec trace, X_CONST_STR option_name);

/* Create an option of the trace level, file or flags kind under the name, with the
   verify function of that kind; NULL when it cannot be made. */
X_API XutOption XutTraceLevelOptionCreate(X_CONST_STR name);
X_API XutOption XutTraceFileOptionCreate(X_CONST_STR name);
X_API XutOption XutTraceFlagsOptionCreate(X_CONST_STR name);

/* The level, file and flags options named after the trace and bound to it: created,
   looked up (NULL when missing) and destroyed with their binding. */
X_API XutOption XutTraceLevelDefaultOptionCreate(XutTraceRec trace);
X_API XutOption XutTraceFileDefaultOptionCreate(XutTraceRec trace);
X_API XutOption XutTraceFlagsDefaultOptionCreate(XutTraceRec trace);
X_API XutOption XutTraceLevelDefaultOptionLookup(XutTraceRec trace);
X_API XutOption XutTraceFileDefaultOptionLookup(XutTraceRec trace);
X_API XutOption XutTraceFlagsDefaultOptionLookup(XutTraceRec trace);
X_API X_BOOL XutTraceLevelDefaultOptionDestroy(XutTraceRec trace);
X_API X_BOOL XutTraceFileDefaultOptionDestroy(XutTraceRec trace);
X_API X_BOOL XutTraceFlagsDefaultOptionDestroy(XutTraceRec trace);

X_END_DECLS

#endif
