// Options: named, typed values in one process-wide table, with change callbacks.
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "foundation/config/option.h"
#include "foundation/core/alloc.h"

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

namespace {

// Created on first use under the process mutex and never destroyed.
XutHash table = nullptr;
XutCbType change_type = nullptr;

X_STR LowerCopy(const char *s) {
    X_STR out = XutStrDup(s);
    return XutStrLwr(out, out);
}

void BuildTable() {
    XutProcessMutexLock();
    if (table == nullptr) {
        change_type = XutCbTypeNumLookup(X_CB_TYPE_OPTION_CHANGE);
        if (change_type == nullptr)
            change_type = XutCbTypeCreate(X_CB_TYPE_OPTION_CHANGE, "option_change");
        XutCbTypeSetGlobFlag(change_type, 2);
        XutCbTypeSetLocalFlag(change_type, 0);
        table = XutHashCreateStri(32);
    }
    XutProcessMutexUnlock();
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

bool IsList(X_INT4 type) {
    return type == X_OPTION_ENUM_LIST || type == X_OPTION_STRING_LIST;
}

XutStrListNode *CopyList(const XutStrListNode *list) {
    XutStrListNode *head = nullptr, **tail = &head;
    for (const XutStrListNode *n = list; n != nullptr; n = n->next) {
        auto *node = static_cast<XutStrListNode *>(X_MALLOC(sizeof(XutStrListNode)));
        node->next = nullptr;
        node->text = XutStrDup(n->text != nullptr ? n->text : "");
        *tail = node;
        tail = &node->next;
    }
    return head;
}

void FreeValue(X_INT4 type, X_PTR value) {
    if (value == nullptr)
        return;
    if (IsList(type)) {
        auto *n = static_cast<XutStrListNode *>(value);
        while (n != nullptr) {
            XutStrListNode *next = n->next;
            X_FREE(n->text);
            X_FREE(n);
            n = next;
        }
        return;
    }
    X_FREE(value);
}

X_INT4 FreeLegalValue(X_PTR key, X_PTR /*value*/, X_PTR /*arg*/) {
    X_FREE(key);
    return 0;
}

// The one road of every change: read-only test, verify function, store, callbacks.
X_BOOL Change(XutOption option, X_PTR fresh) {
    if (option->read_only) {
        FreeValue(option->type, fresh);
        XutErrNumSet(28);
        return FALSE;
    }
    if (option->verify != nullptr) {
        XutErrNumSet(0);
        if (!option->verify(option, fresh, option->verify_arg)) {
            if (XutErrNumGet() == 0)
                XutErrNumSet(17);
            FreeValue(option->type, fresh);
            return FALSE;
        }
    }
    FreeValue(option->type, option->value);
    option->value = fresh;
    if (change_type != nullptr) {
        XutOptionChangeData data{nullptr, fresh};
        XutCbTypeCall(change_type, option, &data);
    }
    return TRUE;
}

// Common argument test of getters and setters: the option exists and has the type.
bool Fits(XutOption option, const void *ptr, X_INT4 type) {
    if (option == nullptr || ptr == nullptr) {
        XutErrNumSet(3);
        return false;
    }
    if (option->type != type) {
        XutErrNumSet(14);
        return false;
    }
    return true;
}

bool Known(XutOption option) {
    if (option->value == nullptr) {
        XutErrNumSet(12);
        return false;
    }
    return true;
}

} // namespace

XutOption XutOptionCreate(X_CONST_STR name, X_INT4 type) {
    if (name == nullptr) {
        XutErrNumSet(3);
        return nullptr;
    }
    if (type < 0 || type > 6) {
        XutErrNumSet(7);
        return nullptr;
    }
    BuildTable();
    const char *mapped = MapOldName(name);
    XutProcessMutexLock();
    X_INT4 saved = XutErrNumGet();
    if (XutHashLookup(table, const_cast<char *>(mapped)) != nullptr) {
        XutProcessMutexUnlock();
        XutErrNumSet(6);
        return nullptr;
    }
    XutErrNumSet(saved);
    auto *option = static_cast<XutOption>(X_CALLOC(sizeof(XutOptionStruct)));
    option->name = LowerCopy(name);
    option->type = type;
    XutHashInsert(table, option->name, option);
    XutProcessMutexUnlock();
    return option;
}

X_BOOL XutOptionDestroy(XutOption option) {
    if (option == nullptr) {
        XutErrNumSet(3);
        return FALSE;
    }
    XutProcessMutexLock();
    XutHashDelete(table, option->name);
    XutProcessMutexUnlock();
    FreeValue(option->type, option->value);
    if (option->legal != nullptr)
        XutHashDestroy(option->legal, FreeLegalValue, nullptr);
    if (change_type != nullptr)
        XutCbObjClear(change_type, option);
    X_FREE(option->name);
    X_FREE(option);
    return TRUE;
}

XutOption XutOptionLookup(X_CONST_STR name) {
    if (name == nullptr) {
        XutErrNumSet(3);
        return nullptr;
    }
    BuildTable();
    const char *mapped = MapOldName(name);
    XutProcessMutexLock();
    auto option = static_cast<XutOption>(XutHashLookup(table, const_cast<char *>(mapped)));
    XutProcessMutexUnlock();
    return option;
}

X_CONST_STR XutOptionGetName(XutOption option) {
    if (option == nullptr) {
        XutErrNumSet(3);
        return nullptr;
    }
    return option->name;
}

namespace {
X_BOOL SetFlag(XutOption option, X_INT4 flag, X_INT4 XutOptionStruct::*field) {
    if (option == nullptr) {
        XutErrNumSet(3);
        return FALSE;
    }
    if (flag != 0 && flag != 1) {
        XutErrNumSet(7);
        return FALSE;
    }
    option->*field = flag;
    return TRUE;
}
} // namespace

X_BOOL XutOptionSetRequired(XutOption option, X_INT4 flag) {
    return SetFlag(option, flag, &XutOptionStruct::required);
}

X_BOOL XutOptionSetReadOnly(XutOption option, X_INT4 flag) {
    return SetFlag(option, flag, &XutOptionStruct::read_only);
}

X_BOOL XutOptionSetVerifyFunc(XutOption option, XutOptionVerifyFunc func, X_PTR arg) {
    if (option == nullptr) {
        XutErrNumSet(3);
        return FALSE;
    }
    option->verify = func;
    option->verify_arg = arg;
    return TRUE;
}

X_BOOL XutOptionLegValAdd(XutOption option, X_CONST_STR value) {
    if (option == nullptr || value == nullptr) {
        XutErrNumSet(3);
        return FALSE;
    }
    if (option->type != X_OPTION_ENUM) {
        XutErrNumSet(14);
        return FALSE;
    }
    if (strcasecmp(value, "unknown") == 0) {
        XutErrNumSet(7);
        return FALSE;
    }
    if (option->legal == nullptr)
        option->legal = XutHashCreateStri(5);
    X_INT4 saved = XutErrNumGet();
    if (XutHashLookup(option->legal, const_cast<char *>(value)) != nullptr) {
        XutErrNumSet(6);
        return FALSE;
    }
    XutErrNumSet(saved);
    X_STR copy = LowerCopy(value);
    XutHashInsert(option->legal, copy, copy);
    return TRUE;
}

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
        XutErrNumSet(7);
        return FALSE;
    }
    auto *fresh = static_cast<X_INT4 *>(X_MALLOC(sizeof(X_INT4)));
    *fresh = value;
    return Change(option, fresh);
}

X_BOOL XutOptionGetEnum(XutOption option, X_STR *value) {
    if (!Fits(option, value, X_OPTION_ENUM) || !Known(option))
        return FALSE;
    *value = static_cast<X_STR>(option->value);
    return TRUE;
}

X_BOOL XutOptionSetEnum(XutOption option, X_CONST_STR value) {
    if (!Fits(option, value, X_OPTION_ENUM))
        return FALSE;
    if (option->legal != nullptr) {
        X_INT4 saved = XutErrNumGet();
        if (XutHashLookup(option->legal, const_cast<char *>(value)) == nullptr) {
            XutErrNumSet(7);
            return FALSE;
        }
        XutErrNumSet(saved);
    }
    return Change(option, XutStrDup(value));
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
    auto *fresh = static_cast<X_REAL8 *>(X_MALLOC(sizeof(X_REAL8)));
    *fresh = value;
    return Change(option, fresh);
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
    return Change(option, XutStrDup(value));
}

X_BOOL XutOptionGetEnumList(XutOption option, XutStrListNode **value) {
    if (!Fits(option, value, X_OPTION_ENUM_LIST) || !Known(option))
        return FALSE;
    *value = static_cast<XutStrListNode *>(option->value);
    return TRUE;
}

X_BOOL XutOptionSetEnumList(XutOption option, const XutStrListNode *value) {
    if (!Fits(option, value, X_OPTION_ENUM_LIST))
        return FALSE;
    return Change(option, CopyList(value));
}

X_BOOL XutOptionSetUnknown(XutOption option) {
    if (option == nullptr) {
        XutErrNumSet(3);
        return FALSE;
    }
    if (option->required) {
        XutErrNumSet(13);
        return FALSE;
    }
    return Change(option, nullptr);
}

XutCb XutOptionChangeCbCreate(XutOption option, XutCbFunc func, X_PTR arg) {
    if (func == nullptr) {
        XutErrNumSet(3);
        return nullptr;
    }
    BuildTable();
    return XutCbTypeCbCreate(change_type, option, func, arg);
}

XutCb XutOptionChangeCbLookup(XutOption option, XutCbFunc func, X_PTR arg) {
    if (func == nullptr) {
        XutErrNumSet(3);
        return nullptr;
    }
    BuildTable();
    return XutCbTypeCbLookup(change_type, option, func, arg);
}

void XutCbOptionCopyBool(X_PTR /*option*/, X_PTR call_data, X_PTR dest) {
    auto *data = static_cast<XutOptionChangeData *>(call_data);
    if (data != nullptr && data->value != nullptr && dest != nullptr)
        *static_cast<X_INT4 *>(dest) = *static_cast<X_INT4 *>(data->value);
}

// Real numbers are printed here so that every text of the library follows one number
// format.
namespace {

constexpr X_INT4 kErrNull = 3;

// The format a real number is printed with; the one place that reads it.
X_CONST_STR RealNumberFormat() {
    return "%g";
}

char real_text[256];

} // namespace

X_STR XutRealToStrCopy(X_REAL8 value, X_STR buffer) {
    if (buffer == nullptr) {
        XutErrNumSet(kErrNull);
        return nullptr;
    }
    // The callers' buffers hold at least what the shortest real format needs.
    std::snprintf(buffer, sizeof real_text, RealNumberFormat(), value);
    return buffer;
}

X_STR XutRealToStr(X_REAL8 value) {
    XutProcessMutexLock();
    XutRealToStrCopy(value, real_text);
    XutProcessMutexUnlock();
    return real_text;
}

namespace plex::ut {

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
