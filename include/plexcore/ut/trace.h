/* Utility foundation: trace objects. */
#ifndef PLEXCORE_UT_TRACE_H
#define PLEXCORE_UT_TRACE_H

#include <plexcore/xtypes.h>
#include <plexcore/ut/catalog.h>
#include <plexcore/ut/option.h>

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

X_API X_BOOL XutTraceLevelStrToVal(X_CONST_STR text, X_INT4 *level);
X_API X_BOOL XutTraceLevelValToStr(X_INT4 level, X_CONST_STR *name);
X_API X_BOOL XutTraceMapSeverityToTraceLevel(X_INT4 severity, X_INT4 *level);

X_API XutTraceRec XutTraceCreate(X_CONST_STR name, X_CONST_STR file_name, X_INT4 flags,
                                 X_CONST_STR prefix);
X_API XutTraceRec XutTraceCreateWithCatalog(X_CONST_STR name, X_CONST_STR file_name,
                                            X_INT4 flags, X_CONST_STR prefix);
X_API XutTraceRec XutTraceAddref(XutTraceRec trace);
X_API X_BOOL XutTraceRelease(XutTraceRec *trace);
X_API X_BOOL XutTraceDestroy(XutTraceRec *trace);
X_API X_BOOL XutTraceCatalogBind(XutCat cat, XutTraceRec trace);
X_API X_BOOL XutTraceCatalogUnbind(XutTraceRec trace);

X_API X_BOOL XutTraceFileSet(XutTraceRec trace, X_CONST_STR file_name);
X_API X_BOOL XutTraceLevelSet(XutTraceRec trace, X_INT4 level);
X_API X_BOOL XutTraceLevelGet(XutTraceRec trace, X_INT4 *level);
X_API X_BOOL XutTraceFlagSet(XutTraceRec trace, X_INT4 bits);
X_API X_BOOL XutTraceFlagClear(XutTraceRec trace, X_INT4 bits);
X_API X_BOOL XutTracePrefixSet(XutTraceRec trace, X_CONST_STR prefix);
X_API X_BOOL XutTracePrefixGet(XutTraceRec trace, X_CONST_STR *prefix);

X_API X_BOOL XutTraceVa(XutTraceRec trace, X_INT4 level, X_CONST_STR format, va_list args)
    X_PRINTF_LIKE(3, 0);
X_API X_BOOL XutTrace(XutTraceRec trace, X_INT4 level, X_CONST_STR format, ...)
    X_PRINTF_LIKE(3, 4);
X_API X_BOOL XutTraceCat(XutTraceRec trace, X_INT4 level, X_INT4 msg_num, ...);

X_API X_BOOL XutTraceLevelOptionBind(XutTraceRec trace, X_CONST_STR option_name);
X_API X_BOOL XutTraceFileOptionBind(XutTraceRec trace, X_CONST_STR option_name);
X_API X_BOOL XutTraceFlagsOptionBind(XutTraceRec trace, X_CONST_STR option_name);
X_API X_BOOL XutTraceLevelOptionUnbind(XutTraceRec trace, X_CONST_STR option_name);
X_API X_BOOL XutTraceFileOptionUnbind(XutTraceRec trace, X_CONST_STR option_name);
X_API X_BOOL XutTraceFlagsOptionUnbind(XutTraceRec trace, X_CONST_STR option_name);

X_API XutOption XutTraceLevelOptionCreate(X_CONST_STR name);
X_API XutOption XutTraceFileOptionCreate(X_CONST_STR name);
X_API XutOption XutTraceFlagsOptionCreate(X_CONST_STR name);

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
