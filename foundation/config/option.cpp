// Options: named, typed values in one process-wide table, with change callbacks.
#include "foundation/config/option.h"
#include "foundation/config/option_record.h"

#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/option.h>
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
#include "foundation/core/upcalls.h"

namespace msg = plex::ut::msg;
using namespace plex::ut::option_store;

namespace plex::ut::option_store {

// The first call builds the table, so code here asks for it through this function each time. Null
// means the build could not create it.
XutHash Table() {
    return XutGetOptionTable();
}

// NULL with error 30 when the heap refuses.
X_STR LowerCopy(const char *s) {
    X_STR out = XutStrDup(s);
    return out != nullptr ? XutStrLwr(out, out) : nullptr;
}

// Old names are matched without regard to case; any other name comes back as the same pointer.
// XutOptionLookup passes each name through here, so "datagroups" finds the option "subjects".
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
    // The number is put back on a hit. On a miss, whatever the hash lookup set is left for the
    // caller to replace or keep.
    X_INT4 saved = XutErrNumGet();
    X_PTR found = XutHashLookup(hash, const_cast<char *>(key));
    if (found != nullptr)
        XutErrNumSet(saved);
    return found;
}

// Declared ahead because CopyList uses it to undo a half-made copy.
void FreeValue(XutOption option, X_INT4 type, X_PTR value);

// NULL for an empty list, and with error 30 (nothing kept) when the heap refuses.
XutStrListNode *CopyList(const XutStrListNode *list) {
    // The tail holds the address of the pointer to fill next, at first the head itself, so the
    // first node needs no special case.
    XutStrListNode *head = nullptr, **tail = &head;
    for (const XutStrListNode *n = list; n != nullptr; n = n->next) {
        auto *node = static_cast<XutStrListNode *>(X_MALLOC(sizeof(XutStrListNode)));
        // A node without text is copied with an empty string, so each text in a copied list can be
        // read without a null test.
        X_STR text = node != nullptr ? XutStrDup(n->text != nullptr ? n->text : "") : nullptr;
        // This node is not linked yet, so it is freed by itself; the nodes already linked hang
        // from head and go together.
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

// The type decides how the memory is released, so it must be the type the value was made with. The
// option serves the error message alone and may be null. A null value returns before the type is
// looked at, which lets a numeric list option, which has no value, be destroyed quietly.
void FreeValue(XutOption option, X_INT4 type, X_PTR value) {
    if (value == nullptr)
        return;
    switch (type) {
    case X_OPTION_ENUM_LIST:
    case X_OPTION_STRING_LIST: {
        auto *n = static_cast<XutStrListNode *>(value);
        while (n != nullptr) {
            // The link is read before the node that holds it is freed.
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
    // The pointer must lead to what the type stores: X_INT4 for a boolean, X_REAL8 for a numeric,
    // characters for an enum or string, the first node for a list. It is read without a null test,
    // so callers test first.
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

// Key and value of a legal-value entry are the same string, so freeing the key frees both.
X_INT4 FreeLegalValue(X_PTR key, X_PTR /*value*/, X_PTR /*arg*/) {
    X_FREE(key);
    return 0;
}

// The one road of every change: read-only test, verify function, store, callbacks.
X_BOOL Change(XutOption option, X_PTR fresh) {
    // Takes over fresh whatever the outcome: it is either stored or freed, and the caller must not
    // free it after a refusal. A null fresh makes the option unknown and takes the same path.
    if (option->read_only) {
        FreeValue(option, option->type, fresh);
        XutErrNumSet(X_ERR_READ_ONLY);
        return FALSE;
    }
    if (option->verify != nullptr) {
        // Clearing the number first shows whether the verify function gave a reason of its own.
        // XutOptionVerifyNonNeg leaves "too small" and that stands; a function that leaves no
        // number gets the general "verify failed".
        XutErrNumSet(X_ERR_NONE);
        // The option still holds its old value during this call. XutOptionVerifyLogFile needs that
        // to find the log it must close.
        if (!option->verify(option, fresh, option->verify_arg)) {
            if (XutErrNumGet() == X_ERR_NONE)
                XutErrNumSet(X_ERR_VERIFY_FAILED);
            FreeValue(option, option->type, fresh);
            return FALSE;
        }
    }
    {
        // Readers that keep the value they read hold the process mutex: the old value is
        // freed only while none of them can be reading it.
        plex::ut::ProcessLock lock;
        // Pointers handed out earlier by the string, enum and list getters lead into this value
        // and end here.
        FreeValue(option, option->type, option->value);
        option->value = fresh;
    }
    // The lock taken above has been released at the end of its block, and the option already holds
    // the new value, so a callback that reads the option sees the change.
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
    // Setters that take a number by value pass the address of their own parameter, so for them
    // just the option and type matter. Setters that take a pointer have a null value refused here.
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

// A null value pointer is how an option is marked unknown. The option is not tested for null, so
// this must come after Fits.
bool Known(XutOption option) {
    if (option->value == nullptr) {
        XutErrNumSet(X_ERR_VALUE_UNKNOWN);
        return false;
    }
    return true;
}

// The two library options that also answer older calls of another type.
bool AnswersEnum(XutOption option) {
    // An exact comparison is enough, as NewRecord stores names in lower case.
    return option != nullptr && option->type == X_OPTION_STRING &&
           std::strcmp(option->name, "unique_subject") == 0;
}
bool AnswersEnumList(XutOption option) {
    return option != nullptr && option->type == X_OPTION_STRING_LIST &&
           std::strcmp(option->name, "subjects") == 0;
}

// The record starts zeroed: unknown value, no flags, no verify function and no legal values. It is
// not in any table yet; XutOptionCreate inserts it.
XutOption NewRecord(const char *name, X_INT4 type) {
    auto *option = static_cast<XutOption>(X_CALLOC(sizeof(XutOptionStruct)));
    if (option == nullptr)
        return plex::core::OutOfMemory<XutOption>(nullptr);
    option->name = LowerCopy(name);
    // LowerCopy has set the error number already, so what remains is to release the record.
    if (option->name == nullptr) {
        X_FREE(option);
        return nullptr;
    }
    option->type = type;
    return option;
}

// Called for each legal value of the source. The argument is the address of the clone's table
// pointer, so the table is created at the first value and a source without values leaves it null.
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
    // Flags, verify function, legal values and value are copied, but not read_only, so a clone
    // starts out writable. The value is placed directly, without running the verify function or
    // the change callbacks.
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

} // namespace plex::ut::option_store

namespace plex::ut {

// A null option counts as not protected.
bool OptionIsProtected(XutOption option) {
    return option != nullptr && option->protect != 0;
}

// Appends to what the string already holds, so a caller can build a line in pieces, as DumpAll
// does. A string that has no text yet is created here.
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
        // A string list of a and b gives "a", "b" with quotes around each item; an enum list gives
        // a, b without them.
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

// The value is not looked at when the option is protected, so an unknown one shows the same
// placeholder as a known one.
void OptionShownText(XutOption option, XutSafeString *out) {
    if (option->protect) {
        if (out->text == nullptr)
            *out = XutSafeStringCreate();
        XutSafeStringAppend(out, "<protected>");
        return;
    }
    OptionValueText(option, out);
}

// The result belongs to the caller, who releases it with StrListFree.
XutStrListNode *StrListCopy(const XutStrListNode *list) {
    return CopyList(list);
}

// Both list types use the same nodes, so the string list type serves to free either.
void StrListFree(XutStrListNode *list) {
    FreeValue(nullptr, X_OPTION_STRING_LIST, list);
}

// Function and argument together identify a binding: a second call with the same pair finds the
// first callback and registers no other, but still applies it again.
BindResult BindOption(const char *option_name, XutCbFunc apply, X_PTR arg) {
    XutOption opt = XutOptionLookup(option_name);
    if (opt == nullptr)
        return BindResult::kMissing;
    if (XutOptionChangeCbLookup(opt, apply, arg) == nullptr &&
        XutOptionChangeCbCreate(opt, apply, arg) == nullptr)
        return BindResult::kFailed;
    // Runs the function once at binding time so that it can take up the current value. The call
    // data is null here, so the function must read the option itself or, like the copying
    // callbacks below, do nothing.
    apply(opt, nullptr, arg);
    return BindResult::kBound;
}

// A missing option or callback counts as success, so this may be called without knowing whether
// the binding was made.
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
    // These are plain type numbers from 0 to 6, not the bit masks used by XutTypeToString.
    if (type < 0 || type > 6) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    XutHash table = Table();
    if (table == nullptr)
        return nullptr; // the heap refused the table (error 30); a later call builds it
    // Held over both the search and the insertion; otherwise two threads could each find the name
    // free and both insert it.
    plex::ut::ProcessLock lock;
    // The search uses the current name, so creating "datagroups" is refused while "subjects"
    // exists.
    if (Find(table, MapOldName(name)) != nullptr) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        return nullptr;
    }
    XutOption option = NewRecord(name, type);
    // The table's key is the record's own name string, so the name must not be freed or changed
    // while the entry exists. If the insertion fails, name and record are the two things to undo.
    if (option != nullptr && !XutHashInsert(table, option->name, option)) {
        X_FREE(option->name);
        X_FREE(option);
        option = nullptr;
    }
    return option;
}

// Neither read_only nor required is consulted, and no change callback is called. The name goes
// near the end because the table entry is found and deleted by it.
X_BOOL XutOptionDestroy(XutOption option) {
    if (option == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutHash table = Table();
    plex::ut::ProcessLock lock;
    // A clone is not in the process-wide table: its name there may be another option's.
    if (XutHashLookup(table, option->name) == option)
        XutHashDelete(table, option->name);
    FreeValue(option, option->type, option->value);
    if (option->legal != nullptr)
        XutHashDestroy(option->legal, FreeLegalValue, nullptr);
    // Callbacks are registered against this option's address, so they are cleared while the
    // address still belongs to it.
    if (plex::ut::OptionChangeType() != nullptr)
        XutCbObjClear(plex::ut::OptionChangeType(), option);
    X_FREE(option->name);
    X_FREE(option);
    return TRUE;
}

// The option stays the property of the table. The mutex covers the search alone, so it does not
// protect what the caller does with the option afterwards.
XutOption XutOptionLookup(X_CONST_STR name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutHash table = Table();
    const char *mapped = MapOldName(name);
    plex::ut::ProcessLock lock;
    auto option = static_cast<XutOption>(XutHashLookup(table, const_cast<char *>(mapped)));
    return option;
}

// The array is the caller's to free with X_FREE, as DumpAll does; the options it points to belong
// to the table.
XutOption *XutOptionSort(X_INT4 *count) {
    if (count == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutHash table = Table();
    X_PTR *sorted = nullptr;
    {
        plex::ut::ProcessLock lock;
        sorted = XutHashSort(table, count, nullptr, nullptr);
    }
    return reinterpret_cast<XutOption *>(sorted);
}

// The function runs with the process mutex held, so it should be brief. A null function gives 0.
X_INT4 XutOptionTraverse(XutHashTraverseFunc func, X_PTR arg) {
    if (func == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    XutHash table = Table();
    plex::ut::ProcessLock lock;
    X_INT4 result = XutHashTraverse(table, func, arg);
    return result;
}

namespace plex::ut::option_store {

// A name that starts with an underscore marks a hidden option, such as
// "_thread_create_check_varargs". It can still be dumped by asking for it by name.
X_INT4 ShownInFullDump(X_PTR key, X_PTR value) {
    auto *option = static_cast<XutOption>(value);
    return static_cast<const char *>(key)[0] != '_' && !option->protect;
}

// Prints "<prefix>name text" for each option of the table in name order, leaving out the
// hidden and protected ones. The texts are made under the mutex and printed after it.
void DumpAll(XutHash options, const char *prefix, XutOptionPrintFunc print) {
    XutSafeString text{};
    {
        plex::ut::ProcessLock lock;
        X_INT4 count = 0;
        X_PTR *sorted = XutHashSort(options, &count, nullptr, ShownInFullDump);
        text = XutSafeStringCreate();
        for (X_INT4 i = 0; i < count; ++i) {
            auto *option = static_cast<XutOption>(sorted[i]);
            XutSafeStringAppend(&text, prefix);
            XutSafeStringAppend(&text, option->name);
            XutSafeStringAppendChar(&text, ' ');
            plex::ut::OptionValueText(option, &text);
            XutSafeStringAppendChar(&text, '\n');
        }
        // Frees the sorted array; the options in it remain in the table.
        X_FREE(sorted);
    }
    // The text goes in as an argument and not as the format, so a percent sign in an option's
    // value is printed as it stands.
    print("%s", text.text);
    XutSafeStringDestroy(text);
}

} // namespace plex::ut::option_store

// A null name dumps the whole table through DumpAll. A single name also shows hidden options, and
// a protected one appears with the placeholder.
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
    {
        // The value is turned into text under the mutex so that Change cannot free it meanwhile;
        // printing waits until the mutex is released.
        plex::ut::ProcessLock lock;
        plex::ut::OptionShownText(option, &text);
    }
    print("%s %s\n", option->name, text.text);
    XutSafeStringDestroy(text);
}

// The returned text lives in the shared string: the next call, for whichever option, overwrites
// it, and the caller must not free it.
X_STR XutOptionValToStr(XutOption option) {
    static XutSafeString shared; // process-wide; never freed
    if (option == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    plex::ut::ProcessLock lock;
    if (shared.text == nullptr)
        shared = XutSafeStringCreate();
    XutSafeStringClear(&shared);
    plex::ut::OptionValueText(option, &shared);
    X_STR text = shared.text;
    return text;
}

X_CONST_STR XutOptionTypeToStr(X_INT4 type) {
    static const char *const names[] = {"boolean",         "enumerated",   "numeric",    "string",
                                        "enumerated list", "numeric list", "string list"};
    // Keeps the index inside the array. Type 2 is "numeric" here, while mask 2 in XutTypeToString
    // is "enumerated".
    if (type < 0 || type > 6) {
        XutOutCat(2, msg::kOptTypeName, static_cast<long>(type));
        return "bad type";
    }
    return names[type];
}

// ---- Flags and verify function

namespace {
// The member pointer picks the field, so the three flag setters share one set of tests. Flags are
// stored directly, not through Change: no verify function or callback runs, and read_only itself
// can be turned off again.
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

// Shared by the getters of plain fields; the output is written on success alone.
template <typename T> X_BOOL GetField(XutOption option, T *out, T XutOptionStruct::*field) {
    if (option == nullptr || out == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *out = option->*field;
    return TRUE;
}
} // namespace

// The flag does not check that a value exists; it makes XutOptionSetUnknown refuse. An option can
// therefore be marked required first and given its value afterwards.
X_BOOL XutOptionSetRequired(XutOption option, X_INT4 flag) {
    return SetFlag(option, flag, &XutOptionStruct::required);
}
// Affects how dumps show the option; the typed getters still return the value.
X_BOOL XutOptionSetProtected(XutOption option, X_INT4 flag) {
    return SetFlag(option, flag, &XutOptionStruct::protect);
}
// Set the value before this flag, because Change refuses each later change, including one to
// unknown.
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
// Gives the function without its argument; null means that no function is set.
X_BOOL XutOptionGetVerifyFunc(XutOption option, XutOptionVerifyFunc *func) {
    return GetField(option, func, &XutOptionStruct::verify);
}
X_BOOL XutOptionGetType(XutOption option, X_INT4 *type) {
    return GetField(option, type, &XutOptionStruct::type);
}

// The result is the record's own lower-case string, valid until the option is destroyed.
X_CONST_STR XutOptionGetName(XutOption option) {
    if (option == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    return option->name;
}

// Applies from the next change on; the value already held is not checked. A null function removes
// the test. The option does not free the argument, which must stay usable as long as the function
// is set.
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
    // An enum option without a legal table accepts each non-null value. The first value added
    // creates the table, and from then on XutOptionSetEnum accepts listed values alone. The
    // current value is not checked again.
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
    // Refused in upper or lower case, since an option without a value is shown by that same word.
    if (strcasecmp(value, "unknown") == 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    if (option->legal == nullptr && (option->legal = XutHashCreateStri(5)) == nullptr)
        return FALSE;
    X_STR copy = LowerCopy(value);
    if (copy == nullptr)
        return FALSE;
    // The one copy is both key and value, so a failed insertion needs a single free.
    if (!XutHashInsert(option->legal, copy, copy)) {
        X_FREE(copy);
        return FALSE;
    }
    return TRUE;
}

// Returns 0 without calling the function when there are no legal values. No mutex is taken here.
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
    // The order matters: Known reads the option, which Fits has just found not to be null. When
    // either fails the output is untouched and the error number tells a wrong type from an unknown
    // value.
    if (!Fits(option, value, X_OPTION_BOOLEAN) || !Known(option))
        return FALSE;
    *value = *static_cast<X_INT4 *>(option->value);
    return TRUE;
}

X_BOOL XutOptionSetBool(XutOption option, X_INT4 value) {
    if (!Fits(option, &value, X_OPTION_BOOLEAN))
        return FALSE;
    // Other nonzero numbers are not turned into 1; they are refused.
    if (value != 0 && value != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return ChangeToCopy(option, CopyValue(X_OPTION_BOOLEAN, &value), true);
}

// The pointer leads into the option and is not a copy: do not free it, and do not use it after the
// next change. For "unique_subject", which is a string option, the call is passed on to the string
// getter.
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
    // Without a legal table there is nothing to check against. The value is stored as the caller
    // spelled it, not in the lower-case form that the table keeps.
    if (option->legal != nullptr && Find(option->legal, value) == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return ChangeToCopy(option, XutStrDup(value), true);
}

// The number is copied out, so unlike a string or list result it outlives later changes.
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

// Hands out the stored string itself, valid until the option's next change or its destruction.
X_BOOL XutOptionGetStr(XutOption option, X_STR *value) {
    if (!Fits(option, value, X_OPTION_STRING) || !Known(option))
        return FALSE;
    *value = static_cast<X_STR>(option->value);
    return TRUE;
}

// Null is refused by Fits and does not clear the option; XutOptionSetUnknown does that. The caller
// keeps its own string.
X_BOOL XutOptionSetStr(XutOption option, X_CONST_STR value) {
    if (!Fits(option, value, X_OPTION_STRING))
        return FALSE;
    return ChangeToCopy(option, XutStrDup(value), true);
}

// Gives the option's own first node, which the caller must neither free nor keep past a change.
// "subjects" is a string list and answers here too.
X_BOOL XutOptionGetEnumList(XutOption option, XutStrListNode **value) {
    if (AnswersEnumList(option))
        return XutOptionGetStrList(option, value);
    if (!Fits(option, value, X_OPTION_ENUM_LIST) || !Known(option))
        return FALSE;
    *value = static_cast<XutStrListNode *>(option->value);
    return TRUE;
}

// The whole list is copied, nodes and texts, and the items are not compared with legal values. A
// null list is refused by Fits, so a list is emptied through XutOptionSetUnknown.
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

// Works for each type, and an unknown value is an answer here, not an error as it is in the typed
// getters.
X_BOOL XutOptionGetKnown(XutOption option, X_INT4 *known) {
    if (option == nullptr || known == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *known = option->value != nullptr;
    return TRUE;
}

// Passes a null value through Change, so verify functions and callbacks must be ready for one. The
// verify functions below accept it.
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
    // Returns the stored value itself, to be read according to the option's type: an X_INT4 for a
    // boolean, an X_REAL8 for a numeric. Null stands both for a missing option and for an unknown
    // value.
    XutOption option = XutOptionLookup(name);
    if (option == nullptr) {
        if (name != nullptr)
            XutOutCat(2, msg::kOptGetValueMissing, name);
        return nullptr;
    }
    return option->value;
}

// A missing option, a wrong type and an unknown value all give 0.0. The first two also put out a
// message, except that a null name does not.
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
// The value must have the form of the option's type, as CopyValue reads it through an untyped
// pointer. The caller passes the message for a missing option, so each entry point reports its
// own.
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
    // CopyValue has no copy to offer for these types, so they are refused here with a message that
    // gives the type.
    if (option->type == X_OPTION_NUMERIC_LIST || option->type < 0 || option->type > 6) {
        RefuseNumericList(option);
        return nullptr;
    }
    if (!ChangeToCopy(option, CopyValue(option->type, value), true))
        return nullptr;
    // Read after the callbacks have run, so if one of them set the option again, this is that
    // later value.
    return option->value;
}
} // namespace

X_PTR XutOptionSet(X_CONST_STR name, X_PTR value) {
    return SetByName(name, value, msg::kOptSetMissing);
}

// Also FALSE for a required or read-only option, with the error number saying which.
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
    // Must come before SetByName, which trusts the option's type: for a string option it would
    // read the bytes of this number as characters.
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
    // Called for its effect: the change type is null until the table has been built.
    Table();
    return XutCbTypeCbCreate(plex::ut::OptionChangeType(), option, func, arg);
}

// A callback is found by the same option, function and argument it was created with.
XutCb XutOptionChangeCbLookup(XutOption option, XutCbFunc func, X_PTR arg) {
    if (func == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    Table();
    return XutCbTypeCbLookup(plex::ut::OptionChangeType(), option, func, arg);
}

namespace {
// Null covers two cases: a call without data, as BindOption makes, and an option that became
// unknown.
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
    // Both ends are tested before the conversion, because converting a real that does not fit the
    // integer is undefined.
    if (real >= 2147483647.0)
        whole = INT32_MAX;
    else if (real <= -2147483648.0)
        whole = INT32_MIN;
    else
        whole = static_cast<X_INT4>(real);
    *static_cast<X_INT4 *>(dest) = whole;
}

// For boolean options, whose value is an X_INT4. When the option becomes unknown the destination
// keeps its last value.
void CopyBool(X_PTR call_data, X_PTR dest) {
    const void *value = NewValue(call_data);
    if (value != nullptr && dest != nullptr)
        *static_cast<X_INT4 *>(dest) = *static_cast<const X_INT4 *>(value);
}
} // namespace

void XutCbOptionCopyBool(X_PTR, X_PTR call_data, X_PTR dest) {
    CopyBool(call_data, dest);
}
// Behaves exactly like XutCbOptionCopyBool. The destination is the argument given when the
// callback was created, and it must exist for as long as the callback does.
void XutCbOptionCopyBool2(X_PTR, X_PTR call_data, X_PTR dest) {
    CopyBool(call_data, dest);
}
void XutCbOptionCopyInt4(X_PTR, X_PTR call_data, X_PTR dest) {
    CopyInt4(call_data, dest);
}
// Behaves exactly like XutCbOptionCopyInt4.
void XutCbOptionCopyInt42(X_PTR, X_PTR call_data, X_PTR dest) {
    CopyInt4(call_data, dest);
}

// ---- Verify functions

X_BOOL XutOptionVerifyNonNeg(XutOption option, X_PTR new_value, X_PTR) {
    // Null means the option is being made unknown, which this test allows.
    if (new_value == nullptr)
        return TRUE;
    // Zero passes, and so does positive infinity. The value is read as an X_REAL8, so the function
    // suits numeric options alone.
    if (*static_cast<X_REAL8 *>(new_value) >= 0.0)
        return TRUE;
    XutOutCat(3, msg::kOptNotNonNeg, option != nullptr ? option->name : "");
    XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
    return FALSE;
}

// Accepts whole numbers that fit in two bytes: 12 passes, while 12.5 and 40000 are refused.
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

// Opens the new log before closing the old one, so a name that cannot be opened leaves the old log
// in use. The argument is a description for the message and may be null.
X_BOOL XutOptionVerifyLogFile(XutOption option, X_PTR new_value, X_PTR arg) {
    const char *description = arg != nullptr ? static_cast<const char *>(arg) : "";
    if (new_value != nullptr) {
        const char *name = static_cast<const char *>(new_value);
        const char *mode = "w+b";
        // A leading '@' asks for appending and is not part of the file name: "@run.log" opens
        // run.log with "a+b", while "run.log" opens it with "w+b", which empties an existing file.
        if (name[0] == '@') {
            XutOutCat(3, msg::kOptLogAppend);
            ++name;
            mode = "a+b";
        }
        // Change cleared the number before this call. Putting it back after a failed opening makes
        // Change report "verify failed" in place of the file error.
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
    // Reached for an unknown new value as well, so making the option unknown closes its log. The
    // old name loses its '@' because the file was opened without it.
    if (option != nullptr && option->value != nullptr) {
        const char *old = static_cast<const char *>(option->value);
        if (old[0] == '@')
            ++old;
        X_INT4 err = XutErrNumGet();
        FILE *fp = XutLookupFile(old);
        // The old file may not be open any more; then there is nothing to close.
        if (fp != nullptr)
            XutCloseFile(fp);
        XutErrNumSet(err);
    }
    return TRUE;
}

// ---- Identity

X_STR XutOptionGetUniqueSubjectDefault(X_STR buffer, X_INT4 number) {
    // The buffer must hold 270 bytes, the bound used in both prints below. The longest result
    // fits: a node name of 255 characters, two underscores, at most ten digits and the final null
    // make 268.
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    char node[256];
    XutGetNodeName(node);
    node[255] = '\0';
    // The variable's presence counts, not its content. The name is cut at its first dot, so
    // "alpha.lab" becomes "alpha".
    if (std::getenv("ZB_FORCE_SHORT_NODE_NAME") != nullptr) {
        char *dot = std::strchr(node, '.');
        if (dot != nullptr)
            *dot = '\0';
    }
    // A negative number is written as its 32-bit pattern in hexadecimal, which avoids a minus
    // sign: on node alpha, 42 gives "_alpha_42" and -1 gives "_alpha_ffffffff". Without the 32-bit
    // step a wider long would print more digits.
    if (number < 0)
        std::snprintf(buffer, 270, "_%s_%lx", node,
                      static_cast<unsigned long>(static_cast<uint32_t>(number)));
    else
        std::snprintf(buffer, 270, "_%s_%ld", node, static_cast<long>(number));
    return buffer;
}
