/* Utility foundation: options and the option table. */
#ifndef PLEXCORE_UT_OPTION_H
#define PLEXCORE_UT_OPTION_H

#include <plexcore/xtypes.h>
#include <plexcore/ut/cb.h>

X_BEGIN_DECLS

typedef struct XutOptionStruct *XutOption;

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

X_API XutOption XutOptionCreate(X_CONST_STR name, X_INT4 type);
X_API X_BOOL XutOptionDestroy(XutOption option);
X_API XutOption XutOptionLookup(X_CONST_STR name);
X_API X_CONST_STR XutOptionGetName(XutOption option);
X_API X_BOOL XutOptionSetRequired(XutOption option, X_INT4 flag);
X_API X_BOOL XutOptionSetReadOnly(XutOption option, X_INT4 flag);
X_API X_BOOL XutOptionSetVerifyFunc(XutOption option, XutOptionVerifyFunc func, X_PTR arg);
X_API X_BOOL XutOptionLegValAdd(XutOption option, X_CONST_STR value);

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
X_API X_BOOL XutOptionSetUnknown(XutOption option);

/* Change callbacks are called as function(option, call data, argument). */
X_API XutCb XutOptionChangeCbCreate(XutOption option, XutCbFunc func, X_PTR arg);
X_API XutCb XutOptionChangeCbLookup(XutOption option, XutCbFunc func, X_PTR arg);
X_API void XutCbOptionCopyBool(X_PTR option, X_PTR call_data, X_PTR dest);

/* Real numbers in the library's number format; XutRealToStr's text is shared. */
X_API X_STR XutRealToStrCopy(X_REAL8 value, X_STR buffer);
X_API X_STR XutRealToStr(X_REAL8 value);

X_END_DECLS

#endif
