// User functions and types: the process-wide type registry, the overloads of user
// functions registered by name with their arguments, the choice of an overload by the
// actual argument types, and a prefix/suffix text matcher.
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/ptrary.h>
#include <plexcore/ut/userfunc.h>

#include <cstring>

#include "foundation/core/alloc.h"
#include "foundation/core/err.h"

// One registered type. Its functions start out null, so a fresh type can be named and matched, but
// values are delivered or returned through it only after XutTypeSetAssignFunc and
// XutTypeSetReturnFunc.
struct XutTypeStruct {
    char *name;
    // One above the type's slot in type_array, so numbers start at 1.
    X_INT4 number;
    XutTypeReturnFunc return_func;
    X_PTR return_arg;
    XutTypeAssignFunc assign_func;
    X_PTR user_arg;
};

// One overload of a function name. It owns its name, its argument records and the name of its
// tail; function, user_data and the types are only referenced.
struct XutFuncStruct {
    char *func_name;
    XutFuncPtr function;
    XutType return_type;
    XutPtrAry args; // of Arg, in position order
    X_PTR user_data;
    XutPtrAry var_args; // of VarArg, or NULL without a variable-argument tail
    XutType var_arg_type;
    char *var_arg_name;
    X_UINT4 var_arg_mask;
    // Slot in the instance list of its name. Destroyed instances keep their slot, so an index
    // stays right for as long as the name exists.
    X_INT4 index;
    // 1 from registration until XutFuncDestroy clears it. The record itself stays allocated until
    // the whole name goes, which lets Usable still inspect it.
    X_INT4 valid;
};

namespace {

// A fixed argument: its declaration together with the value of the current call. Value and error
// are not both set, because StoreValue clears the error and XutFuncSetArgValueByPosToUnknown
// clears the value.
struct Arg {
    // NULL declares an argument that takes a value of any type; the value must then bring its own.
    XutType declared_type;
    XutType value_type;
    char *arg_name;
    X_UINT4 mask;
    X_INT4 position;
    // The caller's pointer, not a copy, so what it points to must live until the value has been
    // read.
    X_PTR value;
    X_INT4 error;
};

// One value of the variable tail: either a value with its type, or a nonzero error for an unknown
// value.
struct VarArg {
    X_PTR value;
    X_INT4 error;
    XutType type;
};

// A name of the function registry and its instances in index order.
struct NameEntry {
    // Also the key handed to func_table, so the table entry must be deleted before this text is
    // freed.
    char *name;
    XutPtrAry instances;
};

constexpr X_INT4 kHashSize = 32;

// Made on first use, never destroyed; one thread at a time.
XutHash type_table = nullptr;
// Holds every created type in number order, including those whose name was already taken and which
// type_table therefore lacks.
XutPtrAry type_array = nullptr;
XutHash func_table = nullptr;

using plex::ut::Fail;

// Callers fill in only some fields and count on the rest being zero: a null var_args means no
// tail, a zero error means no error.
template <typename T> T *NewRecord(const char *tag) {
    return static_cast<T *>(XutCallocCheck(sizeof(T), tag, __FILE__, __LINE__));
}

// Returns NULL when memory runs out and leaves the error number for the caller to set. The text
// itself must not be NULL.
char *CopyText(const char *text) {
    size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(X_MALLOC(n));
    if (copy != nullptr)
        std::memcpy(copy, text, n);
    return copy;
}

X_INT4 CountOf(XutPtrAry array) {
    X_INT4 count = 0;
    XutPtrAryGetItemCount(array, &count);
    return count;
}

// Neither the index nor the item type is checked: callers bound the index by CountOf first and
// must name the type that was stored.
template <typename T> T *ItemAt(XutPtrAry array, X_INT4 index) {
    return static_cast<T *>(XutPtrAryGetArray(array)[index]);
}

// A table lookup that leaves the caller's error number alone when the key is missing.
X_PTR Find(XutHash table, const char *key) {
    // Probing for a name is often no failure, as when AddInstance asks whether a name is new.
    // Callers for whom a missing key is an error set X_ERR_NOT_FOUND themselves.
    X_INT4 saved = XutErrNumGet();
    X_PTR value = XutHashLookup(table, const_cast<char *>(key));
    if (value == nullptr)
        XutErrNumSet(saved);
    return value;
}

// NULL instance: 3; destroyed while others of its name remain: 8.
bool Usable(XutFunc instance) {
    if (instance == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (instance->valid == 0)
        return Fail(X_ERR_NOT_FOUND);
    return true;
}

// Passes only instances that XutFuncCreateVarArg has given a tail; the functions on variable
// arguments rely on this before they touch var_args.
bool UsableWithVarArgs(XutFunc instance) {
    if (!Usable(instance))
        return false;
    if (instance->var_args == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    return true;
}

// Compares with case, in position order. XutFuncCreateArg accepts a repeated name, and then only
// the first such argument is found here; the later ones are reached by position.
Arg *ArgByName(XutFunc instance, const char *name) {
    X_INT4 count = CountOf(instance->args);
    for (X_INT4 i = 0; i < count; i++) {
        Arg *arg = ItemAt<Arg>(instance->args, i);
        if (std::strcmp(arg->arg_name, name) == 0)
            return arg;
    }
    XutErrNumSet(X_ERR_NOT_FOUND);
    return nullptr;
}

// An argument by position: negative gives 4, at or beyond the count gives beyond_error
// (5 for readers, 7 for setters).
Arg *ArgByPos(XutFunc instance, X_INT4 position, X_INT4 beyond_error) {
    if (position < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    if (position >= CountOf(instance->args)) {
        XutErrNumSet(beyond_error);
        return nullptr;
    }
    return ItemAt<Arg>(instance->args, position);
}

// The caller must have checked that the instance has a tail, since var_args is used untested.
VarArg *VarArgAt(XutFunc instance, X_INT4 index) {
    if (index < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    if (index >= CountOf(instance->var_args)) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return nullptr;
    }
    return ItemAt<VarArg>(instance->var_args, index);
}

// The type of a stored value wins over the declared one, so an argument declared without type
// reports the type of its value. With neither, the type delivered is NULL and the result is still
// TRUE.
X_BOOL DeliverTypes(const Arg *arg, XutType *type, X_UINT4 *mask) {
    *type = arg->value_type != nullptr ? arg->value_type : arg->declared_type;
    *mask = arg->mask;
    return TRUE;
}

// Hands a value to the destination through its type; a value stored without type (see
// XutFuncSetArgValueByPos) or a type without assign function cannot be delivered.
X_BOOL Assign(XutType type, X_PTR destination, X_PTR value, X_UINT4 mask) {
    if (type == nullptr)
        return Fail(X_ERR_TYPE_INVALID);
    if (type->assign_func == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    type->assign_func(destination, value, mask);
    return TRUE;
}

// Has three outcomes: a value goes through its type's assign function, an error is returned as
// failure, and an argument with neither gives TRUE and leaves the destination untouched.
X_BOOL GetArgValue(Arg *arg, X_PTR destination) {
    // The lookup that gave NULL has already set the error number, so it is left as it is.
    if (arg == nullptr)
        return FALSE;
    if (arg->value != nullptr)
        return Assign(arg->value_type, destination, arg->value, arg->mask);
    if (arg->error != 0)
        return Fail(arg->error);
    return TRUE;
}

// Stores before it judges the type. With neither a given nor a declared type the result is FALSE,
// yet the value stays, and a later read fails in Assign with X_ERR_TYPE_INVALID.
X_BOOL StoreValue(Arg *arg, X_PTR value, XutType type) {
    arg->value = value;
    arg->error = 0;
    arg->value_type = type != nullptr ? type : arg->declared_type;
    return arg->value_type != nullptr ? TRUE : Fail(X_ERR_TYPE_INVALID);
}

// Frees the record only; the value it points to belongs to whoever appended it.
X_INT4 FreeVarArg(X_INT4, X_PTR item, X_PTR) {
    X_FREE(item);
    return 0;
}

X_INT4 FreeArg(X_INT4, X_PTR item, X_PTR) {
    auto *arg = static_cast<Arg *>(item);
    X_FREE(arg->arg_name);
    X_FREE(arg);
    return 0;
}

// The args array needs no test because AddInstance registers no instance without one, while
// var_args is NULL for an instance without tail. User data and types are not freed here.
X_INT4 FreeInstance(X_INT4, X_PTR item, X_PTR) {
    auto *instance = static_cast<XutFunc>(item);
    XutPtrAryDestroy(instance->args, FreeArg, nullptr);
    if (instance->var_args != nullptr)
        XutPtrAryDestroy(instance->var_args, FreeVarArg, nullptr);
    X_FREE(instance->var_arg_name);
    X_FREE(instance->func_name);
    X_FREE(instance);
    return 0;
}

// Does nothing when the table exists, so XutFuncCreate can call it each time and XutFuncInitialize
// stays optional.
bool MakeFuncTable() {
    if (func_table == nullptr)
        func_table = XutHashCreateStri(kHashSize);
    return func_table != nullptr;
}

// The instance of a new name, or the next of a known one.
XutFunc AddInstance(const char *name, XutFuncPtr function, X_PTR user_data) {
    // All allocations are tried first and judged together below, so there is a single path that
    // undoes them.
    auto *instance = NewRecord<XutFuncStruct>("func_rec");
    if (instance == nullptr)
        return nullptr;
    instance->func_name = CopyText(name);
    instance->args = XutPtrAryCreate(8);
    auto *entry = static_cast<NameEntry *>(Find(func_table, name));
    // Remembered for the cleanup: an entry that existed before holds other overloads and must
    // survive a failure here.
    bool new_entry = entry == nullptr;
    if (new_entry) {
        entry = NewRecord<NameEntry>("hash_rec");
        if (entry != nullptr) {
            entry->name = CopyText(name);
            entry->instances = XutPtrAryCreate(8);
        }
    }
    // Stays -1 until the append succeeds, which tells the cleanup whether there is an item to take
    // out.
    X_INT4 index = -1;
    // The order matters. The instance is appended only when every allocation worked, and a new
    // entry enters the table last, so a failure never leaves the table pointing at an entry that
    // is freed below.
    bool ok = instance->func_name != nullptr && instance->args != nullptr && entry != nullptr &&
              entry->name != nullptr && entry->instances != nullptr &&
              XutPtrAryAppend(entry->instances, instance, &index) &&
              (!new_entry || XutHashInsert(func_table, entry->name, entry));
    if (!ok) {
        // Reached when the append worked but the table refused the entry. The instance is only
        // taken out of the list, as it is freed on its own further down.
        if (index >= 0)
            XutPtrAryRemoveItemAtIndex(entry->instances, index, nullptr);
        if (new_entry && entry != nullptr) {
            if (entry->instances != nullptr)
                XutPtrAryDestroy(entry->instances, nullptr, nullptr);
            X_FREE(entry->name);
            X_FREE(entry);
        }
        // The array is still empty at this point, so no function to free its items is needed.
        if (instance->args != nullptr)
            XutPtrAryDestroy(instance->args, nullptr, nullptr);
        X_FREE(instance->func_name);
        X_FREE(instance);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    instance->function = function;
    instance->user_data = user_data;
    // The first overload of a name gets 0, the second 1; XutFuncLookup takes the same number.
    instance->index = index;
    instance->valid = 1;
    return instance;
}

// Types and masks are parallel arrays of count entries, and no type in them is NULL;
// XutFuncMatchArgTypes checks this before calling.
bool Matches(XutFunc instance, XutType *types, X_UINT4 *masks, X_INT4 count) {
    if (instance->valid == 0)
        return false;
    X_INT4 fixed = CountOf(instance->args);
    // Without a tail the counts must be equal; with one, at least one variable value is required.
    // For two fixed arguments, a plain overload takes exactly 2 and one with a tail takes 3 or
    // more.
    if (instance->var_args == nullptr ? count != fixed : count <= fixed)
        return false;
    for (X_INT4 i = 0; i < fixed; i++) {
        const Arg *arg = ItemAt<Arg>(instance->args, i);
        if (arg->arg_name == nullptr)
            return false;
        // An undeclared type accepts everything and its mask is ignored. Otherwise the type must
        // be the same record, not merely one of the same name, and the masks must share a bit:
        // declared 3 accepts 2 (3 & 2 = 2) but not 4 (3 & 4 = 0).
        if (arg->declared_type != nullptr &&
            (arg->declared_type != types[i] || (arg->mask & masks[i]) == 0))
            return false;
    }
    // A tail without type takes any values. With one fixed argument and a count of 3, entries 1
    // and 2 are checked against the tail's type and mask.
    if (instance->var_arg_type != nullptr)
        for (X_INT4 i = fixed; i < count; i++)
            if (types[i] != instance->var_arg_type || (masks[i] & instance->var_arg_mask) == 0)
                return false;
    return true;
}

// Hands the value (NULL when unknown) to the return type's return function.
X_BOOL Return(XutFunc instance, X_PTR value) {
    XutType type = instance->return_type;
    // An overload starts without return type, so XutFuncSetReturnType must come before any result
    // is returned.
    if (type == nullptr || type->return_func == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    type->return_func(type, type->return_arg, value);
    return TRUE;
}

// Gives the %s conversions a text where there is no type, since a null pointer must not be printed
// with %s.
const char *TypeName(XutType type) {
    return type != nullptr ? type->name : "(null)";
}

X_INT4 DumpName(X_PTR, X_PTR value, X_PTR) {
    auto *entry = static_cast<NameEntry *>(value);
    XutOut("\nFunction name in X_USER_FUNC_MGR: %s\n", entry->name);
    X_INT4 count = CountOf(entry->instances);
    for (X_INT4 i = 0; i < count; i++) {
        XutFunc instance = ItemAt<XutFuncStruct>(entry->instances, i);
        // A destroyed instance still occupies its slot, so it is reported by index and its details
        // are skipped.
        if (instance->valid == 0) {
            XutOut("\tVALID FLAG SET TO FALSE FOR - Instance no. %d:\n", instance->index);
            continue;
        }
        // Ends without a newline on purpose: the return type printed next completes the line.
        XutOut("\tInstance no. %d: - Function name: %s", instance->index, instance->func_name);
        if (instance->return_type == nullptr)
            XutOut("\tNo return type.\n");
        else
            XutOut("\tReturn type name: %s\n", TypeName(instance->return_type));
        X_INT4 args = CountOf(instance->args);
        for (X_INT4 a = 0; a < args; a++) {
            const Arg *arg = ItemAt<Arg>(instance->args, a);
            XutType type = arg->value_type != nullptr ? arg->value_type : arg->declared_type;
            XutOut("\t\tFor fixed arguments: Pos. %ld: - Name: %s - Type name: %s\n",
                   static_cast<long>(arg->position),
                   arg->arg_name != nullptr ? arg->arg_name : "(null)", TypeName(type));
        }
        if (instance->var_args == nullptr)
            continue;
        X_INT4 values = CountOf(instance->var_args);
        for (X_INT4 v = 0; v < values; v++) {
            const VarArg *var_arg = ItemAt<VarArg>(instance->var_args, v);
            XutOut("\t\tFor varargs: pos. %ld: - current_type: %s - arg_err_num: %ld\n",
                   static_cast<long>(v), TypeName(var_arg->type),
                   static_cast<long>(var_arg->error));
        }
    }
    return 0;
}

// Carries the user's callback and argument through the single argument pointer of the hash
// traversal. It lives on the stack of XutTypeTraverse for the length of the walk.
struct TypeWalk {
    XutTypeTraverseFunc function;
    X_PTR argument;
};

// Turns the untyped hash callback into the typed user callback and passes its result back
// unchanged.
X_INT4 VisitType(X_PTR key, X_PTR value, X_PTR walk) {
    auto *w = static_cast<TypeWalk *>(walk);
    return w->function(static_cast<const char *>(key), static_cast<XutType>(value), w->argument);
}

struct NameWalk {
    XutFuncNameTraverseFunc function;
    X_PTR argument;
};

// Hands out the name only; the NameEntry behind it stays internal to the registry.
X_INT4 VisitName(X_PTR key, X_PTR, X_PTR walk) {
    auto *w = static_cast<NameWalk *>(walk);
    return w->function(static_cast<const char *>(key), w->argument);
}

// Orders two type names by the numbers of their types.
X_INT4 CompareTypeNumbers(X_PTR a, X_PTR b) {
    // The sort passes keys, not types, so each name is looked up again. The results are used
    // untested, which holds because the names come from type_table itself.
    X_INT4 na = static_cast<XutType>(Find(type_table, static_cast<char *>(a)))->number;
    X_INT4 nb = static_cast<XutType>(Find(type_table, static_cast<char *>(b)))->number;
    return na < nb ? -1 : na > nb ? 1 : 0;
}

} // namespace

// Types

X_BOOL XutTypeInitialize(void) {
    // A second call is refused, so types already registered and their numbers are kept.
    if (type_table != nullptr)
        return Fail(X_ERR_ALREADY_EXISTS);
    XutHash table = XutHashCreateStri(kHashSize);
    // The array is tried only once the table exists, so a null array stands for either failure.
    XutPtrAry array = table != nullptr ? XutPtrAryCreate(32) : nullptr;
    if (array == nullptr) {
        if (table != nullptr)
            XutHashDestroy(table, nullptr, nullptr);
        return Fail(X_ERR_NO_MEMORY);
    }
    // Both globals are set together and only on success. The other functions can therefore test
    // type_table alone and use type_array without a check.
    type_table = table;
    type_array = array;
    return TRUE;
}

// Needs XutTypeInitialize first: unlike the function registry, the type registry is not made on
// demand.
XutType XutTypeCreate(X_CONST_STR name) {
    if (name == nullptr || type_table == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    auto *type = NewRecord<XutTypeStruct>("type_rec");
    char *copy = type != nullptr ? CopyText(name) : nullptr;
    X_INT4 index = -1;
    if (copy == nullptr || !XutPtrAryAppend(type_array, type, &index)) {
        X_FREE(copy);
        X_FREE(type);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    type->name = copy;
    // Slot 0 becomes number 1, which leaves 0 and below free to be refused by XutTypeLookupByNum.
    type->number = index + 1;
    // A second type of a name is reached by its number only: the table keeps the first.
    if (Find(type_table, name) == nullptr && !XutHashInsert(type_table, copy, type)) {
        // The item is the last in the array, so removing it shifts no other type and the next one
        // created takes over its number.
        XutPtrAryRemoveItemAtIndex(type_array, index, nullptr);
        X_FREE(copy);
        X_FREE(type);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    return type;
}

// Where several types share a name, this gives the one created first.
XutType XutTypeLookup(X_CONST_STR name) {
    if (name == nullptr || type_table == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    auto type = static_cast<XutType>(Find(type_table, name));
    if (type == nullptr)
        XutErrNumSet(X_ERR_NOT_FOUND);
    return type;
}

// Valid numbers run from 1 to the count of created types, repeated names included. With three
// types, 3 is the last and 4 gives X_ERR_VALUE_TOO_LARGE.
XutType XutTypeLookupByNum(X_INT4 number) {
    if (type_table == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (number < 1) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    if (number > CountOf(type_array)) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return nullptr;
    }
    return ItemAt<XutTypeStruct>(type_array, number - 1);
}

// Hands out the type's own text, not a copy, so the caller must not free or change it.
X_BOOL XutTypeGetName(XutType type, X_CONST_STR *name) {
    if (type == nullptr || name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *name = type->name;
    return TRUE;
}

X_BOOL XutTypeGetNum(XutType type, X_INT4 *number) {
    if (type == nullptr || number == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *number = type->number;
    return TRUE;
}

X_BOOL XutTypeGetUserArg(XutType type, X_PTR *value) {
    if (type == nullptr || value == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *value = type->user_arg;
    return TRUE;
}

// The value is only kept for XutTypeGetUserArg; neither matching nor delivery looks at it.
X_BOOL XutTypeSetUserArg(XutType type, X_PTR value) {
    if (type == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    type->user_arg = value;
    return TRUE;
}

// NULL is accepted and switches delivery off: reading a value of this type then fails with
// X_ERR_NULL_POINTER.
X_BOOL XutTypeSetAssignFunc(XutType type, XutTypeAssignFunc function) {
    if (type == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    type->assign_func = function;
    return TRUE;
}

X_BOOL XutTypeGetReturnFunc(XutType type, XutTypeReturnFunc *function, X_PTR *return_argument) {
    if (type == nullptr || function == nullptr || return_argument == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *function = type->return_func;
    *return_argument = type->return_arg;
    return TRUE;
}

// Function and argument are replaced as a pair, so the function never runs with the argument of
// its predecessor.
X_BOOL XutTypeSetReturnFunc(XutType type, XutTypeReturnFunc function, X_PTR return_argument) {
    if (type == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    type->return_func = function;
    type->return_arg = return_argument;
    return TRUE;
}

X_INT4 XutTypeTraverse(XutTypeTraverseFunc function, X_PTR argument) {
    if (function == nullptr || type_table == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    TypeWalk walk{function, argument};
    return XutHashTraverse(type_table, VisitType, &walk);
}

// Sorts what the table holds, one type per name. If the types A, B and again A were created, the
// numbers go up to 3 but the result has two entries.
XutType *XutTypeSortByNum(X_INT4 *count) {
    if (count == nullptr || type_table == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    return reinterpret_cast<XutType *>(XutHashSort(type_table, count, CompareTypeNumbers, nullptr));
}

// Functions

X_BOOL XutFuncInitialize(void) {
    // Also refused when an earlier XutFuncCreate has already made the table.
    if (func_table != nullptr)
        return Fail(X_ERR_ALREADY_EXISTS);
    return MakeFuncTable() ? TRUE : Fail(X_ERR_NO_MEMORY);
}

// Calling this again with a known name adds an overload rather than replacing one. The new
// instance has no arguments, so until some are declared it matches calls with a count of 0.
XutFunc XutFuncCreate(X_CONST_STR name, XutFuncPtr function, X_PTR user_data) {
    if (name == nullptr || function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (!MakeFuncTable()) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    return AddInstance(name, function, user_data);
}

// Tells an index never given out (X_ERR_VALUE_INVALID) from one whose instance was destroyed
// (X_ERR_NOT_FOUND). With overloads 0 and 1 and 0 destroyed, 0 is not found, 1 still works and 2
// is invalid.
XutFunc XutFuncLookup(X_CONST_STR name, X_INT4 index) {
    if (name == nullptr || func_table == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (index < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    auto *entry = static_cast<NameEntry *>(Find(func_table, name));
    if (entry == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    if (index >= CountOf(entry->instances)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    XutFunc instance = ItemAt<XutFuncStruct>(entry->instances, index);
    if (instance->valid == 0) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    return instance;
}

X_INT4 XutFuncTraverse(X_CONST_STR name, XutFuncTraverseFunc function, X_PTR argument) {
    if (name == nullptr || function == nullptr || func_table == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    auto *entry = static_cast<NameEntry *>(Find(func_table, name));
    if (entry == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return 0;
    }
    // The count is read anew on each pass, so an overload that the callback adds to this name is
    // visited too.
    for (X_INT4 i = 0; i < CountOf(entry->instances); i++) {
        XutFunc instance = ItemAt<XutFuncStruct>(entry->instances, i);
        if (instance->valid == 0)
            continue;
        // A nonzero result ends the walk and goes to the caller with the error number untouched.
        if (X_INT4 result = function(instance, argument); result != 0)
            return result;
    }
    // Marks a complete walk, which tells this 0 from the 0 returned for bad arguments or an
    // unknown name.
    XutErrNumSet(X_ERR_END_OF_TRAVERSAL);
    return 0;
}

X_INT4 XutFuncTraverseAll(XutFuncNameTraverseFunc function, X_PTR argument) {
    if (function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    // No table means no names, so this counts as a finished walk and not as an error.
    if (func_table == nullptr) {
        XutErrNumSet(X_ERR_END_OF_TRAVERSAL);
        return 0;
    }
    NameWalk walk{function, argument};
    return XutHashTraverse(func_table, VisitName, &walk);
}

// While another overload of the name is usable, the instance is only marked, which keeps the
// indexes of the others. The last usable one takes the whole name with it. With overloads 0 and 1,
// destroying 0 marks it and destroying 1 then frees both. Only in that last case is the caller's
// pointer set to NULL.
X_BOOL XutFuncDestroy(XutFunc *instance) {
    // Usable has already set the error number for a NULL or destroyed instance, so only a missing
    // pointer to it needs one here.
    if (instance == nullptr || !Usable(*instance))
        return instance == nullptr ? Fail(X_ERR_NULL_POINTER) : FALSE;
    XutFunc doomed = *instance;
    auto *entry = static_cast<NameEntry *>(Find(func_table, doomed->func_name));
    X_INT4 count = entry != nullptr ? CountOf(entry->instances) : 0;
    for (X_INT4 i = 0; i < count; i++) {
        XutFunc other = ItemAt<XutFuncStruct>(entry->instances, i);
        if (other != doomed && other->valid != 0) {
            doomed->valid = 0;
            return TRUE;
        }
    }
    // The name passed is the text owned by the doomed instance and is freed during this call.
    if (!XutFuncDestroyAll(doomed->func_name))
        return FALSE;
    *instance = nullptr;
    return TRUE;
}

// Frees all overloads of the name, including those only marked as destroyed. Every XutFunc held
// for this name is dangling afterwards.
X_BOOL XutFuncDestroyAll(X_CONST_STR name) {
    if (name == nullptr || func_table == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    auto *entry = static_cast<NameEntry *>(Find(func_table, name));
    if (entry == nullptr)
        return Fail(X_ERR_NOT_FOUND);
    // The entry leaves the table before its key text is freed. From here on name must not be read,
    // since it may belong to an instance freed on the next line.
    XutHashDelete(func_table, entry->name);
    XutPtrAryDestroy(entry->instances, FreeInstance, nullptr);
    X_FREE(entry->name);
    X_FREE(entry);
    return TRUE;
}

// Like its neighbours, it checks the instance before the output pointer, so a destroyed instance
// gives X_ERR_NOT_FOUND even when both are wrong.
X_BOOL XutFuncGetPtr(XutFunc instance, XutFuncPtr *function) {
    if (!Usable(instance))
        return FALSE;
    if (function == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *function = instance->function;
    return TRUE;
}

// The text belongs to the instance and lasts until the memory of the whole name is freed.
X_BOOL XutFuncGetName(XutFunc instance, X_CONST_STR *name) {
    if (!Usable(instance))
        return FALSE;
    if (name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *name = instance->func_name;
    return TRUE;
}

// TRUE with a NULL type means that no return type has been set.
X_BOOL XutFuncGetReturnType(XutFunc instance, XutType *type) {
    if (!Usable(instance))
        return FALSE;
    if (type == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *type = instance->return_type;
    return TRUE;
}

X_BOOL XutFuncGetIndex(XutFunc instance, X_INT4 *index) {
    if (!Usable(instance))
        return FALSE;
    if (index == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *index = instance->index;
    return TRUE;
}

// A return type can be replaced but not taken away again, as NULL is refused.
X_BOOL XutFuncSetReturnType(XutFunc instance, XutType type) {
    if (!Usable(instance))
        return FALSE;
    if (type == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    instance->return_type = type;
    return TRUE;
}

// Fixed arguments

X_BOOL XutFuncCreateArg(XutFunc instance, X_INT4 position, XutType type, X_CONST_STR name,
                        X_UINT4 mask) {
    if (!Usable(instance))
        return FALSE;
    if (position < 0)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    // Arguments must be declared in order without gaps: with two present, only position 2 is
    // accepted. This keeps an argument's position equal to its array index.
    if (position != CountOf(instance->args))
        return Fail(X_ERR_VALUE_INVALID);
    if (name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    auto *arg = NewRecord<Arg>("arg_rec");
    char *copy = arg != nullptr ? CopyText(name) : nullptr;
    if (copy == nullptr || !XutPtrAryAppend(instance->args, arg, nullptr)) {
        X_FREE(copy);
        X_FREE(arg);
        return Fail(X_ERR_NO_MEMORY);
    }
    // May be NULL, which makes the argument accept any type when overloads are matched.
    arg->declared_type = type;
    arg->arg_name = copy;
    // A typed argument with mask 0 matches no call, because Matches needs a bit in common.
    arg->mask = mask;
    arg->position = position;
    return TRUE;
}

// Failure is -1, since 0 is a proper count for a function without fixed arguments. Only NULL is
// refused, so a destroyed instance still gives its count.
X_INT4 XutFuncGetArgCount(XutFunc instance, X_INT4 *count) {
    if (instance == nullptr || count == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    return *count = CountOf(instance->args);
}

X_CONST_STR XutFuncGetArgName(XutFunc instance, X_INT4 position) {
    if (!Usable(instance))
        return nullptr;
    const Arg *arg = ArgByPos(instance, position, X_ERR_VALUE_TOO_LARGE);
    return arg != nullptr ? arg->arg_name : nullptr;
}

X_BOOL XutFuncGetArgType(XutFunc instance, X_CONST_STR name, XutType *type, X_UINT4 *mask) {
    if (!Usable(instance))
        return FALSE;
    if (name == nullptr || type == nullptr || mask == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    const Arg *arg = ArgByName(instance, name);
    if (arg == nullptr)
        return FALSE;
    // By name, any error of the argument blocks its type; the variant by position makes an
    // exception for X_ERR_VALUE_UNKNOWN.
    if (arg->error != 0)
        return Fail(arg->error);
    return DeliverTypes(arg, type, mask);
}

X_BOOL XutFuncGetArgTypeByPos(XutFunc instance, X_INT4 position, XutType *type, X_UINT4 *mask) {
    if (!Usable(instance))
        return FALSE;
    if (type == nullptr || mask == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    const Arg *arg = ArgByPos(instance, position, X_ERR_VALUE_TOO_LARGE);
    if (arg == nullptr)
        return FALSE;
    // An argument marked with X_ERR_VALUE_UNKNOWN still has a meaningful type, so that error does
    // not hide it here.
    if (arg->error != 0 && arg->error != X_ERR_VALUE_UNKNOWN)
        return Fail(arg->error);
    return DeliverTypes(arg, type, mask);
}

X_BOOL XutFuncSetArgValue(XutFunc instance, X_CONST_STR name, X_PTR value, XutType type) {
    if (!Usable(instance))
        return FALSE;
    if (name == nullptr || value == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    Arg *arg = ArgByName(instance, name);
    if (arg == nullptr)
        return FALSE;
    // Checked before anything is stored, so a refused call leaves the earlier value and error in
    // place.
    if (type == nullptr && arg->declared_type == nullptr)
        return Fail(X_ERR_TYPE_INVALID);
    return StoreValue(arg, value, type);
}

X_BOOL XutFuncSetArgValueByPos(XutFunc instance, X_INT4 position, X_PTR value, XutType type) {
    if (!Usable(instance))
        return FALSE;
    // Tested ahead of the value, so a negative position is reported even when the value is NULL as
    // well.
    if (position < 0)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    if (value == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    Arg *arg = ArgByPos(instance, position, X_ERR_VALUE_INVALID);
    return arg != nullptr ? StoreValue(arg, value, type) : FALSE;
}

// Drops the value and keeps the error for the reader: XutFuncGetArgValue then fails with this very
// number. The type of an earlier value is left in place.
X_BOOL XutFuncSetArgValueByPosToUnknown(XutFunc instance, X_INT4 position, X_INT4 error_number) {
    if (!Usable(instance))
        return FALSE;
    Arg *arg = ArgByPos(instance, position, X_ERR_VALUE_INVALID);
    if (arg == nullptr)
        return FALSE;
    arg->value = nullptr;
    arg->error = error_number;
    return TRUE;
}

X_BOOL XutFuncResetArgError(XutFunc instance, X_CONST_STR name) {
    if (!Usable(instance))
        return FALSE;
    if (name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    Arg *arg = ArgByName(instance, name);
    if (arg == nullptr)
        return FALSE;
    // Only the error goes; a value dropped when the argument was marked unknown does not come
    // back. Until a new one is set, reading gives TRUE and writes nothing.
    arg->error = 0;
    return TRUE;
}

X_BOOL XutFuncResetArgErrorByPos(XutFunc instance, X_INT4 position) {
    if (!Usable(instance))
        return FALSE;
    Arg *arg = ArgByPos(instance, position, X_ERR_VALUE_TOO_LARGE);
    if (arg == nullptr)
        return FALSE;
    arg->error = 0;
    return TRUE;
}

// The destination must suit the assign function of the value's type, which does the writing;
// nothing here checks its size or kind.
X_BOOL XutFuncGetArgValue(XutFunc instance, X_CONST_STR name, X_PTR destination) {
    if (!Usable(instance))
        return FALSE;
    if (name == nullptr || destination == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    return GetArgValue(ArgByName(instance, name), destination);
}

X_BOOL XutFuncGetArgValueByPos(XutFunc instance, X_INT4 position, X_PTR destination) {
    if (!Usable(instance))
        return FALSE;
    if (destination == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    return GetArgValue(ArgByPos(instance, position, X_ERR_VALUE_TOO_LARGE), destination);
}

// Variable arguments

X_BOOL XutFuncCreateVarArg(XutFunc instance, XutType type, X_CONST_STR name, X_UINT4 mask) {
    if (!Usable(instance))
        return FALSE;
    if (name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (*name == '\0')
        return Fail(X_ERR_VALUE_TOO_SMALL);
    // An instance has one tail at most, and it cannot be redeclared.
    if (instance->var_args != nullptr)
        return Fail(X_ERR_ALREADY_EXISTS);
    char *copy = CopyText(name);
    XutPtrAry values = copy != nullptr ? XutPtrAryCreate(4) : nullptr;
    if (values == nullptr) {
        X_FREE(copy);
        return Fail(X_ERR_NO_MEMORY);
    }
    // Set only after both allocations worked, since a non-null var_args is what marks an instance
    // as having a tail.
    instance->var_arg_type = type;
    instance->var_arg_name = copy;
    instance->var_arg_mask = mask;
    instance->var_args = values;
    return TRUE;
}

X_BOOL XutFuncAppendVarArgValue(XutFunc instance, X_PTR value, XutType type) {
    if (!UsableWithVarArgs(instance))
        return FALSE;
    if (value == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // The tail's type is only a default. A type given by the caller is stored as it is and not
    // compared with the declared one; that comparison happens only in Matches.
    if (type == nullptr)
        type = instance->var_arg_type;
    if (type == nullptr)
        return Fail(X_ERR_TYPE_INVALID);
    auto *record = NewRecord<VarArg>("vararg_rec");
    if (record == nullptr || !XutPtrAryAppend(instance->var_args, record, nullptr)) {
        X_FREE(record);
        return Fail(X_ERR_NO_MEMORY);
    }
    // As with fixed arguments, the pointer is kept and the caller's data is not copied.
    record->value = value;
    record->type = type;
    return TRUE;
}

X_BOOL XutFuncAppendVarArgUnknown(XutFunc instance, X_INT4 error_number) {
    if (!UsableWithVarArgs(instance))
        return FALSE;
    auto *record = NewRecord<VarArg>("vararg_rec");
    if (record == nullptr || !XutPtrAryAppend(instance->var_args, record, nullptr)) {
        X_FREE(record);
        return Fail(X_ERR_NO_MEMORY);
    }
    // An error of 0 would make the record look like a known value that happens to be NULL, so it
    // is replaced.
    record->error = error_number != 0 ? error_number : X_ERR_VALUE_INVALID;
    return TRUE;
}

X_BOOL XutFuncGetVarArgCount(XutFunc instance, X_INT4 *count) {
    if (!UsableWithVarArgs(instance))
        return FALSE;
    if (count == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *count = CountOf(instance->var_args);
    return TRUE;
}

// Empties the tail for the next call. Its type, name and mask remain, so new values can be
// appended without declaring it again.
X_BOOL XutFuncResetVarArgValues(XutFunc instance) {
    if (!UsableWithVarArgs(instance))
        return FALSE;
    XutPtrAryClear(instance->var_args, FreeVarArg, nullptr);
    return TRUE;
}

X_BOOL XutFuncGetVarArgType(XutFunc instance, X_INT4 index, XutType *type, X_CONST_STR *name,
                            X_UINT4 *mask) {
    if (!UsableWithVarArgs(instance))
        return FALSE;
    if (type == nullptr || name == nullptr || mask == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    const VarArg *record = VarArgAt(instance, index);
    if (record == nullptr)
        return FALSE;
    // Name and mask belong to the tail and are the same for each value; only the type is kept per
    // value, and an unknown value has none to give.
    if (record->error != 0)
        return Fail(record->error);
    *type = record->type;
    *name = instance->var_arg_name;
    *mask = instance->var_arg_mask;
    return TRUE;
}

X_BOOL XutFuncGetVarArgName(XutFunc instance, X_CONST_STR *name) {
    if (!UsableWithVarArgs(instance))
        return FALSE;
    if (name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *name = instance->var_arg_name;
    return TRUE;
}

X_BOOL XutFuncGetVarArgValue(XutFunc instance, X_INT4 index, X_PTR destination) {
    if (!UsableWithVarArgs(instance))
        return FALSE;
    if (destination == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    const VarArg *record = VarArgAt(instance, index);
    if (record == nullptr)
        return FALSE;
    // A record without value always carries an error, because appending refuses NULL values and
    // zero errors. Assign is therefore never reached with a NULL value.
    if (record->value == nullptr && record->error != 0)
        return Fail(record->error);
    return Assign(record->type, destination, record->value, instance->var_arg_mask);
}

// Results

X_BOOL XutFuncReturnValue(XutFunc instance, X_PTR value) {
    if (!Usable(instance))
        return FALSE;
    // NULL is how the return function learns of an unknown result, so it must be asked for through
    // XutFuncReturnUnknown.
    if (value == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    return Return(instance, value);
}

X_BOOL XutFuncReturnUnknown(XutFunc instance) {
    if (!Usable(instance))
        return FALSE;
    return Return(instance, nullptr);
}

// Returns the first overload that fits, in order of creation, without weighing which fits best. If
// overload 0 takes one untyped argument, it wins every call with one argument, even where overload
// 1 names the exact type.
XutFunc XutFuncMatchArgTypes(X_CONST_STR name, XutType *types, X_UINT4 *masks, X_INT4 count) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // A call without arguments is written as count 0 with both arrays NULL; arrays together with
    // count 0 are refused.
    if (count < 0 || (count == 0 && (types != nullptr || masks != nullptr))) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    if (count > 0 && (types == nullptr || masks == nullptr)) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // NULL stands for any type only in a declaration. As an actual type it can match nothing, so
    // the search ends early with X_ERR_NOT_FOUND.
    for (X_INT4 i = 0; i < count; i++)
        if (types[i] == nullptr) {
            XutErrNumSet(X_ERR_NOT_FOUND);
            return nullptr;
        }
    // A missing table is treated like an unknown name: there are no instances to try and the
    // result is X_ERR_NOT_FOUND.
    auto *entry =
        func_table != nullptr ? static_cast<NameEntry *>(Find(func_table, name)) : nullptr;
    X_INT4 instances = entry != nullptr ? CountOf(entry->instances) : 0;
    for (X_INT4 i = 0; i < instances; i++) {
        XutFunc instance = ItemAt<XutFuncStruct>(entry->instances, i);
        if (Matches(instance, types, masks, count))
            return instance;
    }
    XutErrNumSet(X_ERR_NOT_FOUND);
    return nullptr;
}

X_BOOL XutDumpFuncName(void) {
    XutOut("\n**** Executing XutDumpFuncName ****\n");
    if (func_table != nullptr) {
        // Keeps a diagnostic dump from changing the error number that the caller may still want to
        // read.
        X_INT4 saved = XutErrNumGet();
        XutHashTraverse(func_table, DumpName, nullptr);
        XutErrNumSet(saved);
    }
    XutOut("\n\n");
    return TRUE;
}

// The pattern has the form prefix?label?suffix; the label is not compared, and the text in its
// place goes to output. No size is passed, so output needs room for that part and its terminator;
// the length of text plus one is always enough. When the result is FALSE, output is not written.
X_BOOL XutMatchPattern(X_CONST_STR pattern, X_CONST_STR text, X_STR output) {
    if (pattern == nullptr || text == nullptr || output == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // A pattern without a question mark is an exact comparison, and output stays unwritten even on
    // TRUE.
    if (std::strchr(pattern, '?') == nullptr)
        return std::strcmp(pattern, text) == 0 ? TRUE : FALSE;
    size_t i = 0;
    while (pattern[i] == text[i]) {
        // Reached only when pattern and text are identical to the end, question marks included.
        // That counts as no match.
        if (pattern[i] == '\0') {
            XutWarning("XutMatchPattern(%s, %s) fell through while loop.\n", pattern, text);
            return FALSE;
        }
        i++;
    }
    // The prefix is over only if the pattern stands at its marker; any other difference means that
    // the text has another prefix.
    if (pattern[i] != '?')
        return FALSE;
    // The label needs a closing question mark, so a pattern with a single one does not match here.
    const char *label_end = std::strchr(pattern + i + 1, '?');
    if (label_end == nullptr)
        return FALSE;
    // May be empty, and then everything after the prefix goes to output. A further question mark
    // in the suffix is an ordinary character.
    const char *suffix = label_end + 1;
    // The rest of the text equals the suffix at one place only: where the suffix ends it.
    const size_t text_len = std::strlen(text);
    const size_t suffix_len = std::strlen(suffix);
    // The first test keeps the unsigned subtraction from wrapping; the second keeps the suffix
    // from overlapping the prefix. Pattern ab?n?b with text ab has i = 2 and 2 - 1 = 1, so it
    // fails.
    if (text_len >= suffix_len && text_len - suffix_len >= i &&
        std::strcmp(text + text_len - suffix_len, suffix) == 0) {
        // For pattern ab?n?.c and text abXY.c this is 6 - 2 - 2 = 2, and output becomes XY. For
        // text ab.c it is 0, which still matches and gives an empty output.
        const size_t n = text_len - suffix_len - i;
        std::memcpy(output, text + i, n);
        output[n] = '\0';
        return TRUE;
    }
    return FALSE;
}
