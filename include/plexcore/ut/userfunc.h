/* Utility foundation: user functions and types.
 *
 * Two process-wide registries let an application call its own functions by name, for
 * example from an interpreter of its own. The type registry holds named value types, each
 * with a number (1, 2, ... in creation order), an assign function that copies an argument
 * value into the caller's storage and a return function that hands a function's result to
 * the application. The function registry maps a name to its overloads (instances, indexed
 * from 0), each with a function pointer, typed and named fixed arguments, an optional typed
 * variable-argument tail and a return type. Types and instances live until the process ends
 * or the instance's name is destroyed (XutFuncDestroyAll); argument values belong to the
 * caller, the registries keep only their pointers. The registries take no lock: one thread
 * at a time.
 *
 * Every call on an instance sets error 3 for a NULL instance or a required NULL pointer and
 * error 8 for an instance destroyed while others of its name remain, unless said otherwise. */
#ifndef PLEXCORE_UT_USERFUNC_H
#define PLEXCORE_UT_USERFUNC_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XutTypeStruct *XutType;
typedef struct XutFuncStruct *XutFunc;

/* Copies an argument value into the caller's destination. */
typedef void (*XutTypeAssignFunc)(X_PTR destination, X_PTR value, X_UINT4 mask);
/* Hands a function's result to the application (value NULL for an unknown result). */
typedef void (*XutTypeReturnFunc)(XutType type, X_PTR return_argument, X_PTR value);
/* A user function, stored as given: the caller casts it back to its own type. */
typedef void (*XutFuncPtr)(void);
typedef X_INT4 (*XutTypeTraverseFunc)(X_CONST_STR name, XutType type, X_PTR argument);
typedef X_INT4 (*XutFuncTraverseFunc)(XutFunc instance, X_PTR argument);
typedef X_INT4 (*XutFuncNameTraverseFunc)(X_CONST_STR name, X_PTR argument);

/* Types */

/* Makes the type registry; TRUE, or FALSE with error 6 when it exists already. */
X_API X_BOOL XutTypeInitialize(void);
/* A new type with a copy of the name and the next number; a name given twice gets a second
 * type that lookups by name never find. NULL with error 3 for a NULL name or before
 * XutTypeInitialize, 30 when the record cannot be allocated. */
X_API XutType XutTypeCreate(X_CONST_STR name);
/* The first type of the name (compared without case); NULL with error 3 (NULL name, no
 * registry) or 8 (unknown). */
X_API XutType XutTypeLookup(X_CONST_STR name);
/* The type of the number; NULL with error 3 (no registry), 4 (below 1) or 5 (above the
 * number of types). */
X_API XutType XutTypeLookupByNum(X_INT4 number);
/* Field accessors; FALSE with error 3 for a NULL type or out pointer. The name belongs to
 * the type. */
X_API X_BOOL XutTypeGetName(XutType type, X_CONST_STR *name);
X_API X_BOOL XutTypeGetNum(XutType type, X_INT4 *number);
X_API X_BOOL XutTypeGetUserArg(XutType type, X_PTR *value);
X_API X_BOOL XutTypeSetUserArg(XutType type, X_PTR value);
X_API X_BOOL XutTypeSetAssignFunc(XutType type, XutTypeAssignFunc function);
X_API X_BOOL XutTypeGetReturnFunc(XutType type, XutTypeReturnFunc *function,
                                  X_PTR *return_argument);
X_API X_BOOL XutTypeSetReturnFunc(XutType type, XutTypeReturnFunc function, X_PTR return_argument);
/* Calls function (name, type, argument) for the first type of every name, in hash order;
 * the first non-zero result, or 0 with error 18 at the end; 0 with error 3 without a
 * function or registry. */
X_API X_INT4 XutTypeTraverse(XutTypeTraverseFunc function, X_PTR argument);
/* The first type of every name in ascending number order, with their count; the caller
 * frees the array with XutFree. NULL with error 3 (NULL count, no registry). */
X_API XutType *XutTypeSortByNum(X_INT4 *count);

/* Functions */

/* Makes the function registry (XutFuncCreate also does); TRUE, or FALSE with error 6 when
 * it exists already. */
X_API X_BOOL XutFuncInitialize(void);
/* A new valid instance of the name, with the next index of that name; the user datum is
 * stored only. NULL with error 3 (NULL name or function) or 30. */
X_API XutFunc XutFuncCreate(X_CONST_STR name, XutFuncPtr function, X_PTR user_data);
/* The instance of the name at the index; NULL with error 3 (NULL name, no registry), 4
 * (negative index), 8 (unknown name, invalid instance) or 7 (index beyond the instances). */
X_API XutFunc XutFuncLookup(X_CONST_STR name, X_INT4 index);
/* Calls function (instance, argument) for each valid instance of the name in index order;
 * the first non-zero result, or 0 with error 18 at the end (8 for an unknown name, 3 for a
 * NULL name or function or no registry). */
X_API X_INT4 XutFuncTraverse(X_CONST_STR name, XutFuncTraverseFunc function, X_PTR argument);
/* Calls function (name, argument) for each registered name in hash order; the first
 * non-zero result, or 0 with error 18 at the end (3 for a NULL function). */
X_API X_INT4 XutFuncTraverseAll(XutFuncNameTraverseFunc function, X_PTR argument);
/* Destroys *instance: while another valid instance of its name remains it only becomes
 * invalid (and *instance stays); otherwise the whole name goes and *instance becomes NULL.
 * TRUE; FALSE with error 3 or 8. */
X_API X_BOOL XutFuncDestroy(XutFunc *instance);
/* Frees the name and every instance of it; their pointers are then dangling. TRUE; FALSE
 * with error 3 or 8 (unknown name). */
X_API X_BOOL XutFuncDestroyAll(X_CONST_STR name);
/* Instance accessors; the name belongs to the instance. XutFuncSetReturnType needs a type
 * (error 3). */
X_API X_BOOL XutFuncGetPtr(XutFunc instance, XutFuncPtr *function);
X_API X_BOOL XutFuncGetName(XutFunc instance, X_CONST_STR *name);
X_API X_BOOL XutFuncGetReturnType(XutFunc instance, XutType *type);
X_API X_BOOL XutFuncGetIndex(XutFunc instance, X_INT4 *index);
X_API X_BOOL XutFuncSetReturnType(XutFunc instance, XutType type);

/* Fixed arguments */

/* Declares the fixed argument at the position, which must be the present count (error 4
 * when negative, 7 otherwise); type NULL accepts any type. FALSE with error 3 or 30. */
X_API X_BOOL XutFuncCreateArg(XutFunc instance, X_INT4 position, XutType type, X_CONST_STR name,
                              X_UINT4 mask);
/* The number of fixed arguments, also stored in *count (no validity test); -1 with error 3
 * for a NULL pointer. */
X_API X_INT4 XutFuncGetArgCount(XutFunc instance, X_INT4 *count);
/* The name of the fixed argument at the position (owned by the instance); NULL with error
 * 4 (negative) or 5 (at or beyond the count). */
X_API X_CONST_STR XutFuncGetArgName(XutFunc instance, X_INT4 position);
/* The argument's value type when a value was set, else its declared type, and its mask;
 * FALSE with error 8 (no argument of that exact name) or the argument's own error number. */
X_API X_BOOL XutFuncGetArgType(XutFunc instance, X_CONST_STR name, XutType *type, X_UINT4 *mask);
/* As XutFuncGetArgType by position (error 4 negative, 5 at or beyond the count); an
 * argument whose error number is 12 (value unknown) still delivers its types. */
X_API X_BOOL XutFuncGetArgTypeByPos(XutFunc instance, X_INT4 position, XutType *type,
                                    X_UINT4 *mask);
/* Stores the value (the caller's pointer) with its type, the declared type when type is
 * NULL, and clears the argument's error number. FALSE with error 8 (unknown name) or 14
 * (no type at all: nothing stored). */
X_API X_BOOL XutFuncSetArgValue(XutFunc instance, X_CONST_STR name, X_PTR value, XutType type);
/* As XutFuncSetArgValue by position: error 4 (negative), 7 (at or beyond the count); with
 * no type at all the value is stored and error 14 set. */
X_API X_BOOL XutFuncSetArgValueByPos(XutFunc instance, X_INT4 position, X_PTR value, XutType type);
/* Makes the argument's value unknown, carrying the error number; error 4 or 7. */
X_API X_BOOL XutFuncSetArgValueByPosToUnknown(XutFunc instance, X_INT4 position,
                                              X_INT4 error_number);
/* Clear an argument's error number; error 8 (unknown name), 4 or 5 (position). */
X_API X_BOOL XutFuncResetArgError(XutFunc instance, X_CONST_STR name);
X_API X_BOOL XutFuncResetArgErrorByPos(XutFunc instance, X_INT4 position);
/* Deliver an argument's value into destination through its value type's assign function
 * with the argument's mask. Without a value: FALSE with the argument's error number when
 * it has one, else TRUE with nothing delivered. Error 8, 4 or 5 as above; 14 for a value
 * without type, 3 for a type without assign function. */
X_API X_BOOL XutFuncGetArgValue(XutFunc instance, X_CONST_STR name, X_PTR destination);
X_API X_BOOL XutFuncGetArgValueByPos(XutFunc instance, X_INT4 position, X_PTR destination);

/* Variable arguments (error 3 for an instance without them, unless said otherwise) */

/* Declares the variable-argument tail; type NULL accepts any type. FALSE with error 3 (NULL
 * name), 4 (empty name), 6 (declared already) or 30. */
X_API X_BOOL XutFuncCreateVarArg(XutFunc instance, XutType type, X_CONST_STR name, X_UINT4 mask);
/* Appends a value with its type, the variable-argument type when NULL (error 14 when that
 * is NULL too). */
X_API X_BOOL XutFuncAppendVarArgValue(XutFunc instance, X_PTR value, XutType type);
/* Appends an unknown value carrying the error number (7 when 0 is given). */
X_API X_BOOL XutFuncAppendVarArgUnknown(XutFunc instance, X_INT4 error_number);
X_API X_BOOL XutFuncGetVarArgCount(XutFunc instance, X_INT4 *count);
/* Forgets every variable-argument value. */
X_API X_BOOL XutFuncResetVarArgValues(XutFunc instance);
/* The type of the value at the index, the tail's name and mask; error 4 (negative), 5 (no
 * value there) or the value's own error number. */
X_API X_BOOL XutFuncGetVarArgType(XutFunc instance, X_INT4 index, XutType *type, X_CONST_STR *name,
                                  X_UINT4 *mask);
X_API X_BOOL XutFuncGetVarArgName(XutFunc instance, X_CONST_STR *name);
/* Delivers the value at the index through its type's assign function with the tail's mask;
 * error 4, 5, the unknown value's error number, or 3 for a type without assign function. */
X_API X_BOOL XutFuncGetVarArgValue(XutFunc instance, X_INT4 index, X_PTR destination);

/* Results */

/* Call the return type's return function with its return argument and the value (NULL for
 * XutFuncReturnUnknown); error 3 without a value, return type or return function. */
X_API X_BOOL XutFuncReturnValue(XutFunc instance, X_PTR value);
X_API X_BOOL XutFuncReturnUnknown(XutFunc instance);

/* The first valid instance of the name, in index order, whose arguments accept the count
 * actual arguments of the types and masks (a declared type must be the actual one and its
 * mask share a bit with the actual mask; a NULL declared type accepts any). NULL with error
 * 3 (NULL name, arrays missing for a count above 0), 4 (negative count, arrays given with a
 * count of 0) or 8 (a NULL type, unknown name, no match). */
X_API XutFunc XutFuncMatchArgTypes(X_CONST_STR name, XutType *types, X_UINT4 *masks, X_INT4 count);
/* Prints the function registry through XutOut. */
X_API X_BOOL XutDumpFuncName(void);

/* A pattern with "?label?" between a prefix and a suffix: TRUE when the text starts with
 * the prefix and ends with the suffix, copying the text between them into output, which
 * must hold as many bytes as the text plus one. A pattern without "?" matches only an equal
 * text (output untouched). FALSE otherwise, with error 3 for a NULL pointer. */
X_API X_BOOL XutMatchPattern(X_CONST_STR pattern, X_CONST_STR text, X_STR output);

X_END_DECLS

#endif
