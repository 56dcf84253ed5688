// Options: named, typed values in one process-wide table, with change callbacks.
#include "foundation/config/option.h"

#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <strings.h>

#include "foundation/config/lex.h"
#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/clocale.h"

struct XutOptionStruct {
    X_STR name; // lower case
    X_INT4 type;
    X_PTR value; // NULL: unknown
    XutOptionVerifyFunc verify;
    X_PTR verify_arg;
    X_INT4 required;
    XutHash legal; // lower-cased legal values, key and value one string; NULL: all legal
    X_INT4 read_only;
    X_INT4 protect;
};

namespace msg = plex::ut::msg;

namespace {

// Named option tables: the registry and its records, under the process mutex.
struct NamedTable {
    X_STR name;
    XutHash options;
};
XutHash named_tables = nullptr;

XutHash Table() {
    return XutGetOptionTable();
}

// NULL with error 30 when the heap refuses.
X_STR LowerCopy(const char *s) {
    X_STR out = XutStrDup(s);
    return out != nullptr ? XutStrLwr(out, out) : nullptr;
}

const char *MapOldName(const char *name) {
    if (strcasecmp(name, "application") == 0)
        return "project";
    if (strcasecmp(name, "datagroups") == 0)
        return "subjects";
    if (strcasecmp(name, "unique_datagroup") == 0)
        return "unique_subject";
    return name;
}

// A lookup that leaves the caller's error number alone when it finds the key.
X_PTR Find(XutHash hash, const char *key) {
    X_INT4 saved = XutErrNumGet();
    X_PTR found = XutHashLookup(hash, const_cast<char *>(key));
    if (found != nullptr)
        XutErrNumSet(saved);
    return found;
}

void FreeValue(XutOption option, X_INT4 type, X_PTR value);

// NULL for an empty list, and with error 30 (nothing kept) when the heap refuses.
XutStrListNode *CopyList(const XutStrListNode *list) {
    XutStrListNode *head = nullptr, **tail = &head;
    for (const XutStrListNode *n = list; n != nullptr; n = n->next) {
        auto *node = static_cast<XutStrListNode *>(X_MALLOC(sizeof(XutStrListNode)));
        X_STR text = node != nullptr ? XutStrDup(n->text != nullptr ? n->text : "") : nullptr;
        if (text == nullptr) {
            X_FREE(node);
            FreeValue(nullptr, X_OPTION_STRING_LIST, head);
            return plex::core::OutOfMemory<XutStrListNode *>(nullptr);
        }
        node->next = nullptr;
        node->text = text;
        *tail = node;
        tail = &node->next;
    }
    return head;
}

void FreeValue(XutOption option, X_INT4 type, X_PTR value) {
    if (value == nullptr)
        return;
    switch (type) {
    case X_OPTION_ENUM_LIST:
    case X_OPTION_STRING_LIST: {
        auto *n = static_cast<XutStrListNode *>(value);
        while (n != nullptr) {
            XutStrListNode *next = n->next;
            X_FREE(n->text);
            X_FREE(n);
            n = next;
        }
        return;
    }
    case X_OPTION_BOOLEAN:
    case X_OPTION_ENUM:
    case X_OPTION_NUMERIC:
    case X_OPTION_STRING:
        X_FREE(value);
        return;
    default:
        XutOutCat(2, msg::kOptFreeBadType, static_cast<long>(type),
                  option != nullptr ? option->name : "");
        return;
    }
}

// A copy of a value given in the form of the type; NULL for a numeric list.
X_PTR CopyValue(X_INT4 type, const void *value) {
    switch (type) {
    case X_OPTION_BOOLEAN: {
        auto *v = static_cast<X_INT4 *>(X_MALLOC(sizeof(X_INT4)));
        if (v == nullptr)
            return plex::core::OutOfMemory<X_PTR>(nullptr);
        *v = *static_cast<const X_INT4 *>(value);
        return v;
    }
    case X_OPTION_NUMERIC: {
        auto *v = static_cast<X_REAL8 *>(X_MALLOC(sizeof(X_REAL8)));
        if (v == nullptr)
            return plex::core::OutOfMemory<X_PTR>(nullptr);
        *v = *static_cast<const X_REAL8 *>(value);
        return v;
    }
    case X_OPTION_ENUM:
    case X_OPTION_STRING:
        return XutStrDup(static_cast<const char *>(value));
    case X_OPTION_ENUM_LIST:
    case X_OPTION_STRING_LIST:
        return CopyList(static_cast<const XutStrListNode *>(value));
    default:
        return nullptr;
    }
}

X_INT4 FreeLegalValue(X_PTR key, X_PTR /*value*/, X_PTR /*arg*/) {
    X_FREE(key);
    return 0;
}

// The one road of every change: read-only test, verify function, store, callbacks.
X_BOOL Change(XutOption option, X_PTR fresh) {
    if (option->read_only) {
        FreeValue(option, option->type, fresh);
        XutErrNumSet(X_ERR_READ_ONLY);
        return FALSE;
    }
    if (option->verify != nullptr) {
        XutErrNumSet(X_ERR_NONE);
        if (!option->verify(option, fresh, option->verify_arg)) {
            if (XutErrNumGet() == 0)
                XutErrNumSet(X_ERR_VERIFY_FAILED);
            FreeValue(option, option->type, fresh);
            return FALSE;
        }
    }
    FreeValue(option, option->type, option->value);
    option->value = fresh;
    XutCbType type = plex::ut::OptionChangeType();
    if (type != nullptr) {
        XutOptionChangeData data{nullptr, fresh};
        XutCbTypeCall(type, option, &data);
    }
    return TRUE;
}

// A change to a fresh copy of a given value: a copy the heap refused (NULL where there was
// something to copy) fails with error 30 and leaves the option as it was.
X_BOOL ChangeToCopy(XutOption option, X_PTR fresh, bool something) {
    if (fresh == nullptr && something)
        return FALSE;
    return Change(option, fresh);
}

// A numeric list holds no value: every attempt to set one is refused.
X_BOOL RefuseNumericList(XutOption option) {
    XutOutCat(2, msg::kOptSetNumList, option->name);
    XutOutCat(2, msg::kOptSetBadType, static_cast<long>(option->type));
    return FALSE;
}

// Common argument test of getters and setters: the option exists and has the type.
bool Fits(XutOption option, const void *ptr, X_INT4 type) {
    if (option == nullptr || ptr == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    if (option->type != type) {
        XutErrNumSet(X_ERR_TYPE_INVALID);
        return false;
    }
    return true;
}

bool Known(XutOption option) {
    if (option->value == nullptr) {
        XutErrNumSet(X_ERR_VALUE_UNKNOWN);
        return false;
    }
    return true;
}

// The two library options that also answer older calls of another type.
bool AnswersEnum(XutOption option) {
    return option != nullptr && option->type == X_OPTION_STRING &&
           std::strcmp(option->name, "unique_subject") == 0;
}
bool AnswersEnumList(XutOption option) {
    return option != nullptr && option->type == X_OPTION_STRING_LIST &&
           std::strcmp(option->name, "subjects") == 0;
}

XutOption NewRecord(const char *name, X_INT4 type) {
    auto *option = static_cast<XutOption>(X_CALLOC(sizeof(XutOptionStruct)));
    if (option == nullptr)
        return plex::core::OutOfMemory<XutOption>(nullptr);
    option->name = LowerCopy(name);
    if (option->name == nullptr) {
        X_FREE(option);
        return nullptr;
    }
    option->type = type;
    return option;
}

X_INT4 CopyLegal(X_PTR key, X_PTR /*value*/, X_PTR arg) {
    auto *legal = static_cast<XutHash *>(arg);
    if (*legal == nullptr)
        *legal = XutHashCreateStri(5);
    X_STR copy = XutStrDup(static_cast<const char *>(key));
    XutHashInsert(*legal, copy, copy);
    return 0;
}

// A clone for a named table; the caller holds the process mutex.
XutOption Clone(XutOption source) {
    XutOption clone = NewRecord(source->name, source->type);
    clone->required = source->required;
    clone->protect = source->protect;
    clone->verify = source->verify;
    clone->verify_arg = source->verify_arg;
    if (source->legal != nullptr)
        XutHashTraverse(source->legal, CopyLegal, &clone->legal);
    if (source->value != nullptr)
        clone->value = CopyValue(source->type, source->value);
    return clone;
}

} // namespace

namespace plex::ut {

bool OptionIsProtected(XutOption option) {
    return option != nullptr && option->protect != 0;
}

void OptionValueText(XutOption option, XutSafeString *out) {
    if (out->text == nullptr)
        *out = XutSafeStringCreate();
    if (option->value == nullptr) {
        XutSafeStringAppend(out, "UNKNOWN");
        return;
    }
    switch (option->type) {
    case X_OPTION_BOOLEAN:
        XutSafeStringAppend(out, *static_cast<X_INT4 *>(option->value) ? "TRUE" : "FALSE");
        return;
    case X_OPTION_ENUM:
        XutSafeStringAppend(out, static_cast<char *>(option->value));
        return;
    case X_OPTION_NUMERIC: {
        char text[256];
        RealToStrN(*static_cast<X_REAL8 *>(option->value), text, sizeof text);
        XutSafeStringAppend(out, text);
        return;
    }
    case X_OPTION_STRING:
        XutSafeStringAppendChar(out, '"');
        XutSafeStringAppend(out, static_cast<char *>(option->value));
        XutSafeStringAppendChar(out, '"');
        return;
    case X_OPTION_ENUM_LIST:
    case X_OPTION_STRING_LIST: {
        bool quoted = option->type == X_OPTION_STRING_LIST;
        for (auto *n = static_cast<XutStrListNode *>(option->value); n != nullptr; n = n->next) {
            if (quoted)
                XutSafeStringAppendChar(out, '"');
            XutSafeStringAppend(out, n->text);
            if (quoted)
                XutSafeStringAppendChar(out, '"');
            if (n->next != nullptr)
                XutSafeStringAppend(out, ", ");
        }
        return;
    }
    default:
        XutOutCat(2, msg::kOptPrintBadType, static_cast<long>(option->type), option->name);
        return;
    }
}

void OptionShownText(XutOption option, XutSafeString *out) {
    if (option->protect) {
        if (out->text == nullptr)
            *out = XutSafeStringCreate();
        XutSafeStringAppend(out, "<protected>");
        return;
    }
    OptionValueText(option, out);
}

BindResult BindOption(const char *option_name, XutCbFunc apply, X_PTR arg) {
    XutOption opt = XutOptionLookup(option_name);
    if (opt == nullptr)
        return BindResult::kMissing;
    if (XutOptionChangeCbLookup(opt, apply, arg) == nullptr &&
        XutOptionChangeCbCreate(opt, apply, arg) == nullptr)
        return BindResult::kFailed;
    apply(opt, nullptr, arg);
    return BindResult::kBound;
}

X_BOOL UnbindOption(const char *option_name, XutCbFunc apply, X_PTR arg) {
    XutOption opt = XutOptionLookup(option_name);
    if (opt == nullptr)
        return TRUE;
    XutCb cb = XutOptionChangeCbLookup(opt, apply, arg);
    if (cb == nullptr)
        return TRUE;
    return XutCbDestroy(cb);
}

} // namespace plex::ut

// ---- Options and the table

XutOption XutOptionCreate(X_CONST_STR name, X_INT4 type) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (type < 0 || type > 6) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    XutHash table = Table();
    XutProcessMutexLock();
    if (Find(table, MapOldName(name)) != nullptr) {
        XutProcessMutexUnlock();
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        return nullptr;
    }
    XutOption option = NewRecord(name, type);
    if (option != nullptr && !XutHashInsert(table, option->name, option)) {
        X_FREE(option->name);
        X_FREE(option);
        option = nullptr;
    }
    XutProcessMutexUnlock();
    return option;
}

X_BOOL XutOptionDestroy(XutOption option) {
    if (option == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutHash table = Table();
    XutProcessMutexLock();
    // A clone is not in the process-wide table: its name there may be another option's.
    if (XutHashLookup(table, option->name) == option)
        XutHashDelete(table, option->name);
    FreeValue(option, option->type, option->value);
    if (option->legal != nullptr)
        XutHashDestroy(option->legal, FreeLegalValue, nullptr);
    if (plex::ut::OptionChangeType() != nullptr)
        XutCbObjClear(plex::ut::OptionChangeType(), option);
    X_FREE(option->name);
    X_FREE(option);
    XutProcessMutexUnlock();
    return TRUE;
}

XutOption XutOptionLookup(X_CONST_STR name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutHash table = Table();
    const char *mapped = MapOldName(name);
    XutProcessMutexLock();
    auto option = static_cast<XutOption>(XutHashLookup(table, const_cast<char *>(mapped)));
    XutProcessMutexUnlock();
    return option;
}

XutOption *XutOptionSort(X_INT4 *count) {
    if (count == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutHash table = Table();
    XutProcessMutexLock();
    X_PTR *sorted = XutHashSort(table, count, nullptr, nullptr);
    XutProcessMutexUnlock();
    return reinterpret_cast<XutOption *>(sorted);
}

X_INT4 XutOptionTraverse(XutHashTraverseFunc func, X_PTR arg) {
    if (func == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    XutHash table = Table();
    XutProcessMutexLock();
    X_INT4 result = XutHashTraverse(table, func, arg);
    XutProcessMutexUnlock();
    return result;
}

namespace {

X_INT4 ShownInFullDump(X_PTR key, X_PTR value) {
    auto *option = static_cast<XutOption>(value);
    return static_cast<const char *>(key)[0] != '_' && !option->protect;
}

// Prints "<prefix>name text" for each option of the table in name order, leaving out the
// hidden and protected ones. The texts are made under the mutex and printed after it.
void DumpAll(XutHash options, const char *prefix, XutOptionPrintFunc print) {
    XutProcessMutexLock();
    X_INT4 count = 0;
    X_PTR *sorted = XutHashSort(options, &count, nullptr, ShownInFullDump);
    XutSafeString text = XutSafeStringCreate();
    for (X_INT4 i = 0; i < count; ++i) {
        auto *option = static_cast<XutOption>(sorted[i]);
        XutSafeStringAppend(&text, prefix);
        XutSafeStringAppend(&text, option->name);
        XutSafeStringAppendChar(&text, ' ');
        plex::ut::OptionValueText(option, &text);
        XutSafeStringAppendChar(&text, '\n');
    }
    X_FREE(sorted);
    XutProcessMutexUnlock();
    print("%s", text.text);
    XutSafeStringDestroy(text);
}

} // namespace

void XutOptionDump(X_CONST_STR name, XutOptionPrintFunc print) {
    if (print == nullptr)
        return;
    if (name == nullptr) {
        DumpAll(Table(), "", print);
        return;
    }
    XutOption option = XutOptionLookup(name);
    if (option == nullptr) {
        print("No option named <%s>\n", name);
        return;
    }
    XutSafeString text = XutSafeStringCreate();
    XutProcessMutexLock();
    plex::ut::OptionShownText(option, &text);
    XutProcessMutexUnlock();
    print("%s %s\n", option->name, text.text);
    XutSafeStringDestroy(text);
}

X_STR XutOptionValToStr(XutOption option) {
    static XutSafeString shared; // process-wide; never freed
    if (option == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutProcessMutexLock();
    if (shared.text == nullptr)
        shared = XutSafeStringCreate();
    XutSafeStringClear(&shared);
    plex::ut::OptionValueText(option, &shared);
    X_STR text = shared.text;
    XutProcessMutexUnlock();
    return text;
}

X_CONST_STR XutOptionTypeToStr(X_INT4 type) {
    static const char *const names[] = {"boolean",         "enumerated",   "numeric",    "string",
                                        "enumerated list", "numeric list", "string list"};
    if (type < 0 || type > 6) {
        XutOutCat(2, msg::kOptTypeName, static_cast<long>(type));
        return "bad type";
    }
    return names[type];
}

// ---- Flags and verify function

namespace {
X_BOOL SetFlag(XutOption option, X_INT4 flag, X_INT4 XutOptionStruct::*field) {
    if (option == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (flag != 0 && flag != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    option->*field = flag;
    return TRUE;
}

template <typename T> X_BOOL GetField(XutOption option, T *out, T XutOptionStruct::*field) {
    if (option == nullptr || out == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *out = option->*field;
    return TRUE;
}
} // namespace

X_BOOL XutOptionSetRequired(XutOption option, X_INT4 flag) {
    return SetFlag(option, flag, &XutOptionStruct::required);
}
X_BOOL XutOptionSetProtected(XutOption option, X_INT4 flag) {
    return SetFlag(option, flag, &XutOptionStruct::protect);
}
X_BOOL XutOptionSetReadOnly(XutOption option, X_INT4 flag) {
    return SetFlag(option, flag, &XutOptionStruct::read_only);
}
X_BOOL XutOptionGetRequired(XutOption option, X_INT4 *flag) {
    return GetField(option, flag, &XutOptionStruct::required);
}
X_BOOL XutOptionGetProtected(XutOption option, X_INT4 *flag) {
    return GetField(option, flag, &XutOptionStruct::protect);
}
X_BOOL XutOptionGetReadOnly(XutOption option, X_INT4 *flag) {
    return GetField(option, flag, &XutOptionStruct::read_only);
}
X_BOOL XutOptionGetVerifyFunc(XutOption option, XutOptionVerifyFunc *func) {
    return GetField(option, func, &XutOptionStruct::verify);
}
X_BOOL XutOptionGetType(XutOption option, X_INT4 *type) {
    return GetField(option, type, &XutOptionStruct::type);
}

X_CONST_STR XutOptionGetName(XutOption option) {
    if (option == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    return option->name;
}

X_BOOL XutOptionSetVerifyFunc(XutOption option, XutOptionVerifyFunc func, X_PTR arg) {
    if (option == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    option->verify = func;
    option->verify_arg = arg;
    return TRUE;
}

// ---- Legal values

X_BOOL XutOptionLegValAdd(XutOption option, X_CONST_STR value) {
    if (option == nullptr || value == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (option->type != X_OPTION_ENUM) {
        XutErrNumSet(X_ERR_TYPE_INVALID);
        return FALSE;
    }
    if (option->legal != nullptr && Find(option->legal, value) != nullptr) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        return FALSE;
    }
    if (strcasecmp(value, "unknown") == 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    if (option->legal == nullptr && (option->legal = XutHashCreateStri(5)) == nullptr)
        return FALSE;
    X_STR copy = LowerCopy(value);
    if (copy == nullptr)
        return FALSE;
    if (!XutHashInsert(option->legal, copy, copy)) {
        X_FREE(copy);
        return FALSE;
    }
    return TRUE;
}

X_INT4 XutOptionLegValTraverse(XutOption option, XutHashTraverseFunc func, X_PTR arg) {
    if (option == nullptr || func == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    if (option->legal == nullptr)
        return 0;
    return XutHashTraverse(option->legal, func, arg);
}

// ---- Values

X_BOOL XutOptionGetBool(XutOption option, X_INT4 *value) {
    if (!Fits(option, value, X_OPTION_BOOLEAN) || !Known(option))
        return FALSE;
    *value = *static_cast<X_INT4 *>(option->value);
    return TRUE;
}

X_BOOL XutOptionSetBool(XutOption option, X_INT4 value) {
    if (!Fits(option, &value, X_OPTION_BOOLEAN))
        return FALSE;
    if (value != 0 && value != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return ChangeToCopy(option, CopyValue(X_OPTION_BOOLEAN, &value), true);
}

X_BOOL XutOptionGetEnum(XutOption option, X_STR *value) {
    if (AnswersEnum(option))
        return XutOptionGetStr(option, value);
    if (!Fits(option, value, X_OPTION_ENUM) || !Known(option))
        return FALSE;
    *value = static_cast<X_STR>(option->value);
    return TRUE;
}

X_BOOL XutOptionSetEnum(XutOption option, X_CONST_STR value) {
    if (AnswersEnum(option))
        return XutOptionSetStr(option, value);
    if (!Fits(option, value, X_OPTION_ENUM))
        return FALSE;
    if (option->legal != nullptr && Find(option->legal, value) == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return ChangeToCopy(option, XutStrDup(value), true);
}

X_BOOL XutOptionGetNum(XutOption option, X_REAL8 *value) {
    if (!Fits(option, value, X_OPTION_NUMERIC) || !Known(option))
        return FALSE;
    *value = *static_cast<X_REAL8 *>(option->value);
    return TRUE;
}

X_BOOL XutOptionSetNum(XutOption option, X_REAL8 value) {
    if (!Fits(option, &value, X_OPTION_NUMERIC))
        return FALSE;
    // Not a number is no value an option can hold; infinities stay for verify functions.
    if (std::isnan(value)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return ChangeToCopy(option, CopyValue(X_OPTION_NUMERIC, &value), true);
}

X_BOOL XutOptionGetStr(XutOption option, X_STR *value) {
    if (!Fits(option, value, X_OPTION_STRING) || !Known(option))
        return FALSE;
    *value = static_cast<X_STR>(option->value);
    return TRUE;
}

X_BOOL XutOptionSetStr(XutOption option, X_CONST_STR value) {
    if (!Fits(option, value, X_OPTION_STRING))
        return FALSE;
    return ChangeToCopy(option, XutStrDup(value), true);
}

X_BOOL XutOptionGetEnumList(XutOption option, XutStrListNode **value) {
    if (AnswersEnumList(option))
        return XutOptionGetStrList(option, value);
    if (!Fits(option, value, X_OPTION_ENUM_LIST) || !Known(option))
        return FALSE;
    *value = static_cast<XutStrListNode *>(option->value);
    return TRUE;
}

X_BOOL XutOptionSetEnumList(XutOption option, const XutStrListNode *value) {
    if (AnswersEnumList(option))
        return XutOptionSetStrList(option, value);
    if (!Fits(option, value, X_OPTION_ENUM_LIST))
        return FALSE;
    return ChangeToCopy(option, CopyList(value), value != nullptr);
}

X_BOOL XutOptionGetStrList(XutOption option, XutStrListNode **value) {
    if (!Fits(option, value, X_OPTION_STRING_LIST) || !Known(option))
        return FALSE;
    *value = static_cast<XutStrListNode *>(option->value);
    return TRUE;
}

X_BOOL XutOptionSetStrList(XutOption option, const XutStrListNode *value) {
    if (!Fits(option, value, X_OPTION_STRING_LIST))
        return FALSE;
    return ChangeToCopy(option, CopyList(value), value != nullptr);
}

X_BOOL XutOptionGetKnown(XutOption option, X_INT4 *known) {
    if (option == nullptr || known == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *known = option->value != nullptr;
    return TRUE;
}

X_BOOL XutOptionSetUnknown(XutOption option) {
    if (option == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (option->required) {
        XutErrNumSet(X_ERR_VALUE_REQUIRED);
        return FALSE;
    }
    return Change(option, nullptr);
}

// ---- Values by name

X_PTR XutOptionGetValue(X_CONST_STR name) {
    XutOption option = XutOptionLookup(name);
    if (option == nullptr) {
        if (name != nullptr)
            XutOutCat(2, msg::kOptGetValueMissing, name);
        return nullptr;
    }
    return option->value;
}

X_REAL8 XutOptionGetNumValue(X_CONST_STR name) {
    XutOption option = XutOptionLookup(name);
    if (option == nullptr) {
        if (name != nullptr)
            XutOutCat(3, msg::kOptGetNumMissing, name);
        return 0.0;
    }
    if (option->type != X_OPTION_NUMERIC) {
        XutOutCat(3, msg::kOptGetNumNotNumeric, option->name);
        return 0.0;
    }
    return option->value != nullptr ? *static_cast<X_REAL8 *>(option->value) : 0.0;
}

namespace {
X_PTR SetByName(X_CONST_STR name, const void *value, X_INT4 missing_msg) {
    XutOption option = XutOptionLookup(name);
    if (option == nullptr) {
        if (name != nullptr)
            XutOutCat(3, missing_msg, name);
        return nullptr;
    }
    if (value == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (option->type == X_OPTION_NUMERIC_LIST || option->type < 0 || option->type > 6) {
        RefuseNumericList(option);
        return nullptr;
    }
    if (!ChangeToCopy(option, CopyValue(option->type, value), true))
        return nullptr;
    return option->value;
}
} // namespace

X_PTR XutOptionSet(X_CONST_STR name, X_PTR value) {
    return SetByName(name, value, msg::kOptSetMissing);
}

X_BOOL XutOptionUnset(X_CONST_STR name) {
    XutOption option = XutOptionLookup(name);
    if (option == nullptr) {
        if (name != nullptr)
            XutOutCat(3, msg::kOptUnsetMissing, name);
        return FALSE;
    }
    return XutOptionSetUnknown(option);
}

X_BOOL XutOptionSetNumValue(X_CONST_STR name, X_REAL8 value) {
    XutOption option = XutOptionLookup(name);
    if (option == nullptr) {
        if (name != nullptr)
            XutOutCat(3, msg::kOptSetNumMissing, name);
        return FALSE;
    }
    if (option->type != X_OPTION_NUMERIC) {
        XutOutCat(3, msg::kOptSetNumNotNumeric, option->name);
        return FALSE;
    }
    return SetByName(name, &value, msg::kOptSetNumMissing) != nullptr;
}

// ---- Change callbacks

XutCb XutOptionChangeCbCreate(XutOption option, XutCbFunc func, X_PTR arg) {
    if (func == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    Table();
    return XutCbTypeCbCreate(plex::ut::OptionChangeType(), option, func, arg);
}

XutCb XutOptionChangeCbLookup(XutOption option, XutCbFunc func, X_PTR arg) {
    if (func == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    Table();
    return XutCbTypeCbLookup(plex::ut::OptionChangeType(), option, func, arg);
}

namespace {
const void *NewValue(X_PTR call_data) {
    auto *data = static_cast<XutOptionChangeData *>(call_data);
    return data != nullptr ? data->value : nullptr;
}

void CopyInt4(X_PTR call_data, X_PTR dest) {
    const void *value = NewValue(call_data);
    if (value == nullptr || dest == nullptr)
        return;
    X_REAL8 real = *static_cast<const X_REAL8 *>(value);
    if (std::isnan(real))
        return;
    X_INT4 whole;
    if (real >= 2147483647.0)
        whole = INT32_MAX;
    else if (real <= -2147483648.0)
        whole = INT32_MIN;
    else
        whole = static_cast<X_INT4>(real);
    *static_cast<X_INT4 *>(dest) = whole;
}

void CopyBool(X_PTR call_data, X_PTR dest) {
    const void *value = NewValue(call_data);
    if (value != nullptr && dest != nullptr)
        *static_cast<X_INT4 *>(dest) = *static_cast<const X_INT4 *>(value);
}
} // namespace

void XutCbOptionCopyBool(X_PTR, X_PTR call_data, X_PTR dest) {
    CopyBool(call_data, dest);
}
void XutCbOptionCopyBool2(X_PTR, X_PTR call_data, X_PTR dest) {
    CopyBool(call_data, dest);
}
void XutCbOptionCopyInt4(X_PTR, X_PTR call_data, X_PTR dest) {
    CopyInt4(call_data, dest);
}
void XutCbOptionCopyInt42(X_PTR, X_PTR call_data, X_PTR dest) {
    CopyInt4(call_data, dest);
}

// ---- Real numbers

namespace {

// The format a text of the option names, checked again on each use: a format that did not
// pass the verify function (an application may replace it) is never handed to printf.
// Returns the conversion's start and sets *ok; the text is the whole format.
struct FormatCheck {
    X_INT4 fault; // 0 good, else the message number
    char bad[2];  // the offending character for 5160 and 5161
};

// One conversion of a real number at text[*pos]: "%", flags, width, precision, "l", one
// of efgEG. Widths and precisions have at most three digits.
bool ReadConversion(const char *text, std::size_t *pos, FormatCheck *check) {
    std::size_t i = *pos;
    if (text[i] != '%') {
        check->fault = msg::kOptRealFmtNoPercent;
        return false;
    }
    ++i;
    while (text[i] != '\0' && std::strchr("-+ #0", text[i]) != nullptr)
        ++i;
    for (int part = 0; part < 2; ++part) {
        int digits = 0;
        while (text[i] >= '0' && text[i] <= '9') {
            if (++digits > 3) {
                check->fault = msg::kOptRealFmtBadConv;
                check->bad[0] = text[i];
                return false;
            }
            ++i;
        }
        if (part == 0 && text[i] == '.')
            ++i;
        else
            break;
    }
    if (text[i] == 'l')
        ++i;
    if (text[i] == '\0' || std::strchr("efgEG", text[i]) == nullptr) {
        check->fault = msg::kOptRealFmtBadConv;
        check->bad[0] = text[i] != '\0' ? text[i] : ' ';
        return false;
    }
    *pos = i + 1;
    return true;
}

// Plain text around the conversion: only "%%" may stand for a "%".
bool PlainText(const char *text, std::size_t *pos, bool stop_at_conversion, FormatCheck *check) {
    std::size_t i = *pos;
    while (text[i] != '\0') {
        if (text[i] == '%') {
            if (text[i + 1] == '%') {
                i += 2;
                continue;
            }
            if (stop_at_conversion)
                break;
            check->fault = msg::kOptRealFmtBadConv;
            check->bad[0] = text[i + 1] != '\0' ? text[i + 1] : '%';
            return false;
        }
        ++i;
    }
    *pos = i;
    return true;
}

bool HasOverride(const char *text) {
    return strncasecmp(text, "OVERRIDE:", 9) == 0;
}

// Checks a value of real_number_format; the format proper is returned through *format.
FormatCheck CheckRealFormat(const char *value, const char **format) {
    FormatCheck check{0, {0, 0}};
    std::size_t pos = 0;
    if (HasOverride(value)) {
        const char *text = value + 9;
        *format = text;
        if (!PlainText(text, &pos, true, &check))
            return check;
        if (text[pos] == '\0') {
            check.fault = msg::kOptRealFmtNoPercent;
            return check;
        }
        if (!ReadConversion(text, &pos, &check) || !PlainText(text, &pos, false, &check))
            return check;
        return check;
    }
    *format = value;
    if (!ReadConversion(value, &pos, &check))
        return check;
    if (value[pos] != '\0') {
        check.fault = msg::kOptRealFmtTrailing;
        check.bad[0] = value[pos];
    }
    return check;
}

// Kept once found; read and written under the process mutex.
XutOption real_format_option = nullptr;

char real_text[256];

} // namespace

char *plex::ut::RealToStrN(X_REAL8 value, char *buffer, std::size_t size) {
    if (buffer == nullptr || size == 0)
        return buffer;
    XutProcessMutexLock();
    if (real_format_option == nullptr) {
        XutHash table = XutGetOptionTable();
        X_INT4 saved = XutErrNumGet();
        real_format_option =
            static_cast<XutOption>(XutHashLookup(table, const_cast<char *>("real_number_format")));
        XutErrNumSet(saved);
    }
    const char *format = "%g";
    if (real_format_option != nullptr && real_format_option->type == X_OPTION_STRING &&
        real_format_option->value != nullptr) {
        const char *checked = nullptr;
        if (CheckRealFormat(static_cast<const char *>(real_format_option->value), &checked).fault ==
            0)
            format = checked;
    }
    locale_t c_locale = plex::ut::CLocale();
    locale_t old = c_locale != nullptr ? uselocale(c_locale) : nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, size, format, value);
#pragma GCC diagnostic pop
    if (old != nullptr)
        uselocale(old);
    XutProcessMutexUnlock();
    return buffer;
}

X_STR XutRealToStrCopy(X_REAL8 value, X_STR buffer) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    return plex::ut::RealToStrN(value, buffer, sizeof real_text);
}

X_STR XutRealToStr(X_REAL8 value) {
    XutProcessMutexLock();
    plex::ut::RealToStrN(value, real_text, sizeof real_text);
    XutProcessMutexUnlock();
    return real_text;
}

// ---- Verify functions

X_BOOL XutOptionVerifyNonNeg(XutOption option, X_PTR new_value, X_PTR) {
    if (new_value == nullptr)
        return TRUE;
    if (*static_cast<X_REAL8 *>(new_value) >= 0.0)
        return TRUE;
    XutOutCat(3, msg::kOptNotNonNeg, option != nullptr ? option->name : "");
    XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
    return FALSE;
}

X_BOOL XutOptionVerifyInt2(XutOption option, X_PTR new_value, X_PTR) {
    if (new_value == nullptr)
        return TRUE;
    X_REAL8 real = *static_cast<X_REAL8 *>(new_value);
    // The range first: converting a real outside it is undefined.
    if (real >= -32768.0 && real <= 32767.0 && real == std::trunc(real))
        return TRUE;
    XutOutCat(3, msg::kOptNotInt2, option != nullptr ? option->name : "");
    XutErrNumSet(X_ERR_VALUE_INVALID);
    return FALSE;
}

X_BOOL XutOptionVerifyLogFile(XutOption option, X_PTR new_value, X_PTR arg) {
    const char *description = arg != nullptr ? static_cast<const char *>(arg) : "";
    if (new_value != nullptr) {
        const char *name = static_cast<const char *>(new_value);
        const char *mode = "w+b";
        if (name[0] == '@') {
            XutOutCat(3, msg::kOptLogAppend);
            ++name;
            mode = "a+b";
        }
        X_INT4 err = XutErrNumGet();
        if (XutOpenFile(name, mode) == nullptr) {
            XutOutCat(3, msg::kOptLogOpenFailed, name);
            // The change procedure's own refusal number: the opening's is not the point.
            XutErrNumSet(err);
            return FALSE;
        }
        XutErrNumSet(err);
        XutOutCat(3, msg::kOptLogOpened, description, name);
    }
    if (option != nullptr && option->value != nullptr) {
        const char *old = static_cast<const char *>(option->value);
        if (old[0] == '@')
            ++old;
        X_INT4 err = XutErrNumGet();
        FILE *fp = XutLookupFile(old);
        if (fp != nullptr)
            XutCloseFile(fp);
        XutErrNumSet(err);
    }
    return TRUE;
}

X_BOOL XutOptionRealNumberFormatVf(XutOption option, X_PTR new_value, X_PTR) {
    if (new_value == nullptr)
        return TRUE;
    const char *value = static_cast<const char *>(new_value);
    const char *name = option != nullptr ? option->name : "";
    if (HasOverride(value))
        XutOutCat(3, msg::kOptRealFmtOverride, name, value + 9);
    const char *format = nullptr;
    FormatCheck check = CheckRealFormat(value, &format);
    switch (check.fault) {
    case 0:
        return TRUE;
    case msg::kOptRealFmtNoPercent:
        XutOutCat(3, check.fault, name);
        break;
    default:
        XutOutCat(3, check.fault, check.bad, name);
        break;
    }
    XutErrNumSet(X_ERR_VALUE_INVALID);
    return FALSE;
}

// ---- Identity

X_STR XutOptionGetUniqueSubjectDefault(X_STR buffer, X_INT4 number) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    char node[256];
    XutGetNodeName(node);
    node[255] = '\0';
    if (std::getenv("ZB_FORCE_SHORT_NODE_NAME") != nullptr) {
        char *dot = std::strchr(node, '.');
        if (dot != nullptr)
            *dot = '\0';
    }
    if (number < 0)
        std::snprintf(buffer, 270, "_%s_%lx", node,
                      static_cast<unsigned long>(static_cast<uint32_t>(number)));
    else
        std::snprintf(buffer, 270, "_%s_%ld", node, static_cast<long>(number));
    return buffer;
}

// ---- Named option tables

namespace {

X_INT4 CloneMissing(X_PTR key, X_PTR value, X_PTR arg) {
    auto *named = static_cast<NamedTable *>(arg);
    if (Find(named->options, static_cast<const char *>(key)) == nullptr) {
        XutOption clone = Clone(static_cast<XutOption>(value));
        XutHashInsert(named->options, clone->name, clone);
    }
    return 0;
}

// Finds or makes the named table; the caller holds the process mutex and has built the
// process-wide table.
NamedTable *NamedTableOf(const char *table_name) {
    if (named_tables == nullptr)
        named_tables = XutHashCreateStri(4);
    auto *named = static_cast<NamedTable *>(Find(named_tables, table_name));
    if (named != nullptr)
        return named;
    named = static_cast<NamedTable *>(X_CALLOC(sizeof(NamedTable)));
    named->name = XutStrDup(table_name);
    named->options = XutHashCreateStri(32);
    XutHashTraverse(Table(), CloneMissing, named);
    XutHashInsert(named_tables, named->name, named);
    return named;
}

struct AddedList {
    NamedTable *named;
    XutSafeString names; // "Added missing option" lines, printed after the mutex
};

X_INT4 CloneMissingNoted(X_PTR key, X_PTR value, X_PTR arg) {
    auto *added = static_cast<AddedList *>(arg);
    if (Find(added->named->options, static_cast<const char *>(key)) == nullptr) {
        XutOption clone = Clone(static_cast<XutOption>(value));
        XutHashInsert(added->named->options, clone->name, clone);
        XutSafeStringAppend(&added->names, clone->name);
        XutSafeStringAppendChar(&added->names, '\n');
    }
    return 0;
}

XutOption NamedFind(const char *table_name, const char *option_name) {
    XutHash table = Table();
    XutProcessMutexLock();
    NamedTable *named = NamedTableOf(table_name);
    const char *mapped = MapOldName(option_name);
    auto *option = static_cast<XutOption>(Find(named->options, mapped));
    if (option == nullptr) {
        auto *source = static_cast<XutOption>(Find(table, mapped));
        if (source != nullptr) {
            option = Clone(source);
            XutHashInsert(named->options, option->name, option);
        }
    }
    XutProcessMutexUnlock();
    return option;
}

} // namespace

XutHash XutGetNamedOptionTable(X_CONST_STR table_name) {
    if (table_name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutHash table = Table();
    XutProcessMutexLock();
    bool existed = named_tables != nullptr && Find(named_tables, table_name) != nullptr;
    AddedList added{NamedTableOf(table_name), XutSafeStringCreate()};
    if (existed)
        XutHashTraverse(table, CloneMissingNoted, &added);
    XutHash options = added.named->options;
    XutProcessMutexUnlock();
    char *line = added.names.text;
    while (line != nullptr && *line != '\0') {
        char *end = std::strchr(line, '\n');
        *end = '\0';
        XutOut("Added missing option %s\n", line);
        line = end + 1;
    }
    XutSafeStringDestroy(added.names);
    return options;
}

XutOption XutOptionNamedLookup(X_CONST_STR table_name, X_CONST_STR option_name) {
    if (table_name == nullptr || option_name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    return NamedFind(table_name, option_name);
}

X_BOOL XutOptionNamedDump(X_CONST_STR table_name, X_CONST_STR option_name,
                          XutOptionPrintFunc print) {
    if (table_name == nullptr || print == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (option_name == nullptr) {
        Table();
        XutProcessMutexLock();
        XutHash options = NamedTableOf(table_name)->options;
        XutProcessMutexUnlock();
        XutSafeString prefix = XutSafeStringCreate();
        XutSafeStringAppend(&prefix, table_name);
        XutSafeStringAppendChar(&prefix, '/');
        DumpAll(options, prefix.text, print);
        XutSafeStringDestroy(prefix);
        return TRUE;
    }
    XutOption option = NamedFind(table_name, option_name);
    if (option == nullptr) {
        print("No option named <%s/%s>\n", table_name, option_name);
        return TRUE;
    }
    XutSafeString text = XutSafeStringCreate();
    XutProcessMutexLock();
    plex::ut::OptionShownText(option, &text);
    XutProcessMutexUnlock();
    print("%s/%s %s\n", table_name, option->name, text.text);
    XutSafeStringDestroy(text);
    return TRUE;
}

// ---- Text

namespace {

bool AtCommandEnd(XutLex lex) {
    return lex->kind == X_LEX_EOF || lex->kind == X_LEX_SEMICOLON;
}

bool IsIdentifier(XutLex lex) {
    return lex->kind >= X_LEX_IDENTIFIER;
}

// Notes the lexer before reading a caller's lexer: Gone says whether it ended since (its
// error function came back and it was destroyed), so that the parse stops untouched.
class LexWatch {
  public:
    bool Gone() const { return plex::ut::LexEndedCount() != start_; }
    // FALSE for the parse, with error 7 unless the lexer's end had a number of its own.
    X_BOOL Failed() const {
        if (XutErrNumGet() != X_ERR_NO_MEMORY && XutErrNumGet() != X_ERR_VALUE_TOO_LARGE)
            XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }

  private:
    X_UINT8 start_ = plex::ut::LexEndedCount();
};

// A string constant, or else a flexible string; the result is in the string value.
void AcceptText(XutLex lex) {
    if (lex->kind == X_LEX_STRING_CONST)
        XutLexAccept(lex, X_LEX_STRING_CONST);
    else
        XutLexAcceptFileName(lex);
}

void FreeNodes(XutStrListNode *n) {
    while (n != nullptr) {
        XutStrListNode *next = n->next;
        X_FREE(n->text);
        X_FREE(n);
        n = next;
    }
}

// False with error 30 when the heap refuses.
bool Append(XutStrListNode ***tail, const char *text) {
    auto *node = static_cast<XutStrListNode *>(X_MALLOC(sizeof(XutStrListNode)));
    X_STR copy = node != nullptr ? XutStrDup(text) : nullptr;
    if (copy == nullptr) {
        X_FREE(node);
        return plex::core::OutOfMemory(false);
    }
    node->next = nullptr;
    node->text = copy;
    **tail = node;
    *tail = &node->next;
    return true;
}

// Reads a list separated by ","; the nodes are kept in *head as they are read, so that a
// lexer error on the way leaves them to the caller's record (see plex::ut::ParseRecord).
// False when the lexer ended on the way (it is gone) or the heap refused a node.
bool ReadList(XutLex lex, bool identifiers, XutStrListNode **head, const LexWatch &watch) {
    XutStrListNode **tail = head;
    for (;;) {
        if (identifiers) {
            XutLexAcceptId(lex);
            if (watch.Gone() || !Append(&tail, lex->id))
                return false;
        } else {
            AcceptText(lex);
            if (watch.Gone() ||
                !Append(&tail, lex->str_value.text != nullptr ? lex->str_value.text : ""))
                return false;
        }
        if (lex->kind != X_LEX_COMMA)
            return true;
        XutLexAccept(lex, X_LEX_COMMA);
        if (watch.Gone())
            return false;
    }
}

// What a parse in progress holds that a lexer error must free: filled here, freed by
// the command error path (plex::ut::ParseRecordUnwind).
thread_local plex::ut::ParseRecord *current_record = nullptr;

XutStrListNode **ListSlot() {
    return current_record != nullptr ? &current_record->list : nullptr;
}

} // namespace

namespace plex::ut {

ParseRecord *CurrentParseRecord() {
    return current_record;
}

ParseRecord *SetParseRecord(ParseRecord *record) {
    ParseRecord *old = current_record;
    current_record = record;
    return old;
}

void ParseRecordUnwind(ParseRecord *record) {
    if (record == nullptr)
        return;
    FreeNodes(record->list);
    record->list = nullptr;
    X_FREE(record->text);
    record->text = nullptr;
    if (record->half_made != nullptr) {
        XutOptionDestroy(record->half_made);
        record->half_made = nullptr;
    }
}

} // namespace plex::ut

X_BOOL XutOptionParseValue(XutOption option, XutLex lex) {
    if (option == nullptr || lex == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // After each reading call: a lexer whose error function came back is gone.
    LexWatch watch;
    if (IsIdentifier(lex) && strcasecmp(lex->token, "unknown") == 0) {
        XutLexAcceptId(lex);
        if (watch.Gone())
            return watch.Failed();
        return XutOptionSetUnknown(option);
    }
    switch (option->type) {
    case X_OPTION_BOOLEAN: {
        XutLexAcceptId(lex);
        if (watch.Gone())
            return watch.Failed();
        if (strcasecmp(lex->id, "true") == 0)
            return XutOptionSetBool(option, 1);
        if (strcasecmp(lex->id, "false") == 0)
            return XutOptionSetBool(option, 0);
        XutOutCat(2, msg::kOptBoolText, lex->id, option->name);
        return FALSE;
    }
    case X_OPTION_ENUM: {
        XutLexAcceptId(lex);
        if (watch.Gone())
            return watch.Failed();
        char value[64];
        std::snprintf(value, sizeof value, "%s", lex->id);
        XutStrLwr(value, value);
        if (XutOptionSetEnum(option, value))
            return TRUE;
        if (XutErrNumGet() == 7 && !AnswersEnum(option)) {
            XutOutCat(3, msg::kOptIllegalEnum, value, option->name);
            XutOut("Legal values:");
            if (option->legal != nullptr)
                XutHashTraverse(
                    option->legal,
                    [](X_PTR key, X_PTR, X_PTR) -> X_INT4 {
                        XutOut(" %s", static_cast<const char *>(key));
                        return 0;
                    },
                    nullptr);
            XutOut("\n");
        }
        return FALSE;
    }
    case X_OPTION_NUMERIC:
        XutLexAcceptSignedReal(lex);
        if (watch.Gone())
            return watch.Failed();
        return XutOptionSetNum(option, lex->num_value);
    case X_OPTION_STRING:
        AcceptText(lex);
        if (watch.Gone())
            return watch.Failed();
        return XutOptionSetStr(option, lex->str_value.text != nullptr ? lex->str_value.text : "");
    case X_OPTION_ENUM_LIST:
    case X_OPTION_STRING_LIST: {
        XutStrListNode *local = nullptr;
        XutStrListNode **slot = ListSlot();
        if (slot == nullptr)
            slot = &local;
        bool whole = ReadList(lex, option->type == X_OPTION_ENUM_LIST, slot, watch);
        XutStrListNode *list = *slot;
        *slot = nullptr;
        if (!whole) {
            FreeNodes(list);
            return watch.Gone() ? watch.Failed() : FALSE;
        }
        if (option->type == X_OPTION_ENUM_LIST)
            for (XutStrListNode *n = list; n != nullptr; n = n->next)
                XutStrLwr(n->text, n->text);
        // The list is installed as read: no copy, no test against legal values.
        return Change(option, list);
    }
    default:
        XutOutCat(2, msg::kOptParseBadType, static_cast<long>(option->type), option->name);
        return FALSE;
    }
}

X_BOOL XutOptionCreateFromLexer(X_CONST_STR name, XutLex lex) {
    if (name == nullptr || lex == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (AtCommandEnd(lex)) {
        XutOutCat(2, msg::kOptCreateNoType, name);
        return FALSE;
    }
    // After each reading call: a lexer whose error function came back is gone.
    LexWatch watch;
    XutLexAcceptId(lex);
    if (watch.Gone())
        return watch.Failed();
    bool protect = false;
    if (strcasecmp(lex->id, "protect") == 0) {
        protect = true;
        if (AtCommandEnd(lex)) {
            XutOutCat(2, msg::kOptCreateNoType, name);
            return FALSE;
        }
        XutLexAcceptId(lex);
        if (watch.Gone())
            return watch.Failed();
    }
    static const char *const words[] = {"boolean",   "enum",         "numeric", "string",
                                        "enum_list", "numeric_list", "str_list"};
    X_INT4 type = -1;
    for (X_INT4 i = 0; i < 7; ++i)
        if (strcasecmp(lex->id, words[i]) == 0)
            type = i;
    if (type < 0) {
        XutOutCat(2, msg::kOptCreateBadType, lex->id, name);
        return FALSE;
    }
    XutOption option = XutOptionCreate(name, type);
    if (option == nullptr)
        return FALSE;
    XutOptionSetRequired(option, 1);
    if (protect)
        XutOptionSetProtected(option, 1);
    if (AtCommandEnd(lex))
        return TRUE;
    // Until the value is in, a lexer error must take the option away again.
    if (current_record != nullptr)
        current_record->half_made = option;
    X_BOOL ok;
    if (type == X_OPTION_ENUM) {
        ok = TRUE;
        bool first = true;
        for (;;) {
            AcceptText(lex);
            if (watch.Gone()) {
                ok = FALSE;
                break;
            }
            const char *text = lex->str_value.text != nullptr ? lex->str_value.text : "";
            if (first) {
                ok = ChangeToCopy(option, XutStrDup(text), true);
                first = false;
            }
            XutOptionLegValAdd(option, text);
            if (lex->kind != X_LEX_COMMA)
                break;
            XutLexAccept(lex, X_LEX_COMMA);
            if (watch.Gone()) {
                ok = FALSE;
                break;
            }
        }
    } else {
        ok = XutOptionParseValue(option, lex);
    }
    if (current_record != nullptr)
        current_record->half_made = nullptr;
    if (!ok) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XutOptionDestroy(option);
        XutErrNumRestore(state);
        return watch.Gone() ? watch.Failed() : FALSE;
    }
    return TRUE;
}
