/* Utility foundation: options and the option table.

   Options are named, typed values in one process-wide table, built with the library's own
   options on first use; named tables hold per-name copies. An option lives until
   XutOptionDestroy; each change runs the option's verify function and then its change
   callbacks. Values handed out by the getters are the option's own: the caller copies what
   it keeps. The calls are safe from any thread once the thread switch is on. */
#ifndef PLEXCORE_UT_OPTION_H
#define PLEXCORE_UT_OPTION_H

#include <plexcore/ut/cb.h>
#include <plexcore/ut/hash.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XutOptionStruct *XutOption;
struct XutLexStruct;

/* A list value: a chain of strings in order; the value is the first node. */
typedef struct XutStrListNodeStruct {
    struct XutStrListNodeStruct *next;
    X_STR text;
} XutStrListNode;

/* Option types */
#define X_OPTION_BOOLEAN 0
#define X_OPTION_ENUM 1
#define X_OPTION_NUMERIC 2
#define X_OPTION_STRING 3
#define X_OPTION_ENUM_LIST 4
#define X_OPTION_NUMERIC_LIST 5
#define X_OPTION_STRING_LIST 6

/* Callback type of option changes. */
#define X_CB_TYPE_OPTION_CHANGE (-102)

/* Call data of an "option_change" callback: the first word is the callback being called,
   the second the new value in the form of the option's type (NULL: now unknown). */
typedef struct XutOptionChangeDataStruct {
    X_PTR cb;
    X_PTR value;
} XutOptionChangeData;

/* Accepts (TRUE) or refuses a new value (NULL: unknown) before it is stored. */
typedef X_BOOL (*XutOptionVerifyFunc)(XutOption option, X_PTR new_value, X_PTR arg);
/* printf-like print function of the dumps. */
typedef int (*XutOptionPrintFunc)(X_CONST_STR format, ...);

/* Options and the table */
X_API XutOption XutOptionCreate(X_CONST_STR name, X_INT4 type);
X_API X_BOOL XutOptionDestroy(XutOption option);
X_API XutOption XutOptionLookup(X_CONST_STR name);
/* The caller frees the array. */
X_API XutOption *XutOptionSort(X_INT4 *count);
X_API X_INT4 XutOptionTraverse(XutHashTraverseFunc func, X_PTR arg);
X_API void XutOptionDump(X_CONST_STR name, XutOptionPrintFunc print);
/* The text is shared: the next call overwrites it. */
X_API X_STR XutOptionValToStr(XutOption option);
X_API X_CONST_STR XutOptionTypeToStr(X_INT4 type);
X_API XutHash XutGetOptionTable(void);

/* Flags and verify function */
X_API X_BOOL XutOptionSetRequired(XutOption option, X_INT4 flag);
X_API X_BOOL XutOptionSetProtected(XutOption option, X_INT4 flag);
X_API X_BOOL XutOptionSetReadOnly(XutOption option, X_INT4 flag);
X_API X_BOOL XutOptionGetRequired(XutOption option, X_INT4 *flag);
X_API X_BOOL XutOptionGetProtected(XutOption option, X_INT4 *flag);
X_API X_BOOL XutOptionGetReadOnly(XutOption option, X_INT4 *flag);
X_API X_BOOL XutOptionGetVerifyFunc(XutOption option, XutOptionVerifyFunc *func);
X_API X_BOOL XutOptionGetType(XutOption option, X_INT4 *type);
X_API X_CONST_STR XutOptionGetName(XutOption option);
X_API X_BOOL XutOptionSetVerifyFunc(XutOption option, XutOptionVerifyFunc func, X_PTR arg);

/* Legal values */
X_API X_BOOL XutOptionLegValAdd(XutOption option, X_CONST_STR value);
X_API X_INT4 XutOptionLegValTraverse(XutOption option, XutHashTraverseFunc func, X_PTR arg);

/* Values. A numeric value that is not a number (NaN) is refused with X_ERR_VALUE_INVALID. */
X_API X_BOOL XutOptionGetBool(XutOption option, X_INT4 *value);
X_API X_BOOL XutOptionSetBool(XutOption option, X_INT4 value);
X_API X_BOOL XutOptionGetEnum(XutOption option, X_STR *value);
X_API X_BOOL XutOptionSetEnum(XutOption option, X_CONST_STR value);
X_API X_BOOL XutOptionGetNum(XutOption option, X_REAL8 *value);
X_API X_BOOL XutOptionSetNum(XutOption option, X_REAL8 value);
X_API X_BOOL XutOptionGetStr(XutOption option, X_STR *value);
X_API X_BOOL XutOptionSetStr(XutOption option, X_CONST_STR value);
X_API X_BOOL XutOptionGetEnumList(XutOption option, XutStrListNode **value);
X_API X_BOOL XutOptionSetEnumList(XutOption option, const XutStrListNode *value);
X_API X_BOOL XutOptionGetStrList(XutOption option, XutStrListNode **value);
X_API X_BOOL XutOptionSetStrList(XutOption option, const XutStrListNode *value);
X_API X_BOOL XutOptionGetKnown(XutOption option, X_INT4 *known);
X_API X_BOOL XutOptionSetUnknown(XutOption option);

/* Values by name; a value is given and taken in the form of the option's type. */
X_API X_PTR XutOptionGetValue(X_CONST_STR name);
X_API X_REAL8 XutOptionGetNumValue(X_CONST_STR name);
X_API X_PTR XutOptionSet(X_CONST_STR name, X_PTR value);
X_API X_BOOL XutOptionUnset(X_CONST_STR name);
X_API X_BOOL XutOptionSetNumValue(X_CONST_STR name, X_REAL8 value);

/* Change callbacks are called as function(option, call data, argument). */
X_API XutCb XutOptionChangeCbCreate(XutOption option, XutCbFunc func, X_PTR arg);
X_API XutCb XutOptionChangeCbLookup(XutOption option, XutCbFunc func, X_PTR arg);
X_API void XutCbOptionCopyBool(X_PTR option, X_PTR call_data, X_PTR dest);
X_API void XutCbOptionCopyBool2(X_PTR option, X_PTR call_data, X_PTR dest);
/* Numbers beyond the 32-bit range saturate; NaN leaves the destination alone. */
X_API void XutCbOptionCopyInt4(X_PTR option, X_PTR call_data, X_PTR dest);
X_API void XutCbOptionCopyInt42(X_PTR option, X_PTR call_data, X_PTR dest);

/* Text */
X_API X_BOOL XutOptionParseValue(XutOption option, struct XutLexStruct *lex);
X_API X_BOOL XutOptionCreateFromLexer(X_CONST_STR name, struct XutLexStruct *lex);

/* Real numbers in the library's number format. XutRealToStrCopy's buffer must hold 256
   bytes; XutRealToStr's text is shared and cut at 255 characters. */
X_API X_STR XutRealToStrCopy(X_REAL8 value, X_STR buffer);
X_API X_STR XutRealToStr(X_REAL8 value);

/* Verify functions */
X_API X_BOOL XutOptionVerifyNonNeg(XutOption option, X_PTR new_value, X_PTR arg);
X_API X_BOOL XutOptionVerifyInt2(XutOption option, X_PTR new_value, X_PTR arg);
X_API X_BOOL XutOptionVerifyLogFile(XutOption option, X_PTR new_value, X_PTR arg);
X_API X_BOOL XutOptionRealNumberFormatVf(XutOption option, X_PTR new_value, X_PTR arg);

/* Identity: the buffer must hold 270 bytes. */
X_API X_STR XutOptionGetUniqueSubjectDefault(X_STR buffer, X_INT4 number);

/* Named option tables */
X_API XutHash XutGetNamedOptionTable(X_CONST_STR table_name);
X_API XutOption XutOptionNamedLookup(X_CONST_STR table_name, X_CONST_STR option_name);
X_API X_BOOL XutOptionNamedDump(X_CONST_STR table_name, X_CONST_STR option_name,
                                XutOptionPrintFunc print);

X_END_DECLS

#endif
